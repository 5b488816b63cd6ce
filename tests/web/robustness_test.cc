// What no client can do to the web workspace: crash it by closing a session
// while its requests are under way, or grow it with bodies, or starve other
// clients with slow, idle or streaming connections. Every test here is bound
// in time: sockets are opened and fed from the test's own thread, and each
// wait has a limit.
#include <gtest/gtest.h>

#include <barrier>
#include <functional>
#include <thread>
#include <vector>

#include "web_fixture.h"

namespace ppto::testing {
namespace {

using nlohmann::json;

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

}  // namespace
}  // namespace ppto::testing
