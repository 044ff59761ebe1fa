// SPDX-FileCopyrightText: The sillage developers
// SPDX-License-Identifier: MIT
// iso-send-check: transmits isochronous packets on one channel of one 1394
// port for a fixed number of loop iterations and logs non-consecutive
// cycles, dropped and skipped packets. Transmission restarts after every
// bus reset.
#include <argp.h>
#include <cstdio>
#include <cstdlib>

#include <libraw1394/raw1394.h>

#include "debugmodule.h"
#include "isotest.h"
#include "realtimetools.h"

static const char kSource[] = "tests/systemtests/iso-send-check-1";
#define LOG(level, ...) m_debugModule.print(level, kSource, __func__, __LINE__, __VA_ARGS__)

static IsoOptions options;

// argp answers --version (and -V) with this line.
const char *argp_program_version = "iso-send-check " SILLAGE_VERSION;

static enum raw1394_iso_disposition myISOSender(raw1394handle_t handle, unsigned char *data,
                                                unsigned int *len, unsigned char *tag,
                                                unsigned char *sy, int cycle,
                                                unsigned int dropped) {
  (void)handle;
  // The packet buffer holds the packetsize bytes given to raw1394_iso_xmit_init;
  // a packet smaller than the text gets it cut short, still zero-terminated.
  const unsigned int size = static_cast<unsigned int>(options.packetsize);
  snprintf(reinterpret_cast<char *>(data), size, "Hello World %8u\n", packet_count);
  account_cycle(kSource, __func__, __LINE__, cycle, dropped);
  *len = size;
  *tag = 1;
  *sy = 0;
  return account_report(kSource, __func__, __LINE__, options.printinterval, cycle, dropped);
}

static void prepareXmit(raw1394handle_t handle) {
  LOG(5, "prepareXmit(handle)\n");
  if (raw1394_iso_xmit_init(handle, myISOSender, static_cast<unsigned int>(options.buffersize),
                            static_cast<unsigned int>(options.packetsize),
                            static_cast<unsigned char>(options.channel & 0xFF),
                            RAW1394_ISO_SPEED_400, static_cast<int>(options.interval)) != 0) {
    perror("raw1394_iso_xmit_init");
    exit(1);
  }
  if (raw1394_iso_xmit_start(handle, static_cast<int>(options.startoncycle),
                             static_cast<int>(options.prebuffers)) != 0) {
    perror("raw1394_iso_xmit_start");
    exit(1);
  }
}

static int myResetHandler(raw1394handle_t handle, unsigned int generation) {
  LOG(5, "Reset happened\n");
  raw1394_iso_shutdown(handle);
  raw1394_update_generation(handle, generation);
  prepareXmit(handle);
  return 0;
}

int main(int argc, char **argv) {
  if (parse_iso_options(argc, argv, "Tessra -- ISO transmit stall test\n", true, &options) != 0) {
    LOG(2, "Could not parse command line\n");
    return -1;
  }

  LOG(4, "verbose level = %d\n", static_cast<int>(options.verbose));
  m_debugModule.setLevel(static_cast<short>(options.verbose));

  LOG(5, "Get 1394 handle...\n");
  raw1394handle_t handle = raw1394_new_handle();
  if (!handle) {
    perror("raw1394_new_handle");
    return -1;
  }

  LOG(5, "Select 1394 port %d...\n", static_cast<int>(options.port));
  select_port(handle, static_cast<int>(options.port));

  if (raw1394_busreset_notify(handle, RAW1394_NOTIFY_ON) != 0) {
    perror("raw1394_busreset_notify");
    return 1;
  }
  raw1394_set_bus_reset_handler(handle, myResetHandler);

  LOG(5, "Setting RT priority (%d)...\n", static_cast<int>(options.rtprio));
  set_realtime_priority(static_cast<unsigned int>(options.rtprio));

  LOG(5, "Prepare/start ISO transmit...\n");
  prepareXmit(handle);

  LOG(5, "Starting iterate loop...\n");
  run_iterate_loop(handle, options.countdown);
  // The stream is left running and the handle open: exiting ends both.
  return 0;
}
