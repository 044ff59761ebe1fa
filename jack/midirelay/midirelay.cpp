// SPDX-FileCopyrightText: The sillage developers
// SPDX-License-Identifier: MIT
// midirelay: forwards MIDI from a JACK MIDI input port to the subscribers of
// an ALSA sequencer port.
//
// JACK's process thread copies each event into a lock-free ring as a record
// (8-byte length, then the bytes); the main thread drains the ring, encodes
// each record into a sequencer event and sends it at once. Timing inside a
// JACK cycle is not kept.
//
// When JACK stops running the client (the server quits, or it throws out a
// client that did not answer in time), its shutdown callback only records
// why; the main loop says so, closes everything and ends with status 1.

#include <alsa/asoundlib.h>
#include <atomic>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <jack/jack.h>
#include <jack/midiport.h>
#include <jack/ringbuffer.h>

#include "nonblocking.h"
#include "serverprobe.h"

namespace {

const size_t kRingBytes = 2048;
// A record never holds more than the ring can, so a buffer of the ring's size
// takes every event whole, a long system-exclusive message included; the
// encoder gets the same size so that it hands such a message over as one
// event instead of cutting it.
const size_t kEventBytes = kRingBytes;

static_assert(ATOMIC_INT_LOCK_FREE == 2, "the signal handler needs a lock-free flag");
static_assert(ATOMIC_LLONG_LOCK_FREE == 2, "the overflow counter must be read without tearing");
std::atomic<int> running{1};
std::atomic<uint64_t> overflow_count{0};
// Set by JACK's shutdown callback: kJackLost, with kJackZombie when the
// server threw the client out (JACK tells the two apart only in its text).
const int kJackLost = 1, kJackZombie = 2;
std::atomic<int> jack_lost{0};

jack_ringbuffer_t* ring = nullptr;
unsigned char event_bytes[kEventBytes];
snd_seq_t* seq = nullptr;
int seq_port = -1;
int seq_queue = -1;
snd_midi_event_t* parser = nullptr;
jack_client_t* client = nullptr;
jack_port_t* midi_in = nullptr;

void on_signal(int) { running.store(0); }

// jackd ends a client that misses the server's events (one frozen past its
// patience) with SIGHUP, and drops it right behind; a terminal that goes away
// sends the same. Either way the run ends through its own shut-down.
std::atomic<int> hung_up{0};
void on_hangup(int) {
  hung_up.store(1);
  running.store(0);
}

void on_jack_shutdown(jack_status_t, const char* reason, void*) {
  jack_lost.store(kJackLost | (reason && strstr(reason, "zombified") ? kJackZombie : 0));
}

// False once a signal asked to stop or JACK stopped running us.
bool keep_going() { return running.load() && !jack_lost.load(); }

void usage(FILE* to) {
  fprintf(to,
          "Usage: midirelay [name]\n"
          "Forwards MIDI from the JACK port <name>:playback to the ALSA sequencer\n"
          "port <name>:capture (name: midirelay unless exactly one is given).\n");
}

void sleep_ns(long ns) {
  timespec ts{0, ns};
  nanosleep(&ts, nullptr);
}

// JACK thread: bounded copies into the ring, nothing else.
int process(jack_nframes_t nframes, void* arg) SILLAGE_NONBLOCKING {
  auto* rb = static_cast<jack_ringbuffer_t*>(arg);
  void* buf = jack_port_get_buffer(midi_in, nframes);
  const uint32_t count = jack_midi_get_event_count(buf);
  for (uint32_t i = 0; i < count; ++i) {
    jack_midi_event_t ev;
    if (jack_midi_event_get(&ev, buf, i) != 0) continue;
    const size_t n = ev.size;
    if (jack_ringbuffer_write_space(rb) < n + sizeof n) {
      overflow_count.fetch_add(1, std::memory_order_relaxed);
      continue;
    }
    jack_ringbuffer_write(rb, reinterpret_cast<const char*>(&n), sizeof n);
    jack_ringbuffer_write(rb, reinterpret_cast<const char*>(ev.buffer), n);
  }
  return 0;
}

void send_event(size_t n) {
  snd_seq_event_t ev;
  snd_seq_ev_clear(&ev);
  // Each JACK event is one whole message: start every record afresh, so that
  // an incomplete one cannot lend its status or bytes to the next.
  snd_midi_event_reset_encode(parser);
  const long used = snd_midi_event_encode(parser, event_bytes, static_cast<long>(n), &ev);
  if (used <= 0 || ev.type == SND_SEQ_EVENT_NONE) return;  // bytes that make no event
  snd_seq_ev_schedule_tick(&ev, seq_queue, 1, 0);
  snd_seq_ev_set_source(&ev, seq_port);
  snd_seq_ev_set_subs(&ev);
  snd_seq_event_output_direct(seq, &ev);
}

// Main thread: takes one record off the ring and sends it.
void drain_one() {
  size_t n = 0;
  jack_ringbuffer_read(ring, reinterpret_cast<char*>(&n), sizeof n);
  // The producer writes the length and the body separately.
  while (jack_ringbuffer_read_space(ring) < n && keep_going()) sleep_ns(10000);
  if (!keep_going()) return;  // stopping: the body may be incomplete
  if (n > sizeof event_bytes) {
    // Cannot happen while records fit the ring; never copy past the buffer.
    fprintf(stderr, "MIDI event of %zu bytes is too long, skipped.\n", n);
    jack_ringbuffer_read_advance(ring, n);
    return;
  }
  jack_ringbuffer_read(ring, reinterpret_cast<char*>(event_bytes), n);
  send_event(n);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && strcmp(argv[1], "--help") == 0) {
    usage(stdout);
    return 0;
  }
  if (argc == 2 && strcmp(argv[1], "--version") == 0) {
    printf("midirelay %s\n", SILLAGE_VERSION);
    return 0;
  }
  const char* name = argc == 2 ? argv[1] : "midirelay";
  // A write to the socket of a server that has gone would end the program
  // before it could say so; the failed call reports it instead.
  signal(SIGPIPE, SIG_IGN);

