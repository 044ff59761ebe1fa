// Small libsndfile helpers for the resampling tests: write a fixture file,
// read a result back with its format.
#pragma once

#include <sndfile.h>

#include <string>
#include <vector>

// Holds a whole file in memory. frames() gives 0 rather than dividing by zero when channels is 0,
// which is what read_sound leaves when the file cannot be opened.
struct Sound {
  int rate = 0;
  int channels = 0;
  int format = 0;             // libsndfile format code
  std::vector<float> samples; // interleaved
  size_t frames() const { return channels ? samples.size() / channels : 0; }
};

inline bool write_sound(const std::string& path, const Sound& s) {
  SF_INFO info{};
  info.samplerate = s.rate;
  info.channels = s.channels;
  info.format = s.format;
  SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
  if (!f) return false;
  // With clipping on, libsndfile saturates float samples beyond ±1 when it converts them to an
  // integer format instead of letting them wrap.
  sf_command(f, SFC_SET_CLIPPING, nullptr, SF_TRUE);
  const sf_count_t n = sf_writef_float(f, s.samples.data(), s.frames());
  sf_close(f);
  // True only when the file opened and every frame was written.
  return n == static_cast<sf_count_t>(s.frames());
}

inline Sound read_sound(const std::string& path) {
  Sound s;
  SF_INFO info{};
  SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
  // On failure rate, channels and format stay 0, so callers can check channels or frames().
  if (!f) return s;
  s.rate = info.samplerate;
  s.channels = info.channels;
  s.format = info.format;
  s.samples.resize(static_cast<size_t>(info.frames) * info.channels);
  sf_readf_float(f, s.samples.data(), info.frames);
  sf_close(f);
  return s;
}

// 16-bit samples exactly as stored.
inline std::vector<short> read_shorts(const std::string& path) {
  SF_INFO info{};
  SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
  std::vector<short> v;
  if (!f) return v;
  // Frames times channels: interleaved, the same layout as Sound::samples.
  v.resize(static_cast<size_t>(info.frames) * info.channels);
  sf_readf_short(f, v.data(), info.frames);
  sf_close(f);
  return v;
}
