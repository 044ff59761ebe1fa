// SPDX-FileCopyrightText: The sillage developers
// SPDX-License-Identifier: MIT
/* A stand-in for the ALSA sequencer calls of midirelay, preloaded in its
 * place since this machine has no sequencer device. Every call is written as
 * one line to the file named by SEQ_DOUBLE_LOG; sent events are turned back
 * into MIDI bytes with ALSA's own decoder, as a subscriber would see them.
 * While the file named by SEQ_DOUBLE_HOLD exists, sending an event blocks
 * after logging it, which keeps the relay's main thread from draining. */
#include <alsa/asoundlib.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

enum { kPort = 6, kQueue = 3 };

static struct {
  int dummy;
} the_seq;

static void log_line(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

/* One write per line, the newline last, so that a reader never takes a line
 * that is still being written for a whole one. */
static void log_line(const char* fmt, ...) {
  const char* path = getenv("SEQ_DOUBLE_LOG");
  if (!path) return;
  static char line[16384];
  va_list ap;
  va_start(ap, fmt);
  int len = vsnprintf(line, sizeof line, fmt, ap);
  va_end(ap);
  if (len < 0) return;
  if ((size_t)len >= sizeof line) len = sizeof line - 1;
  int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return;
  ssize_t done = write(fd, line, (size_t)len);
  (void)done;
  close(fd);
}

int snd_seq_open(snd_seq_t** handle, const char* name, int streams, int mode) {
  log_line("open %s streams=%d mode=%d\n", name, streams, mode);
  *handle = (snd_seq_t*)&the_seq;
  return 0;
}

int snd_seq_set_client_name(snd_seq_t* seq, const char* name) {
  (void)seq;
  log_line("client_name %s\n", name);
  return 0;
}

int snd_seq_create_simple_port(snd_seq_t* seq, const char* name, unsigned int caps, unsigned int type) {
  (void)seq;
  log_line("port %s caps=0x%x type=0x%x -> %d\n", name, caps, type, kPort);
  return kPort;
}

int snd_seq_alloc_queue(snd_seq_t* seq) {
  (void)seq;
  log_line("alloc_queue -> %d\n", kQueue);
  return kQueue;
}

int snd_seq_control_queue(snd_seq_t* seq, int q, int type, int value, snd_seq_event_t* ev) {
  (void)seq;
  (void)ev;
  log_line("control_queue %d type=%d value=%d\n", q, type, value);
  return 0;
}

int snd_seq_event_output_direct(snd_seq_t* seq, snd_seq_event_t* ev) {
  (void)seq;
  static snd_midi_event_t* decoder;
  if (!decoder && snd_midi_event_new(4096, &decoder) == 0) snd_midi_event_no_status(decoder, 1);
  unsigned char bytes[4096];
  long n = 0;
  if (decoder) {
    snd_midi_event_reset_decode(decoder);
    n = snd_midi_event_decode(decoder, bytes, sizeof bytes, ev);
  }
  static char line[4096 * 3 + 256];
  int len = snprintf(line, 256, "event type=%d flags=0x%x tag=%d queue=%d tick=%u src=%d dest=%d:%d bytes=",
                     ev->type, ev->flags, ev->tag, ev->queue, ev->time.tick, ev->source.port, ev->dest.client,
                     ev->dest.port);
  for (long i = 0; i < n; ++i) len += sprintf(line + len, i ? " %02x" : "%02x", bytes[i]);
  log_line("%s\n", line);
  const char* hold = getenv("SEQ_DOUBLE_HOLD");
  while (hold && access(hold, F_OK) == 0) {
    struct timespec ts = {0, 1000000};
    nanosleep(&ts, NULL);
  }
  return 0;
}

int snd_seq_close(snd_seq_t* seq) {
  (void)seq;
  log_line("close\n");
  return 0;
}
