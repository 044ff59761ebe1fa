// SPDX-FileCopyrightText: The sillage developers
// SPDX-License-Identifier: MIT
// plugwatch: asks a DSSI host for the state of one plugin instance (the
// "update" request, carrying our own reply URL) and prints every OSC
// message that comes back, until five seconds pass without one.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include <lo/lo.h>

#include "oscurl.h"

using plugintools::OscUrl;

namespace {

// Seconds since the last message: counted up by the main thread, reset by
// the server thread on every message.
std::atomic<int> quiet_seconds{0};

void server_error(int num, const char* msg, const char* path) {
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
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <osc url>\n", argv[0]);
    return 1;
  }
  OscUrl u;
  if (!plugintools::split_url(argv[1], &u)) {
    std::fprintf(stderr, "plugwatch: '%s' is not an OSC URL.\n", argv[1]);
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
  lo_server_thread_start(server);

  std::printf("sending osc.udp://%s:%s%s \"%s\"\n", u.host, u.port, update_path, reply_url);
  std::fflush(stdout);
  lo_send(target, update_path, "s", reply_url);
  plugintools::release_url(&u);

  while (quiet_seconds <= 4) {
    sleep(1);
    ++quiet_seconds;
  }
  lo_server_thread_stop(server);
  lo_server_thread_free(server);
  lo_address_free(target);
  return 0;
}
