// SPDX-FileCopyrightText: The sillage developers
// SPDX-License-Identifier: MIT
#include "copytool.h"

#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <getopt.h>
#include <strings.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <vector>

#include "cpu.h"

namespace {

const char* const VERSION = "0.4.0";

void usage(const ToolInfo& tool) {
  std::fprintf(stderr,
               "\n"
               "%s %s\n"
               "Part of the sillage audio tools, with their own resampler.\n"
               "Usage: %s <options> <input file> <output file>.\n"
               "Options:\n"
               "  Display this text:     --help\n"
               "  Output file type:      --caf, --wav, --amb\n"
               "%s\n"
               "  Output sample format:  --16bit, --24bit, --float\n"
               "  Dither type (16 bit):  --rec, --tri, --lips\n"
               "  Add zero padding :     --pad\n"
               "The default output file format is wav, 24-bit, no dithering.\n"
               "Integer output formats are clipped, float output is not.\n"
               "\n",
               tool.name, VERSION, tool.name, tool.value_usage);
}

// The unfinished output, for the signal handler below, which may only unlink.
char pending_temp[4096];
// A progress line is on the terminal (standard error) and must be erased.
volatile sig_atomic_t progress_shown = 0;
const char ERASE_LINE[] = "\r                                   \r";

// Every signal whose default action ends the process, but SIGXFSZ, which is
// ignored (see parse_command_line), and SIGKILL, which cannot be caught.
const int FATAL_SIGNALS[] = {SIGHUP,  SIGINT,  SIGQUIT,   SIGILL,  SIGTRAP, SIGABRT, SIGBUS,    SIGFPE,
                             SIGUSR1, SIGSEGV, SIGUSR2,   SIGPIPE, SIGALRM, SIGTERM, SIGSTKFLT, SIGXCPU,
                             SIGVTALRM, SIGPROF, SIGIO,   SIGPWR,  SIGSYS};
struct sigaction saved_actions[NSIG];
bool handlers_installed = false;

bool is_fault(int sig) { return sig == SIGILL || sig == SIGTRAP || sig == SIGBUS || sig == SIGFPE || sig == SIGSEGV; }

// An interrupted conversion leaves no temporary file (and no progress line)
// behind, then ends as the signal would have ended it, so that the shell
// sees the status it expects. Only async-signal-safe calls.
void remove_temp_and_die(int sig, siginfo_t* info, void*) {
  const int saved_errno = errno;
  if (pending_temp[0]) unlink(pending_temp);
  if (progress_shown) {
    ssize_t ignored = write(STDERR_FILENO, ERASE_LINE, sizeof ERASE_LINE - 1);
    (void)ignored;
  }
  sigaction(sig, &saved_actions[sig], nullptr);
  // A fault met again when the handler returns reaches the earlier action
  // (a sanitizer's report, or the core dump) with its own address.
  if (is_fault(sig) && info && info->si_code > 0) {
    errno = saved_errno;
    return;
  }
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, sig);
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
  raise(sig);
  errno = saved_errno;
}

void fatal_signal_set(sigset_t* set) {
  sigemptyset(set);
  for (int sig : FATAL_SIGNALS) sigaddset(set, sig);
  for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) sigaddset(set, sig);
}

// Holds back the fatal signals while the handler's view of things changes
// (or, during the final copy, while the output is being overwritten).
class SignalsHeld {
 public:
  SignalsHeld() {
    sigset_t set;
    fatal_signal_set(&set);
    sigprocmask(SIG_BLOCK, &set, &old_);
  }
  ~SignalsHeld() { sigprocmask(SIG_SETMASK, &old_, nullptr); }
  SignalsHeld(const SignalsHeld&) = delete;
  SignalsHeld& operator=(const SignalsHeld&) = delete;

 private:
  sigset_t old_;
};

// Catches every fatal signal that is not ignored: a signal ignored when the
// program started (nohup, a script's background job) stays ignored.
void install_handlers() {
  if (handlers_installed) return;
  handlers_installed = true;
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sa_sigaction = remove_temp_and_die;
  sa.sa_flags = SA_SIGINFO;
  fatal_signal_set(&sa.sa_mask);
  auto install = [&sa](int sig) {
    if (sigaction(sig, nullptr, &saved_actions[sig]) != 0 || saved_actions[sig].sa_handler == SIG_IGN) return;
    sigaction(sig, &sa, nullptr);
  };
  for (int sig : FATAL_SIGNALS) install(sig);
  for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) install(sig);
}

