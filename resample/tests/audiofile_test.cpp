// SPDX-FileCopyrightText: The sillage developers
// SPDX-License-Identifier: MIT
#include "audiofile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>

#include "soundfile.h"
#include "tempdir.h"

using testsupport::TempDir;
using testsupport::read_shorts;
using testsupport::read_sound;
using testsupport::Sound;
using testsupport::write_sound;

namespace {

const float kNaN = std::numeric_limits<float>::quiet_NaN();

// Writes `input` (mono unless channels says otherwise) through AudioFileIO as
// 16-bit with the given dither and returns what landed in the file.
std::vector<short> dithered(const TempDir& dir, int dither, std::vector<float> input, int channels = 1) {
  const std::string path = dir.file("d.wav");
  AudioFileIO out;
  EXPECT_EQ(out.open_for_write(path.c_str(), KIND_WAV, SAMPLES_INT16, 44100, channels), AF_OK);
  EXPECT_EQ(out.set_dither(dither), AF_OK);
  const uint32_t frames = input.size() / channels;
  EXPECT_EQ(out.write_frames(input.data(), frames), static_cast<int>(frames));
  out.close();
  return read_shorts(path);
}

TEST(AudioFileIO, StateRules) {
  TempDir dir;
  const std::string in_path = dir.file("in.wav");
  ASSERT_TRUE(write_sound(in_path, {44100, 1, SF_FORMAT_WAV | SF_FORMAT_PCM_16, {0.5f, -0.5f, 0.25f}}));

  AudioFileIO in;
  float buf[8] = {0};
  EXPECT_EQ(in.write_frames(buf, 1), AF_BAD_STATE);
  EXPECT_EQ(in.read_frames(buf, 1), AF_BAD_STATE);
  EXPECT_EQ(in.seek(0), AF_BAD_STATE);
  EXPECT_EQ(in.set_dither(DITHER_TRI), AF_BAD_STATE);

  ASSERT_EQ(in.open_for_read(in_path.c_str()), AF_OK);
  EXPECT_EQ(in.get_state(), STATE_READING);
  EXPECT_EQ(in.open_for_read(in_path.c_str()), AF_BAD_STATE);
  EXPECT_EQ(in.open_for_write(dir.file("x.wav").c_str(), KIND_WAV, SAMPLES_INT16, 44100, 1), AF_BAD_STATE);
  EXPECT_EQ(in.write_frames(buf, 1), AF_BAD_STATE);
  EXPECT_EQ(in.set_dither(DITHER_TRI), AF_BAD_STATE);
  // Still the file it was: reads from the start.
  EXPECT_EQ(in.read_frames(buf, 8), 3);
  EXPECT_FLOAT_EQ(buf[0], 0.5f);
  EXPECT_EQ(in.seek(1), AF_OK);
  EXPECT_EQ(in.read_frames(buf, 8), 2);
  EXPECT_FLOAT_EQ(buf[0], -0.5f);
  EXPECT_EQ(in.seek(10), AF_SEEK_FAILED);
  EXPECT_EQ(in.close(), AF_OK);
  EXPECT_EQ(in.close(), AF_OK);
  EXPECT_EQ(in.get_state(), STATE_CLOSED);

  AudioFileIO out;
  ASSERT_EQ(out.open_for_write(dir.file("o.wav").c_str(), KIND_WAV, SAMPLES_INT16, 44100, 1), AF_OK);
  EXPECT_EQ(out.read_frames(buf, 1), AF_BAD_STATE);
  EXPECT_EQ(out.get_frames(), 0u);
}

TEST(AudioFileIO, OpenFailures) {
  TempDir dir;
  struct Case { int kind, format, rate, channels, result; } cases[] = {
      {KIND_WAV, SAMPLES_INT16, 0, 1, AF_OPEN_FAILED},
      {KIND_WAV, SAMPLES_INT16, 44100, 0, AF_OPEN_FAILED},
      {KIND_OTHER, SAMPLES_INT16, 44100, 1, AF_BAD_KIND},
      {4, SAMPLES_INT16, 44100, 1, AF_BAD_KIND},
      {KIND_WAV, SAMPLES_OTHER, 44100, 1, AF_BAD_FORMAT},
      {KIND_WAV, 5, 44100, 1, AF_BAD_FORMAT},
  };
  for (const Case& c : cases) {
    const std::string path = dir.file("never.wav");
    AudioFileIO f;
    EXPECT_EQ(f.open_for_write(path.c_str(), c.kind, c.format, c.rate, c.channels), c.result);
    EXPECT_EQ(f.get_state(), STATE_CLOSED);
    EXPECT_FALSE(testsupport::file_exists(path)) << "kind " << c.kind << " format " << c.format;
  }
  AudioFileIO f;
  EXPECT_EQ(f.open_for_read(dir.file("missing.wav").c_str()), AF_OPEN_FAILED);
  EXPECT_EQ(f.get_state(), STATE_CLOSED);
  EXPECT_EQ(f.open_for_write((dir.path() + "/no/such/dir.wav").c_str(), KIND_WAV, SAMPLES_INT16, 44100, 1),
            AF_OPEN_FAILED);
}

TEST(AudioFileIO, KindsAndFormatsRoundTrip) {
  TempDir dir;
  struct Case { int kind, format, channels, container, read_kind; } cases[] = {
      {KIND_WAV, SAMPLES_INT16, 1, SF_FORMAT_WAV, KIND_WAV},
      {KIND_WAV, SAMPLES_INT24, 2, SF_FORMAT_WAV, KIND_WAV},
      {KIND_WAV, SAMPLES_INT32, 4, SF_FORMAT_WAVEX, KIND_WAV},
      {KIND_AMB, SAMPLES_FLOAT32, 2, SF_FORMAT_WAV, KIND_WAV},
      {KIND_AMB, SAMPLES_INT24, 4, SF_FORMAT_WAVEX, KIND_AMB},
      {KIND_CAF, SAMPLES_INT16, 1, SF_FORMAT_CAF, KIND_CAF},
      {KIND_CAF, SAMPLES_FLOAT32, 3, SF_FORMAT_CAF, KIND_CAF},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "kind " << c.kind << " format " << c.format << " ch " << c.channels);
    const std::string path = dir.file("k.out");
    AudioFileIO out;
    ASSERT_EQ(out.open_for_write(path.c_str(), c.kind, c.format, 48000, c.channels), AF_OK);
    std::vector<float> frames(10 * c.channels, 0.125f);
    EXPECT_EQ(out.write_frames(frames.data(), 10), 10);
    out.close();

    const Sound s = read_sound(path);
    EXPECT_EQ(s.format & SF_FORMAT_TYPEMASK, c.container);
    AudioFileIO in;
    ASSERT_EQ(in.open_for_read(path.c_str()), AF_OK);
    EXPECT_EQ(in.get_kind(), c.read_kind);
    EXPECT_EQ(in.get_format(), c.format);
    EXPECT_EQ(in.get_rate(), 48000);
    EXPECT_EQ(in.get_channels(), c.channels);
    EXPECT_EQ(in.get_frames(), 10u);
  }
}

