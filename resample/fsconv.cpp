// fsconv: copies an audio file to another sample rate, file kind and sample format.
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "copytool.h"
#include "resampler.h"
#include "vresampler.h"

namespace {

int out_rate = 0;

// Reads like sscanf "%d": leading blanks and a sign, trailing characters
// ignored. Values past the int range are held at its ends (and so are out of
// range later) instead of wrapping into a plausible rate.
bool parse_rate(const char* arg) {
  char* end;
  const long v = std::strtol(arg, &end, 10);
  if (end == arg) return false;
  out_rate = v > INT_MAX ? INT_MAX : v < INT_MIN ? INT_MIN : static_cast<int>(v);
  return true;
}

bool rate_in_range(int rate) { return static_cast<unsigned>(rate) - 8000u <= 192000u - 8000u; }

const ToolInfo TOOL = {"fsconv", "rate", "  Output sample rate:    --rate <sample rate>", parse_rate};

}  // namespace

int main(int argc, char** argv) {
  Resampler resampler;
  static CopyJob job;

  parse_command_line(argc, argv, TOOL, job);
  open_input(job);

  const int in_rate = job.in.get_rate();
  const int rate = out_rate ? out_rate : in_rate;
  if (rate == in_rate) {
    open_output(job, rate);
    copy_and_exit(job);
  }
  if (!rate_in_range(in_rate)) fail(job, "Input sample %d rate is out of range.", in_rate);
  if (!rate_in_range(rate)) fail(job, "Output sample rate %d is out of range.", rate);
  const int fixed = resampler.setup(in_rate, rate, job.in.get_channels(), 96);
  if (fixed == 0) {
    open_output(job, rate);
    resample_and_exit(job, resampler);
  }
  // A ratio whose reduced fraction needs more filter phases than the
  // fixed-ratio table holds (48000/44056) is converted at the same exact
  // ratio by the arbitrary-ratio resampler.
  static VResampler exact;
  const int err = fixed == Resampler::kMemoryShort ? fixed : exact.setup(in_rate, rate, job.in.get_channels(), 96);
  if (err == VResampler::kMemoryShort)
    fail(job, "Sample rate ratio %d/%d is not supported.\n%s", rate, in_rate, std::strerror(ENOMEM));
  if (err != 0) fail(job, "Sample rate ratio %d/%d is not supported.", rate, in_rate);
  open_output(job, rate);
  resample_and_exit(job, exact);
}
