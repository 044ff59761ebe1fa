// SPDX-FileCopyrightText: The sillage developers
// SPDX-License-Identifier: MIT
// A stand-in for libraw1394, preloaded into the FireWire test programs: one
// simulated port whose loop iterations follow a script of packets and bus
// resets. Every call is written to a log for the tests to read.
//
// Environment:
//   FAKE1394_LOG     file the calls are appended to, one line each
//   FAKE1394_SCRIPT  one line per raw1394_loop_iterate call, events split by ';':
//                      packet CYCLE [DROPPED]         one packet
//                      packets FIRST COUNT [DROPPED]  COUNT packets on consecutive
//                                                     cycles (wrapping at 8000)
//                      reset GENERATION               a bus reset
//                      fail                           the iteration fails (EIO)
//                    an empty line is an iteration with nothing to do; past the
//                    end of the script iterations do nothing
//   FAKE1394_FAIL    CALL[@N][:ERRNO],...  the Nth call (default: the first) of
//                    CALL (e.g. iso_xmit_init) fails, with ERRNO (default EIO)
//   FAKE1394_ESTALE  raw1394_set_port fails with ESTALE this many times first
//   FAKE1394_PORTS   the number of ports (default 4); raw1394_set_port fails
//                    with EINVAL for a port beyond them, as the real one does
//   FAKE1394_SCHED   when set, sched_setscheduler is logged instead of done;
//                    "fail" makes it fail with EPERM
#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fstream>
#include <map>
#include <sched.h>
#include <sstream>
#include <string>
#include <vector>

#include <libraw1394/raw1394.h>

struct raw1394_handle {
  unsigned int generation = 0;
  bool notify = false;
  bus_reset_handler_t reset_handler = nullptr;
  raw1394_iso_xmit_handler_t xmit_handler = nullptr;
  raw1394_iso_recv_handler_t recv_handler = nullptr;
  bool started = false;
  unsigned int max_packet = 0;
  unsigned char channel = 0;
  std::vector<unsigned char> buffer;  // the packet, then guard bytes
};

static const size_t kGuard = 16;
static const unsigned char kGuardByte = 0xA5;
static const unsigned char kFillByte = 'E';

static std::map<std::string, int> call_counts;
static std::vector<std::string> script;
static size_t script_pos = 0;
static bool script_loaded = false;
static int estale_left = -1;
// The programs never release their handle; kept here it is not reported as a leak.
static raw1394_handle *the_handle = nullptr;

static void log_line(const char *format, ...) __attribute__((format(printf, 1, 2)));
static void log_line(const char *format, ...) {
  const char *path = getenv("FAKE1394_LOG");
  if (!path) return;
  FILE *f = fopen(path, "a");
  if (!f) return;
  va_list ap;
  va_start(ap, format);
  vfprintf(f, format, ap);
  va_end(ap);
  fputc('\n', f);
  fclose(f);
}

// Counts a call of `name` and says whether FAKE1394_FAIL wants it to fail;
// if so, errno is set and the failure logged.
static bool should_fail(const char *name) {
  const int count = ++call_counts[name];
  const char *spec = getenv("FAKE1394_FAIL");
  if (!spec) return false;
  std::stringstream all(spec);
  std::string item;
  while (std::getline(all, item, ',')) {
    int err = EIO;
    int nth = 1;
    size_t colon = item.find(':');
    if (colon != std::string::npos) {
      err = atoi(item.c_str() + colon + 1);
      item.resize(colon);
    }
    size_t at = item.find('@');
    if (at != std::string::npos) {
      nth = atoi(item.c_str() + at + 1);
      item.resize(at);
    }
    if (item == name && nth == count) {
      log_line("FAIL %s errno=%d", name, err);
      errno = err;
      return true;
    }
  }
  return false;
}

