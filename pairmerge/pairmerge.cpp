// SPDX-FileCopyrightText: The sillage developers
// SPDX-License-Identifier: MIT
// pairmerge: walks a folder tree and merges every stereo pair "<name>L.wav" +
// "<name>R.wav" into one four-channel file "<name>4.wav" beside them.
#include <dirent.h>
#include <getopt.h>
#include <glib.h>
#include <sndfile.h>
#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <utility>
#include <vector>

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

// Directories entered so far, by device and inode: a folder reached twice
// (through a link) is walked once.
std::set<std::pair<dev_t, ino_t>> walked;
bool any_pair_failed = false;
bool any_folder_failed = false;
// The named folder, resolved; links to folders outside it are followed only
// when asked (--follow-links).
std::string tree_root;
bool follow_links = false;

// Why libsndfile failed on a file (or, with null, to open one), without the
// prefix and full stop it puts around the system's words.
std::string sndfile_reason(SNDFILE* file) {
  std::string text = sf_strerror(file);
  const std::string prefix = "System error : ";
  if (text.compare(0, prefix.size(), prefix) == 0) text.erase(0, prefix.size());
  if (!text.empty() && text.back() == '.') text.pop_back();
  return text;
}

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
    std::fprintf(stderr, "error reading file %s\n%s\n", in.path, sndfile_reason(in.file).c_str());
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
      std::fprintf(stderr, "error writing file %s\n%s\n", out_path, sndfile_reason(out).c_str());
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
    std::fprintf(stderr, "*** unable to read input file %s\n%s\n", left_path, sndfile_reason(nullptr).c_str());
    return false;
  }
  SNDFILE* right = sf_open(right_path, SFM_READ, &right_info);
  if (!right) {
    std::fprintf(stderr, "*** unable to read input file %s\n%s\n", right_path, sndfile_reason(nullptr).c_str());
    sf_close(left);
    return false;
  }
  // The line each refusal has always had, and on the next which file and why.
  const char* refusal = nullptr;
  gchar* detail = nullptr;
  if (left_info.samplerate != right_info.samplerate) {
    refusal = "*** source samplerates differ!";
    detail = g_strdup_printf("%s: %d Hz, %s: %d Hz", left_path, left_info.samplerate, right_path,
                             right_info.samplerate);
  } else {
    if (left_info.format != right_info.format)
      std::printf("warning: sample formats differ, using left file's format for output\n");
    const bool left_stereo = left_info.channels == 2;
    if (!left_stereo || right_info.channels != 2) {
      refusal = left_stereo ? "*** source R is not stereo!" : "*** source L is not stereo!";
      const int channels = left_stereo ? right_info.channels : left_info.channels;
      detail = g_strdup_printf("%s has %d channel%s", left_stereo ? right_path : left_path, channels,
                               channels == 1 ? "" : "s");
    }
  }
  // The output's name differs from both inputs, but a link could still make
  // it one of them, and creating the output would then empty that input.
  struct stat left_st, right_st, out_st;
  if (!refusal && stat(out_path, &out_st) == 0 &&
      ((stat(left_path, &left_st) == 0 && same_file(out_st, left_st)) ||
       (stat(right_path, &right_st) == 0 && same_file(out_st, right_st))))
    refusal = "*** the output is one of the input files, skipping pair";
  if (refusal) {
    std::fflush(stdout);
    std::fprintf(stderr, "%s\n", refusal);
    if (detail) std::fprintf(stderr, "%s\n", detail);
    g_free(detail);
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
    std::fprintf(stderr, "*** unable to write file %s\n%s\n", out_path, sndfile_reason(nullptr).c_str());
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
    std::fprintf(stderr, "error writing file %s\n%s\n", out_path, sndfile_reason(nullptr).c_str());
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

// Whether `path` is `folder` or lies inside it (both resolved).
bool is_within(const std::string& path, const std::string& folder) {
  if (folder == "/") return true;
  return path.compare(0, folder.size(), folder) == 0 && (path.size() == folder.size() || path[folder.size()] == '/');
}

// A symbolic link to a folder is followed only when it leads further down
// into the named tree, or anywhere but back up with --follow-links: a link
// to an ancestor would only walk the tree again.
bool follow_link(const char* link, const char* parent) {
  char* target = realpath(link, nullptr);
  char* here = realpath(parent, nullptr);
  bool follow = false;
  std::fflush(stdout);
  if (!target || !here) {
    std::fprintf(stderr, "*** unable to open directory %s\n%s\n", link, std::strerror(errno));
    any_folder_failed = true;
  } else if (is_within(here, target)) {
    std::fprintf(stderr, "*** %s links back to %s, not followed\n", link, target);
  } else if (!follow_links && !is_within(target, tree_root)) {
    std::fprintf(stderr, "*** %s links out of the tree to %s, not followed (--follow-links follows it)\n", link,
                 target);
  } else {
    follow = true;
  }
  std::free(target);
  std::free(here);
  return follow;
}

// Walks one folder: its names are read and the folder closed before any is
// visited, so a deep tree holds no descriptor per level. A folder that
// cannot be read is reported and fails the run; the walk goes on.
void walk_directory(const char* path) {
  struct stat st;
  if (stat(path, &st) == 0 && !walked.insert({st.st_dev, st.st_ino}).second) {
    std::fflush(stdout);
    std::fprintf(stderr, "*** %s was walked already, skipping\n", path);
    return;
  }
  GDir* dir = g_dir_open(path, 0, nullptr);
  if (!dir) {
    // GLib keeps the system's reason in its own words; ask the system again.
    DIR* again = opendir(path);
    const int err = again ? 0 : errno;
    if (again) closedir(again);
    std::fflush(stdout);
    std::fprintf(stderr, "*** unable to open directory %s\n%s\n", path, err ? std::strerror(err) : "");
    any_folder_failed = true;
    return;
  }
  std::vector<std::string> names;
  while (const gchar* name = g_dir_read_name(dir)) names.emplace_back(name);
  g_dir_close(dir);
  for (const std::string& name : names) {
    gchar* full = g_build_filename(path, name.c_str(), nullptr);
    if (g_file_test(full, G_FILE_TEST_IS_DIR)) {
      if (name[0] != '.' && (!g_file_test(full, G_FILE_TEST_IS_SYMLINK) || follow_link(full, path)))
        walk_directory(full);
    } else if (g_file_test(full, G_FILE_TEST_IS_REGULAR) && is_left_name(name.c_str())) {
      process_pair(full);
    }
    g_free(full);
  }
}

const char* const USAGE =
    "Usage: pairmerge [--follow-links] [directory]\n"
    "Merges every pair <name>L.wav + <name>R.wav in the directory (default: the\n"
    "current one) and its subdirectories into a four-channel <name>4.wav.\n"
    "  --follow-links  also follow links to directories outside the tree\n"
    "  --help          show this text\n"
    "  --version       show the version\n";

}  // namespace

int main(int argc, char** argv) {
  static const option options[] = {
      {"follow-links", no_argument, nullptr, 'L'},
      {"help", no_argument, nullptr, 'h'},
      {"version", no_argument, nullptr, 'V'},
      {nullptr, 0, nullptr, 0},
  };
  int opt;
  while ((opt = getopt_long(argc, argv, "", options, nullptr)) != -1) {
    switch (opt) {
      case 'L': follow_links = true; break;
      case 'h': std::fputs(USAGE, stdout); return 0;
      case 'V': std::printf("pairmerge %s\n", SILLAGE_VERSION); return 0;
      default: std::fputs(USAGE, stderr); return 1;  // getopt has said what it did not understand
    }
  }
  gchar* root = optind < argc ? g_strdup(argv[optind]) : g_get_current_dir();
  if (char* real = realpath(root, nullptr)) {
    tree_root = real;
    std::free(real);
  }
  walk_directory(root);
  g_free(root);
  return any_folder_failed || any_pair_failed ? 1 : 0;
}
