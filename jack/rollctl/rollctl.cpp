// SPDX-FileCopyrightText: The sillage developers
// SPDX-License-Identifier: MIT
// rollctl: shows and drives the JACK transport from a text terminal.
//
// Everything runs on the main thread. The SIGINT handler and JACK's shutdown
// callback only raise flags; the main loop, which wakes at least every tenth
// of a second, ends curses mode and exits, so the terminal is always restored.
// So does input that has gone for good (a closed terminal, the end of a
// file): curses reports it only as "no key", again at once on every call.

#include <atomic>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <curses.h>
#include <getopt.h>
#include <jack/jack.h>
#include <jack/transport.h>
#include <poll.h>
#include <unistd.h>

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

// The last locate until the transport shows it. JACK carries a locate out at
// its next cycle, so a key that comes sooner (every other press of a held
// arrow key) would otherwise start from the position read before it.
struct PendingLocate {
  bool set = false;
  jack_nframes_t frame = 0;
  double seconds = 0.0;  // frame / rate: what the transport will show
  double since = 0.0;    // when it was asked for (monotonic seconds)
};
PendingLocate pending;
// A locate counts as shown once the transport stands at its frame or has
// rolled on from it by less than this; one that never shows (another client
// moved the transport) is given up after kPendingSeconds.
const double kRolledOnSeconds = 0.5;
const double kPendingSeconds = 1.0;

double now_seconds() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec + ts.tv_nsec * 1e-9;
}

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

void input_lost() {
  endwin();
  fprintf(stderr, "rollctl: input closed\n");
  exit(1);
}

// True when standard input can give no more keys: a terminal that hung up,
// or a file or pipe at its end. Asked only after getch found no key.
bool input_gone() {
  pollfd p{STDIN_FILENO, POLLIN, 0};
  if (poll(&p, 1, 0) < 0) return errno != EINTR && errno != EAGAIN;
  if (p.revents & (POLLHUP | POLLERR | POLLNVAL)) return true;
  // A terminal with a key waiting is only a key that came late; a file or
  // pipe that is readable while getch found nothing is at its end (a byte
  // that came late is handed back).
  if (!(p.revents & POLLIN) || isatty(STDIN_FILENO)) return false;
  unsigned char c;
  const ssize_t n = read(STDIN_FILENO, &c, 1);
  if (n == 1) ungetch(c);
  return n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN);
}

// Relocates to t seconds and returns the time of the frame asked for. Times
// before 0 and NaN go to frame 0; times past the last frame JACK can count,
// infinity included, go to that frame: the double is brought into range
// before it becomes an integer.
double locate_seconds(double t) {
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
  const double seconds = rate > 0.0 ? f / rate : 0.0;
  pending = PendingLocate{true, f, seconds, now_seconds()};
  return seconds;
}

double clamp_at_zero(double t) { return t > 0.0 ? t : 0.0; }

void move_by(double seconds) { position = locate_seconds(clamp_at_zero(position + seconds)); }

void check_flags();
void draw();

// Waits up to a tenth of a second for a key (ERR: none), acting first on
// what the signal handler or JACK's thread asked for and on lost input.
int read_key() {
  const int key = getch();
  check_flags();
  if (key == ERR && input_gone()) input_lost();
  return key;
}

// Shows the prompt and the text typed so far from row 2 on, wrapped over as
// many rows as it takes, so that the screen shows exactly what will be
// parsed. Text longer than the rows below can hold shows its end after "<".
void draw_prompt(const char* prompt, const char* line, int len) {
  move(2, 0);
  clrtobot();
  addstr(prompt);
  // The bottom-right cell is left alone: writing it would scroll.
  const long room = static_cast<long>(LINES - 2) * COLS - 1 - static_cast<long>(strlen(prompt));
  if (room <= 1) return;
  if (len <= room) {
    addstr(line);
  } else {
    addch('<');
    addstr(line + len - (room - 1));
  }
}

// Reads a line of at most kLineMax characters after the prompt, redrawing
// it from the text after every edit. Keys are read with the same
// tenth-of-a-second wait as the main loop, so a SIGINT, a lost server or
// lost input is acted on while a prompt is open too.
void read_line(const char* prompt, char* line) {
  int len = 0;
  line[0] = '\0';
  draw_prompt(prompt, line, len);
  for (;;) {
    const int key = read_key();
    if (key == ERR) continue;
    if (key == '\n' || key == '\r' || key == KEY_ENTER) break;
    if (key == KEY_RESIZE) {
      clear();
      draw();
    } else if (key == KEY_BACKSPACE || key == 127 || key == '\b' || key == erasechar()) {
      if (len > 0) line[--len] = '\0';
    } else if (key >= 32 && key < 127 && len < kLineMax) {
      line[len++] = static_cast<char>(key);
      line[len] = '\0';
    } else {
      continue;
    }
    draw_prompt(prompt, line, len);
  }
  // Every row the text took.
  move(2, 0);
  clrtobot();
}

// Asks for a number on row 2; text that is no number gives 0.
double prompt_number(const char* prompt) {
  char line[kLineMax + 1];
  read_line(prompt, line);
  return strtod(line, nullptr);
}

void read_transport() {
  jack_position_t pos;
  const jack_transport_state_t state = jack_transport_query(client, &pos);
  rolling = (state & 1) != 0;
  position = pos.frame_rate ? static_cast<double>(pos.frame) / static_cast<double>(pos.frame_rate) : 0.0;
  if (pending.set) {
    const bool shown = pos.frame >= pending.frame && pos.frame - pending.frame <= kRolledOnSeconds * pos.frame_rate;
    if (shown || now_seconds() - pending.since > kPendingSeconds)
      pending.set = false;
    else
      position = pending.seconds;
  }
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
      position = locate_seconds(0.0);
      break;
    case '0': case '1': case '2': case '3': case '4':
    case '5': case '6': case '7': case '8': case '9':
      ungetch(key);
      [[fallthrough]];  // the digit starts the typed number
    case 'l': {
      // Negative times are clamped like the relative moves.
      position = locate_seconds(clamp_at_zero(prompt_number("Locate to: ")));
      break;
    }
    case 'i':
      step_small = prompt_number("Set increment: ");
      break;
    case 'r':
    case KEY_RESIZE:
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
  // (Positions come from 32-bit frame counts; the bound only keeps the
  // conversion defined whatever happens.)
  double whole = std::floor(position);
  if (!(whole >= 0.0 && whole < 1e15)) whole = 0.0;
  const time_t t = static_cast<time_t>(whole);
  struct tm tm_utc;
  char text[32];
  if (gmtime_r(&t, &tm_utc) && strftime(text, sizeof text, "%H:%M:%S", &tm_utc) > 0)
    mvaddstr(1, 6, text);
}

}  // namespace

int main(int argc, char** argv) {
  bool verbose = false;
  const option long_options[] = {{"help", no_argument, nullptr, 'h'},
                                 {"version", no_argument, nullptr, 'V'},
                                 {nullptr, 0, nullptr, 0}};
  int c;
  while ((c = getopt_long(argc, argv, "hv", long_options, nullptr)) != -1) {
    switch (c) {
      case 'h':
        usage();
        return 0;
      case 'V':
        printf("rollctl %s\n", SILLAGE_VERSION);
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
    // A flag raised while waiting for the key wins over the key.
    const int key = read_key();
    if (key != ERR) dispatch(key);
    draw();
  }
}
