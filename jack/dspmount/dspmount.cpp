// SPDX-FileCopyrightText: The sillage developers
// SPDX-License-Identifier: MIT
// dspmount: runs a DSP module loaded from a shared object inside a JACK
// client, under OSC control on UDP port 57190.
//
// Three threads share one dsp_host: the main thread polls `quit`, liblo's
// server thread runs the handlers one at a time, JACK's thread runs process().
// The handlers never close, free or move anything the audio thread might be
// using: they unpublish it first and then wait until every cycle that could
// have seen it has ended (wait_for_audio_cycle).
//
// When JACK stops running the client (the server quits, or it throws out a
// client whose cycle took too long), its shutdown callback only records why;
// the main loop says so and ends with status 1.

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <cinttypes>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dlfcn.h>
#include <getopt.h>
#include <jack/jack.h>
#include <lo/lo.h>
#include <string>

#include "dsp_host.h"
#include "nonblocking.h"
#include "serverprobe.h"

namespace {

const char kUnit[] = "dspmount";
const char kOscPort[] = "57190";

// Upper limits: far beyond any sensible setup, low enough that the arrays and
// port names stay small.
const long kMaxChannels = 512;
const long kMaxControls = 1L << 20;
const long kMaxBuffers = 1L << 16;
// 2^28 samples (1 GiB, over 90 minutes at 48 kHz) per buffer.
const int32_t kMaxBufferFrames = 1 << 28;
// How long a handler waits for the audio thread to leave a cycle before it
// gives up and keeps the old memory alive instead of freeing it.
const double kAudioWaitSeconds = 5.0;

dsp_host host;

// Set by JACK's shutdown callback: kJackLost, with kJackZombie when the
// server threw the client out (it gives the same status either way, and
// tells the two apart only in its reason text).
const unsigned kJackLost = 1, kJackZombie = 2;
std::atomic<unsigned> jack_lost{0};
static_assert(std::atomic<unsigned>::is_always_lock_free, "set from JACK's thread without a lock");

// Cycles the process callback has entered and left. Their difference tells a
// handler whether the audio thread may still hold something it unpublished.
std::atomic<uint64_t> cycles_started{0};
std::atomic<uint64_t> cycles_done{0};

void report(const char* reason, int site) {
  fprintf(stderr, "dspmount: %s: %s, %d\n", reason, kUnit, site);
}

// Senders' paths are shown cut to this many characters; paths of modules
// and the loader's messages about them to a file name's worth.
const size_t kShownChars = 80;
const size_t kShownPathChars = 4096;

// Length of the well-formed UTF-8 sequence at s (2 to 4 bytes) that encodes
// a printable character, or 0: a stray byte, an overlong form, a surrogate,
// or a C1 control character (U+0080 .. U+009F, which terminals obey).
size_t utf8_printable(const unsigned char* s) {
  const unsigned char b = s[0];
  size_t n;
  unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
  if (b >= 0xC2 && b <= 0xDF) {
    n = 2;
    if (b == 0xC2) lo = 0xA0;
  } else if (b >= 0xE0 && b <= 0xEF) {
    n = 3;
    if (b == 0xE0) lo = 0xA0;
    if (b == 0xED) hi = 0x9F;
  } else if (b >= 0xF0 && b <= 0xF4) {
    n = 4;
    if (b == 0xF0) lo = 0x90;
    if (b == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  if (s[1] < lo || s[1] > hi) return 0;
  for (size_t i = 2; i < n; ++i)
    if (s[i] < 0x80 || s[i] > 0xBF) return 0;
  return n;
}

// Text a sender chose, made safe to print on a terminal: control bytes and
// bytes that are no UTF-8 become \xNN, a backslash \\; after `limit`
// characters the rest is cut and "…" shown.
std::string shown(const char* text, size_t limit = kShownChars) {
  if (!text) return "(none)";
  std::string out;
  size_t chars = 0;
  const unsigned char* s = reinterpret_cast<const unsigned char*>(text);
  while (*s) {
    char piece[8];
    size_t bytes = 1, width = 1;
    if (*s >= 0x20 && *s < 0x7F && *s != '\\') {
      piece[0] = static_cast<char>(*s);
      piece[1] = '\0';
    } else if (*s == '\\') {
      snprintf(piece, sizeof piece, "\\\\");
      width = 2;
    } else if (size_t n = *s >= 0x80 ? utf8_printable(s) : 0) {
      memcpy(piece, s, n);
      piece[n] = '\0';
      bytes = n;
    } else {
      snprintf(piece, sizeof piece, "\\x%02x", *s);
      width = 4;
    }
    if (chars + width > limit) return out + "\u2026";
    out += piece;
    chars += width;
    s += bytes;
  }
  return out;
}

double now_seconds() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec + ts.tv_nsec * 1e-9;
}

// Called after a handler has stored something the audio thread must no longer
// see. Returns once every cycle that began before the store has ended (at once
// when no cycle is running, e.g. JACK stopped); false if a cycle stays inside
// the module longer than kAudioWaitSeconds.
bool wait_for_audio_cycle() {
  std::atomic_thread_fence(std::memory_order_seq_cst);
  const uint64_t started = cycles_started.load(std::memory_order_seq_cst);
  const double deadline = now_seconds() + kAudioWaitSeconds;
  while (cycles_done.load(std::memory_order_acquire) < started) {
    if (now_seconds() > deadline) {
      fprintf(stderr, "dspmount: the audio thread did not finish its cycle\n");
      return false;
    }
    timespec ts{0, 500000};
    nanosleep(&ts, nullptr);
  }
  return true;
}

void set_active(dsp_host* h, uint8_t v) { __atomic_store_n(&h->active, v, __ATOMIC_SEQ_CST); }

int process(jack_nframes_t n, void* arg) SILLAGE_NONBLOCKING {
  cycles_started.fetch_add(1, std::memory_order_seq_cst);
  std::atomic_thread_fence(std::memory_order_seq_cst);
  dsp_host* h = static_cast<dsp_host*>(arg);
  const bool active = __atomic_load_n(&h->active, __ATOMIC_SEQ_CST) != 0;
  for (int i = 0; i < h->channels; ++i) {
    float* out = static_cast<float*>(jack_port_get_buffer(h->out_ports[i], n));
    // Silence while no module runs; JACK would otherwise repeat the last block.
    memset(out, 0, sizeof(float) * n);
    if (active) {
      h->in[i] = static_cast<float*>(jack_port_get_buffer(h->in_ports[i], n));
      h->out[i] = out;
    }
  }
  if (active) SILLAGE_UNSEEN_CALL(h->dsp_step(h, n));
  cycles_done.fetch_add(1, std::memory_order_release);
  return 0;
}

// Only the machine itself may load code into us unless the user opted in.
bool allow_remote = false;

bool is_loopback(const char* host_text) {
  if (!host_text) return false;
  in_addr a4;
  in6_addr a6;
  if (inet_pton(AF_INET, host_text, &a4) == 1) return (ntohl(a4.s_addr) >> 24) == 127;
  if (inet_pton(AF_INET6, host_text, &a6) == 1) {
    if (IN6_IS_ADDR_LOOPBACK(&a6)) return true;
    return IN6_IS_ADDR_V4MAPPED(&a6) && a6.s6_addr[12] == 127;
  }
  return false;
}

const char* sender_host(lo_message msg) {
  lo_address src = lo_message_get_source(msg);
  return src ? lo_address_get_hostname(src) : nullptr;
}

bool sender_allowed(lo_message msg) { return allow_remote || is_loopback(sender_host(msg)); }

// Set when a control method runs for the message being dispatched, so that
// the catch-all at the end of the list knows whether anything took it.
bool message_taken = false;

// Runs before every other method: returning 0 ends the dispatch of a plain
// path and reports the drop once. liblo still hands a wildcard path ("/g_*")
// to every matching method whatever this returns, so every handler is also
// registered behind local_only() below.
int sender_filter(const char* path, const char*, lo_arg**, int, lo_message msg, void*) {
  message_taken = false;
  if (sender_allowed(msg)) return 1;
  const char* from = sender_host(msg);
  fprintf(stderr, "dspmount: ignored %s from non-local sender %s (set DSPMOUNT_ALLOW_REMOTE=1 to accept)\n",
          shown(path).c_str(), from ? from : "(unknown)");
  return 0;
}

// Registers a control method so that it runs only for an allowed sender,
// whichever path (plain or wildcard) led to it.
template <lo_method_handler handler>
int local_only(const char* path, const char* types, lo_arg** argv, int argc, lo_message msg, void* data) {
  if (!sender_allowed(msg)) return 0;
  message_taken = true;
  return handler(path, types, argv, argc, msg, data);
}

// liblo hands out arguments at 4-byte offsets into the datagram, not aligned
// for its 8-byte union, so they are copied out rather than read through it.
int32_t arg_i(const lo_arg* a) {
  int32_t v;
  memcpy(&v, a, sizeof v);
  return v;
}

float arg_f(const lo_arg* a) {
  float v;
  memcpy(&v, a, sizeof v);
  return v;
}

const char* arg_s(const lo_arg* a) { return reinterpret_cast<const char*>(a); }

// Set by the error handler while the OSC server is being made: the port is
// in use (liblo says only that it found no free port).
int osc_bind_error = 0;

void osc_error(int num, const char* msg, const char* path) {
  fprintf(stderr, "dspmount: error %d in path %s: %s\n", num, path ? shown(path).c_str() : "(null)",
          msg ? shown(msg, kShownPathChars).c_str() : "");
  if (num == LO_NOPORT || num == EADDRINUSE) osc_bind_error = num;
}

int c_set(const char*, const char*, lo_arg** argv, int, lo_message, void* data) {
  dsp_host* h = static_cast<dsp_host*>(data);
  const int32_t index = arg_i(argv[0]);
  const float value = arg_f(argv[1]);
  if (index < 0 || index >= h->n_controls) {
    report("control index", 83);
    return 0;
  }
  // A NaN or infinite gain would flood the JACK graph with samples that
  // poison every filter downstream: the old value stays.
  if (!std::isfinite(value)) {
    float old;
    __atomic_load(&h->controls[index], &old, __ATOMIC_ACQUIRE);
    fprintf(stderr, "dspmount: c_set: %f for control %d is not a finite number; it stays %f\n", value, index, old);
    return 0;
  }
  float stored = value;  // clang's __atomic_store takes no pointer to const
  __atomic_store(&h->controls[index], &stored, __ATOMIC_RELEASE);
  fprintf(stderr, "c_set: %d, %f\n", index, value);
  return 0;
}

void clear_entry_points(dsp_host* h) {
  h->dsp_memreq = nullptr;
  h->dsp_init = nullptr;
  h->dsp_step = nullptr;
}

// Closes the loaded module (if any) and releases its state. Returns false,
// leaving module and state in place, if the loader refuses.
bool close_module(dsp_host* h, int site) {
  if (h->handle) {
    if (dlclose(h->handle) != 0) {
      const char* e = dlerror();
      report(e ? shown(e, kShownPathChars).c_str() : "dlclose failed", site);
      return false;
    }
    h->handle = nullptr;
  }
  clear_entry_points(h);
  free(h->state);
  h->state = nullptr;
  return true;
}

int g_load(const char*, const char*, lo_arg** argv, int, lo_message, void* data) {
  dsp_host* h = static_cast<dsp_host*>(data);
  const char* path = arg_s(argv[0]);
  set_active(h, 0);
  if (!wait_for_audio_cycle()) return 0;
  if (!close_module(h, 54)) return 0;

  // Every symbol is bound now: a module calling something that does not
  // exist is refused here instead of killing the host from the audio thread.
  dlerror();
  void* handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* e = dlerror();
    report(e ? shown(e, kShownPathChars).c_str() : "dlopen failed", 56);
    return 0;
  }
  // A module missing an entry point, or whose memory cannot be had, is
  // refused before any of its code runs.
  const char* names[3] = {"dsp_memreq", "dsp_init", "dsp_step"};
  void* syms[3];
  for (int i = 0; i < 3; ++i) {
    syms[i] = dlsym(handle, names[i]);
    if (!syms[i]) {
      fprintf(stderr, "dspmount: g_load: %s does not export %s; module refused\n",
              shown(path, kShownPathChars).c_str(), names[i]);
      dlclose(handle);
      return 0;
    }
  }
  dsp_memreq_fn memreq = reinterpret_cast<dsp_memreq_fn>(syms[0]);
  const uint64_t bytes = memreq();
  static_assert(sizeof(size_t) == sizeof(uint64_t), "module sizes are 64-bit");
  void* state = malloc(bytes ? static_cast<size_t>(bytes) : 1);
  if (!state) {
    fprintf(stderr, "dspmount: g_load: cannot allocate %" PRIu64 " bytes of module state; module refused\n",
            bytes);
    dlclose(handle);
    return 0;
  }
  h->handle = handle;
  h->dsp_memreq = memreq;
  h->dsp_init = reinterpret_cast<dsp_init_fn>(syms[1]);
  h->dsp_step = reinterpret_cast<dsp_step_fn>(syms[2]);
  h->state = state;
  h->dsp_init(state);
  set_active(h, 1);
  fprintf(stderr, "g_load: %s\n", shown(path, kShownPathChars).c_str());
  return 0;
}

int g_unload(const char*, const char*, lo_arg**, int, lo_message, void* data) {
  dsp_host* h = static_cast<dsp_host*>(data);
  set_active(h, 0);
  if (!wait_for_audio_cycle()) return 0;
  if (!close_module(h, 72)) return 0;
  fprintf(stderr, "g_unload\n");
  return 0;
}

int b_alloc(const char*, const char*, lo_arg** argv, int, lo_message, void* data) {
  dsp_host* h = static_cast<dsp_host*>(data);
  const int32_t index = arg_i(argv[0]);
  const int32_t frames = arg_i(argv[1]);
  const int32_t chans = arg_i(argv[2]);
  if (index < 0 || index >= h->n_buffers) {
    report("buffer index", 93);
    return 0;
  }
  if (chans != 1) {
    report("buffer not single channel...", 97);
    return 0;
  }
  if (frames < 1 || frames > kMaxBufferFrames) {
    fprintf(stderr, "dspmount: b_alloc: %d frames is outside 1 .. %d; buffer %d unchanged\n", frames,
            kMaxBufferFrames, index);
    return 0;
  }
  float* fresh = static_cast<float*>(calloc(static_cast<size_t>(frames), sizeof(float)));
  if (!fresh) {
    fprintf(stderr, "dspmount: b_alloc: cannot allocate %d frames; buffer %d unchanged\n", frames, index);
    return 0;
  }
  // Hand-over: length 0 first, so that no cycle starting from here touches
  // the old block; once the cycles that began earlier are over, copy it and
  // publish the new address; once no cycle can hold the old address, free
  // it and publish the new length.
  float* old = h->buffers[index];
  const int32_t old_frames = h->buffer_frames[index];
  __atomic_store_n(&h->buffer_frames[index], 0, __ATOMIC_SEQ_CST);
  if (old && !wait_for_audio_cycle()) {
    __atomic_store_n(&h->buffer_frames[index], old_frames, __ATOMIC_SEQ_CST);
    free(fresh);
    fprintf(stderr, "dspmount: b_alloc: buffer %d unchanged\n", index);
    return 0;
  }
  if (old) memcpy(fresh, old, sizeof(float) * static_cast<size_t>(old_frames < frames ? old_frames : frames));
  __atomic_store_n(&h->buffers[index], fresh, __ATOMIC_SEQ_CST);
  if (wait_for_audio_cycle()) {
    free(old);
  } else {
    // Still in use by a stuck cycle: leaking it is the only safe choice.
    fprintf(stderr, "dspmount: b_alloc: old block of buffer %d kept\n", index);
  }
  __atomic_store_n(&h->buffer_frames[index], frames, __ATOMIC_SEQ_CST);
  fprintf(stderr, "b_alloc: %d, %d, %d\n", index, frames, 1);
  return 0;
}

int quit(const char*, const char*, lo_arg**, int, lo_message, void* data) {
  dsp_host* h = static_cast<dsp_host*>(data);
  __atomic_store_n(&h->quit, 1, __ATOMIC_RELEASE);
  return 0;
}

// The control methods in the order they are registered, with the type tags
// each takes (nullptr: any).
struct MethodSpec {
  const char* path;
  const char* types;
  lo_method_handler handler;
};
const MethodSpec kMethods[] = {{"/c_set", "if", local_only<c_set>},
                               {"/g_load", "s", local_only<g_load>},
                               {"/g_unload", "", local_only<g_unload>},
                               {"/b_alloc", "iii", local_only<b_alloc>},
                               {"/quit", nullptr, local_only<quit>}};

// Last in the method list: says why a message from an allowed sender ran
// nothing, instead of letting it vanish. A wildcard path reaches it even
// after a method took it, hence message_taken.
int unmatched(const char* path, const char* types, lo_arg**, int, lo_message msg, void*) {
  if (message_taken || !sender_allowed(msg)) return 0;
  path = path ? path : "";
  types = types ? types : "";
  for (const MethodSpec& m : kMethods) {
    if (m.types && lo_pattern_match(m.path, path)) {
      fprintf(stderr, "dspmount: %s takes type tags \"%s\", not \"%s\"; message ignored\n", m.path, m.types,
              shown(types).c_str());
      return 0;
    }
  }
  fprintf(stderr, "dspmount: unknown OSC path %s (type tags \"%s\"); message ignored\n", shown(path).c_str(),
          shown(types).c_str());
  return 0;
}

void usage(FILE* to) {
  fprintf(to,
          "Usage: dspmount [ options ]\n"
          "    -b N : Number of buffers (default=8).\n"
          "    -c N : Number of channels (default=8).\n"
          "    -k N : Number of controls (default=64).\n");
}

// JACK's thread: only records why, for the main loop.
void on_jack_shutdown(jack_status_t, const char* reason, void*) {
  jack_lost.store(kJackLost | (reason && strstr(reason, "zombified") ? kJackZombie : 0));
}

// Reads a count with base detection (12, 0x0c, 014); refuses trailing text
// and values outside 1 .. max.
bool parse_count(char opt, const char* text, long max, int32_t* out) {
  char* end = nullptr;
  errno = 0;
  long v = strtol(text, &end, 0);
  if (errno != 0 || end == text || *end != '\0' || v < 1 || v > max) {
    fprintf(stderr, "dspmount: -%c wants a number from 1 to %ld, not '%s'\n", opt, max, text);
    return false;
  }
  *out = static_cast<int32_t>(v);
  return true;
}

// Writes pattern into out (size bytes, cut if longer) with every "%d"
// replaced by k. Nothing else is interpreted: the text never reaches printf.
void expand_pattern(const char* pattern, int k, char* out, size_t size) {
  char num[16];
  snprintf(num, sizeof num, "%d", k);
  size_t o = 0;
  for (const char* p = pattern; *p && o + 1 < size; ++p) {
    if (p[0] == '%' && p[1] == 'd') {
      for (const char* q = num; *q && o + 1 < size; ++q) out[o++] = *q;
      ++p;
    } else {
      out[o++] = *p;
    }
  }
  out[o] = '\0';
}

void connect_ports(const char* src, const char* dst) {
  int r = jack_connect(host.client, src, dst);
  if (r == 0) return;
  fprintf(stderr, "jack_connect() failed: '%s' -> '%s'\n", src, dst);
  if (r == EEXIST)
    fprintf(stderr, "jack_connect() failed: connection exists\n");
  else
    fprintf(stderr, "jack_connect() failed: unknown reason\n");
}

void connect_from_environment() {
  const char* client_name = jack_get_client_name(host.client);
  const char* to = getenv("DSPMOUNT_CONNECT_TO");
  const char* from = getenv("DSPMOUNT_CONNECT_FROM");
  char own[64], other[64];
  if (to) {
    for (int k = 1; k <= host.channels; ++k) {
      snprintf(own, sizeof own, "%s:out_%d", client_name, k);
      expand_pattern(to, k, other, sizeof other);
      connect_ports(own, other);
    }
  }
  if (from) {
    for (int k = 1; k <= host.channels; ++k) {
      expand_pattern(from, k, other, sizeof other);
      snprintf(own, sizeof own, "%s:in_%d", client_name, k);
      connect_ports(other, own);
    }
  }
}

// The host's arrays, all cleared; false if memory is short.
bool build_host(int32_t channels, int32_t n_controls, int32_t n_buffers) {
  memset(&host, 0, sizeof host);
  host.channels = channels;
  host.n_controls = n_controls;
  host.n_buffers = n_buffers;
  host.in_ports = static_cast<jack_port_t**>(calloc(channels, sizeof(jack_port_t*)));
  host.out_ports = static_cast<jack_port_t**>(calloc(channels, sizeof(jack_port_t*)));
  host.in = static_cast<float**>(calloc(channels, sizeof(float*)));
  host.out = static_cast<float**>(calloc(channels, sizeof(float*)));
  host.controls = static_cast<float*>(calloc(n_controls, sizeof(float)));
  host.buffer_frames = static_cast<int32_t*>(calloc(n_buffers, sizeof(int32_t)));
  host.buffers = static_cast<float**>(calloc(n_buffers, sizeof(float*)));
  snprintf(host.name, sizeof host.name, "%s", "dspmount");
  return host.in_ports && host.out_ports && host.in && host.out && host.controls && host.buffer_frames &&
         host.buffers;
}

}  // namespace

