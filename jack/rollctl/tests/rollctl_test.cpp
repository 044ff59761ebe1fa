// SPDX-FileCopyrightText: The sillage developers
// SPDX-License-Identifier: MIT
// rollctl in a real terminal: tmux (private socket) runs it against a private
// jackd, send-keys types, capture-pane reads the screen, and the transport
// is read back from JACK by a test client.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <jack/transport.h>
#include <memory>

#include "clock.h"
#include "jack_client.h"
#include "jack_server.h"
#include "process.h"
#include "tempdir.h"

using jacktesting::JackServer;
using jacktesting::TestClient;
using testsupport::TempDir;

namespace {

const char kHelpLine[] = "[s]tart,[s]top,[f]orward,[b]ack,[l]ocate,[i]ncrement,[z]ero,[q]uit";

// Runs rollctl in the pane and records, once it ends, its exit status and
// the terminal modes it left behind. A trapped SIGINT lets the script
// outlive a ctrl-C meant for rollctl. With IGNORE_HUP set, rollctl and the
// script outlive the terminal; with STDIN_FROM set, rollctl reads that file.
const char kPaneScript[] =
    "trap : INT\n"
    "[ -z \"$IGNORE_HUP\" ] || trap '' HUP\n"
    "if [ -n \"$STDIN_FROM\" ]; then \"$@\" 2> err < \"$STDIN_FROM\"; else \"$@\" 2> err; fi\n"
    "echo $? > status.tmp\n"
    "stty -a > tty-after\n"
    "mv status.tmp status\n";

std::string hhmmss(long seconds) {
  char buf[16];
  snprintf(buf, sizeof buf, "%02ld:%02ld:%02ld", seconds / 3600 % 24, seconds / 60 % 60, seconds % 60);
  return buf;
}

class Rollctl : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server_->ok()) << server_->log();
    tester_ = std::make_unique<TestClient>(server_->name(), "tester");
    ASSERT_TRUE(tester_->ok());
    ASSERT_TRUE(tester_->activate());
    // Not the client's view: a server that has not run its first cycle yet
    // reports a rate of 0.
    rate_ = server_->rate();
  }

  void TearDown() override {
    if (started_) tmux({"kill-server"});
    if (testsupport::file_exists(dir_.file("err"))) {
      const std::string err = testsupport::read_file(dir_.file("err"));
      EXPECT_EQ(err.find("ERROR: AddressSanitizer"), std::string::npos) << err;
      EXPECT_EQ(err.find("runtime error"), std::string::npos) << err;
    }
  }

  testsupport::RunResult tmux(std::vector<std::string> args) {
    std::vector<std::string> argv{"tmux", "-S", dir_.file("tmux" + std::to_string(sessions_) + ".sock"), "-f",
                                  "/dev/null"};
    argv.insert(argv.end(), args.begin(), args.end());
    testsupport::RunOptions o;
    o.timeout_seconds = 10;
    return testsupport::run(argv, o);
  }

  // Starts rollctl in an 80x24 pane and waits for its first screen (unless
  // told not to). pane_env: NAME=value entries for the pane script.
  void start(const std::vector<std::string>& args = {}, const std::vector<std::string>& pane_env = {},
             bool wait_first_screen = true) {
    testsupport::write_file(dir_.file("run.sh"), kPaneScript);
    // A server of its own for each run: a killed one may still hold its
    // socket for a moment, and a client reaching it then fails.
    ++sessions_;
    std::string cmd = "cd '" + dir_.path() + "' && exec env LC_ALL=C TERM=tmux-256color";
    for (const auto& e : server_->client_env()) cmd += " " + e;
    for (const auto& e : pane_env) cmd += " '" + e + "'";
    cmd += " sh run.sh '" + testsupport::bin_path("rollctl") + "'";
    for (const auto& a : args) cmd += " '" + a + "'";
    auto r = tmux({"new-session", "-d", "-x", "80", "-y", "24", cmd, ";", "set-option", "-g", "remain-on-exit", "on"});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    started_ = true;
    if (!wait_first_screen) return;
    ASSERT_TRUE(wait_screen([](const std::vector<std::string>& s) { return s[0] == "rollctl"; })) << dump();
  }

  std::vector<std::string> screen() {
    auto r = tmux({"capture-pane", "-p"});
    std::vector<std::string> rows;
    size_t from = 0;
    while (from < r.out.size()) {
      size_t nl = r.out.find('\n', from);
      if (nl == std::string::npos) nl = r.out.size();
      std::string row = r.out.substr(from, nl - from);
      row.erase(row.find_last_not_of(' ') + 1);
      rows.push_back(row);
      from = nl + 1;
    }
    rows.resize(24);
    return rows;
  }

  std::string dump() {
    std::string s;
    for (const auto& row : screen()) s += "|" + row + "\n";
    return s;
  }

  bool wait_screen(const std::function<bool(const std::vector<std::string>&)>& pred, double timeout = 10.0) {
    const double deadline = jacktesting::now_seconds() + timeout;
    for (;;) {
      if (pred(screen())) return true;
      if (jacktesting::now_seconds() > deadline) return false;
      jacktesting::sleep_ms(20);
    }
  }

  bool wait_row(int row, const std::string& text) {
    return wait_screen([&](const std::vector<std::string>& s) { return s[row] == text; });
  }

  // Row 1 holds the status glyph and, from column 6, the time.
  bool wait_time(long seconds) {
    return wait_screen([&](const std::vector<std::string>& s) {
      return s[1].size() >= 14 && s[1].substr(6) == hhmmss(seconds);
    });
  }

  // The glyph at row 1, column 0: "arrow", "block" or what else is there.
  std::string glyph() {
    auto r = tmux({"capture-pane", "-p", "-e", "-S", "1", "-E", "1"});
    const std::string& s = r.out;
    if (s.rfind("\x0e+", 0) == 0 || s.rfind("\xe2\x86\x92", 0) == 0) return "arrow";
    if (s.rfind("\x0e" "0", 0) == 0 || s.rfind("\xe2\x96\x88", 0) == 0 || s.rfind("\xe2\x96\xae", 0) == 0)
      return "block";
    return s;
  }

  bool wait_glyph(const std::string& g) {
    const double deadline = jacktesting::now_seconds() + 10.0;
    while (glyph() != g) {
      if (jacktesting::now_seconds() > deadline) return false;
      jacktesting::sleep_ms(20);
    }
    return true;
  }

  void keys(const std::vector<std::string>& names) {
    std::vector<std::string> args{"send-keys"};
    args.insert(args.end(), names.begin(), names.end());
    auto r = tmux(args);
    ASSERT_EQ(r.exit_status, 0) << r.err;
  }
  void type(const std::string& text) {
    auto r = tmux({"send-keys", "-l", "--", text});
    ASSERT_EQ(r.exit_status, 0) << r.err;
  }

  jack_nframes_t frames(double seconds) const { return static_cast<jack_nframes_t>(seconds * rate_); }

  bool wait_frame(jack_nframes_t f, double timeout = 5.0) {
    const double deadline = jacktesting::now_seconds() + timeout;
    while (tester_->transport_frame() != f) {
      if (jacktesting::now_seconds() > deadline) return false;
      jacktesting::sleep_ms(5);
    }
    return true;
  }

  // Puts the transport at `seconds` and waits until rollctl has read it.
  void place(long seconds) {
    tester_->transport_locate(frames(seconds));
    ASSERT_TRUE(wait_frame(frames(seconds)));
    ASSERT_TRUE(wait_time(seconds)) << dump() << transport_text();
  }

  std::string transport_text() {
    jack_position_t pos;
    int st = tester_->transport_query(&pos);
    return "state " + std::to_string(st) + " frame " + std::to_string(pos.frame) + " rate " +
           std::to_string(pos.frame_rate) + " err: " + testsupport::read_file(dir_.file("err"));
  }

  bool wait_state(jack_transport_state_t st) {
    const double deadline = jacktesting::now_seconds() + 5.0;
    while (tester_->transport_query() != st) {
      if (jacktesting::now_seconds() > deadline) return false;
      jacktesting::sleep_ms(5);
    }
    return true;
  }

  // Waits for the end of rollctl; its exit status, or -1.
  int wait_exit() {
    const double deadline = jacktesting::now_seconds() + 10.0;
    while (!testsupport::file_exists(dir_.file("status"))) {
      if (jacktesting::now_seconds() > deadline) return -1;
      jacktesting::sleep_ms(20);
    }
    return std::stoi(testsupport::read_file(dir_.file("status")));
  }

  std::string err() const { return testsupport::read_file(dir_.file("err")); }

  void expect_end(int status, const std::string& message);
  void open_prompt(const std::string& key);

  // 44100 Hz leaves room for 24 hours and more in a 32-bit frame count.
  std::unique_ptr<JackServer> server_ = std::make_unique<JackServer>(44100, 256);
  TempDir dir_;
  std::unique_ptr<TestClient> tester_;
  double rate_ = 0;
  bool started_ = false;
  int sessions_ = 0;  // runs started, which names the tmux socket
};

