// SPDX-FileCopyrightText: The sillage developers
// SPDX-License-Identifier: MIT
#include "filebuffer.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// Runs close() so that a FileBuffer being reused releases its earlier descriptor and buffer, and
// reports that close's result nowhere.
FileBuffer::~FileBuffer() { close(); }

bool FileBuffer::open(const char* path, bool writing) {
  close();
  error_ = 0;
  data_ = static_cast<unsigned char*>(std::malloc(SIZE));
  if (!data_) {
    errno = ENOMEM;
    return false;
  }
  fd_ = writing ? ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666)
                : ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd_ < 0) {
    // close() makes system calls and can change errno, so the open() failure's errno is saved and
    // put back for the caller.
    const int err = errno;
    close();
    errno = err;
    return false;
  }
  writing_ = writing;
  return true;
}

bool FileBuffer::close() {
  // Starting from failed_ makes close() return false after any earlier refused read or write, even
  // when the final flush and close succeed.
  bool ok = !failed_;
  if (fd_ >= 0) {
    if (writing_ && !flush()) ok = false;
    if (::close(fd_) != 0) {
      // Only the first error is kept, so a flush failure's error number is not replaced by one
      // from close().
      if (ok) error_ = errno;
      ok = false;
    }
  }
  std::free(data_);
  data_ = nullptr;
  fd_ = -1;
  writing_ = failed_ = false;
  start_ = 0;
  fill_ = pos_ = 0;
  return ok;
}

size_t FileBuffer::transfer(void* ptr, size_t count) {
  unsigned char* p = static_cast<unsigned char*>(ptr);
  size_t done = 0;
  while (done < count) {
    const ssize_t n = writing_ ? ::write(fd_, p + done, count - done) : ::read(fd_, p + done, count - done);
    if (n < 0 && errno == EINTR) continue;
    // A write that moves 0 bytes is treated as a failure with EIO, since retrying it could loop
    // forever; a read of 0 bytes is the end of the file.
    if (n < 0 || (n == 0 && writing_)) {
      failed_ = true;
      error_ = n < 0 ? errno : EIO;
      break;
    }
    if (n == 0) break;  // the end of the file
    done += static_cast<size_t>(n);
  }
  return done;
}

bool FileBuffer::flush() {
  // With nothing pending there is nothing to write, but an earlier failure is still reported.
  if (fill_ == 0) return !failed_;
  const size_t put = transfer(data_, fill_);
  start_ += static_cast<sf_count_t>(put);
  const bool ok = put == fill_;
  fill_ = 0;
  return ok;
}

sf_count_t FileBuffer::length() {
  struct stat st;
  if (fstat(fd_, &st) != 0) return -1;
  const sf_count_t end = tell();
  // Pending bytes are not yet on disk. For example, with 1000 bytes on disk and 200 pending from
  // start_ 1000, tell() is 1200, so the length is 1200.
  return writing_ && end > st.st_size ? end : st.st_size;
}

sf_count_t FileBuffer::seek(sf_count_t offset, int whence) {
  sf_count_t target;
  switch (whence) {
    case SEEK_SET: target = offset; break;
    case SEEK_CUR: target = tell() + offset; break;
    case SEEK_END: target = length() + offset; break;
    default: errno = EINVAL; return -1;
  }
  if (target < 0) {
    errno = EINVAL;
    return -1;
  }
  // Within what is held, or where the pending bytes end: no system call.
  if (!writing_ && target >= start_ && target <= start_ + static_cast<sf_count_t>(fill_)) {
    pos_ = static_cast<size_t>(target - start_);
    return target;
  }
  if (writing_ && target == tell()) return target;
  // Pending bytes are written first so they land at start_ before the file offset moves.
  if (writing_ && !flush()) return -1;
  if (lseek(fd_, target, SEEK_SET) < 0) return -1;
  start_ = target;
  fill_ = pos_ = 0;
  return target;
}

sf_count_t FileBuffer::read(void* ptr, sf_count_t count) {
  if (writing_ || count <= 0) return 0;
  unsigned char* out = static_cast<unsigned char*>(ptr);
  const size_t want = static_cast<size_t>(count);
  size_t done = 0;
  while (done < want) {
    if (pos_ < fill_) {
      const size_t n = fill_ - pos_ < want - done ? fill_ - pos_ : want - done;
      std::memcpy(out + done, data_ + pos_, n);
      pos_ += n;
      done += n;
      continue;
    }
    // All held bytes handed out: the file's offset is where they end.
    start_ += static_cast<sf_count_t>(fill_);
    fill_ = pos_ = 0;
    // After the buffer is used up, a request of DIRECT bytes or more bypasses it, so at most one
    // transfer serves it.
    if (want - done >= DIRECT) {
      // A large request goes straight to the caller.
      const size_t got = transfer(out + done, want - done);
      start_ += static_cast<sf_count_t>(got);
      done += got;
      break;
    }
    fill_ = transfer(data_, SIZE);
    if (fill_ == 0) break;
  }
  return static_cast<sf_count_t>(done);
}

sf_count_t FileBuffer::write(const void* ptr, sf_count_t count) {
  if (!writing_ || failed_ || count <= 0) return 0;
  const size_t n = static_cast<size_t>(count);
  // The buffer is flushed first when the new bytes would not fit or will go straight to the file,
  // which keeps the bytes in file order.
  if ((fill_ + n > SIZE || n >= DIRECT) && !flush()) return 0;
  if (n >= DIRECT) {
    const size_t put = transfer(const_cast<void*>(ptr), n);
    start_ += static_cast<sf_count_t>(put);
    return static_cast<sf_count_t>(put);
  }
  std::memcpy(data_ + fill_, ptr, n);
  fill_ += n;
  return count;
}

SF_VIRTUAL_IO* FileBuffer::callbacks() {
  // One static table serves every FileBuffer; libsndfile passes the object as user_data.
  static SF_VIRTUAL_IO io = {
      [](void* self) { return static_cast<FileBuffer*>(self)->length(); },
      [](sf_count_t offset, int whence, void* self) { return static_cast<FileBuffer*>(self)->seek(offset, whence); },
      [](void* ptr, sf_count_t count, void* self) { return static_cast<FileBuffer*>(self)->read(ptr, count); },
      [](const void* ptr, sf_count_t count, void* self) { return static_cast<FileBuffer*>(self)->write(ptr, count); },
      [](void* self) { return static_cast<FileBuffer*>(self)->tell(); },
  };
  return &io;
}
