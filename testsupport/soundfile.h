// Writing fixture sound files and reading results back with libsndfile
// (header only: a test that includes it links sndfile itself).
#pragma once

#include <sndfile.h>

#include <string>
#include <vector>

namespace testsupport {

struct Sound {
  int rate = 0;
  int channels = 0;
  int format = 0;              // libsndfile format code
  sf_count_t frames = 0;
  std::vector<int> samples;    // interleaved, full 32-bit scale (16-bit v is v << 16)
};

// Writes interleaved float samples; returns false if anything failed.
inline bool write_float_sound(const std::string& path, int rate, int channels, int format,
                              const std::vector<float>& samples) {
  SF_INFO info{};
  info.samplerate = rate;
  info.channels = channels;
  info.format = format;
  SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
  if (!f) return false;
  const sf_count_t frames = static_cast<sf_count_t>(samples.size()) / channels;
  const bool ok = sf_writef_float(f, samples.data(), frames) == frames;
  return sf_close(f) == 0 && ok;
}

// Writes interleaved integer samples at full 32-bit scale, exactly: libsndfile
// keeps the top bits for 16- and 24-bit files.
inline bool write_int_sound(const std::string& path, int rate, int channels, int format,
                            const std::vector<int>& samples) {
  SF_INFO info{};
  info.samplerate = rate;
  info.channels = channels;
  info.format = format;
  SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
  if (!f) return false;
  const sf_count_t frames = static_cast<sf_count_t>(samples.size()) / channels;
  const bool ok = sf_writef_int(f, samples.data(), frames) == frames;
  return sf_close(f) == 0 && ok;
}

// Reads a whole file as integers at full 32-bit scale; rate 0 if it cannot be opened.
inline Sound read_int_sound(const std::string& path) {
  Sound s;
  SF_INFO info{};
  SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
  if (!f) return s;
  s.rate = info.samplerate;
  s.channels = info.channels;
  s.format = info.format;
  s.frames = info.frames;
  s.samples.resize(static_cast<size_t>(info.frames) * info.channels);
  sf_readf_int(f, s.samples.data(), info.frames);
  sf_close(f);
  return s;
}

}  // namespace testsupport
