// SPDX-FileCopyrightText: The sillage developers
// SPDX-License-Identifier: MIT
// What the two FireWire isochronous tests share: the options record and its
// parser, port selection, the iterate loop and the per-packet accounting.
#pragma once

#include <cstdint>

#include <libraw1394/raw1394.h>

struct IsoOptions {
  int64_t verbose = 6;
  int64_t port = 0;
  int64_t channel = 0;
  int64_t packetsize = 1024;
  int64_t buffersize = 100;
  int64_t interval = -1;
  int64_t prebuffers = 0;  // transmit only: the receive test offers no option for it
  int64_t startoncycle = -1;
  int64_t countdown = 10000;
  int64_t printinterval = 100;
  int64_t rtprio = 0;
};

// Parses the command line with argp into `opts`. `doc` is the program's
// description; `with_prebuffers` adds --prebuffers/-x. Returns argp_parse's
// result: non-zero when a value was out of range (or a printinterval of 0).
int parse_iso_options(int argc, char **argv, const char *doc, bool with_prebuffers,
                      IsoOptions *opts);

// raw1394_get_port_info, then raw1394_set_port, again from the start while
// the bus generation changes under us (ESTALE). Exits with status 1 on failure.
void select_port(raw1394handle_t handle, int port);

// raw1394_loop_iterate `countdown` times (as a 32-bit count; 0 or less: none).
// Exits with status 1 when an iteration fails.
void run_iterate_loop(raw1394handle_t handle, int64_t countdown);

// Accounting state of the packet callback: the last cycle seen (-1: none yet)
// and the number of packets so far.
extern int32_t last_cycle;
extern uint32_t packet_count;

// Logs a cycle that does not follow the last one, then counts the packet.
// `file`, `function` and `line` name the callback in the log lines.
void account_cycle(const char *file, const char *function, unsigned int line, int cycle,
                   unsigned int dropped);

// Logs dropped and skipped packets and, every `printinterval` packets, the
// status line. Returns the disposition the callback hands back.
enum raw1394_iso_disposition account_report(const char *file, const char *function,
                                            unsigned int line, int64_t printinterval,
                                            int cycle, unsigned int dropped);
