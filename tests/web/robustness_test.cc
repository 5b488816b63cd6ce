// What no client can do to the web workspace: crash it by closing a session
// while its requests are under way, or grow it with bodies, or starve other
// clients with slow, idle or streaming connections. Every test here is bound
// in time: sockets are opened and fed from the test's own thread, and each
// wait has a limit.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <barrier>
#include <fstream>
#include <functional>
#include <thread>
#include <vector>

#include "web/jobs.h"
#include "web_fixture.h"

namespace ppto::testing {
namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

// A client socket the test drives byte by byte.
class RawSocket {
 public:
  explicit RawSocket(int port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0;
  }
  ~RawSocket() {
    if (fd_ >= 0) ::close(fd_);
  }
  RawSocket(const RawSocket&) = delete;
  RawSocket& operator=(const RawSocket&) = delete;
  bool connected() const { return connected_; }
  // False once the server has closed (or reset) the connection.
  bool Send(const std::string& data) {
    return ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(data.size());
  }
  // What arrives within `wait`, up to the end of the connection or `until`.
  std::string Receive(std::chrono::milliseconds wait, const std::string& until = "") {
    std::string got;
    const auto deadline = Clock::now() + wait;
    while (Clock::now() < deadline && (until.empty() || got.find(until) == std::string::npos)) {
      pollfd p{fd_, POLLIN, 0};
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (::poll(&p, 1, static_cast<int>(std::max<int64_t>(1, left))) <= 0) continue;
      char buf[4096];
      const ssize_t n = ::recv(fd_, buf, sizeof(buf), 0);
      if (n <= 0) break;
      got.append(buf, static_cast<std::size_t>(n));
    }
    return got;
  }

 private:
  int fd_ = -1;
  bool connected_ = false;
};

std::string Head(int port, const std::string& request_line, const std::string& more = "") {
  return request_line + "\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n" + more + "\r\n";
}

int64_t ResidentKiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stoll(line.substr(6));
  }
  return -1;
}

