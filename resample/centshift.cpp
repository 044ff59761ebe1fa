// SPDX-FileCopyrightText: The sillage developers
// SPDX-License-Identifier: MIT
// centshift: shifts the pitch of an audio file by a number of cents,
// keeping its sample rate (the sound gets higher and shorter, or lower and longer).
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "copytool.h"
#include "vresampler.h"

namespace {

double cents = 0;

// Reads like sscanf "%lf": leading blanks, trailing characters ignored.
bool parse_cents(const char* arg) {
  char* end;
  const double v = std::strtod(arg, &end);
  if (end == arg) return false;
  cents = v;
  return true;
}

const ToolInfo TOOL = {"centshift", "cent", "  Resampling ratio:      --cent <pitch change>", parse_cents};

}  // namespace

int main(int argc, char** argv) {
  VResampler resampler;
  static CopyJob job;

  parse_command_line(argc, argv, TOOL, job);
  open_input(job);

  // Written so that NaN is out of range too: it has no ratio.
  if (!(cents >= -1200.0 && cents <= 1200.0)) fail(job, "Pitch change %3.1lf is out of range.", cents);
  const double ratio = std::pow(2.0, (-cents) * (1.0 / 1200));
  // A failed set-up (memory short, too many channels) leaves a resampler
  // that can neither take nor give a frame; only a plain copy can do without.
  const int err = resampler.setup(ratio, job.in.get_channels(), 96);
  if (err == VResampler::kMemoryShort && cents != 0)
    fail(job, "Can't set up the resampler for pitch change %3.1lf.\n%s", cents, std::strerror(ENOMEM));
  if (err != 0 && cents != 0) fail(job, "Can't set up the resampler for pitch change %3.1lf.", cents);

  open_output(job, job.in.get_rate());
  if (cents == 0) copy_and_exit(job);
  resample_and_exit(job, resampler);
}
