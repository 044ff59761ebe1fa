// SPDX-FileCopyrightText: The sillage developers
// SPDX-License-Identifier: MIT
// plugwatch: asks a DSSI host for the state of one plugin instance (the
// "update" request, carrying our own reply URL) and prints every OSC
// message that comes back, until five seconds pass without one. A datagram
// that is no OSC message is reported and listening goes on.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include <lo/lo.h>

#include "longoptions.h"
#include "oscurl.h"

using plugintools::OscUrl;

namespace {

// Seconds since the last message: counted up by the main thread, reset by
// the server thread on every message.
std::atomic<int> quiet_seconds{0};
// Set by the server thread once any message came in.
std::atomic<bool> answered{false};
// Set once the server exists: from then on an error is a bad datagram.
std::atomic<bool> listening{false};

void server_error(int num, const char* msg, const char* path) {
  if (listening) {
    std::fprintf(stderr, "plugwatch: ignored a datagram that is no OSC message (liblo error %d in path %s: %s)\n",
                 num, plugintools::printable(path).c_str(), plugintools::printable(msg).c_str());
    return;
  }
  std::printf("liblo server error %d in path %s: %s\n", num, path ? path : "(null)",
              msg ? msg : "(null)");
  std::fflush(stdout);
  std::exit(1);
}

int print_message(const char* path, const char* types, lo_arg** argv, int argc,
                  lo_message, void*) {
  std::fputs(path, stdout);
  if (argc > 0) {
    std::fputc(':', stdout);
    for (int i = 0; i < argc; ++i) {
      std::fputc(' ', stdout);
      lo_arg_pp(static_cast<lo_type>(types[i]), argv[i]);
    }
  }
  std::fputc('\n', stdout);
  std::fflush(stdout);
  quiet_seconds = 0;
  answered = true;
  return 0;
}

void usage(FILE* to, const char* argv0) { std::fprintf(to, "usage: %s <osc url>\n", argv0); }

}  // namespace

int main(int argc, char** argv) {
  if (answer_help_or_version(argc, argv, "plugwatch", usage)) return 0;
  if (argc != 2) {
    usage(stderr, argv[0]);
    return 1;
  }
  OscUrl u;
  const char* why = nullptr;
  if (!plugintools::split_url(argv[1], &u, &why)) {
    std::fprintf(stderr, "plugwatch: '%s' %s.\n", argv[1], why);
    return 1;
  }
  lo_address target = lo_address_new(u.host, u.port);
  char update_path[plugintools::kPathBufferSize];
  if (!plugintools::join_path(update_path, u.path, "/update")) {
    std::fprintf(stderr, "plugwatch: OSC path '%s/update' is longer than %zu characters.\n",
                 u.path, plugintools::kPathBufferSize - 1);
    return 1;
  }

  lo_server_thread server = lo_server_thread_new(nullptr, server_error);
  if (!server) return 1;  // the error handler has already reported and exited
  listening = true;

  // Replies go to the target's own path on our server; the server URL ends
  // in "/", so the path's leading slash is dropped unless it is all there is.
  char* own_url = lo_server_thread_get_url(server);
  const char* reply_path = std::strlen(u.path) >= 2 ? u.path + 1 : u.path;
  char reply_url[plugintools::kPathBufferSize];
  bool fits = own_url && plugintools::join_path(reply_url, own_url, reply_path);
  std::free(own_url);
  if (!fits) {
    std::fprintf(stderr, "plugwatch: reply URL for path '%s' is longer than %zu characters.\n",
                 u.path, plugintools::kPathBufferSize - 1);
    return 1;
  }

  lo_server_thread_add_method(server, nullptr, nullptr, print_message, nullptr);
  if (lo_server_thread_start(server) != 0) {
    std::fprintf(stderr, "plugwatch: cannot start the OSC server thread\n");
    return 1;
  }

  std::printf("sending osc.udp://%s:%s%s \"%s\"\n", u.host, u.port, update_path, reply_url);
  std::fflush(stdout);
  lo_send(target, update_path, "s", reply_url);

  while (quiet_seconds <= 4) {
    sleep(1);
    ++quiet_seconds;
  }
  if (!answered)
    std::fprintf(stderr, "plugwatch: no reply from osc.udp://%s:%s%s within 5 seconds\n", u.host, u.port, u.path);
  plugintools::release_url(&u);
  lo_server_thread_stop(server);
  lo_server_thread_free(server);
  lo_address_free(target);
  return 0;
}