TEST(RollctlOptions, HelpVersionAndNoServer) {
  for (const char* help : {"-h", "--help"}) {
    auto h = testsupport::run({testsupport::bin_path("rollctl"), help});
    EXPECT_EQ(h.exit_status, 0);
    EXPECT_EQ(h.out, "Usage: rollctl [options]\n   -h: print usage\n");
  }
  auto v = testsupport::run({testsupport::bin_path("rollctl"), "--version"});
  EXPECT_EQ(v.exit_status, 0);
  EXPECT_EQ(v.out, std::string("rollctl ") + SILLAGE_VERSION + "\n");

  testsupport::RunOptions o;
  o.env = {"JACK_NO_START_SERVER=1", "JACK_DEFAULT_SERVER=sillage_absent"};
  auto r = testsupport::run({testsupport::bin_path("rollctl")}, o);
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_NE(r.err.find("rollctl: could not connect to jack\n"), std::string::npos) << r.err;
}

TEST_F(Rollctl, ScreenShowsNameStateTimeAndHelp) {
  start();
  auto s = screen();
  EXPECT_EQ(s[0], "rollctl");
  EXPECT_EQ(s[1].substr(1), "     00:00:00");
  EXPECT_EQ(s[2], kHelpLine);
  EXPECT_EQ(glyph(), "block");
}