// Makes a temporary file from the template (mkstemp's XXXXXX at its end)
// and tracks it, with the signals held so that none can come between.
int make_temp(std::string& templ) {
  if (templ.size() >= sizeof pending_temp) {
    errno = ENAMETOOLONG;
    return -1;
  }
  SignalsHeld held;
  install_handlers();
  const int fd = mkstemp(&templ[0]);
  if (fd >= 0) std::memcpy(pending_temp, templ.c_str(), templ.size() + 1);
  return fd;
}

void untrack_temp() {
  SignalsHeld held;
  pending_temp[0] = '\0';
}

// Why libsndfile could not open a file, in the system's own words when the
// system refused ("No such file or directory"), else libsndfile's.
const char* open_reason() {
  static char text[256];
  const char* msg = sf_strerror(nullptr);
  const char* prefix = "System error : ";
  if (std::strncmp(msg, prefix, std::strlen(prefix)) != 0) return msg;
  std::snprintf(text, sizeof text, "%s", msg + std::strlen(prefix));
  const size_t n = std::strlen(text);
  if (n > 0 && text[n - 1] == '.') text[n - 1] = '\0';
  return text;
}

// Output names whose extension promises a kind of file.
struct Extension { const char* ext; const char* kind; };
const Extension EXTENSIONS[] = {
    {"wav", "WAVE"}, {"wave", "WAVE"}, {"amb", "WAVE"}, {"caf", "CAF"},   {"flac", "FLAC"},
    {"aif", "AIFF"}, {"aiff", "AIFF"}, {"aifc", "AIFF"}, {"ogg", "Ogg"},  {"oga", "Ogg"},
    {"opus", "Opus"}, {"mp3", "MP3"},  {"m4a", "MPEG-4"}, {"au", "AU"},   {"snd", "AU"},
    {"w64", "Wave64"}, {"rf64", "RF64"},
};

void warn_extension(const CopyJob& job) {
  const char* base = std::strrchr(job.out_path, '/');
  base = base ? base + 1 : job.out_path;
  const char* dot = std::strrchr(base, '.');
  if (!dot || dot == base) return;  // no extension, or a hidden file's name
  const char* written = job.kind == KIND_CAF ? "CAF" : "WAVE";
  for (const Extension& e : EXTENSIONS) {
    if (strcasecmp(dot + 1, e.ext) != 0) continue;
    if (std::strcmp(e.kind, written) != 0)
      std::fprintf(stderr, "Warning: output file '%s' is written as %s, not %s as its name says.\n", job.out_path,
                   written, e.kind);
    return;
  }
}

// Whether the folder's sticky bit (/tmp, shared folders) keeps us from
// renaming over the file: only its owner, the folder's owner or root may.
bool sticky_forbids_rename(const std::string& dir, const struct stat& file) {
  struct stat d;
  if (stat(dir.empty() ? "." : dir.c_str(), &d) != 0) return false;
  const uid_t me = geteuid();
  return (d.st_mode & S_ISVTX) && me != 0 && file.st_uid != me && d.st_uid != me;
}

// Chooses where a regular-file output (or a new one) is written until it is
// complete: a fresh temporary file beside its final place, renamed onto it
// at the end. Where no file can be put there in its place (a read-only
// folder, or a sticky one where the file is another user's) but the file
// itself may be written, the temporary file goes to $TMPDIR (or /tmp) and is
// copied over the output once complete. Leaves temp_path empty to write
// straight to the output only for a device or a dangling link.
void prepare_temp(CopyJob& job, const struct stat* existing) {
  if (existing) {
    // A link is followed, as writing through it would.
    char* real = realpath(job.out_path, nullptr);
    job.final_path = real ? real : job.out_path;
    std::free(real);
    // Neither renaming nor copying may replace a file that could not be written to.
    if (access(job.final_path.c_str(), W_OK) != 0)
      fail(job, "Can't open output file '%s'.\n%s", job.out_path, std::strerror(errno));
    job.final_mode = existing->st_mode & 0777;
    job.final_uid = static_cast<int>(existing->st_uid);
    job.final_gid = static_cast<int>(existing->st_gid);
  } else {
    struct stat link_st;
    if (lstat(job.out_path, &link_st) == 0) return;
    job.final_path = job.out_path;
    const mode_t mask = umask(0);
    umask(mask);
    job.final_mode = 0666 & ~mask;
  }
  const size_t slash = job.final_path.rfind('/');
  const std::string dir = slash == std::string::npos ? "" : job.final_path.substr(0, slash + 1);
  const std::string name = "." + job.final_path.substr(slash == std::string::npos ? 0 : slash + 1, 200) + ".XXXXXX";
  std::string temp = dir + name;
  int fd = -1, err = 0;
  if (existing && sticky_forbids_rename(dir, *existing)) {
    err = EPERM;
  } else {
    fd = make_temp(temp);
    err = errno;
  }
  if (fd < 0 && !existing) fail(job, "Can't open output file '%s'.\n%s", job.out_path, std::strerror(err));
  if (fd < 0) {
    const char* tmpdir = std::getenv("TMPDIR");
    const std::string elsewhere = (tmpdir && *tmpdir ? std::string(tmpdir) : std::string("/tmp")) + "/";
    temp = elsewhere + name;
    fd = make_temp(temp);
    if (fd < 0)
      fail(job, "Can't open output file '%s'.\nNo temporary file can be made beside it (%s) nor in %s (%s).",
           job.out_path, std::strerror(err), elsewhere.c_str(), std::strerror(errno));
    job.copy_over = true;
  }
  ::close(fd);
  job.temp_path = temp;
}

