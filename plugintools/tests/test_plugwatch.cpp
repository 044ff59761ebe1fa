// SPDX-FileCopyrightText: The sillage developers
// SPDX-License-Identifier: MIT
// plugwatch against a fake DSSI host on loopback: it answers the update
// request, optionally sends more later, then falls silent.
#include <gtest/gtest.h>

#include <lo/lo.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "process.h"

using testsupport::bin_path;
using testsupport::run;

namespace {

struct Later {
  double after_seconds;  // counted from the update request
  std::string method;    // sent to the reply path + method, with no arguments
};

// A datagram of three bytes: no OSC message at all.
void send_garbage(const char* port) {
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(std::stoi(port)));
  inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
  sendto(fd, "abc", 3, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
  close(fd);
}

class FakeHost {
 public:
  // garbage_first: a bad datagram reaches plugwatch before the replies.
  explicit FakeHost(std::vector<Later> later = {}, bool garbage_first = false)
      : later_(std::move(later)), garbage_first_(garbage_first) {
    server_ = lo_server_thread_new(nullptr, nullptr);
    lo_server_thread_add_method(server_, nullptr, nullptr, &FakeHost::on_message, this);
    port_ = std::to_string(lo_server_thread_get_port(server_));
    lo_server_thread_start(server_);
  }
  ~FakeHost() {
    for (auto& t : senders_) t.join();
    lo_server_thread_free(server_);
  }
  std::string url(const std::string& path) const { return "osc.udp://127.0.0.1:" + port_ + path; }
  std::string request_path() { std::lock_guard<std::mutex> l(m_); return request_path_; }
  std::string reply_url() { std::lock_guard<std::mutex> l(m_); return reply_url_; }

 private:
  // Replies go to loopback at the port the reply URL names, whatever host
  // name the URL carries.
  static int on_message(const char* path, const char* types, lo_arg** argv, int argc,
                        lo_message, void* self_) {
    auto* self = static_cast<FakeHost*>(self_);
    if (argc != 1 || types[0] != 's') return 0;
    std::string reply = reinterpret_cast<const char*>(argv[0]);
    {
      std::lock_guard<std::mutex> l(self->m_);
      self->request_path_ = path;
      self->reply_url_ = reply;
    }
    char* port = lo_url_get_port(reply.c_str());
    char* rpath = lo_url_get_path(reply.c_str());
    if (self->garbage_first_) send_garbage(port);
    lo_address to = lo_address_new("127.0.0.1", port);
    std::string base = rpath;
    lo_send(to, (base + "/configure").c_str(), "ss", "load", "/tmp/patches.pat");
    lo_send(to, (base + "/control").c_str(), "if", 1, 0.5f);
    lo_send(to, (base + "/show").c_str(), "");
    lo_address_free(to);
    for (const Later& l : self->later_) {
      self->senders_.emplace_back([port = std::string(port), p = base + l.method, s = l.after_seconds] {
        std::this_thread::sleep_for(std::chrono::duration<double>(s));
        lo_address a = lo_address_new("127.0.0.1", port.c_str());
        lo_send(a, p.c_str(), "");
        lo_address_free(a);
      });
    }
    free(port);
    free(rpath);
    return 0;
  }