TEST_F(Rollctl, KeysMoveTheTransport) {
  struct Case {
    long from;
    const char* key;  // tmux key name
    double to;
  };
  const Case cases[] = {
      {100, "f", 105}, {100, ">", 105}, {100, "Right", 105},
      {100, "b", 95},  {100, "<", 95},  {100, "Left", 95},
      {100, "F", 160}, {100, ".", 160}, {100, "Up", 160},
      {100, "B", 40},  {100, ",", 40},  {100, "Down", 40},
      {100, "z", 0},   {100, "S-Left", 0},
      // Moves stop at 0.
      {3, "b", 0}, {30, "B", 0}, {4, "Left", 0},
  };
  start();
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.key) + " from " + std::to_string(c.from));
    place(c.from);
    keys({c.key});
    EXPECT_TRUE(wait_frame(frames(c.to))) << "frame " << tester_->transport_frame();
    EXPECT_EQ(tester_->transport_query(), JackTransportStopped);
  }
}

TEST_F(Rollctl, OtherKeysDoNothing) {
  start();
  place(100);
  // "s" is not a key of its own, although the help line suggests it.
  for (const char* k : {"s", "x", "Enter", "Home"}) keys({k});
  jacktesting::sleep_ms(400);
  EXPECT_EQ(tester_->transport_frame(), frames(100));
  EXPECT_EQ(tester_->transport_query(), JackTransportStopped);
  // "r" erases and redraws the whole screen.
  keys({"r"});
  jacktesting::sleep_ms(300);
  auto s = screen();
  EXPECT_EQ(s[0], "rollctl");
  EXPECT_EQ(s[1].substr(1), "     00:01:40");
  EXPECT_EQ(s[2], kHelpLine);
  EXPECT_EQ(tester_->transport_frame(), frames(100));
}