int main(int argc, char** argv) {
  int32_t n_buffers = 8, channels = 8, n_controls = 64;
  // A write to the socket of a server that has gone would end the program
  // before it could say so; the failed call reports it instead.
  signal(SIGPIPE, SIG_IGN);
  const option long_options[] = {{"help", no_argument, nullptr, 'H'},
                                 {"version", no_argument, nullptr, 'V'},
                                 {nullptr, 0, nullptr, 0}};
  int c;
  while ((c = getopt_long(argc, argv, "b:c:hk:", long_options, nullptr)) != -1) {
    switch (c) {
      case 'b':
        if (!parse_count('b', optarg, kMaxBuffers, &n_buffers)) return 1;
        break;
      case 'c':
        if (!parse_count('c', optarg, kMaxChannels, &channels)) return 1;
        break;
      case 'k':
        if (!parse_count('k', optarg, kMaxControls, &n_controls)) return 1;
        break;
      case 'h':
        usage(stderr);
        return 0;
      case 'H':
        usage(stdout);
        return 0;
      case 'V':
        printf("dspmount %s\n", SILLAGE_VERSION);
        return 0;
      default:  // getopt has said what was wrong; running with other counts than asked would mislead
        usage(stderr);
        return 1;
    }
  }
  if (optind < argc) {
    fprintf(stderr, "dspmount: unexpected argument '%s'\n", argv[optind]);
    usage(stderr);
    return 1;
  }
  const char* remote = getenv("DSPMOUNT_ALLOW_REMOTE");
  allow_remote = remote && strcmp(remote, "1") == 0;

  if (!build_host(channels, n_controls, n_buffers)) {
    fprintf(stderr, "%s\n", "dspmount: out of memory");
    return 1;
  }

  jack_status_t status;
  host.client = jack_client_open(host.name, JackNullOption, &status);
  if (!host.client) {
    fprintf(stderr, "%s\n", "could not create jack client");
    return 1;
  }
  jack_set_process_callback(host.client, process, &host);
  jack_on_info_shutdown(host.client, on_jack_shutdown, nullptr);
  host.sample_rate = static_cast<float>(jack_get_sample_rate(host.client));

  char port_name[64];
  for (int k = 1; k <= channels; ++k) {
    snprintf(port_name, sizeof port_name, "in_%d", k);
    host.in_ports[k - 1] = jack_port_register(host.client, port_name, JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
    if (!host.in_ports[k - 1]) {
      fprintf(stderr, "%s\n", "jack_port_register() failed");
      jack_client_close(host.client);
      return 1;
    }
  }
  for (int k = 1; k <= channels; ++k) {
    snprintf(port_name, sizeof port_name, "out_%d", k);
    host.out_ports[k - 1] =
        jack_port_register(host.client, port_name, JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
    if (!host.out_ports[k - 1]) {
      fprintf(stderr, "%s\n", "jack_port_register() failed");
      jack_client_close(host.client);
      return 1;
    }
  }

  lo_server_thread osc = lo_server_thread_new(kOscPort, osc_error);
  if (!osc) {
    // liblo has reported why through osc_error; a port in use gets words.
    if (osc_bind_error)
      fprintf(stderr, "dspmount: UDP port %s is already in use (another dspmount running?)\n", kOscPort);
    jack_client_close(host.client);
    return 1;
  }
  // liblo keeps a bundle timed in the future and runs it later, when the
  // sender it reports is whoever sent the latest datagram: a remote bundle
  // would pass as local after any local message. Without the queue every
  // message is handled on arrival, with the sender of its own datagram.
  lo_server_enable_queue(lo_server_thread_get_server(osc), 0, 0);
  lo_server_thread_add_method(osc, nullptr, nullptr, sender_filter, &host);
  for (const MethodSpec& m : kMethods) lo_server_thread_add_method(osc, m.path, m.types, m.handler, &host);
  lo_server_thread_add_method(osc, nullptr, nullptr, unmatched, &host);
  if (lo_server_thread_start(osc) != 0) {
    fprintf(stderr, "%s\n", "dspmount: cannot start the OSC server thread");
    lo_server_thread_free(osc);
    jack_client_close(host.client);
    return 1;
  }

  if (jack_activate(host.client) != 0) {
    fprintf(stderr, "%s\n", "dspmount: jack_activate() failed");
    lo_server_thread_free(osc);
    jack_client_close(host.client);
    return 1;
  }

  connect_from_environment();
  // Scripts wait for this line before their first message: from here on the
  // OSC methods answer and the ports run and carry their connections.
  fprintf(stderr, "dspmount: ready, OSC port %s, %d channels\n", kOscPort, host.channels);

  unsigned lost = 0;
  while (!__atomic_load_n(&host.quit, __ATOMIC_ACQUIRE) && !(lost = jack_lost.load())) {
    timespec ts{0, 100000000};
    nanosleep(&ts, nullptr);
  }
  // (libjack may call a server that went away a zombie too.)
  if ((lost & kJackZombie) && jackprobe::server_still_runs("dspmount-probe"))
    fprintf(stderr, "dspmount: JACK dropped this client: a cycle took too long (zombified)\n");
  else if (lost)
    fprintf(stderr, "dspmount: JACK server went away\n");

  jack_client_close(host.client);
  lo_server_thread_free(osc);
  return lost ? 1 : 0;
}