// Copies the finished temporary file into the output file itself, which
// keeps its owner, group, permissions and links. Room for all of it is
// reserved first, so that a full disk or a size limit is met before the old
// content is touched. 0, or the system's error number.
int copy_over(const char* from, const char* to) {
  const int in = open(from, O_RDONLY | O_CLOEXEC);
  if (in < 0) return errno;
  const int out = open(to, O_WRONLY | O_CLOEXEC);
  int err = 0;
  struct stat st;
  if (out < 0 || fstat(in, &st) != 0) err = errno;
  if (!err && st.st_size > 0) err = posix_fallocate(out, 0, st.st_size);
  std::vector<char> buffer(err ? 0 : 256 * 1024);
  while (!err) {
    const ssize_t n = read(in, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n < 0) err = errno;
      break;
    }
    for (ssize_t done = 0; !err && done < n;) {
      const ssize_t put = write(out, buffer.data() + done, static_cast<size_t>(n - done));
      if (put < 0 && errno == EINTR) continue;
      if (put <= 0) err = put < 0 ? errno : EIO;
      else done += put;
    }
  }
  if (!err && ftruncate(out, st.st_size) != 0) err = errno;
  if (out >= 0 && ::close(out) != 0 && !err) err = errno;
  ::close(in);
  return err;
}

// The output's name must be one a WAVE or CAF file can be written to.
void check_output_name(CopyJob& job) {
  static const char* const stream =
      "WAVE and CAF files cannot be written to standard output or a pipe: their header is completed at the end.";
  if (!*job.out_path) fail(job, "Can't open output file ''.\nAn empty name names no file.");
  if (std::strcmp(job.out_path, "-") == 0) fail(job, "Can't open output file '-'.\n%s", stream);
  struct stat st;
  if (stat(job.out_path, &st) == 0 && (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode)))
    fail(job, "Can't open output file '%s'.\n%s", job.out_path, stream);
}

// The progress line: on a terminal only, for conversions that take a while.
struct Progress {
  bool wanted = false;  // standard error is a terminal and the input's length is known
  double start = 0;
  double last = 0;      // when the line was last drawn
};
Progress progress;

double seconds_now() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

void progress_begin(const CopyJob& job) {
  progress.wanted = isatty(STDERR_FILENO) && job.frames_promised > 0;
  progress.start = progress.last = seconds_now();
}

// Percent done and time left, from the share of the input read so far; shown
// once half a second has passed and the whole looks like taking over two.
void progress_update(const CopyJob& job) {
  if (!progress.wanted || job.frames_read == 0) return;
  const double now = seconds_now(), elapsed = now - progress.start;
  if (now - progress.last < 0.25) return;
  double done = static_cast<double>(job.frames_read) / static_cast<double>(job.frames_promised);
  if (done > 1) done = 1;
  if (!progress_shown && (elapsed < 0.5 || elapsed / done < 2.0)) return;
  progress.last = now;
  const long left = std::lround(elapsed * (1 - done) / done);
  std::fprintf(stderr, "\r%3d%% done, %ld:%02ld left ", static_cast<int>(done * 100), left / 60, left % 60);
  progress_shown = 1;
}

void progress_end() {
  if (!progress_shown) return;
  std::fputs(ERASE_LINE, stderr);
  progress_shown = 0;
}

enum { OPT_HELP = 1, OPT_VERSION, OPT_CAF, OPT_WAV, OPT_AMB, OPT_16BIT, OPT_24BIT, OPT_FLOAT,
       OPT_VALUE, OPT_REC, OPT_TRI, OPT_LIPS, OPT_PAD };

}  // namespace