TEST_F(Rollctl, LocatePromptTakesATypedTime) {
  struct Case {
    const char* key;      // "l" or a digit
    const char* shown;    // row 2 once the prompt is open
    const char* typed;
    double to;            // seconds, converted as rollctl does; -1: the last frame
  };
  const Case cases[] = {
      {"l", "Locate to:", "12.5", 12.5},
      // A digit opens the prompt with itself already typed.
      {"5", "Locate to: 5", ".5", 5.5},
      {"0", "Locate to: 0", "7", 7},
      // Frames are truncated, not rounded.
      {"l", "Locate to:", "2.99999", 2.99999},
      // Negative times stop at 0 like the relative moves; no number means 0.
      {"l", "Locate to:", "-7", 0},
      {"l", "Locate to:", "abc", 0},
      {"l", "Locate to:", "", 0},
      // Far beyond the last frame JACK can count: the last frame, also for
      // numbers no double holds (infinity) and for "not a number".
      {"l", "Locate to:", "1e12", -1},
      {"l", "Locate to:", "1e400", -1},
      {"l", "Locate to:", "nan", 0},
  };
  start();
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.key) + " then '" + c.typed + "'");
    place(100);
    keys({c.key});
    ASSERT_TRUE(wait_row(2, c.shown)) << dump();
    if (*c.typed) type(c.typed);
    keys({"Enter"});
    const jack_nframes_t want = c.to < 0 ? 4294967295u : frames(c.to);
    EXPECT_TRUE(wait_frame(want)) << "frame " << tester_->transport_frame();
    EXPECT_TRUE(wait_row(2, kHelpLine)) << dump();
  }
}

TEST_F(Rollctl, PromptEditsWithBackspace) {
  start();
  place(100);
  keys({"l"});
  ASSERT_TRUE(wait_row(2, "Locate to:")) << dump();
  type("49");
  ASSERT_TRUE(wait_row(2, "Locate to: 49")) << dump();
  keys({"BSpace"});
  ASSERT_TRUE(wait_row(2, "Locate to: 4")) << dump();
  type("2");
  keys({"Enter"});
  EXPECT_TRUE(wait_frame(frames(42)));
}

TEST_F(Rollctl, IncrementChangesTheSmallStepOnly) {
  struct Case {
    const char* key;
    double to;
  };
  const Case cases[] = {{"f", 110}, {"Right", 110}, {"b", 90}, {"F", 160}, {"B", 40}};
  start();
  keys({"i"});
  ASSERT_TRUE(wait_row(2, "Set increment:")) << dump();
  type("10");
  keys({"Enter"});
  ASSERT_TRUE(wait_row(2, kHelpLine)) << dump();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    place(100);
    keys({c.key});
    EXPECT_TRUE(wait_frame(frames(c.to))) << "frame " << tester_->transport_frame();
  }
}

TEST_F(Rollctl, TimeIsShownAsHoursMinutesSecondsWrappingAfterADay) {
  struct Case {
    double seconds;
    const char* shown;
  };
  const Case cases[] = {
      {59.99, "00:00:59"}, {3661, "01:01:01"}, {86399, "23:59:59"}, {86400, "00:00:00"}, {90061, "01:01:01"},
  };
  start();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shown);
    tester_->transport_locate(frames(c.seconds));
    EXPECT_TRUE(wait_screen([&](const std::vector<std::string>& s) { return s[1].substr(6) == c.shown; }))
        << dump();
  }
}

static int never_ready(jack_transport_state_t, jack_position_t*, void*) { return 0; }

TEST_F(Rollctl, SpaceTogglesByTheStateReadAndTheGlyphFollowsIt) {
  start();
  ASSERT_EQ(glyph(), "block");
  keys({"Space"});
  ASSERT_TRUE(wait_state(JackTransportRolling));
  EXPECT_TRUE(wait_glyph("arrow")) << glyph();
  keys({"Space"});
  ASSERT_TRUE(wait_state(JackTransportStopped));
  EXPECT_TRUE(wait_glyph("block")) << glyph();

  // A slow-sync client that never gets ready holds the transport in Starting:
  // that counts as rolling, so the arrow shows and space stops it.
  ASSERT_EQ(jack_set_sync_callback(tester_->raw(), never_ready, nullptr), 0);
  jack_set_sync_timeout(tester_->raw(), 60000000);
  keys({"Space"});
  ASSERT_TRUE(wait_state(JackTransportStarting)) << tester_->transport_query();
  EXPECT_TRUE(wait_glyph("arrow")) << glyph();
  keys({"Space"});
  EXPECT_TRUE(wait_state(JackTransportStopped));
  EXPECT_TRUE(wait_glyph("block")) << glyph();
}

