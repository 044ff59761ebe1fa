// SPDX-FileCopyrightText: The sillage developers
// SPDX-License-Identifier: MIT
#include "audiofile.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

#include "pcm.h"

namespace {

// Every channel's dither generator starts from this state, so the same input always dithers to the
// same output.
constexpr uint32_t SEED = 1234567;
// Raw reads and writes move RAW_BYTES / (width * channels) frames per pass; stereo 24-bit gives
// 98304 / 6 = 16384 frames.
constexpr size_t RAW_BYTES = 96 * 1024;  // staging for raw samples: a multiple of 2 and 3
constexpr float TWO_POW_M32 = 2.3283064365386963e-10f;  // 2^-32, exact in float

// A 32-bit linear congruential step; unsigned arithmetic wraps modulo 2^32.
inline uint32_t lcg_step(uint32_t state) { return state * 1103515245u + 12345u; }

// Scales the state by 2^-32 into [0, 1].
inline float uniform(uint32_t state) { return static_cast<float>(state) * TWO_POW_M32; }

// A NaN or infinite sample (or one so large that 32768x overflows) would
// otherwise reach the integer conversion undefined and, with noise shaping,
// poison the error history for the rest of the file. NaN maps to -1.0 as in
// the undithered path; anything else beyond +-65536 full scale is held there,
// which cannot change a clamped output.
inline bool beyond_full_scale(float x) { return !(x >= -1.0f && x <= 1.0f); }

// The first test catches NaN and everything below -65536; x != x then tells NaN apart. So -inf
// gives -65536 and +inf gives 65536.
inline float sanitize(float x) {
  if (!(x >= -65536.0f)) return x != x ? -1.0f : -65536.0f;
  return x > 65536.0f ? 65536.0f : x;
}

// Round to nearest, ties to even, then clamp symmetrically.
inline int16_t quantize(float rounded) {
  // Symmetric limits: -32768 is never produced.
  if (rounded < -32767.0f) return -32767;
  if (rounded > 32767.0f) return 32767;
  // The value is already integral and within range here, so the cast only drops the float form.
  return static_cast<int16_t>(rounded);
}

// Rectangular dither: one uniform value per sample, shifted by -0.5, is added before rounding.
// stride steps through one channel of an interleaved buffer, and st.random carries the generator
// across calls.
void dither_rec(const float* in, int16_t* out, uint32_t count, int stride, DitherState& st,
                uint64_t& clipped) {
  uint32_t r = st.random;
  // Samples beyond full scale are counted locally and added to clipped once per call.
  uint64_t over = 0;
  for (uint32_t i = 0; i < count; ++i, in += stride, out += stride) {
    over += beyond_full_scale(*in);
    const float s = 32768.0f * sanitize(*in);
    r = lcg_step(r);
    // The grouping fixes the float rounding order.
    const float v = (uniform(r) + (-0.5f)) + s;
    *out = quantize(std::nearbyint(v));
  }
  st.random = r;
  clipped += over;
}

// Triangular dither made from the difference of this sample's uniform value and the previous one.
// The previous value lives in history[0], so chunk boundaries do not change the noise.
void dither_tri(const float* in, int16_t* out, uint32_t count, int stride, DitherState& st,
                uint64_t& clipped) {
  uint32_t r = st.random;
  uint64_t over = 0;
  float p = st.history[0];
  for (uint32_t i = 0; i < count; ++i, in += stride, out += stride) {
    over += beyond_full_scale(*in);
    const float s = 32768.0f * sanitize(*in);
    r = lcg_step(r);
    const float u = uniform(r);
    const float v = (u - p) + s;
    p = u;
    *out = quantize(std::nearbyint(v));
  }
  st.random = r;
  clipped += over;
  st.history[0] = p;
}

// Error-feedback noise shaping over the last five quantization errors, which are h[i] (the newest)
// to h[i+4]. The index moves downward through the history, and st.index keeps the position between
// calls.
void dither_lips(const float* in, int16_t* out, uint32_t count, int stride, DitherState& st,
                 uint64_t& clipped) {
  uint32_t r = st.random;
  uint64_t over = 0;
  int i = st.index;
  float* h = st.history;
  for (uint32_t k = 0; k < count; ++k, in += stride, out += stride) {
    over += beyond_full_scale(*in);
    const float s = 32768.0f * sanitize(*in);
    // The order of these steps fixes the rounding of every output sample.
    float f = 1.59f * h[i + 3] + 2.165f * h[i + 1];
    f = f - 0.615f * h[i + 4];
    f = f - 1.959f * h[i + 2];
    f = f + s;
    f = f - 2.033f * h[i];
    // Two generator steps per sample; their difference times 2^-32 gives triangular dither in (-1,
    // 1).
    const uint32_t r1 = lcg_step(r);
    const uint32_t r2 = lcg_step(r1);
    r = r2;
    const float v = (static_cast<float>(r1) - static_cast<float>(r2)) * TWO_POW_M32 + f;
    const float n = std::nearbyint(v);
    // q is the full error of this sample, dither included, measured against the rounded value
    // before the clamp; it is fed back through the history.
    const float q = n - f;
    *out = quantize(n);
    // When the index runs off the bottom, the four newest errors are copied to h[64..67], so after
    // the reset to 63 the window h[63..67] still holds the five newest.
    if (--i < 0) {
      std::memcpy(h + 64, h, 4 * sizeof(float));
      i = 63;
    }
    h[i] = q;
  }
  st.random = r;
  clipped += over;
  st.index = i;
}

}  // namespace