// A RIFF file's bytes with the timestamp of its PEAK chunk (seconds since
// 1970, taken by libsndfile when the file is written) set to zero, so that two
// writes a second apart still compare equal; every other byte is left as is.
// Sets `masked` when there was a PEAK chunk.
std::string without_peak_time(std::string bytes, bool& masked) {
  masked = false;
  auto u32 = [&](size_t at) {
    return uint32_t(uint8_t(bytes[at])) | uint32_t(uint8_t(bytes[at + 1])) << 8 |
           uint32_t(uint8_t(bytes[at + 2])) << 16 | uint32_t(uint8_t(bytes[at + 3])) << 24;
  };
  if (bytes.compare(0, 4, "RIFF") != 0) return bytes;
  // Chunks follow "RIFF", the size and "WAVE"; each is padded to even length.
  for (size_t at = 12; at + 8 <= bytes.size();) {
    const size_t size = u32(at + 4);
    // The data: a version word, then the timestamp word.
    if (bytes.compare(at, 4, "PEAK") == 0 && size >= 8 && at + 16 <= bytes.size()) {
      std::fill_n(bytes.begin() + at + 12, 4, '\0');
      masked = true;
    }
    at += 8 + size + (size & 1);
  }
  return bytes;
}

// Regular files go through the program's own buffer, and WAVE's 16- and
// 24-bit samples through the program's own conversion: what lands in the
// file must be byte for byte what libsndfile writes by itself, whatever the
// sizes of the writes (the header is rewritten at the end through a seek),
// and reads with seeks back and forth must find the same frames.
TEST(AudioFileIO, BufferedFilesMatchLibsndfilesOwn) {
  TempDir dir;
  struct Case { int kind, format, channels, sf_format; } cases[] = {
      {KIND_WAV, SAMPLES_INT24, 2, SF_FORMAT_WAV | SF_FORMAT_PCM_24},
      {KIND_WAV, SAMPLES_INT16, 1, SF_FORMAT_WAV | SF_FORMAT_PCM_16},
      {KIND_AMB, SAMPLES_INT24, 3, SF_FORMAT_WAVEX | SF_FORMAT_PCM_24},
      {KIND_WAV, SAMPLES_INT32, 4, SF_FORMAT_WAVEX | SF_FORMAT_PCM_32},
      {KIND_AMB, SAMPLES_FLOAT32, 4, SF_FORMAT_WAVEX | SF_FORMAT_FLOAT},
      {KIND_CAF, SAMPLES_INT16, 1, SF_FORMAT_CAF | SF_FORMAT_PCM_16},
      // Float WAVE is written as it is, its peak chunk kept by AudioFileIO:
      // the same values, and frames, as libsndfile's own.
      {KIND_WAV, SAMPLES_FLOAT32, 1, SF_FORMAT_WAV | SF_FORMAT_FLOAT},
      {KIND_WAV, SAMPLES_FLOAT32, 2, SF_FORMAT_WAV | SF_FORMAT_FLOAT},
      {KIND_WAV, SAMPLES_FLOAT32, 3, SF_FORMAT_WAVEX | SF_FORMAT_FLOAT},
  };
  // Writes smaller and larger than the buffer, in an irregular order.
  const uint32_t sizes[] = {7, 40000, 1, 70001, 3, 200000, 12345};
  uint32_t total = 0;
  for (uint32_t n : sizes) total += n;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "kind " << c.kind << " format " << c.format);
    std::vector<float> samples(size_t(total) * c.channels);
    // Full scale both ways and tiny values among the rest.
    for (size_t i = 0; i < samples.size(); ++i)
      samples[i] = i % 1000 == 0 ? (i % 2000 ? 1.0f : -1.0f)
                   : i % 777 == 0 ? float(std::sin(double(i))) * 1e-6f
                                  : float(std::sin(0.001 * double(i)) * 0.9);
    if (c.format == SAMPLES_FLOAT32) {
      // Beyond full scale late on, and NaN: first in one write (which then
      // leaves that channel's peak alone, even its 3.0), and within others.
      samples[size_t(150000) * c.channels] = -2.5f;
      samples[size_t(7 + 40000 + 1) * c.channels] = NAN;
      samples[size_t(7 + 40000 + 1 + 100) * c.channels] = 3.0f;
      samples[size_t(7 + 40000 + 1 + 70001) * c.channels] = NAN;
      samples[size_t(300000) * c.channels + c.channels - 1] = NAN;
    }

    const std::string ours = dir.file("ours.out"), theirs = dir.file("theirs.out");
    AudioFileIO out;
    ASSERT_EQ(out.open_for_write(ours.c_str(), c.kind, c.format, 48000, c.channels), AF_OK);
    std::vector<float> block;
    size_t at = 0;
    for (uint32_t n : sizes) {
      block.assign(samples.begin() + at, samples.begin() + at + size_t(n) * c.channels);
      ASSERT_EQ(out.write_frames(block.data(), n), static_cast<int>(n));
      at += size_t(n) * c.channels;
    }
    ASSERT_TRUE(out.close_ok());

    SF_INFO info{};
    info.samplerate = 48000;
    info.channels = c.channels;
    info.format = c.sf_format;
    SNDFILE* ref = sf_open(theirs.c_str(), SFM_WRITE, &info);
    ASSERT_NE(ref, nullptr);
    if (c.kind == KIND_AMB) sf_command(ref, SFC_WAVEX_SET_AMBISONIC, nullptr, SF_AMBISONIC_B_FORMAT);
    // In the same writes: libsndfile's peak chunk depends on them (a write
    // whose first sample is NaN adds nothing to it).
    at = 0;
    for (uint32_t n : sizes) {
      block.assign(samples.begin() + at, samples.begin() + at + size_t(n) * c.channels);
      ASSERT_EQ(sf_writef_float(ref, block.data(), n), sf_count_t(n));
      at += size_t(n) * c.channels;
    }
    sf_close(ref);
    bool ours_peak = false, theirs_peak = false;
    EXPECT_TRUE(without_peak_time(testsupport::read_file(ours), ours_peak) ==
                without_peak_time(testsupport::read_file(theirs), theirs_peak));
    // Float files carry the chunk; the masking must have found it in both.
    EXPECT_EQ(ours_peak, c.format == SAMPLES_FLOAT32);
    EXPECT_EQ(theirs_peak, c.format == SAMPLES_FLOAT32);

    // Back from the middle to near the start, then on past the buffer.
    AudioFileIO in;
    ASSERT_EQ(in.open_for_read(ours.c_str()), AF_OK);
    ASSERT_EQ(in.get_frames(), total);
    SF_INFO rinfo{};
    SNDFILE* rref = sf_open(theirs.c_str(), SFM_READ, &rinfo);
    ASSERT_NE(rref, nullptr);
    std::vector<float> got(size_t(total) * c.channels), want(got.size());
    for (const uint32_t start : {150000u, 5u, 70000u, total - 9}) {
      const uint32_t n = std::min(total - start, 90000u);
      ASSERT_EQ(in.seek(start), AF_OK);
      ASSERT_EQ(sf_seek(rref, start, SEEK_SET), sf_count_t(start));
      ASSERT_EQ(in.read_frames(got.data(), n), static_cast<int>(n));
      ASSERT_EQ(sf_readf_float(rref, want.data(), n), sf_count_t(n));
      EXPECT_EQ(0, std::memcmp(want.data(), got.data(), size_t(n) * c.channels * sizeof(float)))
          << "frames from " << start;
    }
    EXPECT_FALSE(in.io_failed());
    sf_close(rref);
  }
}

