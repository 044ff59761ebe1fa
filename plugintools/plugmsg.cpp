// SPDX-FileCopyrightText: The sillage developers
// SPDX-License-Identifier: MIT
// plugmsg: sends one DSSI OSC message (control, program, midi, configure,
// show, hide, quit, exiting) to a plugin's OSC URL, prints what it sends
// and exits.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <lo/lo.h>

#include "longoptions.h"
#include "oscurl.h"

using plugintools::OscUrl;

namespace {

// Returns the part after the last slash, so "/usr/bin/plugmsg" gives "plugmsg". With no slash, or
// with a slash at the very end, the whole text comes back.
const char* base_name(const char* path) {
  const char* slash = std::strrchr(path, '/');
  if (!slash || slash[1] == '\0') return path;
  return slash + 1;
}

void print_usage(FILE* to, const char* argv0) {
  const char* b = base_name(argv0);
  // The usage line keeps argv0 as typed, while the examples below show only its base name.
  std::fprintf(to, "usage: %s <option> <OSC URL> <values>\n\n", argv0);
  std::fprintf(to,
               "example OSC URLs:\n\n"
               "  osc.udp://localhost:19383/dssi/test.1\n"
               "  osc.udp://studio.example.net:10886/dssi/example_plugins.so/reverb/chan00\n\n");
  std::fprintf(to, "example 'control' message (set control port 1 to 0.1):\n\n"
                       "  %s -c <OSC URL> 1 0.1\n\n", b);
  std::fprintf(to, "example 'program' message (select bank 0 program number 7):\n\n"
                       "  %s -p <OSC URL> 0 7\n\n", b);
  std::fprintf(to, "example 'midi' message (send a note on, middle C, velocity 64):\n\n"
                       "  %s -m <OSC URL> 0 144 60 64\n\n", b);
  std::fprintf(to,
               "example 'configure' message (send key 'load' and value '/tmp/patches.pat'):\n\n"
               "  %s -C <OSC URL> load /tmp/patches.pat\n\n", b);
  std::fprintf(to, "messages requiring no additional arguments:\n\n");
  std::fprintf(to, "  %s -s <OSC URL>      (send 'show' message)\n", b);
  std::fprintf(to, "  %s -h <OSC URL>      (send 'hide' message)\n", b);
  std::fprintf(to, "  %s -q <OSC URL>      (send 'quit' message)\n", b);
  std::fprintf(to, "  %s -e <OSC URL>      (send 'exiting' message)\n", b);
}

// Every argument error ends here with status 1, after the full usage goes to standard error.
[[noreturn]] void usage(const char* argv0) {
  print_usage(stderr, argv0);
  std::exit(1);
}

// Conversions as DSSI tools have always done them: no error checks, text
// without digits is 0.
int to_int(const char* s) { return static_cast<int>(std::strtol(s, nullptr, 10)); }
float to_float(const char* s) { return static_cast<float>(std::strtod(s, nullptr)); }
// Only the low eight bits are kept, so "300" becomes 0x2c and "-1" becomes 0xff.
std::uint8_t to_byte(const char* s) { return static_cast<std::uint8_t>(to_int(s) & 0xff); }

// The argument counts (program name included) each option takes.
bool count_fits(char option, int argc) {
  switch (option) {
    case 'c': case 'p': case 'C': return argc == 5;
    // Midi takes two to four byte values after the URL; bytes not given stay 0.
    case 'm': return argc >= 5 && argc <= 7;
    default: return argc == 3;  // s, h, q, e
  }
}

const char* method_of(char option) {
  switch (option) {
    case 'c': return "/control";
    case 'p': return "/program";
    case 'm': return "/midi";
    case 'C': return "/configure";
    case 's': return "/show";
    case 'h': return "/hide";
    case 'q': return "/quit";
    // Reached only for 'e', because main rejects every other option letter before this is called.
    default: return "/exiting";
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (answer_help_or_version(argc, argv, "plugmsg", print_usage)) return 0;
  if (argc < 3) usage(argv[0]);

  // Without a leading '-', argv[1] is the URL itself and the message is a control message.
  const bool has_option = argv[1][0] == '-';
  const char option = has_option ? argv[1][1] : '\0';
  // The '\0' test is needed because strchr would match the string's own terminator, letting a bare
  // "-" pass as an option.
  if (has_option && (option == '\0' || !std::strchr("Cehmpqsc", option))) usage(argv[0]);

  const char* url = has_option ? argv[2] : argv[1];
  OscUrl u;
  const char* why = nullptr;
  // When split_url fails it has already freed its parts, and why holds the phrase printed after
  // the quoted URL.
  if (!plugintools::split_url(url, &u, &why)) {
    std::fprintf(stderr, "'%s' %s.\n", url, why);
    usage(argv[0]);
  }
  lo_address addr = lo_address_new(u.host, u.port);

  if (!has_option) {
    // This form is sent to the URL's path exactly as given, with no "/control" appended, as an int
    // port and a float value.
    if (argc != 4) usage(argv[0]);
    int port = to_int(argv[2]);
    float value = to_float(argv[3]);
    std::printf("sending osc.udp://%s:%s%s %d %f\n", u.host, u.port, u.path, port, value);
    std::fflush(stdout);
    lo_send(addr, u.path, "if", port, value);
  } else {
    if (!count_fits(option, argc)) usage(argv[0]);
    char path[plugintools::kPathBufferSize];
    // The method name is appended to the plugin's path, so "/dssi/test.1" with -c gives
    // "/dssi/test.1/control". A path too long for the buffer ends the program with status 1
    // instead of sending a shortened one.
    if (!plugintools::join_path(path, u.path, method_of(option))) {
      std::fprintf(stderr, "OSC path '%s%s' is longer than %zu characters.\n", u.path,
                   method_of(option), plugintools::kPathBufferSize - 1);
      std::exit(1);
    }
    const char* prefix = "sending osc.udp://";
    switch (option) {
      case 'c': {
        int port = to_int(argv[3]);
        float value = to_float(argv[4]);
        std::printf("%s%s:%s%s %d %f\n", prefix, u.host, u.port, path, port, value);
        std::fflush(stdout);
        lo_send(addr, path, "if", port, value);
        break;
      }
      case 'p': {
        int bank = to_int(argv[3]), program = to_int(argv[4]);
        std::printf("%s%s:%s%s %d %d\n", prefix, u.host, u.port, path, bank, program);
        std::fflush(stdout);
        lo_send(addr, path, "ii", bank, program);
        break;
      }
      case 'm': {
        std::uint8_t midi[4] = {0, 0, 0, 0};
        // Argument i fills byte i-3, so "-m URL 0 144 60 64" gives 00 90 3c 40, a note on for key
        // 60 at velocity 64.
        for (int i = 3; i < argc; ++i) midi[i - 3] = to_byte(argv[i]);
        std::printf("%s%s:%s%s [%02x %02x %02x %02x]\n", prefix, u.host, u.port, path,
                    midi[0], midi[1], midi[2], midi[3]);
        std::fflush(stdout);
        lo_send(addr, path, "m", midi);
        break;
      }
      case 'C':
        std::printf("%s%s:%s%s \"%s\" \"%s\"\n", prefix, u.host, u.port, path, argv[3], argv[4]);
        std::fflush(stdout);
        // Key and value go out unchanged as two OSC strings.
        lo_send(addr, path, "ss", argv[3], argv[4]);
        break;
      default:
        std::printf("%s%s:%s%s\n", prefix, u.host, u.port, path);
        std::fflush(stdout);
        // Show, hide, quit and exiting carry no arguments, hence the empty type string.
        lo_send(addr, path, "");
        break;
    }
  }

  // A failed send is only reported on standard output, and the exit status stays 0.
  if (lo_address_errno(addr) != 0) std::printf("liblo error: %s\n", lo_address_errstr(addr));
  lo_address_free(addr);
  plugintools::release_url(&u);
  return 0;
}