  if (snd_seq_open(&seq, "hw", SND_SEQ_OPEN_OUTPUT, 0) < 0) {
    fprintf(stderr, "Error opening ALSA sequencer.\n");
    return 1;
  }
  snd_seq_set_client_name(seq, name);
  seq_port = snd_seq_create_simple_port(seq, "capture", SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ,
                                        SND_SEQ_PORT_TYPE_APPLICATION);
  if (seq_port < 0) {
    fprintf(stderr, "Error creating sequencer port.\n");
    return 1;
  }
  seq_queue = snd_seq_alloc_queue(seq);
  if (snd_midi_event_new(kEventBytes, &parser) < 0) {
    fprintf(stderr, "Error creating MIDI event encoder.\n");
    return 1;
  }
  snd_seq_start_queue(seq, seq_queue, nullptr);

  client = jack_client_open(name, JackNullOption, nullptr);
  if (!client) {
    fprintf(stderr, "Failed to connect to JACK server!\n");
    return 1;
  }
  midi_in = jack_port_register(client, "playback", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
  if (!midi_in) {
    fprintf(stderr, "Failed to create JACK MIDI port!\n");
    return 1;
  }
  ring = jack_ringbuffer_create(kRingBytes);
  if (!ring) {
    fprintf(stderr, "Failed to create ringbuffer!\n");
    return 1;
  }
  jack_ringbuffer_reset(ring);
  jack_set_process_callback(client, process, ring);
  jack_on_info_shutdown(client, on_jack_shutdown, nullptr);
  if (jack_activate(client)) {
    fprintf(stderr, "Failed to activate JACK client!\n");
    return 1;
  }

  struct sigaction sa = {};
  sa.sa_handler = on_signal;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  struct sigaction before;
  sigaction(SIGHUP, nullptr, &before);
  if (before.sa_handler != SIG_IGN) {  // as under nohup: stays ignored
    sa.sa_handler = on_hangup;
    sigaction(SIGHUP, &sa, nullptr);
  }

  uint64_t overflows_seen = 0;
  while (keep_going()) {
    const uint64_t overflows = overflow_count.load(std::memory_order_relaxed);
    if (overflows != overflows_seen) {
      fprintf(stderr, "Overflow, MIDI events are coming in too fast!\n");
      overflows_seen = overflows;
    }
    while (jack_ringbuffer_read_space(ring) > sizeof(size_t) - 1 && keep_going()) drain_one();
    sleep_ns(1000000);
  }
  // After jackd's SIGHUP, the drop it reports comes a moment later.
  for (int i = 0; i < 50 && hung_up.load() && !jack_lost.load(); i++) sleep_ns(10000000);
  const int lost = jack_lost.load();
  // (libjack may call a server that went away a zombie too.)
  if ((lost & kJackZombie) && jackprobe::server_still_runs("midirelay-probe"))
    fprintf(stderr, "JACK dropped this client: a cycle took too long (zombified).\n");
  else if (lost)
    fprintf(stderr, "JACK server went away.\n");

  jack_client_close(client);
  jack_ringbuffer_free(ring);
  snd_midi_event_free(parser);
  snd_seq_close(seq);
  return lost ? 1 : 0;
}
