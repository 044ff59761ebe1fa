#include "copytool.h"

#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <getopt.h>
#include <new>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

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

// An interrupted conversion leaves no temporary file behind.
void remove_temp_and_die(int sig) {
  if (pending_temp[0]) unlink(pending_temp);
  signal(sig, SIG_DFL);
  raise(sig);
}

void track_temp(const std::string& path) {
  if (path.size() >= sizeof pending_temp) return;
  std::memcpy(pending_temp, path.c_str(), path.size() + 1);
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) signal(sig, remove_temp_and_die);
}

void untrack_temp() { pending_temp[0] = '\0'; }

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

// Chooses where a regular-file output (or a new one) is written until it is
// complete: a fresh temporary file beside its final place. Leaves temp_path
// empty to write straight to the output, as for a device, a pipe, a dangling
// link, or a writable file in a folder where no file can be made.
void prepare_temp(CopyJob& job, const struct stat* existing) {
  if (existing) {
    // A link is followed, as writing through it would.
    char* real = realpath(job.out_path, nullptr);
    if (!real) return;
    job.final_path = real;
    std::free(real);
    // Renaming would replace a file that could not be written to.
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
  const std::string base = job.final_path.substr(slash == std::string::npos ? 0 : slash + 1);
  std::string temp = dir + "." + base.substr(0, 200) + ".XXXXXX";
  const int fd = mkstemp(&temp[0]);
  if (fd < 0) {
    const int err = errno;
    job.final_path.clear();
    if (existing) return;
    fail(job, "Can't open output file '%s'.\n%s", job.out_path, std::strerror(err));
  }
  ::close(fd);
  job.temp_path = temp;
  track_temp(temp);
}

enum { OPT_HELP = 1, OPT_VERSION, OPT_CAF, OPT_WAV, OPT_AMB, OPT_16BIT, OPT_24BIT, OPT_FLOAT,
       OPT_VALUE, OPT_REC, OPT_TRI, OPT_LIPS, OPT_PAD };

}  // namespace

CopyJob::~CopyJob() {
  delete[] in_buffer;
  delete[] out_buffer;
}

void fail(CopyJob& job, const char* fmt, ...) {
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
}

void open_input(CopyJob& job) {
  if (job.in.open_for_read(job.in_path) != AF_OK)
    fail(job, "Can't open input file '%s'.\n%s", job.in_path, open_reason());
  // Only a regular file is read twice: a pipe would lose what the header look took.
  struct stat st;
  const int kind = job.in.get_kind();
  job.frames_promised = (kind == KIND_WAV || kind == KIND_AMB) && stat(job.in_path, &st) == 0 && S_ISREG(st.st_mode)
                            ? wave_header_frames(job.in_path)
                            : -1;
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
  // Opened for writing, set_dither fails only when memory is short.
  if (job.dither != DITHER_OFF && job.out.set_dither(job.dither) == AF_BAD_STATE)
    fail(job, "Can't open output file '%s'.\n%s", job.out_path, std::strerror(ENOMEM));
  warn_extension(job);
  job.in_buffer = alloc_block(job);
}

float* alloc_block(CopyJob& job) {
  float* b = new (std::nothrow) float[static_cast<size_t>(BLOCK_FRAMES) * job.in.get_channels()];
  if (!b) fail(job, "Can't open output file '%s'.\n%s", job.out_path, std::strerror(ENOMEM));
  return b;
}

uint32_t read_block(CopyJob& job) {
  const int n = job.in.read_frames(job.in_buffer, BLOCK_FRAMES);
  if (n < 0 || (n < static_cast<int>(BLOCK_FRAMES) && job.in.io_failed()))
    fail(job, "Error reading input file '%s'.", job.in_path);
  job.frames_read += static_cast<uint32_t>(n);
  return static_cast<uint32_t>(n);
}

void write_block(CopyJob& job, float* buffer, uint32_t frames) {
  if (frames == 0) return;
  if (job.out.write_frames(buffer, frames) != static_cast<int>(frames))
    fail(job, "Error writing output file '%s'.", job.out_path);
}

void finish(CopyJob& job) {
  const uint64_t clipped = job.out.get_clipped();
  job.in.close();
  if (!job.out.close_ok()) fail(job, "Error writing output file '%s'.", job.out_path);
  if (!job.temp_path.empty()) {
    // The replaced file's owner is kept where we may set it, as writing into
    // it would have kept it; before chmod, which a change of owner can undo.
    if (job.final_uid >= 0 && chown(job.temp_path.c_str(), job.final_uid, job.final_gid) != 0) {
      // Not ours to give away: the new file stays ours, as a copy would.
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