  lo_server_thread server_;
  std::string port_;
  std::vector<Later> later_;
  bool garbage_first_ = false;
  std::vector<std::thread> senders_;
  std::mutex m_;
  std::string request_path_, reply_url_;
};

double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

bool ends_with(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

TEST(Plugwatch, RequestsAnUpdateAndPrintsEveryReply) {
  FakeHost host;
  auto r = run({bin_path("plugwatch"), host.url("/dssi/test.1")});
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(host.request_path(), "/dssi/test.1/update");
  const std::string reply = host.reply_url();
  EXPECT_EQ(reply.rfind("osc.udp://", 0), 0u) << reply;
  EXPECT_TRUE(ends_with(reply, "/dssi/test.1")) << reply;
  EXPECT_FALSE(ends_with(reply, "//dssi/test.1")) << reply;
  EXPECT_EQ(r.out, "sending " + host.url("/dssi/test.1/update") + " \"" + reply + "\"\n"
                   "/dssi/test.1/configure: \"load\" \"/tmp/patches.pat\"\n"
                   "/dssi/test.1/control: 1 0.500000\n"
                   "/dssi/test.1/show\n");
}

TEST(Plugwatch, RootPathGivesReplyUrlEndingInTwoSlashes) {
  FakeHost host;
  auto r = run({bin_path("plugwatch"), host.url("/")});
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(host.request_path(), "//update");
  EXPECT_TRUE(ends_with(host.reply_url(), "//")) << host.reply_url();
}

TEST(Plugwatch, KeepsListeningWhileMessagesComeWithinFiveSeconds) {
  FakeHost host({{4.0, "/late"}});
  auto t0 = std::chrono::steady_clock::now();
  auto r = run({bin_path("plugwatch"), host.url("/dssi/test.1")});
  double took = seconds_since(t0);
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_TRUE(ends_with(r.out, "/dssi/test.1/show\n/dssi/test.1/late\n")) << r.out;
  EXPECT_GT(took, 7.5);  // five quiet seconds counted again from the late message
}

TEST(Plugwatch, FiveQuietSecondsEndIt) {
  FakeHost host({{6.5, "/too_late"}});
  auto t0 = std::chrono::steady_clock::now();
  auto r = run({bin_path("plugwatch"), host.url("/dssi/test.1")});
  double took = seconds_since(t0);
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_EQ(r.out.find("too_late"), std::string::npos);
  EXPECT_GT(took, 4.5);
  EXPECT_LT(took, 6.5);
}

TEST(Plugwatch, WrongArgumentCountPrintsUsage) {
  const std::string p = bin_path("plugwatch");
  for (const auto& args : std::vector<std::vector<std::string>>{{p}, {p, "osc.udp://127.0.0.1:9/a", "b"}}) {
    auto r = run(args);
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "usage: " + p + " <osc url>\n");
  }
}

TEST(Plugwatch, UrlsWithoutPathOrPortAreRefused) {
  FakeHost host;
  const std::string base = host.url("");
  struct Case {
    std::string url, why;
  };
  const Case cases[] = {
      {base, "has no OSC path (after the port it must go on with '/')"},
      {base + "x", "has no OSC path (after the port it must go on with '/')"},
      {"osc.udp://127.0.0.1:99999/dssi/test.1", "has no port from 1 to 65535"},
      {"not-a-url", "is not an OSC URL"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    auto r = run({bin_path("plugwatch"), c.url});
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "plugwatch: '" + c.url + "' " + c.why + ".\n");
  }
  EXPECT_EQ(host.request_path(), "");
}

// A datagram that is no OSC message is reported in one line and the
// replies after it are still printed; silence from the host is said in one
// line, and the status stays 0 either way.
TEST(Plugwatch, BadDatagramsAndSilenceAreReported) {
  FakeHost host({}, true);
  auto r = run({bin_path("plugwatch"), host.url("/dssi/test.1")});
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_TRUE(ends_with(r.out, "/dssi/test.1/configure: \"load\" \"/tmp/patches.pat\"\n"
                               "/dssi/test.1/control: 1 0.500000\n"
                               "/dssi/test.1/show\n")) << r.out;
  EXPECT_EQ(r.err.rfind("plugwatch: ignored a datagram that is no OSC message (liblo error ", 0), 0u) << r.err;
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;

  // A host that takes the request and never answers: a socket of the
  // test's own, bound all along (the port of a host that had gone could be
  // taken meanwhile by another program of a parallel test run, and answer).
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len), 0);
  const std::string silent = "osc.udp://127.0.0.1:" + std::to_string(ntohs(a.sin_port)) + "/dssi/test.1";
  r = run({bin_path("plugwatch"), silent});
  close(fd);
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_EQ(r.err, "plugwatch: no reply from " + silent + " within 5 seconds\n");
}

TEST(Plugwatch, HelpAndVersion) {
  const std::string p = bin_path("plugwatch");
  auto h = run({p, "--help"});
  EXPECT_EQ(h.exit_status, 0);
  EXPECT_EQ(h.out, "usage: " + p + " <osc url>\n");
  auto v = run({p, "--version"});
  EXPECT_EQ(v.exit_status, 0);
  EXPECT_EQ(v.out, std::string("plugwatch ") + SILLAGE_VERSION + "\n");
}