TEST(AudioFileIO, OtherContainersAndEncodingsStillRead) {
  TempDir dir;
  struct Case { int sf_format, kind, format; } cases[] = {
      {SF_FORMAT_AIFF | SF_FORMAT_PCM_16, KIND_OTHER, SAMPLES_INT16},
      {SF_FORMAT_FLAC | SF_FORMAT_PCM_24, KIND_OTHER, SAMPLES_INT24},
      {SF_FORMAT_WAV | SF_FORMAT_PCM_U8, KIND_WAV, SAMPLES_OTHER},
      {SF_FORMAT_WAV | SF_FORMAT_DOUBLE, KIND_WAV, SAMPLES_OTHER},
  };
  for (const Case& c : cases) {
    const std::string path = dir.file("other");
    ASSERT_TRUE(write_sound(path, {22050, 1, c.sf_format, {0.5f, 0.25f}}));
    AudioFileIO in;
    ASSERT_EQ(in.open_for_read(path.c_str()), AF_OK);
    EXPECT_EQ(in.get_kind(), c.kind);
    EXPECT_EQ(in.get_format(), c.format);
    float buf[2];
    EXPECT_EQ(in.read_frames(buf, 2), 2);
    EXPECT_NEAR(buf[0], 0.5f, 1e-2);
  }
}