// All errors start at zero, the index at the top of the history, and the generator at SEED.
DitherState::DitherState() : history{}, index(63), random(SEED) {}

// A new object starts in the closed state with no buffers.
AudioFileIO::AudioFileIO() { reset_fields(); }

AudioFileIO::~AudioFileIO() { close(); }

// Frees nothing; close() releases the buffers before calling it.
void AudioFileIO::reset_fields() {
  handle = nullptr;
  state = STATE_CLOSED;
  kind = KIND_OTHER;
  format = SAMPLES_OTHER;
  rate = 0;
  channels = 0;
  frames = 0;
  dither = DITHER_OFF;
  dither_states = nullptr;
  dither_buffer = nullptr;
  clipped = 0;
  raw_width = 0;
  raw_buffer = nullptr;
  raw_position = 0;
  announced = -1;
  close_error = 0;
}

// Enables direct conversion of 16- or 24-bit little-endian WAVE samples through pcm in place of
// libsndfile's float conversion. If malloc fails, raw_width stays 0 and libsndfile converts.
void AudioFileIO::use_raw_samples() {
  if (kind != KIND_WAV && kind != KIND_AMB) return;  // WAVE stores little-endian samples
  if (format != SAMPLES_INT16 && format != SAMPLES_INT24) return;
  // A big-endian WAVE (RIFX) or a big-endian machine: libsndfile swaps.
  if (sf_command(handle, SFC_RAW_DATA_NEEDS_ENDSWAP, nullptr, 0) != SF_FALSE) return;
  raw_buffer = static_cast<unsigned char*>(std::malloc(RAW_BYTES));
  if (raw_buffer) raw_width = format == SAMPLES_INT16 ? 2 : 3;
}

// Regular files go through FileBuffer via libsndfile's virtual I/O; everything else is opened by
// name.
SNDFILE* AudioFileIO::open_handle(const char* path, int mode, SF_INFO* info) {
  // A path that does not exist yet becomes a regular file when written.
  struct stat st;
  // An existing path counts as regular only if it is a regular file; a missing one counts only
  // when writing and stat failed with ENOENT.
  const bool regular = stat(path, &st) == 0 ? S_ISREG(st.st_mode) : mode == SFM_WRITE && errno == ENOENT;
  // Where the system refuses, libsndfile's own attempt says why.
  if (!regular || !file.open(path, mode == SFM_WRITE)) return sf_open(path, mode, info);
  // Kept so the retry by name starts from what the caller asked, not from what the failed virtual
  // open left in info.
  const SF_INFO asked = *info;
  SNDFILE* h = sf_open_virtual(FileBuffer::callbacks(), mode, info, &file);
  if (h) return h;
  file.close();
  // A failed virtual write is not retried by name.
  if (mode == SFM_WRITE) return nullptr;
  // Without a name libsndfile cannot guess the formats it knows only by
  // their extension; it tries them again, and says why if it still fails.
  *info = asked;
  return sf_open(path, mode, info);
}