extern "C" {

raw1394handle_t raw1394_new_handle(void) {
  log_line("new_handle");
  if (should_fail("new_handle")) return nullptr;
  the_handle = new raw1394_handle;
  return the_handle;
}

static int port_count() {
  const char *n = getenv("FAKE1394_PORTS");
  return n ? atoi(n) : 4;
}

int raw1394_get_port_info(raw1394handle_t handle, struct raw1394_portinfo *pinf, int maxports) {
  (void)handle, (void)pinf;
  log_line("get_port_info maxports=%d", maxports);
  if (should_fail("get_port_info")) return -1;
  return port_count();
}

int raw1394_set_port(raw1394handle_t handle, int port) {
  (void)handle;
  log_line("set_port %d", port);
  if (estale_left < 0) {
    const char *n = getenv("FAKE1394_ESTALE");
    estale_left = n ? atoi(n) : 0;
  }
  if (estale_left > 0) {
    estale_left--;
    log_line("FAIL set_port errno=%d", ESTALE);
    errno = ESTALE;
    return -1;
  }
  if (should_fail("set_port")) return -1;
  if (port < 0 || port >= port_count()) {
    log_line("FAIL set_port errno=%d", EINVAL);
    errno = EINVAL;
    return -1;
  }
  return 0;
}

int raw1394_busreset_notify(raw1394handle_t handle, int off_on_switch) {
  log_line("busreset_notify %d", off_on_switch);
  if (should_fail("busreset_notify")) return -1;
  handle->notify = off_on_switch == RAW1394_NOTIFY_ON;
  return 0;
}

bus_reset_handler_t raw1394_set_bus_reset_handler(raw1394handle_t handle,
                                                  bus_reset_handler_t new_h) {
  log_line("set_bus_reset_handler");
  bus_reset_handler_t old = handle->reset_handler;
  handle->reset_handler = new_h;
  return old;
}

void raw1394_update_generation(raw1394handle_t handle, unsigned int generation) {
  log_line("update_generation %u", generation);
  handle->generation = generation;
}

// What both directions set up: the channel and a packet buffer with guard
// bytes. Sizes beyond what a test uses are refused, as the kernel would.
static int init_stream(raw1394handle_t handle, unsigned char channel,
                       unsigned int max_packet_size) {
  if (max_packet_size > 65536) {
    errno = EINVAL;
    return -1;
  }
  handle->channel = channel;
  handle->max_packet = max_packet_size;
  handle->buffer.assign(max_packet_size + kGuard, kGuardByte);
  std::fill(handle->buffer.begin(), handle->buffer.begin() + max_packet_size, kFillByte);
  return 0;
}

int raw1394_iso_xmit_init(raw1394handle_t handle, raw1394_iso_xmit_handler_t handler,
                          unsigned int buf_packets, unsigned int max_packet_size,
                          unsigned char channel, enum raw1394_iso_speed speed, int irq_interval) {
  log_line("iso_xmit_init buf=%u size=%u channel=%u speed=%d irq=%d", buf_packets,
           max_packet_size, channel, speed, irq_interval);
  if (should_fail("iso_xmit_init") || init_stream(handle, channel, max_packet_size) != 0) return -1;
  handle->xmit_handler = handler;
  return 0;
}

int raw1394_iso_recv_init(raw1394handle_t handle, raw1394_iso_recv_handler_t handler,
                          unsigned int buf_packets, unsigned int max_packet_size,
                          unsigned char channel, enum raw1394_iso_dma_recv_mode mode,
                          int irq_interval) {
  log_line("iso_recv_init buf=%u size=%u channel=%u mode=%d irq=%d", buf_packets,
           max_packet_size, channel, mode, irq_interval);
  if (should_fail("iso_recv_init") || init_stream(handle, channel, max_packet_size) != 0) return -1;
  handle->recv_handler = handler;
  return 0;
}

int raw1394_iso_xmit_start(raw1394handle_t handle, int start_on_cycle, int prebuffer_packets) {
  log_line("iso_xmit_start cycle=%d prebuffers=%d", start_on_cycle, prebuffer_packets);
  if (should_fail("iso_xmit_start")) return -1;
  handle->started = handle->xmit_handler != nullptr;
  return 0;
}

int raw1394_iso_recv_start(raw1394handle_t handle, int start_on_cycle, int tag_mask, int sync) {
  log_line("iso_recv_start cycle=%d tagmask=%d sync=%d", start_on_cycle, tag_mask, sync);
  if (should_fail("iso_recv_start")) return -1;
  handle->started = handle->recv_handler != nullptr;
  return 0;
}

void raw1394_iso_shutdown(raw1394handle_t handle) {
  log_line("iso_shutdown");
  handle->started = false;
  handle->xmit_handler = nullptr;
  handle->recv_handler = nullptr;
}

}  // extern "C"

