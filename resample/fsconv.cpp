// SPDX-FileCopyrightText: The sillage developers
// SPDX-License-Identifier: MIT
// fsconv: copies an audio file to another sample rate, file kind and sample format.
#include <cctype>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "copytool.h"
#include "resampler.h"

namespace {

int out_rate = 0;

// A decimal integer as sscanf "%d" reads it (leading blanks and a sign), or
// kHz with a "k": "48k", "44.1k", "22.05k". Any other text after the number
// is refused, not ignored: "48k" must not become 48 Hz. Values past the int
// range are held at its ends (and so are out of range later) instead of
// wrapping into a plausible rate.
bool parse_rate(const char* arg) {
  char* end;
  long long v = std::strtol(arg, &end, 10);
  if (end == arg) return false;
  if (*end == '.' || *end == 'k' || *end == 'K') {
    int fraction = 0, digits = 0;
    if (*end == '.')
      for (++end; digits < 3 && std::isdigit(static_cast<unsigned char>(*end)); ++end, ++digits)
        fraction = fraction * 10 + (*end - '0');
    if (*end != 'k' && *end != 'K') return false;
    ++end;
    for (; digits < 3; ++digits) fraction *= 10;
    const bool negative = std::strchr(arg, '-') != nullptr && std::strchr(arg, '-') < end;
    v = v > LLONG_MAX / 1000 ? LLONG_MAX : v < LLONG_MIN / 1000 ? LLONG_MIN : v * 1000 + (negative ? -fraction : fraction);
  }
  while (std::isspace(static_cast<unsigned char>(*end))) ++end;
  if (*end) return false;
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
  if (resampler.setup(in_rate, rate, job.in.get_channels(), 96) != 0)
    fail(job, "Sample rate ratio %d/%d is not supported.", rate, in_rate);
  open_output(job, rate);
  resample_and_exit(job, resampler);
}