int AudioFileIO::open_for_read(const char* path) {
  // Only a closed object may open; an open one must be closed first.
  if (state != STATE_CLOSED) return AF_BAD_STATE;
  reset_fields();
  SF_INFO info;
  std::memset(&info, 0, sizeof info);
  handle = open_handle(path, SFM_READ, &info);
  if (!handle) return AF_OPEN_FAILED;
  state = STATE_READING;

  switch (info.format & SF_FORMAT_TYPEMASK) {
    case SF_FORMAT_WAVEX:
      // WAVEX is reported as KIND_AMB when it carries the B-format tag, otherwise as plain WAV.
      kind = sf_command(handle, SFC_WAVEX_GET_AMBISONIC, nullptr, 0) == SF_AMBISONIC_B_FORMAT
                 ? KIND_AMB
                 : KIND_WAV;
      break;
    case SF_FORMAT_CAF: kind = KIND_CAF; break;
    case SF_FORMAT_WAV: kind = KIND_WAV; break;
    default: kind = KIND_OTHER; break;
  }
  switch (info.format & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_PCM_16: format = SAMPLES_INT16; break;
    case SF_FORMAT_PCM_24: format = SAMPLES_INT24; break;
    case SF_FORMAT_PCM_32: format = SAMPLES_INT32; break;
    case SF_FORMAT_FLOAT: format = SAMPLES_FLOAT32; break;
    default: format = SAMPLES_OTHER; break;
  }
  rate = info.samplerate;
  channels = info.channels;
  // frames keeps only 32 bits, while announced keeps the full count, or -1 when libsndfile reports
  // it unknown (negative or SF_COUNT_MAX).
  frames = static_cast<uint32_t>(info.frames);
  announced = info.frames >= 0 && info.frames != SF_COUNT_MAX ? info.frames : -1;
  use_raw_samples();
  return AF_OK;
}

int AudioFileIO::open_for_write(const char* path, int kind_, int format_, int rate_, int channels_) {
  if (state != STATE_CLOSED) return AF_BAD_STATE;
  // A zero rate or channel count is refused before any field changes.
  if (rate_ == 0 || channels_ == 0) return AF_OPEN_FAILED;
  reset_fields();

  int container;
  switch (kind_) {
    case KIND_CAF: container = SF_FORMAT_CAF; break;
    case KIND_WAV:
    // WAVE with more than two channels is written as WAVEX (extensible).
    case KIND_AMB: container = channels_ <= 2 ? SF_FORMAT_WAV : SF_FORMAT_WAVEX; break;
    default: return AF_BAD_KIND;
  }
  int encoding;
  switch (format_) {
    case SAMPLES_INT16: encoding = SF_FORMAT_PCM_16; break;
    case SAMPLES_INT24: encoding = SF_FORMAT_PCM_24; break;
    case SAMPLES_INT32: encoding = SF_FORMAT_PCM_32; break;
    case SAMPLES_FLOAT32: encoding = SF_FORMAT_FLOAT; break;
    default: return AF_BAD_FORMAT;
  }

  SF_INFO info;
  std::memset(&info, 0, sizeof info);
  info.samplerate = rate_;
  info.channels = channels_;
  info.format = container | encoding;
  info.sections = 1;
  handle = open_handle(path, SFM_WRITE, &info);
  if (!handle) return AF_OPEN_FAILED;
  // The ambisonic tag can only be set once the handle exists.
  if (kind_ == KIND_AMB) sf_command(handle, SFC_WAVEX_SET_AMBISONIC, nullptr, SF_AMBISONIC_B_FORMAT);

  state = STATE_WRITING;
  kind = kind_;
  format = format_;
  rate = rate_;
  channels = channels_;
  dither = DITHER_OFF;
  use_raw_samples();
  return AF_OK;
}

// Dither applies only to 16-bit writes. States and the interleave buffer are allocated fresh when
// dither turns on from off. A change between dither kinds keeps the generator states, and turning
// dither off keeps the buffers.
int AudioFileIO::set_dither(int kind_) {
  if (state != STATE_WRITING) return AF_BAD_STATE;
  if (format != SAMPLES_INT16) return AF_BAD_FORMAT;
  if (kind_ != DITHER_OFF && dither == DITHER_OFF) {
    delete[] dither_states;
    delete[] dither_buffer;
    dither_states = new DitherState[channels];
    dither_buffer = new int16_t[static_cast<size_t>(channels) * DITHER_CHUNK];
  }
  dither = kind_;
  return AF_OK;
}

// Works from any state, also when already closed, and always returns AF_OK.
int AudioFileIO::close() {
  if (handle) sf_close(handle);
  file.close();
  std::free(raw_buffer);
  delete[] dither_states;
  delete[] dither_buffer;
  reset_fields();
  return AF_OK;
}

