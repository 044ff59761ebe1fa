#include "copytool.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <getopt.h>
#include <sys/stat.h>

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

enum { OPT_HELP = 1, OPT_CAF, OPT_WAV, OPT_AMB, OPT_16BIT, OPT_24BIT, OPT_FLOAT,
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
  std::exit(1);
}

void parse_command_line(int argc, char** argv, const ToolInfo& tool, CopyJob& job) {
  const option options[] = {
      {"help", no_argument, nullptr, OPT_HELP},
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
    fail(job, "Can't open input file '%s'.", job.in_path);
}

void open_output(CopyJob& job, int rate) {
  // Creating the output truncates it: if it is the input under another name
  // (a link, a relative path) the input would be destroyed before it is read.
  struct stat in_st, out_st;
  if (stat(job.in_path, &in_st) == 0 && stat(job.out_path, &out_st) == 0 &&
      in_st.st_dev == out_st.st_dev && in_st.st_ino == out_st.st_ino)
    fail(job, "Output file '%s' is the input file.", job.out_path);

  if (job.out.open_for_write(job.out_path, job.kind, job.format, rate, job.in.get_channels()) != AF_OK)
    fail(job, "Can't open output file '%s'.", job.out_path);
  if (job.dither != DITHER_OFF) job.out.set_dither(job.dither);
  job.in_buffer = new float[static_cast<size_t>(BLOCK_FRAMES) * job.in.get_channels()];
}

uint32_t read_block(CopyJob& job) {
  const int n = job.in.read_frames(job.in_buffer, BLOCK_FRAMES);
  if (n < 0 || (n < static_cast<int>(BLOCK_FRAMES) && job.in.io_failed()))
    fail(job, "Error reading input file '%s'.", job.in_path);
  return static_cast<uint32_t>(n);
}

void write_block(CopyJob& job, float* buffer, uint32_t frames) {
  if (frames == 0) return;
  if (job.out.write_frames(buffer, frames) != static_cast<int>(frames))
    fail(job, "Error writing output file '%s'.", job.out_path);
}

void finish(CopyJob& job) {
  job.in.close();
  job.out.close();
  std::exit(0);
}

void copy_and_exit(CopyJob& job) {
  while (const uint32_t n = read_block(job)) write_block(job, job.in_buffer, n);
  finish(job);
}
