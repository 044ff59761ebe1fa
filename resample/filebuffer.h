// SPDX-FileCopyrightText: The sillage developers
// SPDX-License-Identifier: MIT
// Buffered access to a regular file, handed to libsndfile as its virtual
// I/O. libsndfile moves samples through buffers of a few kilobytes, one
// read() or write() per buffer; through this layer a 10-minute stereo file
// takes about 600 system calls instead of 20000 each way, which on some
// systems was a fifth of a conversion's time.
#pragma once

#include <sndfile.h>

#include <cstddef>

class FileBuffer {
 public:
  static constexpr size_t SIZE = 256 * 1024;
  // Reads and writes at least this large (a block of samples) skip the
  // buffer: copying them through it would only add a pass over memory.
  static constexpr size_t DIRECT = 64 * 1024;

  FileBuffer() = default;
  ~FileBuffer();
  FileBuffer(const FileBuffer&) = delete;
  FileBuffer& operator=(const FileBuffer&) = delete;

  // Opens `path` for reading, or creates (truncates) it for writing with
  // permissions 0666 less the umask, as libsndfile would. False, with errno
  // set, when the system refuses or the buffer cannot be had.
  bool open(const char* path, bool writing);
  // Writes out what is pending and closes the file; false when that or any
  // earlier read or write failed.
  bool close();

  // True once the system refused a read or a write: libsndfile sees only a
  // short count, which it may take for the end of the file.
  bool failed() const { return failed_; }
  // The system's error number for that refusal (0 when none); kept after
  // close(), which may be where it happened, until the next open().
  int error() const { return error_; }

  // The calls libsndfile makes; their `user_data` is the FileBuffer.
  static SF_VIRTUAL_IO* callbacks();

 private:
  sf_count_t length();
  sf_count_t seek(sf_count_t offset, int whence);
  sf_count_t read(void* ptr, sf_count_t count);
  sf_count_t write(const void* ptr, sf_count_t count);
  sf_count_t tell() const { return start_ + static_cast<sf_count_t>(writing_ ? fill_ : pos_); }
  bool flush();
  // read() or write() of the whole range, retried after interruptions and
  // partial transfers; the bytes moved (fewer at the end of the file or on
  // failure, which sets failed_).
  size_t transfer(void* ptr, size_t count);

  int fd_ = -1;
  bool writing_ = false;
  bool failed_ = false;
  int error_ = 0;
  unsigned char* data_ = nullptr;
  sf_count_t start_ = 0;  // file offset of data_[0]; the file's own offset is start_ + fill_
  size_t fill_ = 0;       // bytes held (reading) or pending (writing)
  size_t pos_ = 0;        // reading: the next byte handed out
};