// raw_position follows the seek so raw reads count the frames left from the new place.
int AudioFileIO::seek(uint32_t frame) {
  if (!handle) return AF_BAD_STATE;
  if (sf_seek(handle, frame, SEEK_SET) != static_cast<sf_count_t>(frame)) return AF_SEEK_FAILED;
  raw_position = frame;
  return AF_OK;
}

int AudioFileIO::read_frames(float* buffer, uint32_t count) {
  if (state != STATE_READING) return AF_BAD_STATE;
  if (raw_width) return read_raw(buffer, count);
  return static_cast<int>(sf_readf_float(handle, buffer, count));
}

// Reads at most the frames not yet read, according to frames, in chunks of whole frames; trailing
// bytes of a partial frame are dropped. A short read ends the loop, and the result is the number
// of frames converted.
int AudioFileIO::read_raw(float* buffer, uint32_t count) {
  const size_t frame_bytes = static_cast<size_t>(raw_width) * channels;
  // Stereo 16-bit gives 98304 / 4 = 24576 frames per chunk.
  const size_t chunk = RAW_BYTES / frame_bytes;  // frames: libsndfile allows at most 1024 channels
  const uint64_t left = frames > raw_position ? frames - raw_position : 0;
  if (count > left) count = static_cast<uint32_t>(left);
  uint32_t done = 0;
  while (done < count) {
    const uint32_t want = count - done < chunk ? count - done : static_cast<uint32_t>(chunk);
    const sf_count_t got = sf_read_raw(handle, raw_buffer, static_cast<sf_count_t>(want * frame_bytes));
    const uint32_t whole = got > 0 ? static_cast<uint32_t>(static_cast<size_t>(got) / frame_bytes) : 0;
    pcm::to_float(raw_buffer, buffer + static_cast<size_t>(done) * channels,
                  static_cast<size_t>(whole) * channels, raw_width);
    done += whole;
    raw_position += whole;
    if (whole < want) break;
  }
  return static_cast<int>(done);
}

bool AudioFileIO::io_failed() const {
  return (handle && sf_error(handle) != SF_ERR_NO_ERROR) || file.failed();
}

// Reports whether every step succeeded: earlier I/O, libsndfile's close and the final flush. The
// errno is taken before close() resets everything, and close_error keeps it for failure_reason().
bool AudioFileIO::close_ok() {
  bool ok = !io_failed();
  int err = file.error();
  if (handle && sf_close(handle) != 0) ok = false;
  handle = nullptr;
  // What is still pending goes out now.
  if (!file.close()) ok = false;
  if (!err) err = file.error();
  close();
  // Set after close(), whose reset_fields would clear it.
  close_error = ok ? 0 : err;
  return ok;
}

// The system errno comes first, then libsndfile's text without its "System error : " prefix and
// final full stop. The result points into a static buffer that the next call overwrites.
const char* AudioFileIO::failure_reason() const {
  if (const int err = file.error() ? file.error() : close_error) return std::strerror(err);
  if (!handle || sf_error(handle) == SF_ERR_NO_ERROR) return "";
  // libsndfile's words for what the system said carry a prefix and a full stop.
  static char text[256];
  const char* msg = sf_strerror(handle);
  const char* prefix = "System error : ";
  if (std::strncmp(msg, prefix, std::strlen(prefix)) == 0) msg += std::strlen(prefix);
  std::snprintf(text, sizeof text, "%s", msg);
  const size_t n = std::strlen(text);
  if (n > 0 && text[n - 1] == '.') text[n - 1] = '\0';
  return text;
}

// Without dither, non-float formats are clipped in the caller's buffer in place, which is why it
// is not const; the dither functions clamp on their own.
int AudioFileIO::write_frames(float* buffer, uint32_t count) {
  if (state != STATE_WRITING) return AF_BAD_STATE;
  if (dither != DITHER_OFF) return write_dithered(buffer, count);

  if (format != SAMPLES_FLOAT32) clipped += pcm::clip(buffer, static_cast<size_t>(count) * channels);
  if (raw_width) return write_raw(buffer, count);
  return static_cast<int>(sf_writef_float(handle, buffer, count));
}

