// SPDX-FileCopyrightText: The sillage developers
// SPDX-License-Identifier: MIT
// AudioFileIO: the one way fsconv and centshift read and write audio files.
// A thin layer over libsndfile that maps its format codes to the file kinds
// and sample formats the commands offer, clips integer output, and replaces
// libsndfile's float-to-16-bit conversion by one of three dither generators
// whose random sequences are fixed, so output is reproducible to the bit.
#pragma once

#include <cstdint>
#include <sndfile.h>

#include "filebuffer.h"

enum {
  STATE_CLOSED = 0,
  STATE_READING = 1,
  STATE_WRITING = 2,
};

enum {
  KIND_OTHER = 0,
  KIND_CAF = 1,
  KIND_WAV = 2,
  KIND_AMB = 3,
};

enum {
  SAMPLES_OTHER = 0,
  SAMPLES_INT16 = 1,
  SAMPLES_INT24 = 2,
  SAMPLES_INT32 = 3,
  SAMPLES_FLOAT32 = 4,
};

enum {
  DITHER_OFF = 0,
  DITHER_REC = 1,
  DITHER_TRI = 2,
  DITHER_LIPS = 3,
};

enum {
  AF_OK = 0,
  AF_BAD_STATE = -1,
  AF_BAD_KIND = -2,
  AF_BAD_FORMAT = -3,
  AF_OPEN_FAILED = -4,
  AF_SEEK_FAILED = -5,
};

// Per-channel dither memory. Every channel starts from the same seed.
struct DitherState {
  DitherState();

  float history[68];  // 0..63 circular error history, 64..67 mirror 0..3
  int index;          // slot of the newest error
  uint32_t random;    // linear congruential generator state
};

class AudioFileIO {
 public:
  static constexpr uint32_t DITHER_CHUNK = 1024;

  AudioFileIO();
  ~AudioFileIO();
  AudioFileIO(const AudioFileIO&) = delete;
  AudioFileIO& operator=(const AudioFileIO&) = delete;

  int open_for_read(const char* path);
  int open_for_write(const char* path, int kind, int format, int rate, int channels);
  int set_dither(int kind);
  int close();
  int seek(uint32_t frame);
  int read_frames(float* buffer, uint32_t count);
  int write_frames(float* buffer, uint32_t count);

  // True once libsndfile has reported an I/O error on this file, so that a
  // failed read is not mistaken for the end of the input.
  bool io_failed() const;

  // Closes like close(), and tells whether libsndfile wrote everything:
  // false after an I/O error on the file or a failed final header write.
  bool close_ok();

  // Samples beyond full scale (or NaN) met by write_frames on integer output
  // since the file was opened; they were clipped (or clamped by the dither).
  uint64_t get_clipped() const { return clipped; }

  // The frame count libsndfile announced when the file was opened for
  // reading, all 64 bits; -1 when it could not know (a stream without a
  // count). From a pipe this is the header's promise, not what arrives.
  int64_t get_announced_frames() const { return announced; }

  // Why the last failed read, write or close_ok() failed, in the system's
  // words where the system refused ("No space left on device"); empty when
  // nothing is known.
  const char* failure_reason() const;

  int get_state() const { return state; }
  int get_kind() const { return kind; }
  int get_format() const { return format; }
  int get_rate() const { return rate; }
  int get_channels() const { return channels; }
  uint32_t get_frames() const { return frames; }

 private:
  void reset_fields();
  int write_dithered(const float* buffer, uint32_t count);

  // Regular files are read and written through `file`; other paths (pipes,
  // devices), and files libsndfile knows only by their name's extension
  // (headerless VOX, GSM), are left to libsndfile.
  SNDFILE* open_handle(const char* path, int mode, SF_INFO* info);
  // Little-endian 16- and 24-bit samples are moved as raw bytes and
  // converted here (pcm.h) instead of by libsndfile: sets raw_width when
  // the open file is such a file and the staging buffer could be had.
  void use_raw_samples();
  int read_raw(float* buffer, uint32_t count);
  int write_raw(const float* buffer, uint32_t count);

  FileBuffer file;
  SNDFILE* handle;
  int state;
  int kind;
  int format;
  int rate;
  int channels;
  uint32_t frames;
  int dither;
  DitherState* dither_states;
  int16_t* dither_buffer;
  uint64_t clipped;
  int raw_width;               // bytes per raw sample, 0 when libsndfile converts
  unsigned char* raw_buffer;   // RAW_BYTES of staging for raw samples
  uint64_t raw_position;       // reading raw: the next frame
  int64_t announced;           // see get_announced_frames
  int close_error;             // errno of a failed close_ok(), for failure_reason

};

// The number of frames a RIFF WAVE file's header promises: its data chunk's
// size over channels x bytes per sample, the frame size libsndfile reads by
// (it ignores the fmt chunk's block_align for these encodings). libsndfile
// quietly shortens its own count to what a truncated file holds, so only the
// header tells. -1 when the file is not such a WAVE file, its samples are
// not PCM, float or 8-bit A-law/u-law, or the size is left open (0 or
// 0xFFFFFFFF, as streaming writers leave it).
int64_t wave_header_frames(const char* path);
