// SPDX-FileCopyrightText: The sillage developers
// SPDX-License-Identifier: MIT
// iso-listen-check: receives isochronous packets on one channel of one 1394
// port for a fixed number of loop iterations and logs non-consecutive
// cycles, dropped and skipped packets and a periodic status line.
#include <argp.h>
#include <cstdio>
#include <cstdlib>

#include <libraw1394/raw1394.h>

#include "debugmodule.h"
#include "isotest.h"
#include "realtimetools.h"

static const char kSource[] = "tests/systemtests/iso-listen-check-1";
#define LOG(level, ...) m_debugModule.print(level, kSource, __func__, __LINE__, __VA_ARGS__)

static IsoOptions options;

// argp answers --version (and -V) with this line.
const char *argp_program_version = "iso-listen-check " SILLAGE_VERSION;

static enum raw1394_iso_disposition myISOGetter(raw1394handle_t handle, unsigned char *data,
                                                unsigned int length, unsigned char channel,
                                                unsigned char tag, unsigned char sy,
                                                unsigned int cycle, unsigned int dropped) {
  (void)handle, (void)data, (void)length, (void)channel, (void)tag, (void)sy;
  account_cycle(kSource, __func__, __LINE__, static_cast<int>(cycle), dropped);
  return account_report(kSource, __func__, __LINE__, options.printinterval,
                        static_cast<int>(cycle), dropped);
}

int main(int argc, char **argv) {
  // `verbose` is accepted but leaves the logging level as it is.
  if (parse_iso_options(argc, argv, "Tessra -- ISO receive test\n", false, &options) != 0) {
    LOG(2, "Could not parse command line\n");
    return -1;
  }

  LOG(5, "Get 1394 handle...\n");
  raw1394handle_t handle = raw1394_new_handle();
  if (!handle) {
    perror("raw1394_new_handle");
    return -1;
  }

  LOG(5, "Select 1394 port %d...\n", static_cast<int>(options.port));
  select_port(handle, static_cast<int>(options.port));

  LOG(5, "Init ISO receive...\n");
  if (raw1394_iso_recv_init(handle, myISOGetter, static_cast<unsigned int>(options.buffersize),
                            static_cast<unsigned int>(options.packetsize),
                            static_cast<unsigned char>(options.channel & 0xFF),
                            RAW1394_DMA_DEFAULT, static_cast<int>(options.interval)) != 0) {
    perror("raw1394_iso_recv_init");
    return 1;
  }

  LOG(5, "Start ISO receive...\n");
  // Tag mask 15: packets with any of the four tags.
  if (raw1394_iso_recv_start(handle, static_cast<int>(options.startoncycle), 15, 0) != 0) {
    perror("raw1394_iso_recv_start");
    return 1;
  }

  // Only once reception runs, so that set-up is not done at real-time priority.
  LOG(5, "Setting RT priority (%d)...\n", static_cast<int>(options.rtprio));
  set_realtime_priority(static_cast<unsigned int>(options.rtprio));

  LOG(5, "Starting iterate loop...\n");
  run_iterate_loop(handle, options.countdown);
  // The stream is left running and the handle open: exiting ends both.
  return 0;
}