TEST(AudioFileIO, IntegerOutputIsClippedFloatIsNot) {
  TempDir dir;
  for (int format : {SAMPLES_INT16, SAMPLES_INT24, SAMPLES_FLOAT32}) {
    const std::string path = dir.file("c.wav");
    AudioFileIO out;
    ASSERT_EQ(out.open_for_write(path.c_str(), KIND_WAV, format, 44100, 1), AF_OK);
    float in[] = {1.5f, -1.5f, kNaN, 0.5f};
    ASSERT_EQ(out.write_frames(in, 4), 4);
    out.close();
    const Sound s = read_sound(path);
    ASSERT_EQ(s.samples.size(), 4u);
    if (format == SAMPLES_FLOAT32) {
      EXPECT_EQ(s.samples[0], 1.5f);
      EXPECT_EQ(s.samples[1], -1.5f);
    } else {
      EXPECT_NEAR(s.samples[0], 1.0f, 1e-4);
      EXPECT_NEAR(s.samples[1], -1.0f, 1e-4);
      EXPECT_EQ(s.samples[2], s.samples[1]);  // NaN becomes -1.0
    }
    EXPECT_EQ(s.samples[3], 0.5f);
  }
}

TEST(AudioFileIO, DitherOnlyFor16Bit) {
  TempDir dir;
  const std::string path = dir.file("24.wav");
  AudioFileIO out;
  ASSERT_EQ(out.open_for_write(path.c_str(), KIND_WAV, SAMPLES_INT24, 44100, 1), AF_OK);
  EXPECT_EQ(out.set_dither(DITHER_TRI), AF_BAD_FORMAT);
  float in[] = {1.5f, 0.0f, 0.0f};
  EXPECT_EQ(out.write_frames(in, 3), 3);
  out.close();
  const Sound s = read_sound(path);
  EXPECT_NEAR(s.samples[0], 1.0f, 1e-6);  // clipped by the undithered path
  EXPECT_EQ(s.samples[1], 0.0f);          // and no noise added
  EXPECT_EQ(s.samples[2], 0.0f);
}

