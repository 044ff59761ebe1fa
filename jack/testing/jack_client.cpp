// SPDX-FileCopyrightText: The sillage developers
// SPDX-License-Identifier: MIT
#include "jack_client.h"

#include "clock.h"

#include <algorithm>
#include <cstring>
#include <jack/midiport.h>

namespace jacktesting {

// Implements the test client. The constructor opens a client on the named server without starting
// one and registers a static process callback that gets this object as its argument. Test-thread
// methods queue work and then poll with short sleeps until a deadline, while the realtime callback
// plays the looped signal, moves MIDI between the ring buffers and the ports, fills the recording
// buffer and counts cycles. The two threads share only atomics and two ring buffers, each with one
// writer and one reader, whose records are a length followed by that many bytes. Ports and buffers
// must be added before activate().
TestClient::TestClient(const std::string& server, const std::string& client_name) : server_(server) {
  jack_status_t st;
  client_ = jack_client_open(client_name.c_str(),
                             static_cast<jack_options_t>(JackNoStartServer | JackServerName), &st,
                             server.c_str());
  if (client_) jack_set_process_callback(client_, &TestClient::process, this);
}

TestClient::~TestClient() {
  // The client is closed before the ring buffers are freed, so the process callback can no longer
  // be reading or writing them when they go.
  if (client_) jack_client_close(client_);
  if (midi_send_) jack_ringbuffer_free(midi_send_);
  if (midi_received_) jack_ringbuffer_free(midi_received_);
}

// A client that failed to open gives an empty name, so the port-name helpers then return names
// such as ":play".
std::string TestClient::name() const { return client_ ? jack_get_client_name(client_) : ""; }
jack_nframes_t TestClient::sample_rate() const { return jack_get_sample_rate(client_); }
jack_nframes_t TestClient::buffer_size() const { return jack_get_buffer_size(client_); }

std::vector<std::string> TestClient::ports(const std::string& pattern, unsigned long flags) const {
  std::vector<std::string> result;
  // An empty pattern becomes nullptr, which libjack takes as matching every port.
  const char** list = jack_get_ports(client_, pattern.empty() ? nullptr : pattern.c_str(), nullptr, flags);
  if (!list) return result;
  for (const char** p = list; *p; ++p) result.emplace_back(*p);
  jack_free(list);
  return result;
}

// libjack keeps every port it looked up by name in a per-client cache and
// keeps answering from it after the port is gone, so a port that another
// program re-registers would be seen through a stale record. A short-lived
// client has an empty cache.
std::vector<std::string> TestClient::connections(const std::string& port) const {
  std::vector<std::string> result;
  jack_status_t st;
  jack_client_t* fresh = jack_client_open(
      "lookup", static_cast<jack_options_t>(JackNoStartServer | JackServerName), &st, server_.c_str());
  // A failed open gives an empty list, the same answer as a port with no connections.
  if (!fresh) return result;
  if (jack_port_t* p = jack_port_by_name(fresh, port.c_str())) {
    if (const char** list = jack_port_get_all_connections(fresh, p)) {
      for (const char** c = list; *c; ++c) result.emplace_back(*c);
      jack_free(list);
    }
  }
  // The lookup client is closed on every call that opened it, so each call starts again from an
  // empty cache.
  jack_client_close(fresh);
  return result;
}

bool TestClient::port_exists(const std::string& port) const {
  // Exact string comparison against the full list of ports, fetched again on each call.
  for (const auto& p : ports()) {
    if (p == port) return true;
  }
  return false;
}

bool TestClient::wait_port(const std::string& port, double timeout_seconds) const {
  const double deadline = now_seconds() + timeout_seconds;
  // The port is checked before the deadline, so a timeout of 0 still checks once.
  while (!port_exists(port)) {
    if (now_seconds() > deadline) return false;
    sleep_ms(10);
  }
  return true;
}

bool TestClient::wait_no_ports(const std::string& pattern, double timeout_seconds) const {
  const double deadline = now_seconds() + timeout_seconds;
  while (!ports(pattern).empty()) {
    if (now_seconds() > deadline) return false;
    sleep_ms(10);
  }
  return true;
}

// Returns libjack's result unchanged: 0 on success, nonzero otherwise.
int TestClient::connect(const std::string& src, const std::string& dst) {
  return jack_connect(client_, src.c_str(), dst.c_str());
}

int TestClient::disconnect(const std::string& src, const std::string& dst) {
  return jack_disconnect(client_, src.c_str(), dst.c_str());
}

bool TestClient::add_player(const std::vector<float>& signal) {
  // signal_ is a plain vector that the callback reads without locking, so it is set only here,
  // before activation.
  signal_ = signal;
  play_ = jack_port_register(client_, "play", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
  return play_ != nullptr;
}

bool TestClient::add_recorder(size_t capacity) {
  rec_buf_.assign(capacity, 0.0f);
  rec_ = jack_port_register(client_, "rec", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
  return rec_ != nullptr;
}

bool TestClient::add_midi_player() {
  midi_send_ = jack_ringbuffer_create(4096);
  midi_out_ = jack_port_register(client_, "midi_out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
  return midi_send_ && midi_out_;
}

bool TestClient::add_midi_recorder() {
  midi_received_ = jack_ringbuffer_create(4096);
  midi_in_ = jack_port_register(client_, "midi_in", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
  return midi_received_ && midi_in_;
}

bool TestClient::send_midi(const std::vector<unsigned char>& event) {
  // The limit leaves room in the 4096-byte queue. A 3-byte note-on takes 5 bytes: 2 for the length
  // and 3 for the data.
  if (!midi_send_ || event.empty() || event.size() > 4000) return false;
  if (jack_ringbuffer_write_space(midi_send_) < event.size() + 2) return false;
  const uint16_t len = static_cast<uint16_t>(event.size());
  // The length goes in first, so the callback, which peeks the length and then waits for all of
  // its bytes, never sees half an event.
  jack_ringbuffer_write(midi_send_, reinterpret_cast<const char*>(&len), 2);
  jack_ringbuffer_write(midi_send_, reinterpret_cast<const char*>(event.data()), event.size());
  return true;
}

std::vector<std::vector<unsigned char>> TestClient::take_midi() {
  std::vector<std::vector<unsigned char>> events;
  if (!midi_received_) return events;
  unsigned char len;
  // The process thread writes the length byte and the bytes in two steps:
  // take an event only once all of it is there, or the queue falls out of step.
  while (jack_ringbuffer_peek(midi_received_, reinterpret_cast<char*>(&len), 1) == 1 &&
         jack_ringbuffer_read_space(midi_received_) >= 1u + len) {
    // Skips the length byte only after the check above showed the whole event is present.
    jack_ringbuffer_read_advance(midi_received_, 1);
    std::vector<unsigned char> e(len);
    jack_ringbuffer_read(midi_received_, reinterpret_cast<char*>(e.data()), len);
    events.push_back(e);
  }
  return events;
}

bool TestClient::activate() { return jack_activate(client_) == 0; }

void TestClient::arm_recording() {
  // Disarming first stops the callback from writing while rec_len_ is reset.
  rec_armed_.store(false);
  // wait_cycles' default timeout applies here, so on a client that is not active this blocks for
  // about 10 seconds and then re-arms anyway.
  wait_cycles(1);  // the process thread is out of the old recording
  rec_len_.store(0);
  rec_armed_.store(true);
}

bool TestClient::wait_recording(double timeout_seconds) const {
  const double deadline = now_seconds() + timeout_seconds;
  while (rec_len_.load() < rec_buf_.size()) {
    if (now_seconds() > deadline) return false;
    sleep_ms(5);
  }
  return true;
}

std::vector<float> TestClient::recording() const {
  // Copies only the samples written so far, which may be fewer than the capacity if recording is
  // still running.
  return std::vector<float>(rec_buf_.begin(), rec_buf_.begin() + rec_len_.load());
}

bool TestClient::wait_cycles(unsigned n, double timeout_seconds) const {
  // With n = 0 the target is already reached, so this returns true at once.
  const unsigned long target = cycles_.load() + n;
  const double deadline = now_seconds() + timeout_seconds;
  while (cycles_.load() < target) {
    if (now_seconds() > deadline) return false;
    sleep_ms(2);
  }
  return true;
}

int TestClient::process(jack_nframes_t n, void* arg) {
  auto* self = static_cast<TestClient*>(arg);
  if (self->play_) {
    auto* out = static_cast<float*>(jack_port_get_buffer(self->play_, n));
    const float g = self->gain_.load(std::memory_order_relaxed);
    const size_t len = self->signal_.size();
    for (jack_nframes_t i = 0; i < n; ++i) {
      // play_pos_ wraps at the signal's end, so a 100-sample signal in 256-frame periods starts
      // each cycle 56 samples further on.
      out[i] = len ? g * self->signal_[self->play_pos_] : 0.0f;
      if (len && ++self->play_pos_ == len) self->play_pos_ = 0;
    }
  }
  if (self->midi_out_) {
    void* buf = jack_port_get_buffer(self->midi_out_, n);
    // JACK requires an output MIDI buffer to be cleared every cycle before events are reserved in
    // it.
    jack_midi_clear_buffer(buf);
    uint16_t len;
    jack_nframes_t t = 0;
    while (jack_ringbuffer_peek(self->midi_send_, reinterpret_cast<char*>(&len), 2) == 2 &&
           jack_ringbuffer_read_space(self->midi_send_) >= 2u + len && t < n) {
      jack_ringbuffer_read_advance(self->midi_send_, 2);
      if (jack_midi_data_t* dst = jack_midi_event_reserve(buf, t++, len))
        jack_ringbuffer_read(self->midi_send_, reinterpret_cast<char*>(dst), len);
      else
        jack_ringbuffer_read_advance(self->midi_send_, len);
    }
  }
  if (self->midi_in_) {
    void* buf = jack_port_get_buffer(self->midi_in_, n);
    const uint32_t count = jack_midi_get_event_count(buf);
    for (uint32_t i = 0; i < count; ++i) {
      jack_midi_event_t ev;
      // Events longer than 255 bytes cannot carry a one-byte length, so they are skipped, as are
      // empty ones.
      if (jack_midi_event_get(&ev, buf, i) != 0 || ev.size == 0 || ev.size > 255) continue;
      // Once the queue is full, the rest of this cycle's events are dropped rather than written in
      // part.
      if (jack_ringbuffer_write_space(self->midi_received_) < ev.size + 1) break;
      const unsigned char len = static_cast<unsigned char>(ev.size);
      jack_ringbuffer_write(self->midi_received_, reinterpret_cast<const char*>(&len), 1);
      jack_ringbuffer_write(self->midi_received_, reinterpret_cast<const char*>(ev.buffer), ev.size);
    }
  }
  if (self->rec_ && self->rec_armed_.load(std::memory_order_acquire)) {
    const auto* in = static_cast<const float*>(jack_port_get_buffer(self->rec_, n));
    size_t have = self->rec_len_.load(std::memory_order_relaxed);
    // Copies at most the space that is left. With capacity 1000 and 256-frame cycles the length
    // goes 256, 512, 768 and then 1000, taking 232 samples on the fourth cycle and none after.
    size_t take = std::min<size_t>(n, self->rec_buf_.size() - have);
    std::memcpy(self->rec_buf_.data() + have, in, take * sizeof(float));
    // The release store pairs with the acquire load in the next cycle and makes the copied samples
    // visible before the new length.
    self->rec_len_.store(have + take, std::memory_order_release);
  }
  // Counted after all port work, so a waiter in wait_cycles sees the whole cycle finished.
  self->cycles_.fetch_add(1, std::memory_order_release);
  return 0;
}

jack_transport_state_t TestClient::transport_query(jack_position_t* pos) const {
  return jack_transport_query(client_, pos);
}

jack_nframes_t TestClient::transport_frame() const { return jack_get_current_transport_frame(client_); }
void TestClient::transport_start() { jack_transport_start(client_); }
void TestClient::transport_stop() { jack_transport_stop(client_); }
// Returns libjack's result. The new position takes effect in a later cycle, not at once.
int TestClient::transport_locate(jack_nframes_t frame) { return jack_transport_locate(client_, frame); }

}  // namespace jacktesting
