// SPDX-FileCopyrightText: The sillage developers
// SPDX-License-Identifier: MIT
#include "isotest.h"

#include <argp.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "debugmodule.h"

int32_t last_cycle = -1;
uint32_t packet_count = 0;

// Isochronous cycles per second: the cycle number wraps to 0 after 7999.
static const int kCyclesPerSecond = 8000;

// Both programs' options in --help order; the receiver has no prebuffers.
// argp sorts the options of one group by letter, so each gets a group of
// its own, numbered in this order when the table is made.
static const argp_option kOptions[] = {
    {"verbose", 'v', "level", 0, "Verbose level", 0},
    {"port", 'p', "port", 0, "firewire port to use", 0},
    {"channel", 'c', "channel", 0, "iso channel to use", 0},
    {"packetsize", 's', "packetsize", 0, "packet size to use", 0},
    {"buffersize", 'b', "buffersize", 0, "number of packets to buffer", 0},
    {"interval", 'i', "interval", 0, "interrupt interval in packets", 0},
    {"prebuffers", 'x', "packets", 0, "number of packets to prebuffer", 0},
    {"startoncycle", 't', "cycle", 0, "start on a specific cycle", 0},
    {"countdown", 'u', "count", 0, "number of iterations to run", 0},
    {"printinterval", 'r', "packets", 0, "number of packets between successive status prints", 0},
    {"rtprio", 'P', "prio", 0, "real time priority of the iterator process/thread (0 = no RT)", 0},
};
static const int kOptionCount = sizeof kOptions / sizeof kOptions[0];

static error_t parse_opt(int key, char *arg, argp_state *state) {
  IsoOptions *o = static_cast<IsoOptions *>(state->input);
  int64_t *field;
  const char *name;
  switch (key) {
    case 'v': field = &o->verbose; name = "verbose"; break;
    case 'p': field = &o->port; name = "port"; break;
    case 'c': field = &o->channel; name = "channel"; break;
    case 's': field = &o->packetsize; name = "packetsize"; break;
    case 'b': field = &o->buffersize; name = "buffersize"; break;
    case 'i': field = &o->interval; name = "interval"; break;
    case 'x': field = &o->prebuffers; name = "prebuffers"; break;
    case 't': field = &o->startoncycle; name = "startoncycle"; break;
    case 'u': field = &o->countdown; name = "countdown"; break;
    case 'r': field = &o->printinterval; name = "printinterval"; break;
    case 'P': field = &o->rtprio; name = "rtprio"; break;
    case ARGP_KEY_ARG:
    case ARGP_KEY_END:
      return 0;
    default:
      return ARGP_ERR_UNKNOWN;
  }
  // Base 0: decimal, 0x hexadecimal or leading-0 octal. Text without a number
  // is 0; only a value out of range is an error.
  errno = 0;
  *field = strtol(arg, nullptr, 0);
  if (errno != 0) {
    fprintf(stderr, "Could not parse '%s' argument\n", name);
    return EINVAL;
  }
  // The status line is due when the count is a multiple of printinterval,
  // which means nothing for 0.
  if (key == 'r' && *field == 0) {
    fprintf(stderr, "The 'printinterval' argument must not be 0\n");
    return EINVAL;
  }
  return 0;
}

int parse_iso_options(int argc, char **argv, const char *doc, bool with_prebuffers,
                      IsoOptions *opts) {
  argp_option table[kOptionCount + 1] = {};  // the zeroed last entry ends it
  int n = 0;
  for (const argp_option &o : kOptions) {
    if (o.key == 'x' && !with_prebuffers) continue;
    table[n] = o;
    table[n].group = n + 1;
    n++;
  }
  argp parser = {table, parse_opt, nullptr, doc, nullptr, nullptr, nullptr};
  return argp_parse(&parser, argc, argv, 0, nullptr, opts);
}

void select_port(raw1394handle_t handle, int port) {
  for (;;) {
    const int ports = raw1394_get_port_info(handle, nullptr, 0);
    if (ports < 0) {
      perror("raw1394_get_port_info");
      exit(1);
    }
    // Cleared first, so that a failure without errno is not taken for an
    // earlier call's error.
    errno = 0;
    if (raw1394_set_port(handle, port) == 0) return;
    if (errno == ESTALE) continue;  // the bus generation changed: ask again
    if (errno != 0) {
      perror("raw1394_set_port");
      // The library's reason reads "Invalid argument" when the port is not
      // there; say what that means.
      if (ports == 0)
        fputs("no FireWire adapter found\n", stderr);
      else if (ports == 1 && port != 0)
        fprintf(stderr, "no FireWire port %d: the one adapter found is port 0\n", port);
      else if (port < 0 || port >= ports)
        fprintf(stderr, "no FireWire port %d: the adapters found are ports 0 to %d\n", port,
                ports - 1);
      exit(1);
    }
    return;
  }
}

void run_iterate_loop(raw1394handle_t handle, int64_t countdown) {
  const int32_t count = static_cast<int32_t>(countdown);
  for (int32_t i = 0; i < count; ++i) {
    if (raw1394_loop_iterate(handle) != 0) {
      perror("raw1394_loop_iterate");
      exit(1);
    }
  }
}

void account_cycle(const char *file, const char *function, unsigned int line, int cycle,
                   unsigned int dropped) {
  if (last_cycle >= 0 && cycle != (last_cycle + 1) % kCyclesPerSecond) {
    m_debugModule.print(5, file, function, line,
                        "nonmonotonic cycles: this: %04d, last: %04d, dropped: 0x%08X\n",
                        cycle, last_cycle, dropped);
  }
  last_cycle = cycle;
  packet_count++;
}

enum raw1394_iso_disposition account_report(const char *file, const char *function,
                                            unsigned int line, int64_t printinterval,
                                            int cycle, unsigned int dropped) {
  const unsigned int dropped_packets = dropped & 0xFFFF;
  const unsigned int skipped_packets = dropped >> 16;
  if (dropped_packets != 0)
    m_debugModule.print(5, file, function, line, "Dropped packets! (%d)\n", dropped_packets);
  if (skipped_packets != 0)
    m_debugModule.print(5, file, function, line, "Skipped packets! (%d)\n", skipped_packets);
  if (static_cast<int64_t>(packet_count) % printinterval == 0)
    m_debugModule.print(5, file, function, line, "cycle=%d count=%d\n", cycle, packet_count);
  return RAW1394_ISO_OK;
}