// Every way out leaves the terminal as the shell had it: normal screen,
// line editing and echo back on.
void Rollctl::expect_end(int status, const std::string& message) {
  ASSERT_EQ(wait_exit(), status) << dump();
  // JACK's own complaints about the lost server may come first.
  const std::string e = err();
  EXPECT_TRUE(e.size() >= message.size() && e.compare(e.size() - message.size(), message.size(), message) == 0) << e;
  if (status == 0) {
    EXPECT_EQ(e, message);
  }
  const std::string tty = testsupport::read_file(dir_.file("tty-after"));
  for (const char* mode : {" icanon", " echo ", " icrnl"}) EXPECT_NE(tty.find(mode), std::string::npos) << mode << tty;
  EXPECT_EQ(tmux({"display-message", "-p", "#{alternate_on}"}).out, "0\n");
  tmux({"kill-server"});
  started_ = false;
  std::remove(dir_.file("status").c_str());
  std::remove(dir_.file("err").c_str());
}

void Rollctl::open_prompt(const std::string& key) {
  keys({key});
  ASSERT_TRUE(wait_screen([](const std::vector<std::string>& s) { return s[2].find(':') != std::string::npos; }))
      << dump();
}

TEST_F(Rollctl, QuitAndCtrlCFinishAndRestoreTheTerminal) {
  struct Case {
    std::vector<std::string> args;
    const char* prompt;  // key that opens a prompt first, or ""
    const char* key;
    const char* message;
  };
  const Case cases[] = {
      {{}, "", "q", "rollctl: finish\n"},
      {{}, "", "C-c", "rollctl: finish\n"},
      {{}, "l", "C-c", "rollctl: finish\n"},
      {{"-v"}, "", "q", "rollctl: init curses\nrollctl: finish\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.key) + " after '" + c.prompt + "'");
    start(c.args);
    EXPECT_EQ(tmux({"display-message", "-p", "#{alternate_on}"}).out, "1\n");
    if (*c.prompt) open_prompt(c.prompt);
    keys({c.key});
    expect_end(0, c.message);
  }
}

TEST_F(Rollctl, ServerStoppingEndsItWithTheTerminalRestored) {
  for (const char* prompt : {"", "i"}) {
    SCOPED_TRACE(std::string("prompt '") + prompt + "'");
    start();
    if (*prompt) open_prompt(prompt);
    tester_.reset();
    server_->stop();
    expect_end(1, "jack shutdown\n");
    // A new server for the next round, once the old one has given back its
    // name (the names come from a small pool shared by parallel tests).
    server_.reset();
    server_ = std::make_unique<JackServer>(44100, 256);
    ASSERT_TRUE(server_->ok()) << server_->log();
    tester_ = std::make_unique<TestClient>(server_->name(), "tester");
    ASSERT_TRUE(tester_->ok());
    ASSERT_TRUE(tester_->activate());
  }
}

// Keys that come faster than the transport follows (a held arrow key, or
// keys typed in one go) each move on from the last one's target.
TEST_F(Rollctl, QuickKeysEachCount) {
  struct Case {
    std::vector<std::string> keys;
    double to;
  };
  const Case cases[] = {
      {{"f", "f", "f", "f", "f"}, 125},
      {{"Right", "Right", "Right", "Right"}, 120},
      {{"b", "b", "b"}, 85},
      {{"F", "f", "B", "b", "b"}, 95},
      {{"B", "B", "f"}, 5},  // the clamp at 0 is the target the next key starts from
  };
  start();
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.keys));
    place(100);
    keys(c.keys);  // one write: they reach rollctl together
    EXPECT_TRUE(wait_frame(frames(c.to))) << "frame " << tester_->transport_frame();
    jacktesting::sleep_ms(300);
    EXPECT_EQ(tester_->transport_frame(), frames(c.to));
  }
}

