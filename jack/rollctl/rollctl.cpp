// SPDX-FileCopyrightText: The sillage developers
// SPDX-License-Identifier: MIT
// rollctl: shows and drives the JACK transport from a text terminal.
//
// Everything runs on the main thread. The SIGINT handler and JACK's shutdown
// callback only raise flags; the main loop, which wakes at least every tenth
// of a second, ends curses mode and exits, so the terminal is always restored.

#include <atomic>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <curses.h>
#include <getopt.h>
#include <jack/jack.h>
#include <jack/transport.h>

namespace {

const char kHelpLine[] = "[s]tart,[s]top,[f]orward,[b]ack,[l]ocate,[i]ncrement,[z]ero,[q]uit";
const int kLineMax = 512;

static_assert(ATOMIC_INT_LOCK_FREE == 2, "the signal handler needs a lock-free flag");
std::atomic<int> finish_requested{0};
std::atomic<int> server_gone{0};

jack_client_t* client = nullptr;
bool rolling = false;
double position = 0.0;
double step_small = 5.0;
const double step_large = 60.0;

void usage() {
  printf("Usage: rollctl [options]\n");
  printf("   -h: print usage\n");
}

void on_sigint(int) { finish_requested.store(1); }

void on_jack_shutdown(void*) { server_gone.store(1); }

void on_jack_error(const char* msg) { fprintf(stderr, "jack error: %s\n", msg); }

void finish() {
  endwin();
  fprintf(stderr, "rollctl: finish\n");
  exit(0);
}

void shut_down() {
  endwin();
  fprintf(stderr, "jack shutdown\n");
  exit(1);
}

// Relocates to t seconds. Times before 0 (and text that was no number) go to
// frame 0; times past the last frame JACK can count go to that frame, since
// the conversion would otherwise overflow.
void locate_seconds(double t) {
  const double rate = jack_get_sample_rate(client);
  const double frame = t * rate;
  jack_nframes_t f;
  if (!(frame > 0.0))
    f = 0;
  else if (frame >= 4294967295.0)
    f = 4294967295u;
  else
    f = static_cast<jack_nframes_t>(frame);
  jack_transport_locate(client, f);
}

double clamp_at_zero(double t) { return t > 0.0 ? t : 0.0; }

void move_by(double seconds) {
  position = clamp_at_zero(position + seconds);
  locate_seconds(position);
}

void check_flags();

// Reads a line of at most kLineMax characters at the cursor, echoing it.
// Keys are read with the same tenth-of-a-second wait as the main loop, so a
// SIGINT or a lost server is acted on while a prompt is open too.
void read_line(char* line) {
  int len = 0;
  line[0] = '\0';
  for (;;) {
    const int key = getch();
    check_flags();
    if (key == ERR) continue;
    if (key == '\n' || key == '\r' || key == KEY_ENTER) break;
    if (key == KEY_BACKSPACE || key == 127 || key == '\b' || key == erasechar()) {
      if (len > 0) {
        line[--len] = '\0';
        int y, x;
        getyx(stdscr, y, x);
        mvdelch(y, x - 1);
      }
      continue;
    }
    if (key >= 32 && key < 127 && len < kLineMax) {
      line[len++] = static_cast<char>(key);
      line[len] = '\0';
      addch(key);
    }
  }
}

// Asks for a number on row 2; text that is no number gives 0.
double prompt_number(const char* prompt) {
  char line[kLineMax + 1];
  mvaddstr(2, 0, prompt);
  clrtoeol();
  read_line(line);
  move(2, 0);
  clrtoeol();
  return strtod(line, nullptr);
}

void read_transport() {
  jack_position_t pos;
  const jack_transport_state_t state = jack_transport_query(client, &pos);
  rolling = (state & 1) != 0;
  position = pos.frame_rate ? static_cast<double>(pos.frame) / static_cast<double>(pos.frame_rate) : 0.0;
}

void dispatch(int key) {
  switch (key) {
    case ' ':
      if (rolling)
        jack_transport_stop(client);
      else
        jack_transport_start(client);
      break;
    case 'f':
    case '>':
    case KEY_RIGHT:
      move_by(step_small);
      break;
    case 'b':
    case '<':
    case KEY_LEFT:
      move_by(-step_small);
      break;
    case 'F':
    case '.':
    case KEY_UP:
      move_by(step_large);
      break;
    case 'B':
    case ',':
    case KEY_DOWN:
      move_by(-step_large);
      break;
    case 'z':
    case KEY_SLEFT:
      position = 0.0;
      locate_seconds(0.0);
      break;
    case '0': case '1': case '2': case '3': case '4':
    case '5': case '6': case '7': case '8': case '9':
      ungetch(key);
      [[fallthrough]];  // the digit starts the typed number
    case 'l': {
      // Negative times are clamped like the relative moves.
      position = clamp_at_zero(prompt_number("Locate to: "));
      locate_seconds(position);
      break;
    }
    case 'i':
      step_small = prompt_number("Set increment: ");
      break;
    case 'r':
      clear();
      break;
    case 'q':
      finish();
      break;
    default:
      break;
  }
}

// Acts on what the signal handler or JACK's thread asked for.
void check_flags() {
  if (server_gone.load()) shut_down();
  if (finish_requested.load()) finish();
}

void draw() {
  mvaddstr(0, 0, "rollctl");
  mvaddstr(2, 0, kHelpLine);
  mvaddch(1, 0, rolling ? ACS_RARROW : ACS_BLOCK);
  // Whole seconds shown as a time of day in UTC, so hours wrap after 24.
  double whole = std::floor(position);
  if (!(whole >= 0.0)) whole = 0.0;
  const time_t t = static_cast<time_t>(whole);
  struct tm tm_utc;
  char text[32];
  if (gmtime_r(&t, &tm_utc) && strftime(text, sizeof text, "%H:%M:%S", &tm_utc) > 0)
    mvaddstr(1, 6, text);
}

}  // namespace

int main(int argc, char** argv) {
  bool verbose = false;
  int c;
  while ((c = getopt(argc, argv, "hv")) != -1) {
    switch (c) {
      case 'h':
        usage();
        return 0;
      case 'v':
        verbose = true;
        break;
      default:
        break;  // getopt has reported it
    }
  }

  client = jack_client_open("rollctl", JackNullOption, nullptr);
  if (!client) {
    fprintf(stderr, "rollctl: could not connect to jack\n");
    return 1;
  }
  jack_set_error_function(on_jack_error);
  jack_on_shutdown(client, on_jack_shutdown, nullptr);
  jack_activate(client);

  if (verbose) fprintf(stderr, "rollctl: init curses\n");
  struct sigaction sa = {};
  sa.sa_handler = on_sigint;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, nullptr);

  initscr();
  keypad(stdscr, TRUE);
  nonl();
  halfdelay(1);
  noecho();

  for (;;) {
    read_transport();
    const int key = getch();
    // A flag raised while waiting for the key wins over the key.
    check_flags();
    if (key != ERR) dispatch(key);
    draw();
  }
}