TEST(AudioFileIO, DitherSequencesFromSilence) {
  TempDir dir;
  const std::vector<float> zeros(8, 0.0f);
  EXPECT_EQ(dithered(dir, DITHER_REC, zeros), std::vector<short>(8, 0));
  EXPECT_EQ(dithered(dir, DITHER_TRI, zeros), (std::vector<short>{1, -1, 1, 0, -1, 1, 0, 0}));
  EXPECT_EQ(dithered(dir, DITHER_LIPS, zeros), (std::vector<short>{1, -2, 1, 0, -1, 2, -1, -1}));
}

TEST(AudioFileIO, DitherLevelsAndSymmetricClamp) {
  TempDir dir;
  EXPECT_EQ(dithered(dir, DITHER_REC, std::vector<float>(100, 0.25f)), std::vector<short>(100, 8192));
  for (int d : {DITHER_REC, DITHER_TRI, DITHER_LIPS}) {
    SCOPED_TRACE(d);
    const auto v = dithered(dir, d, {1.0f, -1.0f, 1.0f, -1.0f, 3.0f, -3.0f});
    EXPECT_EQ(v, (std::vector<short>{32767, -32767, 32767, -32767, 32767, -32767}));
  }
}

TEST(AudioFileIO, DitheredChannelsShareTheSeed) {
  TempDir dir;
  std::vector<float> stereo;
  for (int i = 0; i < 3000; ++i) {
    const float x = 0.3f * std::sin(0.01f * i);
    stereo.push_back(x);
    stereo.push_back(x);
  }
  for (int d : {DITHER_REC, DITHER_TRI, DITHER_LIPS}) {
    const auto v = dithered(dir, d, stereo, 2);
    ASSERT_EQ(v.size(), stereo.size());
    for (size_t i = 0; i < v.size(); i += 2) ASSERT_EQ(v[i], v[i + 1]) << "dither " << d << " frame " << i / 2;
  }
}

// Straight, unchunked noise shaper: chunking and strides must not change a bit.
std::vector<short> lips_reference(const std::vector<float>& x) {
  float h[68] = {0};
  int i = 63;
  uint32_t r = 1234567;
  std::vector<short> out;
  for (float xs : x) {
    const float s = 32768.0f * xs;
    float f = 1.59f * h[i + 3] + 2.165f * h[i + 1];
    f = f - 0.615f * h[i + 4];
    f = f - 1.959f * h[i + 2];
    f = f + s;
    f = f - 2.033f * h[i];
    const uint32_t r1 = r * 1103515245u + 12345u;
    const uint32_t r2 = r1 * 1103515245u + 12345u;
    r = r2;
    const float v = (float(r1) - float(r2)) * 2.3283064365386963e-10f + f;
    const float n = std::nearbyint(v);
    out.push_back(static_cast<short>(std::fmin(std::fmax(n, -32767.0f), 32767.0f)));
    if (--i < 0) {
      for (int k = 0; k < 4; ++k) h[64 + k] = h[k];
      i = 63;
    }
    h[i] = n - f;
  }
  return out;
}

TEST(AudioFileIO, ShapedDitherAcrossChunksAndCalls) {
  TempDir dir;
  std::vector<float> x(2500);
  for (size_t i = 0; i < x.size(); ++i) x[i] = 0.7f * std::sin(0.003f * i * i / 50.0f) + 1e-5f * (i % 7);
  const auto expected = lips_reference(x);

  EXPECT_EQ(dithered(dir, DITHER_LIPS, x), expected);

  // The same samples handed over in uneven pieces continue the same sequence.
  const std::string path = dir.file("pieces.wav");
  AudioFileIO out;
  ASSERT_EQ(out.open_for_write(path.c_str(), KIND_WAV, SAMPLES_INT16, 44100, 1), AF_OK);
  ASSERT_EQ(out.set_dither(DITHER_LIPS), AF_OK);
  std::vector<float> copy = x;
  size_t done = 0;
  for (uint32_t piece : {1u, 1023u, 1u, 1200u, 275u}) {
    ASSERT_EQ(out.write_frames(copy.data() + done, piece), static_cast<int>(piece));
    done += piece;
  }
  EXPECT_EQ(out.write_frames(copy.data(), 0), 0);
  out.close();
  EXPECT_EQ(read_shorts(path), expected);
}

