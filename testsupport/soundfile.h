// SPDX-FileCopyrightText: The sillage developers
// SPDX-License-Identifier: MIT
// Writing fixture sound files and reading results back with libsndfile
// (header only: a test that includes it links sndfile itself). Float
// samples for signal checks, integers at full 32-bit scale where a test
// needs the stored values exactly.
#pragma once

#include <sndfile.h>

#include <string>
#include <vector>

namespace testsupport {

// Interleaved float samples in [-1, 1].
struct Sound {
  int rate = 0;
  int channels = 0;
  int format = 0;               // libsndfile format code
  std::vector<float> samples;   // interleaved
  size_t frames() const { return channels ? samples.size() / channels : 0; }
};

// Interleaved integers at full 32-bit scale (16-bit v is v << 16), which
// libsndfile writes and reads back exactly at every depth.
struct IntSound {
  int rate = 0;
  int channels = 0;
  int format = 0;
  sf_count_t frames = 0;
  std::vector<int> samples;
};

namespace detail {

inline sf_count_t writef(SNDFILE* f, const float* p, sf_count_t n) { return sf_writef_float(f, p, n); }
inline sf_count_t writef(SNDFILE* f, const int* p, sf_count_t n) { return sf_writef_int(f, p, n); }
inline sf_count_t readf(SNDFILE* f, float* p, sf_count_t n) { return sf_readf_float(f, p, n); }
inline sf_count_t readf(SNDFILE* f, int* p, sf_count_t n) { return sf_readf_int(f, p, n); }
inline sf_count_t readf(SNDFILE* f, short* p, sf_count_t n) { return sf_readf_short(f, p, n); }

// Writes all of `samples`; false if anything failed. Float input beyond
// full scale is clipped rather than wrapped in integer files.
template <typename T>
bool write(const std::string& path, int rate, int channels, int format, const std::vector<T>& samples) {
  SF_INFO info{};
  info.samplerate = rate;
  info.channels = channels;
  info.format = format;
  SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
  if (!f) return false;
  sf_command(f, SFC_SET_CLIPPING, nullptr, SF_TRUE);
  const sf_count_t frames = static_cast<sf_count_t>(samples.size()) / channels;
  const bool ok = writef(f, samples.data(), frames) == frames;
  return sf_close(f) == 0 && ok;
}

// Reads the whole file into `samples`; `info.samplerate` is 0 if it cannot be opened.
template <typename T>
void read(const std::string& path, SF_INFO& info, std::vector<T>& samples) {
  info = SF_INFO{};
  SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
  if (!f) {
    info = SF_INFO{};
    return;
  }
  samples.resize(static_cast<size_t>(info.frames) * info.channels);
  readf(f, samples.data(), info.frames);
  sf_close(f);
}

}  // namespace detail

inline bool write_sound(const std::string& path, const Sound& s) {
  return detail::write(path, s.rate, s.channels, s.format, s.samples);
}

inline bool write_float_sound(const std::string& path, int rate, int channels, int format,
                              const std::vector<float>& samples) {
  return detail::write(path, rate, channels, format, samples);
}

inline bool write_int_sound(const std::string& path, int rate, int channels, int format,
                            const std::vector<int>& samples) {
  return detail::write(path, rate, channels, format, samples);
}

// Rate 0 if the file cannot be opened.
inline Sound read_sound(const std::string& path) {
  Sound s;
  SF_INFO info;
  detail::read(path, info, s.samples);
  s.rate = info.samplerate;
  s.channels = info.channels;
  s.format = info.format;
  return s;
}

inline IntSound read_int_sound(const std::string& path) {
  IntSound s;
  SF_INFO info;
  detail::read(path, info, s.samples);
  s.rate = info.samplerate;
  s.channels = info.channels;
  s.format = info.format;
  s.frames = info.frames;
  return s;
}

// 16-bit samples exactly as stored.
inline std::vector<short> read_shorts(const std::string& path) {
  SF_INFO info;
  std::vector<short> v;
  detail::read(path, info, v);
  return v;
}

}  // namespace testsupport