// On a short write, returns only the frames fully written before and within the failed chunk.
int AudioFileIO::write_raw(const float* buffer, uint32_t count) {
  const size_t frame_bytes = static_cast<size_t>(raw_width) * channels;
  const size_t chunk = RAW_BYTES / frame_bytes;
  uint32_t done = 0;
  while (done < count) {
    const uint32_t n = count - done < chunk ? count - done : static_cast<uint32_t>(chunk);
    pcm::from_float(buffer + static_cast<size_t>(done) * channels, raw_buffer,
                    static_cast<size_t>(n) * channels, raw_width);
    const sf_count_t put = sf_write_raw(handle, raw_buffer, static_cast<sf_count_t>(n * frame_bytes));
    if (put != static_cast<sf_count_t>(n * frame_bytes))
      return static_cast<int>(done + (put > 0 ? static_cast<size_t>(put) / frame_bytes : 0));
    done += n;
  }
  return static_cast<int>(done);
}

// Works in chunks of DITHER_CHUNK frames. Each channel is dithered separately with stride channels
// into the interleaved dither_buffer, and any kind other than rectangular or triangular uses noise
// shaping.
int AudioFileIO::write_dithered(const float* buffer, uint32_t count) {
  if (count == 0) return 0;
  uint32_t written = 0;
  while (written < count) {
    const uint32_t k = count - written < DITHER_CHUNK ? count - written : DITHER_CHUNK;
    for (int ch = 0; ch < channels; ++ch) {
      const float* in = buffer + ch;
      int16_t* out = dither_buffer + ch;
      switch (dither) {
        case DITHER_REC: dither_rec(in, out, k, channels, dither_states[ch], clipped); break;
        case DITHER_TRI: dither_tri(in, out, k, channels, dither_states[ch], clipped); break;
        default: dither_lips(in, out, k, channels, dither_states[ch], clipped); break;
      }
    }
    const sf_count_t n = sf_writef_short(handle, dither_buffer, k);
    // A short write returns the frames written so far.
    if (n < static_cast<sf_count_t>(k)) return static_cast<int>(written + (n > 0 ? n : 0));
    written += k;
    buffer += static_cast<size_t>(k) * channels;
  }
  return static_cast<int>(written);
}

namespace {

// p[3] is widened before the shift so a set top bit does not overflow int.
uint32_t le32(const unsigned char* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }

}  // namespace

// Returns the data chunk size divided by the frame size from "fmt ", or -1 when the file is not
// RIFF/WAVE, no usable "fmt " comes first, the size is 0 or 0xFFFFFFFF, or the walk fails.
int64_t wave_header_frames(const char* path) {
  FILE* f = std::fopen(path, "rb");
  if (!f) return -1;
  unsigned char head[12];
  int64_t result = -1;
  uint32_t frame_bytes = 0;
  if (std::fread(head, 1, 12, f) == 12 && std::memcmp(head, "RIFF", 4) == 0 && std::memcmp(head + 8, "WAVE", 4) == 0) {
    // Walk the chunks up to "data"; a bounded number, so a crafted file
    // cannot keep us here.
    for (int chunk = 0; chunk < 1000; ++chunk) {
      unsigned char ch[8];
      if (std::fread(ch, 1, 8, f) != 8) break;
      const uint32_t size = le32(ch + 4);
      if (std::memcmp(ch, "data", 4) == 0) {
        if (frame_bytes > 0 && size != 0 && size != 0xFFFFFFFFu) result = size / frame_bytes;
        break;
      }
      // A chunk of 17 bytes is followed by one pad byte, so 18 are skipped.
      long skip = static_cast<long>(size) + (size & 1);  // chunks are padded to even sizes
      if (std::memcmp(ch, "fmt ", 4) == 0 && size >= 16) {
        unsigned char fmt[16];
        if (std::fread(fmt, 1, 16, f) != 16) break;
        // Little-endian fields of the format chunk: the format tag at byte 0, the channel count at
        // 2, and the bits per sample at 14.
        const unsigned tag = fmt[0] | fmt[1] << 8, channels = fmt[2] | fmt[3] << 8, bits = fmt[14] | fmt[15] << 8;
        // PCM, float, A-law, u-law, or extensible (whose sub-format libsndfile
        // reads by the same frame size whenever it reads it sample by sample).
        const bool plain = tag == 1 || tag == 3 || tag == 6 || tag == 7 || tag == 0xFFFE;
        // Bits round up to whole bytes: 2 channels of 24 bits give 2 * 3 = 6 bytes per frame.
        frame_bytes = plain ? channels * ((bits + 7) / 8) : 0;
        // The 16 bytes just read are already past.
        skip -= 16;
      }
      // A failed seek ends the walk with the result still -1.
      if (std::fseek(f, skip, SEEK_CUR) != 0) break;
    }
  }
  std::fclose(f);
  return result;
}