TEST(AudioFileIO, NonFiniteSamplesDoNotPoisonShapedDither) {
  TempDir dir;
  std::vector<float> x(200, 0.0f);
  x[10] = kNaN;
  x[20] = std::numeric_limits<float>::infinity();
  x[30] = 1e30f;
  const auto v = dithered(dir, DITHER_LIPS, x);
  EXPECT_EQ(v[10], -32767);
  EXPECT_EQ(v[20], 32767);
  EXPECT_EQ(v[30], 32767);
  // Afterwards silence dithers back down to a few steps of noise.
  for (size_t i = 100; i < v.size(); ++i) EXPECT_LE(std::abs(v[i]), 8) << i;
}

TEST(AudioFileIO, DitherSwitchedOffAndOnStartsAfresh) {
  TempDir dir;
  const std::string path = dir.file("switch.wav");
  AudioFileIO out;
  ASSERT_EQ(out.open_for_write(path.c_str(), KIND_WAV, SAMPLES_INT16, 44100, 1), AF_OK);
  ASSERT_EQ(out.set_dither(DITHER_TRI), AF_OK);
  float z[4] = {0};
  out.write_frames(z, 4);
  ASSERT_EQ(out.set_dither(DITHER_OFF), AF_OK);
  out.write_frames(z, 4);
  ASSERT_EQ(out.set_dither(DITHER_TRI), AF_OK);
  out.write_frames(z, 4);
  out.close();
  // Off in between means plain conversion, and switching on again makes fresh states.
  EXPECT_EQ(read_shorts(path), (std::vector<short>{1, -1, 1, 0, 0, 0, 0, 0, 1, -1, 1, 0}));
}

// What a WAVE header promises, read past odd-sized (padded) chunks and
// extended fmt chunks; anything that is no such header, or leaves the size
// open, promises nothing.
TEST(AudioFileIO, WaveHeaderFrames) {
  auto le32 = [](uint32_t v) { return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; };
  auto chunk = [&](const std::string& id, uint32_t size, const std::string& body) { return id + le32(size) + body; };
  const std::string fmt16 = chunk("fmt ", 16, std::string("\x01\0\x02\0", 4) + le32(44100) + le32(176400) + std::string("\x04\0\x10\0", 4));
  const std::string fmt18 = chunk("fmt ", 18, fmt16.substr(8) + std::string(2, '\0'));
  // 16-bit stereo whose block_align says 2: libsndfile reads 4 bytes a frame all the same.
  const std::string fmt_align2 = chunk("fmt ", 16, std::string("\x01\0\x02\0", 4) + le32(44100) + le32(176400) + std::string("\x02\0\x10\0", 4));
  const std::string fmt_adpcm = chunk("fmt ", 16, std::string("\x11\0\x01\0", 4) + le32(44100) + le32(22050) + std::string("\x00\x02\x04\0", 4));
  const std::string some = std::string(40, '\x11');
  struct Case { const char* what; std::string riff, body; int64_t frames; } cases[] = {
      {"truncated data", "RIFF", fmt16 + chunk("data", 400, some), 100},
      {"odd chunk before data", "RIFF", fmt16 + chunk("LIST", 3, std::string("abc\0", 4)) + chunk("data", 400, some), 100},
      {"extended fmt, partial frame", "RIFF", fmt18 + chunk("data", 402, some), 100},
      {"size left open", "RIFF", fmt16 + chunk("data", 0xFFFFFFFFu, some), -1},
      {"size zero", "RIFF", fmt16 + chunk("data", 0, some), -1},
      {"big-endian RIFX", "RIFX", fmt16 + chunk("data", 400, some), -1},
      {"data before fmt", "RIFF", chunk("data", 400, some), -1},
      {"block_align too small", "RIFF", fmt_align2 + chunk("data", 400, some), 100},
      {"IMA ADPCM: frames are not bytes over a frame size", "RIFF", fmt_adpcm + chunk("data", 400, some), -1},
      {"no data chunk", "RIFF", fmt16, -1},
  };
  TempDir dir;
  const std::string path = dir.file("h.wav");
  for (const Case& c : cases) {
    testsupport::write_file(path, c.riff + le32(4 + c.body.size()) + "WAVE" + c.body);
    EXPECT_EQ(wave_header_frames(path.c_str()), c.frames) << c.what;
  }
  EXPECT_EQ(wave_header_frames(dir.file("missing.wav").c_str()), -1);
}

}  // namespace
