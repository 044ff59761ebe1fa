// SPDX-FileCopyrightText: The sillage developers
// SPDX-License-Identifier: MIT
// What fsconv and centshift share: options, usage text, start-up order and
// the block loops that copy or resample the input into the output. Each
// command only parses its own value option and sets up its resampler.
#pragma once

#include <string>

#include "audiofile.h"
#include "stream.h"

constexpr uint32_t BLOCK_FRAMES = 16384;

// What one command adds to the shared command line.
struct ToolInfo {
  const char* name;             // "fsconv"
  const char* value_option;     // long option taking the command's value, e.g. "rate"
  const char* value_usage;      // its line in the usage text
  bool (*parse_value)(const char* arg);  // false: not a legal value
};

struct CopyJob {
  int kind = KIND_WAV;
  int format = SAMPLES_INT24;
  int dither = DITHER_OFF;
  bool pad = false;
  const char* in_path = nullptr;
  const char* out_path = nullptr;
  // A regular-file output is written to temp_path, beside final_path (the
  // output, or the file a link names), and renamed onto it only once all of
  // it is written; temp_path is empty when writing straight to out_path.
  // Where no file can be made beside it, temp_path lies in $TMPDIR and is
  // copied into final_path at the end (copy_over).
  std::string final_path;
  std::string temp_path;
  bool copy_over = false;
  int final_mode = 0;           // permissions the finished file gets
  int final_uid = -1;           // and its owner, when it replaces a file
  int final_gid = -1;
  uint64_t frames_read = 0;
  int64_t frames_promised = 0;  // announced by the input or its header; -1: unknown
  AudioFileIO in;
  AudioFileIO out;
  float* in_buffer = nullptr;   // BLOCK_FRAMES interleaved frames
  float* out_buffer = nullptr;  // the same, only when resampling
  ~CopyJob();
};

// Prints the message (a printf format plus arguments, newline added) on
// standard error, closes whatever is open, removes an unfinished output and
// exits with status 1.
[[noreturn]] void fail(CopyJob& job, const char* fmt, ...) __attribute__((format(printf, 2, 3)));

// Parses options and operands; on any error prints what the command line
// rules say and exits with status 1, as for an output name no WAVE or CAF
// file can be written to (empty, "-", a pipe). Also makes a write past the
// file-size limit an ordinary write error instead of a fatal signal.
void parse_command_line(int argc, char** argv, const ToolInfo& tool, CopyJob& job);

// Opens the input or exits with "Can't open input file".
void open_input(CopyJob& job);

// Refuses an output that is the input itself, creates the output (or its
// temporary file) at the given rate with the input's channel count and
// switches dither on.
void open_output(CopyJob& job, int rate);

// Copies block by block without resampling, closes both files and exits 0.
[[noreturn]] void copy_and_exit(CopyJob& job);

// Lead-in and flush zero frames around the input for a filter of S input frames.
inline uint32_t lead_in_frames(int S, bool pad) { return pad ? S - 1 : S / 2 - 1; }
inline uint32_t flush_frames(int S, bool pad) { return pad ? S - 1 : S / 2; }

// Reads the next block; 0 at the end of the input; a read error ends the program.
uint32_t read_block(CopyJob& job);
// Writes frames of the given buffer; a failed write ends the program.
void write_block(CopyJob& job, float* buffer, uint32_t frames);
// Closes both files, puts the output in place, warns of clipped samples and
// of an input shorter than its header promised, and exits 0 (1 if the
// output could not be completed, or the input announced frames and gave
// none). On a terminal, a progress line shown while reading is erased first.
[[noreturn]] void finish(CopyJob& job);

// Runs the input through a resampler (Resampler or VResampler, set up), with
// silence before and after it, then closes both files and exits 0.
template <class R>
[[noreturn]] void resample_and_exit(CopyJob& job, R& rs) {
  const int S = rs.inpsize();
  job.out_buffer = new float[static_cast<size_t>(BLOCK_FRAMES) * job.in.get_channels()];
  vorel::run_stream(
      rs, lead_in_frames(S, job.pad), flush_frames(S, job.pad), job.out_buffer, BLOCK_FRAMES,
      [&job](float** data) {
        *data = job.in_buffer;
        return read_block(job);
      },
      [&job](float* data, unsigned frames) { write_block(job, data, frames); });
  finish(job);
}