// The packet text as the log shows it: up to the first zero byte, escaped.
static std::string escaped_text(const unsigned char *data, size_t size) {
  std::string s;
  for (size_t i = 0; i < size && data[i] != 0; ++i) {
    char c = static_cast<char>(data[i]);
    if (c == '\n') {
      s += "\\n";
    } else if (c >= 32 && c < 127 && c != '"' && c != '\\') {
      s += c;
    } else {
      char hex[8];
      snprintf(hex, sizeof hex, "\\x%02X", data[i]);
      s += hex;
    }
  }
  return s;
}

static void deliver_packet(raw1394handle_t h, int cycle, unsigned int dropped) {
  if (!h->started) {
    log_line("no stream: packet on cycle %d not delivered", cycle);
    return;
  }
  unsigned char *data = h->buffer.data();
  if (h->xmit_handler) {
    unsigned int len = 0;
    unsigned char tag = 0xFF, sy = 0xFF;
    int disposition = h->xmit_handler(h, data, &len, &tag, &sy, cycle, dropped);
    const void *zero = memchr(data, 0, h->max_packet);
    bool overflow = false;
    for (size_t i = h->max_packet; i < h->buffer.size(); ++i)
      if (h->buffer[i] != kGuardByte) overflow = true;
    log_line("xmit cycle=%d len=%u tag=%u sy=%u zero=%ld overflow=%d result=%d text=\"%s\"",
             cycle, len, tag, sy,
             zero ? static_cast<long>(static_cast<const unsigned char *>(zero) - data) : -1L,
             overflow ? 1 : 0, disposition, escaped_text(data, h->max_packet).c_str());
  } else {
    int disposition = h->recv_handler(h, data, h->max_packet, h->channel, 1, 0,
                                      static_cast<unsigned int>(cycle), dropped);
    log_line("recv cycle=%d result=%d", cycle, disposition);
  }
}

static void bus_reset(raw1394handle_t h, unsigned int generation) {
  log_line("reset %u", generation);
  if (h->notify && h->reset_handler)
    h->reset_handler(h, generation);
  else
    h->generation = generation;  // what libraw1394 does by default
}

static void load_script() {
  script_loaded = true;
  const char *path = getenv("FAKE1394_SCRIPT");
  if (!path) return;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) script.push_back(line);
}

extern "C" int raw1394_loop_iterate(raw1394handle_t handle) {
  log_line("loop_iterate");
  if (!script_loaded) load_script();
  if (script_pos >= script.size()) return 0;
  std::stringstream events(script[script_pos++]);
  std::string event;
  while (std::getline(events, event, ';')) {
    std::istringstream words(event);
    std::string what;
    if (!(words >> what)) continue;
    if (what == "packet") {
      int cycle = 0;
      unsigned int dropped = 0;
      words >> cycle >> dropped;
      deliver_packet(handle, cycle, dropped);
    } else if (what == "packets") {
      int first = 0, count = 0;
      unsigned int dropped = 0;
      words >> first >> count >> dropped;
      for (int i = 0; i < count; ++i) deliver_packet(handle, (first + i) % 8000, dropped);
    } else if (what == "reset") {
      unsigned int generation = 0;
      words >> generation;
      bus_reset(handle, generation);
    } else if (what == "fail") {
      log_line("FAIL loop_iterate errno=%d", EIO);
      errno = EIO;
      return -1;
    } else {
      log_line("bad script event: %s", event.c_str());
      abort();
    }
  }
  return 0;
}

// Real-time scheduling: recorded rather than done, so that a test neither
// needs the right to it nor runs at a real-time priority.
extern "C" int sched_setscheduler(pid_t pid, int policy, const struct sched_param *param) {
  const char *mode = getenv("FAKE1394_SCHED");
  if (!mode) {
    using real_fn = int (*)(pid_t, int, const struct sched_param *);
    real_fn real = reinterpret_cast<real_fn>(dlsym(RTLD_NEXT, "sched_setscheduler"));
    return real(pid, policy, param);
  }
  log_line("sched_setscheduler pid=%d policy=%s prio=%d", pid,
           policy == SCHED_FIFO ? "FIFO" : policy == SCHED_OTHER ? "OTHER" : "other",
           param->sched_priority);
  if (strcmp(mode, "fail") == 0) {
    errno = EPERM;
    return -1;
  }
  return 0;
}