// Many GET /api/session on a cookie while another connection logs it out:
// each request was let in with a live session that may be gone by the time
// its handler looks it up again.
TEST(WebRobustness, ASessionClosedWhileItsRequestsRunCrashesNothing) {
  const std::string db = EmptyDatabase(ScratchDir());
  AddSmallBudget(db);
  TestServer server(db);
  constexpr int kReaders = 12;
  constexpr int kRounds = 1000;
  std::string cookie;
  std::string csrf;
  std::atomic<int> unexpected{0};
  std::atomic<int> answered{0};
  std::barrier start(kReaders + 2);
  std::barrier end(kReaders + 2);
  // Each in step with the others: all start a round together.
  auto in_rounds = [&](const std::function<void(httplib::Client&)>& request) {
    httplib::Client cli("127.0.0.1", server.port());
    cli.set_keep_alive(true);
    cli.set_tcp_nodelay(true);
    cli.set_read_timeout(std::chrono::seconds(10));
    for (int round = 0; round < kRounds; ++round) {
      start.arrive_and_wait();
      request(cli);
      end.arrive_and_wait();
    }
  };
  auto read_session = [&] {
    in_rounds([&](httplib::Client& cli) {
      auto r = cli.Get("/api/session", {{"Cookie", cookie}});
      if (r) {
        ++answered;
        if (r->status != 200 && r->status != 401) ++unexpected;
      }
    });
  };
  auto log_out = [&] {
    in_rounds([&](httplib::Client& cli) {
      auto r = cli.Post("/api/logout", {{"Cookie", cookie}, {"X-CSRF-Token", csrf}}, "{}",
                        "application/json");
      if (!r || r->status != 200) ++unexpected;
    });
  };
  std::vector<std::thread> threads;
  for (int i = 0; i < kReaders; ++i) threads.emplace_back(read_session);
  threads.emplace_back(log_out);
  httplib::Client opener("127.0.0.1", server.port());
  opener.set_keep_alive(true);
  opener.set_tcp_nodelay(true);
  for (int round = 0; round < kRounds; ++round) {
    auto r = opener.Get(("/login?token=" + server.token()).c_str());
    ASSERT_TRUE(r && r->status == 303);
    const std::string set = r->get_header_value("Set-Cookie");
    cookie = set.substr(0, set.find(';'));
    auto s = opener.Get("/api/session", {{"Cookie", cookie}});
    ASSERT_TRUE(s && s->status == 200);
    csrf = json::parse(s->body)["csrf"];
    start.arrive_and_wait();
    end.arrive_and_wait();
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(unexpected, 0);
  EXPECT_EQ(answered, kReaders * kRounds);
  Browser after(server.port());
  EXPECT_TRUE(after.OpenToken(server.token()));
}


// A body is refused by its announced length before any of it is kept, and a
// body that announces none (chunked) is refused outright, however long it
// goes on.
TEST(WebRobustness, BodiesAreRefusedBeforeTheyAreKept) {
  const std::string db = EmptyDatabase(ScratchDir());
  TestServer server(db);
  const int port = server.port();
  {
    RawSocket s(port);
    ASSERT_TRUE(s.connected());
    ASSERT_TRUE(s.Send(Head(port, "POST /api/login HTTP/1.1",
                            "Content-Type: application/json\r\nContent-Length: 400000000\r\n")));
    const std::string answer = s.Receive(std::chrono::seconds(5), "}");
    EXPECT_EQ(answer.rfind("HTTP/1.1 413 ", 0), 0u) << answer;
    EXPECT_NE(answer.find(R"({"error":"the request body is too large"})"), std::string::npos);
    EXPECT_NE(answer.find("Content-Security-Policy: default-src 'self'"), std::string::npos);
  }
  const int64_t before = ResidentKiB();
  {
    RawSocket s(port);
    ASSERT_TRUE(s.Send(Head(port, "POST /api/login HTTP/1.1",
                            "Content-Type: application/json\r\nTransfer-Encoding: chunked\r\n")));
    // 64 MiB in chunks, or until the server stops taking them.
    const std::string chunk = "10000\r\n" + std::string(0x10000, 'x') + "\r\n";
    std::size_t sent = 0;
    while (sent < (64u << 20) && s.Send(chunk)) sent += chunk.size();
    const std::string answer = s.Receive(std::chrono::seconds(5), "}");
    EXPECT_EQ(answer.rfind("HTTP/1.1 411 ", 0), 0u) << answer.substr(0, 200);
  }
  EXPECT_LT(ResidentKiB() - before, 16 * 1024) << "KiB kept for a body that was refused";
  {
    RawSocket s(port);
    ASSERT_TRUE(s.Send("GET /" + std::string(20 * 1024, 'a') + " HTTP/1.1\r\n"));
    EXPECT_EQ(s.Receive(std::chrono::seconds(5), "}").rfind("HTTP/1.1 431 ", 0), 0u);
  }
}

// Hundreds of clients that send their headers a byte at a time, idle
// keep-alive connections and progress streams held open: another client
// still gets its answers at once, and the slow ones are cut off at their
// deadline.
TEST(WebRobustness, SlowIdleAndStreamingClientsStarveNoOne) {
  constexpr int kSlow = 300;
  constexpr int kIdle = 300;
  constexpr int kStreams = 20;
  const std::string db = EmptyDatabase(ScratchDir());
  AddSmallBudget(db);
  ServeOptions options;
  options.limits.request_timeout = std::chrono::milliseconds(3000);
  options.limits.idle_timeout = std::chrono::milliseconds(30000);
  TestServer server(db, options);
  const int port = server.port();
  auto planner = PlannerBrowser(server);
  const std::string session = [&] {
    auto r = planner->client().Get(("/login?token=" + server.token()).c_str());
    const std::string set = r->get_header_value("Set-Cookie");
    return set.substr(0, set.find(';'));
  }();
  const std::string cookie = "Cookie: " + session + "\r\n";

  // A run that waits for its turn, watched by more streams than are let in.
  HeldBudget held(db, "B1");
  auto started = planner->Post("/api/runs", {{"budget", "B1"}});
  ASSERT_TRUE(started && started->status == 202);
  const std::string id = json::parse(started->body)["id"];
  std::vector<std::unique_ptr<RawSocket>> streams;
  int open_streams = 0;
  int refused_streams = 0;
  for (int i = 0; i < kStreams; ++i) {
    streams.push_back(std::make_unique<RawSocket>(port));
    streams.back()->Send(Head(port, "GET /api/runs/" + id + "/events HTTP/1.1", cookie));
    const std::string head = streams.back()->Receive(std::chrono::seconds(5), "\r\n\r\n");
    if (head.rfind("HTTP/1.1 200 ", 0) == 0) ++open_streams;
    if (head.rfind("HTTP/1.1 503 ", 0) == 0) ++refused_streams;
  }
  EXPECT_EQ(open_streams, static_cast<int>(options.max_streams));
  EXPECT_EQ(refused_streams, kStreams - static_cast<int>(options.max_streams));

  std::vector<std::unique_ptr<RawSocket>> idle;
  for (int i = 0; i < kIdle; ++i) {
    idle.push_back(std::make_unique<RawSocket>(port));
    ASSERT_TRUE(idle.back()->Send(Head(port, "GET /api/session HTTP/1.1")));
    ASSERT_EQ(idle.back()->Receive(std::chrono::seconds(5), "}").rfind("HTTP/1.1 401 ", 0), 0u);
  }
  const auto slow_since = Clock::now();
  std::vector<std::unique_ptr<RawSocket>> slow;
  for (int i = 0; i < kSlow; ++i) {
    slow.push_back(std::make_unique<RawSocket>(port));
    ASSERT_TRUE(slow.back()->Send("GET /api/session HTTP/1.1\r\nHost: 127.0.0.1:" +
                                  std::to_string(port) + "\r\nX-Slow: "));
  }
  auto trickle = [&] {
    for (auto& s : slow) s->Send("a");
  };

  // A probe on a connection of its own each time, while the slow ones go on.
  std::vector<double> waits_ms;
  for (int i = 0; i < 20; ++i) {
    trickle();
    httplib::Client probe("127.0.0.1", port);
    probe.set_read_timeout(std::chrono::seconds(5));
    const auto t0 = Clock::now();
    auto r = probe.Get("/api/budgets", {{"Cookie", session}});
    waits_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    ASSERT_TRUE(r) << "probe " << i << " got no answer";
    EXPECT_EQ(r->status, 200);
  }
  std::sort(waits_ms.begin(), waits_ms.end());
  EXPECT_LT(waits_ms.back(), 2000) << "slowest probe, ms";
  std::cerr << "probe p50 " << waits_ms[10] << " ms, max " << waits_ms.back() << " ms\n";

  // The slow ones never finish their headers: each is answered 408 at its
  // deadline, not later.
  for (int i = 0; i < kSlow; i += 50) {
    const std::string answer = slow[i]->Receive(std::chrono::seconds(8), "}");
    EXPECT_EQ(answer.rfind("HTTP/1.1 408 ", 0), 0u) << answer;
  }
  EXPECT_LT(Clock::now() - slow_since, std::chrono::seconds(8));
  // The idle ones are still there to be used.
  ASSERT_TRUE(idle.front()->Send(Head(port, "GET /api/session HTTP/1.1", cookie)));
  EXPECT_EQ(idle.front()->Receive(std::chrono::seconds(5), "}").rfind("HTTP/1.1 200 ", 0), 0u);
  held.Release();
  server.server->jobs().WaitUntilDone(id);
}

}  // namespace
}  // namespace ppto::testing