CopyJob::~CopyJob() {
  delete[] in_buffer;
  delete[] out_buffer;
}

void fail(CopyJob& job, const char* fmt, ...) {
  progress_end();
  va_list ap;
  va_start(ap, fmt);
  std::vfprintf(stderr, fmt, ap);
  va_end(ap);
  std::fputc('\n', stderr);
  job.in.close();
  job.out.close();
  if (!job.temp_path.empty()) {
    unlink(job.temp_path.c_str());
    untrack_temp();
  }
  std::exit(1);
}

namespace {

// A failed read or write: the line names the file, the next says why.
[[noreturn]] void fail_io(CopyJob& job, const char* what, const char* path, const char* reason) {
  if (*reason) fail(job, "%s '%s'.\n%s", what, path, reason);
  fail(job, "%s '%s'.", what, path);
}

}  // namespace

void parse_command_line(int argc, char** argv, const ToolInfo& tool, CopyJob& job) {
  // Under a file-size limit a write past it then fails with EFBIG and is
  // reported like a full disk, instead of the signal killing the program.
  signal(SIGXFSZ, SIG_IGN);
  const option options[] = {
      {"help", no_argument, nullptr, OPT_HELP},
      {"version", no_argument, nullptr, OPT_VERSION},
      {"caf", no_argument, nullptr, OPT_CAF},
      {"wav", no_argument, nullptr, OPT_WAV},
      {"amb", no_argument, nullptr, OPT_AMB},
      {"16bit", no_argument, nullptr, OPT_16BIT},
      {"24bit", no_argument, nullptr, OPT_24BIT},
      {"float", no_argument, nullptr, OPT_FLOAT},
      {tool.value_option, required_argument, nullptr, OPT_VALUE},
      {"rec", no_argument, nullptr, OPT_REC},
      {"tri", no_argument, nullptr, OPT_TRI},
      {"lips", no_argument, nullptr, OPT_LIPS},
      {"pad", no_argument, nullptr, OPT_PAD},
      {nullptr, 0, nullptr, 0},
  };
  int c;
  while ((c = getopt_long(argc, argv, "", options, nullptr)) != -1) {
    switch (c) {
      case OPT_CAF: job.kind = KIND_CAF; break;
      case OPT_WAV: job.kind = KIND_WAV; break;
      case OPT_AMB: job.kind = KIND_AMB; break;
      case OPT_16BIT: job.format = SAMPLES_INT16; break;
      case OPT_24BIT: job.format = SAMPLES_INT24; break;
      case OPT_FLOAT: job.format = SAMPLES_FLOAT32; break;
      case OPT_REC: job.dither = DITHER_REC; break;
      case OPT_TRI: job.dither = DITHER_TRI; break;
      case OPT_LIPS: job.dither = DITHER_LIPS; break;
      case OPT_PAD: job.pad = true; break;
      case OPT_VERSION:
        // The kernel too: it makes the instruction set in use visible in bug reports.
        std::printf("%s %s\nresampler kernel: %s\n", tool.name, SILLAGE_VERSION,
                    vorel::isa_name(vorel::chosen_isa()));
        std::exit(0);
      case OPT_VALUE:
        if (!tool.parse_value(optarg))
          fail(job, "Illegal value for --%s option: '%s'.", tool.value_option, optarg);
        break;
      default:  // --help, or an option the parser rejected (it said why)
        usage(tool);
        std::exit(1);
    }
  }
  if (argc - optind < 2) fail(job, "Missing arguments, try --help.");
  if (argc - optind > 2) fail(job, "Too many arguments, try --help.");
  job.in_path = argv[optind];
  job.out_path = argv[optind + 1];
  check_output_name(job);
}

void open_input(CopyJob& job) {
  if (job.in.open_for_read(job.in_path) != AF_OK)
    fail(job, "Can't open input file '%s'.\n%s", job.in_path, open_reason());
  // What libsndfile announced (from a pipe: the header's count). For a
  // regular WAVE file it quietly counts only what is there, so the header
  // is read too; only a regular file is read twice, as a pipe would lose
  // what the header look took.
  job.frames_promised = job.in.get_announced_frames();
  struct stat st;
  const int kind = job.in.get_kind();
  if ((kind == KIND_WAV || kind == KIND_AMB) && stat(job.in_path, &st) == 0 && S_ISREG(st.st_mode)) {
    const int64_t header = wave_header_frames(job.in_path);
    if (header > job.frames_promised) job.frames_promised = header;
  }
}

