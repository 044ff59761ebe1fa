// SPDX-FileCopyrightText: The sillage developers
// SPDX-License-Identifier: MIT
// A small JACK client for tests, written against libjack: lists and connects
// ports, plays a known signal on an output port, records an input port, sends
// and receives MIDI events, and reads and drives the transport.
#pragma once

#include <atomic>
#include <jack/jack.h>
#include <jack/ringbuffer.h>
#include <jack/transport.h>
#include <string>
#include <vector>

namespace jacktesting {

class TestClient {
 public:
  // Opens a client on the named server (never starts one).
  TestClient(const std::string& server, const std::string& client_name = "tester");
  ~TestClient();
  TestClient(const TestClient&) = delete;
  TestClient& operator=(const TestClient&) = delete;

  bool ok() const { return client_ != nullptr; }
  jack_client_t* raw() const { return client_; }
  std::string name() const;  // as the server reports it
  jack_nframes_t sample_rate() const;
  jack_nframes_t buffer_size() const;

  // Full port names matching a regular expression (empty: all), in the
  // server's order; flags as for jack_get_ports (e.g. JackPortIsOutput).
  std::vector<std::string> ports(const std::string& pattern = "", unsigned long flags = 0) const;
  std::vector<std::string> connections(const std::string& port) const;
  bool port_exists(const std::string& port) const;
  // Waits until a port appears; false on timeout.
  bool wait_port(const std::string& port, double timeout_seconds = 10.0) const;
  // Waits until no port matches a pattern (as for ports()); false on
  // timeout. jackd drops a closed client's ports only once it sees the
  // client's socket close, a moment after the process may have exited.
  bool wait_no_ports(const std::string& pattern, double timeout_seconds = 10.0) const;
  int connect(const std::string& src, const std::string& dst);
  int disconnect(const std::string& src, const std::string& dst);

  // Audio. Register before activate(): an output port "play" that repeats
  // `signal` (silence if empty) and an input port "rec" that records up to
  // `capacity` samples once recording is armed.
  bool add_player(const std::vector<float>& signal);
  bool add_recorder(size_t capacity);
  void set_signal_gain(float g) { gain_.store(g); }
  bool activate();
  std::string player_port() const { return name() + ":play"; }
  std::string recorder_port() const { return name() + ":rec"; }
  // Starts a fresh recording; record() waits until the buffer is full.
  void arm_recording();
  bool wait_recording(double timeout_seconds = 10.0) const;
  std::vector<float> recording() const;
  // MIDI. Register before activate(): an output port "midi_out" that sends
  // queued events at the start of the next cycle, and an input port
  // "midi_in" that keeps every event it receives (up to 4096 bytes queued).
  bool add_midi_player();
  bool add_midi_recorder();
  std::string midi_player_port() const { return name() + ":midi_out"; }
  std::string midi_recorder_port() const { return name() + ":midi_in"; }
  // Queues one event (1 to 4000 bytes); false if the queue is full. An event
  // that does not fit the port's buffer in its cycle is lost (JACK's MIDI
  // buffer holds about 4 bytes per frame of the period).
  bool send_midi(const std::vector<unsigned char>& event);
  // Events received so far, oldest first; each call takes them out.
  std::vector<std::vector<unsigned char>> take_midi();

  // Waits until the process callback has run n more cycles.
  bool wait_cycles(unsigned n, double timeout_seconds = 10.0) const;

  // Transport.
  jack_transport_state_t transport_query(jack_position_t* pos = nullptr) const;
  jack_nframes_t transport_frame() const;
  void transport_start();
  void transport_stop();
  int transport_locate(jack_nframes_t frame);

 private:
  static int process(jack_nframes_t n, void* arg);
  std::string server_;
  jack_client_t* client_ = nullptr;
  jack_port_t* play_ = nullptr;
  jack_port_t* rec_ = nullptr;
  jack_port_t* midi_out_ = nullptr;
  jack_port_t* midi_in_ = nullptr;
  // Events as a length (two bytes going out, one coming in) followed by the
  // bytes, one queue each way.
  jack_ringbuffer_t* midi_send_ = nullptr;
  jack_ringbuffer_t* midi_received_ = nullptr;
  std::vector<float> signal_;
  size_t play_pos_ = 0;
  std::vector<float> rec_buf_;
  std::atomic<size_t> rec_len_{0};
  std::atomic<bool> rec_armed_{false};
  std::atomic<float> gain_{1.0f};
  std::atomic<unsigned long> cycles_{0};
};

}  // namespace jacktesting
