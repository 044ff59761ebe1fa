// SPDX-FileCopyrightText: The sillage developers
// SPDX-License-Identifier: MIT
// pairmerge: walks a folder tree and merges every stereo pair "<name>L.wav" +
// "<name>R.wav" into one four-channel file "<name>4.wav" beside them.
#include <glib.h>
#include <sndfile.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <utility>

namespace {

const sf_count_t BLOCK_FRAMES = 4096;

// Integer output is merged as 32-bit integers, which libsndfile moves
// between bit depths by shifting: the same depth comes out bit for bit and a
// shallower input is scaled up exactly. Float output goes through doubles,
// which hold every integer sample exactly.
int left_int[BLOCK_FRAMES * 2];
int right_int[BLOCK_FRAMES * 2];
int out_int[BLOCK_FRAMES * 4];
double left_double[BLOCK_FRAMES * 2];
double right_double[BLOCK_FRAMES * 2];
double out_double[BLOCK_FRAMES * 4];
// Two inputs of the same plain PCM format are copied as bytes, which is
// lossless by nature and spares the conversions (up to 4 bytes a sample).
unsigned char left_raw[BLOCK_FRAMES * 2 * 4];
unsigned char right_raw[BLOCK_FRAMES * 2 * 4];
unsigned char out_raw[BLOCK_FRAMES * 4 * 4];

enum class Mode { raw, integer, floating };

// Directories entered so far, by device and inode: a symbolic link back to
// an ancestor would otherwise be walked forever.
std::set<std::pair<dev_t, ino_t>> walked;
bool any_pair_failed = false;

bool is_float_data(int format) {
  const int sub = format & SF_FORMAT_SUBMASK;
  return sub == SF_FORMAT_FLOAT || sub == SF_FORMAT_DOUBLE;
}

// Formats whose data libsndfile's raw calls pass as interleaved signed PCM
// bytes, in which all-zero bytes are silence.
int raw_sample_bytes(int format) {
  switch (format & SF_FORMAT_TYPEMASK) {
    case SF_FORMAT_WAV:
    case SF_FORMAT_WAVEX:
    case SF_FORMAT_RF64:
    case SF_FORMAT_W64:
    case SF_FORMAT_AIFF:
    case SF_FORMAT_CAF:
      break;
    default:
      return 0;
  }
  switch (format & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_PCM_16: return 2;
    case SF_FORMAT_PCM_24: return 3;
    case SF_FORMAT_PCM_32: return 4;
    default: return 0;
  }
}

bool same_file(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Interleaves (L1, L2, R1, R2); frames past the end of one input are silence.
template <typename T>
void interleave(T* out, const T* left, sf_count_t nl, const T* right, sf_count_t nr, sf_count_t frames) {
  for (sf_count_t i = 0; i < frames; ++i) {
    out[4 * i] = i < nl ? left[2 * i] : 0;
    out[4 * i + 1] = i < nl ? left[2 * i + 1] : 0;
    out[4 * i + 2] = i < nr ? right[2 * i] : 0;
    out[4 * i + 3] = i < nr ? right[2 * i + 1] : 0;
  }
}

// The same for raw frames of `frame_bytes` bytes (one stereo frame); the
// fixed sizes let the copies compile to plain moves.
template <size_t B>
void interleave_bytes(unsigned char* out, const unsigned char* left, sf_count_t nl, const unsigned char* right,
                      sf_count_t nr, sf_count_t frames) {
  for (sf_count_t i = 0; i < frames; ++i) {
    unsigned char* o = out + 2 * B * i;
    if (i < nl) std::memcpy(o, left + B * i, B); else std::memset(o, 0, B);
    if (i < nr) std::memcpy(o + B, right + B * i, B); else std::memset(o + B, 0, B);
  }
}

void interleave_raw(size_t frame_bytes, sf_count_t nl, sf_count_t nr, sf_count_t frames) {
  switch (frame_bytes) {
    case 4: interleave_bytes<4>(out_raw, left_raw, nl, right_raw, nr, frames); break;
    case 6: interleave_bytes<6>(out_raw, left_raw, nl, right_raw, nr, frames); break;
    default: interleave_bytes<8>(out_raw, left_raw, nl, right_raw, nr, frames); break;
  }
}

struct Input {
  SNDFILE* file;
  const char* path;
  bool float_data;
  int* ints;
  double* doubles;
  unsigned char* bytes;
  bool more;
};

// Float samples for integer output: full scale is 2^31, clipped.
int to_int32(double x) {
  const double v = x * 2147483648.0;
  if (v >= 2147483647.0) return 2147483647;
  if (v <= -2147483648.0) return -2147483647 - 1;
  return static_cast<int>(std::lrint(v));
}

// Reads up to n frames into the buffer the output is written from; returns
// the frames read, or -1 after a read error (reported).
sf_count_t read_frames(Input& in, Mode mode, size_t frame_bytes, sf_count_t n) {
  if (!in.more) return 0;
  sf_count_t got;
  if (mode == Mode::raw) {
    // Raw reads stop at the last frame and zero what they did not fill.
    const sf_count_t bytes = sf_read_raw(in.file, in.bytes, n * static_cast<sf_count_t>(frame_bytes));
    got = bytes > 0 ? bytes / static_cast<sf_count_t>(frame_bytes) : 0;
  } else if (mode == Mode::floating) {
    got = sf_readf_double(in.file, in.doubles, n);
  } else if (in.float_data) {
    got = sf_readf_double(in.file, in.doubles, n);
    for (sf_count_t i = 0; i < got * 2; ++i) in.ints[i] = to_int32(in.doubles[i]);
  } else {
    got = sf_readf_int(in.file, in.ints, n);
  }
  if (got < n && sf_error(in.file) != SF_ERR_NO_ERROR) {
    std::fprintf(stderr, "error reading file %s\n", in.path);
    return -1;
  }
  in.more = got > 0;
  return got;
}

// Copies both inputs into the output block by block; false after a read or
// write error, which has been reported.
bool copy_frames(Input& left, Input& right, SNDFILE* out, const char* out_path, Mode mode, size_t frame_bytes,
                 sf_count_t remaining) {
  while (remaining > 0) {
    const sf_count_t n = remaining < BLOCK_FRAMES ? remaining : BLOCK_FRAMES;
    const sf_count_t nl = read_frames(left, mode, frame_bytes, n);
    if (nl < 0) return false;
    const sf_count_t nr = read_frames(right, mode, frame_bytes, n);
    if (nr < 0) return false;
    const sf_count_t frames = nl > nr ? nl : nr;
    sf_count_t written;
    if (mode == Mode::raw) {
      interleave_raw(frame_bytes, nl, nr, frames);
      const sf_count_t bytes = frames * 2 * static_cast<sf_count_t>(frame_bytes);
      written = sf_write_raw(out, out_raw, bytes) == bytes ? frames : -1;
    } else if (mode == Mode::floating) {
      interleave(out_double, left_double, nl, right_double, nr, frames);
      written = sf_writef_double(out, out_double, frames);
    } else {
      interleave(out_int, left_int, nl, right_int, nr, frames);
      written = sf_writef_int(out, out_int, frames);
    }
    if (written != frames) {
      std::fprintf(stderr, "error writing file %s\n", out_path);
      return false;
    }
    remaining -= frames;
    if (!left.more && !right.more) break;
  }
  return true;
}

// Returns false when the pair could not be merged completely.
bool merge_pair(const char* left_path, const char* right_path, const char* out_path) {
  SF_INFO left_info{}, right_info{};
  SNDFILE* left = sf_open(left_path, SFM_READ, &left_info);
  if (!left) {
    std::fprintf(stderr, "*** unable to read input file %s\n", left_path);
    return false;
  }
  SNDFILE* right = sf_open(right_path, SFM_READ, &right_info);
  if (!right) {
    std::fprintf(stderr, "*** unable to read input file %s\n", right_path);
    sf_close(left);
    return false;
  }
  const char* refusal = nullptr;
  if (left_info.samplerate != right_info.samplerate) {
    refusal = "*** source samplerates differ!";
  } else {
    if (left_info.format != right_info.format)
      std::printf("warning: sample formats differ, using left file's format for output\n");
    if (left_info.channels != 2)
      refusal = "*** source L is not stereo!";
    else if (right_info.channels != 2)
      refusal = "*** source R is not stereo!";
  }
  // The output's name differs from both inputs, but a link could still make
  // it one of them, and creating the output would then empty that input.
  struct stat left_st, right_st, out_st;
  if (!refusal && stat(out_path, &out_st) == 0 &&
      ((stat(left_path, &left_st) == 0 && same_file(out_st, left_st)) ||
       (stat(right_path, &right_st) == 0 && same_file(out_st, right_st))))
    refusal = "*** the output is one of the input files, skipping pair";
  if (refusal) {
    std::fprintf(stderr, "%s\n", refusal);
    sf_close(right);
    sf_close(left);
    return false;
  }

  SF_INFO out_info{};
  out_info.samplerate = left_info.samplerate;
  out_info.channels = 4;
  out_info.format = left_info.format;
  SNDFILE* out = sf_open(out_path, SFM_WRITE, &out_info);
  if (!out) {
    std::fprintf(stderr, "*** unable to write file %s\n", out_path);
    sf_close(right);
    sf_close(left);
    return false;
  }

  const sf_count_t remaining = left_info.frames > right_info.frames ? left_info.frames : right_info.frames;
  const int sample_bytes = left_info.format == right_info.format ? raw_sample_bytes(left_info.format) : 0;
  const Mode mode = sample_bytes ? Mode::raw : is_float_data(out_info.format) ? Mode::floating : Mode::integer;
  Input left_in{left, left_path, is_float_data(left_info.format), left_int, left_double, left_raw, true};
  Input right_in{right, right_path, is_float_data(right_info.format), right_int, right_double, right_raw, true};
  bool ok = copy_frames(left_in, right_in, out, out_path, mode, 2 * static_cast<size_t>(sample_bytes), remaining);
  // Closing completes the header; a failure there leaves a broken file too.
  if (sf_close(out) != 0 && ok) {
    std::fprintf(stderr, "error writing file %s\n", out_path);
    ok = false;
  }
  sf_close(right);
  sf_close(left);
  return ok;
}

// The right and output names differ from the left one in the "L" only.
void process_pair(const char* left_path) {
  std::string right_path = left_path;
  std::string out_path = left_path;
  right_path[right_path.size() - 5] = 'R';
  out_path[out_path.size() - 5] = '4';
  std::printf("converting pair: %s\n", left_path);
  std::printf("                 %s\n", right_path.c_str());
  if (!g_file_test(right_path.c_str(), G_FILE_TEST_IS_REGULAR)) {
    std::fflush(stdout);
    std::fprintf(stderr, "*** %s is not a regular file, skipping pair\n", right_path.c_str());
    return;
  }
  std::printf("      to output: %s\n", out_path.c_str());
  std::fflush(stdout);
  if (!merge_pair(left_path, right_path.c_str(), out_path.c_str())) any_pair_failed = true;
  std::printf("\n");
}

bool is_left_name(const char* name) {
  const size_t len = std::strlen(name);
  if (len <= 5) return false;
  const char* tail = name + len - 5;
  return std::strcmp(tail, "L.wav") == 0 || std::strcmp(tail, "L.WAV") == 0;
}

// Returns false if the folder could not be opened.
bool walk_directory(const char* path) {
  struct stat st;
  if (stat(path, &st) == 0 && !walked.insert({st.st_dev, st.st_ino}).second) {
    std::fflush(stdout);
    std::fprintf(stderr, "*** %s was walked already, skipping\n", path);
    return true;
  }
  GDir* dir = g_dir_open(path, 0, nullptr);
  if (!dir) return false;
  const gchar* name;
  while ((name = g_dir_read_name(dir)) != nullptr) {
    gchar* full = g_build_filename(path, name, nullptr);
    if (g_file_test(full, G_FILE_TEST_IS_DIR)) {
      if (name[0] != '.') walk_directory(full);
    } else if (g_file_test(full, G_FILE_TEST_IS_REGULAR) && is_left_name(name)) {
      process_pair(full);
    }
    g_free(full);
  }
  g_dir_close(dir);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  gchar* root = argc > 1 ? g_strdup(argv[1]) : g_get_current_dir();
  const bool opened = walk_directory(root);
  if (!opened) std::fprintf(stderr, "*** unable to open directory %s\n", root);
  g_free(root);
  return opened && !any_pair_failed ? 0 : 1;
}