// Steps and times that no frame count holds (1e400 is infinity as a double)
// go to the last frame JACK can count, and the screen shows where that is.
TEST_F(Rollctl, HugeStepsStopAtTheLastFrame) {
  start();
  keys({"i"});
  ASSERT_TRUE(wait_row(2, "Set increment:")) << dump();
  type("1e400");
  keys({"Enter"});
  ASSERT_TRUE(wait_row(2, kHelpLine)) << dump();
  for (const char* key : {"f", "F"}) {
    SCOPED_TRACE(key);
    place(100);
    keys({key});
    const jack_nframes_t last = key[0] == 'f' ? 4294967295u : frames(160);
    EXPECT_TRUE(wait_frame(last)) << "frame " << tester_->transport_frame();
    EXPECT_TRUE(wait_time(static_cast<long>(last / rate_))) << dump();
  }
  place(100);
  keys({"b"});
  EXPECT_TRUE(wait_frame(0)) << "frame " << tester_->transport_frame();
}

// The prompt shows what will be parsed: a text wrapped onto the next row
// and edited back across the row boundary, and every row is cleared after
// Enter.
TEST_F(Rollctl, WrappedPromptShowsTheTextTyped) {
  start();
  place(100);
  keys({"l"});
  ASSERT_TRUE(wait_row(2, "Locate to:")) << dump();
  // "Locate to: " is 11 columns: 69 zeros end row 2, the rest goes on row 3.
  type(std::string(90, '0') + "12");
  ASSERT_TRUE(wait_row(3, std::string(21, '0') + "12")) << dump();
  EXPECT_EQ(screen()[2], "Locate to: " + std::string(69, '0'));
  for (int i = 0; i < 24; ++i) keys({"BSpace"});
  ASSERT_TRUE(wait_row(2, "Locate to: " + std::string(68, '0'))) << dump();
  EXPECT_EQ(screen()[3], "");
  type("7");
  ASSERT_TRUE(wait_row(2, "Locate to: " + std::string(68, '0') + "7")) << dump();
  keys({"Enter"});
  EXPECT_TRUE(wait_frame(frames(7))) << "frame " << tester_->transport_frame();
  EXPECT_TRUE(wait_row(2, kHelpLine)) << dump();
  EXPECT_EQ(screen()[3], "");
  // Backspace on an empty prompt leaves it as it is.
  keys({"l"});
  ASSERT_TRUE(wait_row(2, "Locate to:")) << dump();
  keys({"BSpace", "BSpace"});
  type("3");
  ASSERT_TRUE(wait_row(2, "Locate to: 3")) << dump();
  keys({"Enter"});
  EXPECT_TRUE(wait_frame(frames(3))) << "frame " << tester_->transport_frame();
  // A narrower terminal gets the whole screen redrawn, the open prompt
  // wrapped anew.
  keys({"l"});
  ASSERT_TRUE(wait_row(2, "Locate to:")) << dump();
  type(std::string(100, '1'));
  ASSERT_TRUE(wait_row(3, std::string(31, '1'))) << dump();
  ASSERT_EQ(tmux({"resize-window", "-x", "50", "-y", "10"}).exit_status, 0);
  ASSERT_TRUE(wait_row(4, std::string(11, '1'))) << dump();
  const auto narrow = screen();
  EXPECT_EQ(narrow[0], "rollctl");
  EXPECT_EQ(narrow[2], "Locate to: " + std::string(39, '1'));
  EXPECT_EQ(narrow[3], std::string(50, '1'));
}

// When no more keys can come (standard input at its end, or the terminal
// closed while SIGHUP is ignored) rollctl says so and ends with status 1,
// instead of asking for keys in a loop that takes a whole core.
TEST_F(Rollctl, ClosedInputEndsTheRun) {
  struct Case {
    const char* what;
    std::vector<std::string> pane_env;
    bool close_terminal;
  };
  const Case cases[] = {
      {"standard input from /dev/null", {"STDIN_FROM=/dev/null"}, false},
      {"terminal closed, SIGHUP ignored", {"IGNORE_HUP=1"}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    start({}, c.pane_env, !c.close_terminal ? false : true);
    if (c.close_terminal) {
      tmux({"kill-server"});
      started_ = false;
    }
    EXPECT_EQ(wait_exit(), 1) << err();
    const std::string e = err();
    const std::string message = "rollctl: input closed\n";
    EXPECT_TRUE(e.size() >= message.size() && e.compare(e.size() - message.size(), message.size(), message) == 0)
        << e;
    if (started_) tmux({"kill-server"});
    started_ = false;
    std::remove(dir_.file("status").c_str());
    std::remove(dir_.file("err").c_str());
  }
}

}  // namespace