void open_output(CopyJob& job, int rate) {
  // Creating the output truncates it: if it is the input under another name
  // (a link, a relative path) the input would be destroyed before it is read.
  struct stat in_st, out_st;
  const bool out_exists = stat(job.out_path, &out_st) == 0;
  if (out_exists && stat(job.in_path, &in_st) == 0 && in_st.st_dev == out_st.st_dev &&
      in_st.st_ino == out_st.st_ino)
    fail(job, "Output file '%s' is the input file.", job.out_path);

  // A failed conversion must neither leave a partial file under the output's
  // name nor destroy an earlier file of that name.
  if (!out_exists || S_ISREG(out_st.st_mode)) prepare_temp(job, out_exists ? &out_st : nullptr);
  const char* path = job.temp_path.empty() ? job.out_path : job.temp_path.c_str();
  if (job.out.open_for_write(path, job.kind, job.format, rate, job.in.get_channels()) != AF_OK)
    fail(job, "Can't open output file '%s'.\n%s", job.out_path, open_reason());
  if (job.dither != DITHER_OFF) job.out.set_dither(job.dither);
  warn_extension(job);
  job.in_buffer = new float[static_cast<size_t>(BLOCK_FRAMES) * job.in.get_channels()];
  progress_begin(job);
}

uint32_t read_block(CopyJob& job) {
  const int n = job.in.read_frames(job.in_buffer, BLOCK_FRAMES);
  if (n < 0 || (n < static_cast<int>(BLOCK_FRAMES) && job.in.io_failed()))
    fail_io(job, "Error reading input file", job.in_path, job.in.failure_reason());
  job.frames_read += static_cast<uint32_t>(n);
  progress_update(job);
  return static_cast<uint32_t>(n);
}

void write_block(CopyJob& job, float* buffer, uint32_t frames) {
  if (frames == 0) return;
  if (job.out.write_frames(buffer, frames) != static_cast<int>(frames))
    fail_io(job, "Error writing output file", job.out_path, job.out.failure_reason());
}

void finish(CopyJob& job) {
  progress_end();
  const uint64_t clipped = job.out.get_clipped();
  job.in.close();
  // An input that announced frames and gave none (a CAF file from a pipe,
  // which libsndfile cannot read that way) was not converted at all.
  if (job.frames_promised > 0 && job.frames_read == 0)
    fail(job, "Error reading input file '%s'.\nIts header promises %lld frames; none could be read.", job.in_path,
         static_cast<long long>(job.frames_promised));
  if (!job.out.close_ok()) fail_io(job, "Error writing output file", job.out_path, job.out.failure_reason());
  if (job.copy_over) {
    int err;
    {
      // Nothing may stop the copy halfway, once it has begun.
      SignalsHeld held;
      err = copy_over(job.temp_path.c_str(), job.final_path.c_str());
      unlink(job.temp_path.c_str());
      pending_temp[0] = '\0';
    }
    job.temp_path.clear();
    if (err) fail(job, "Error writing output file '%s'.\n%s", job.out_path, std::strerror(err));
  } else if (!job.temp_path.empty()) {
    // The replaced file's owner and group are kept where we may set them, as
    // writing into it would have kept them: the owner only by root, the group
    // by any user who belongs to it. Before chmod, which a chown can undo.
    if (job.final_uid >= 0 && chown(job.temp_path.c_str(), job.final_uid, job.final_gid) != 0 &&
        chown(job.temp_path.c_str(), static_cast<uid_t>(-1), job.final_gid) != 0) {
      // Not a group of ours: the new file keeps our own, as a copy would.
    }
    if (chmod(job.temp_path.c_str(), job.final_mode) != 0 || rename(job.temp_path.c_str(), job.final_path.c_str()) != 0)
      fail(job, "Error writing output file '%s'.\n%s", job.out_path, std::strerror(errno));
    untrack_temp();
    job.temp_path.clear();
  }
  if (job.frames_promised > static_cast<int64_t>(job.frames_read))
    std::fprintf(stderr, "Warning: input file '%s' is truncated: its header promises %lld frames, it holds %llu.\n",
                 job.in_path, static_cast<long long>(job.frames_promised),
                 static_cast<unsigned long long>(job.frames_read));
  if (clipped > 0)
    std::fprintf(stderr, "Warning: %llu sample%s clipped to full scale.\n", static_cast<unsigned long long>(clipped),
                 clipped == 1 ? " was" : "s were");
  std::exit(0);
}

void copy_and_exit(CopyJob& job) {
  while (const uint32_t n = read_block(job)) write_block(job, job.in_buffer, n);
  finish(job);
}
