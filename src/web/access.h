// Who is let into the web workspace: the loopback token, the sessions with
// their CSRF tokens, and the slowing down of failed logins.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "web/users.h"

namespace ppto {

using SteadyNow = std::function<std::chrono::steady_clock::time_point()>;

struct WebSession {
  std::string user;
  Role role = Role::kViewer;
  std::string csrf;
  std::chrono::steady_clock::time_point expires;
};

// Sessions by their random token (256 bits, hexadecimal). Thread-safe.
class SessionStore {
 public:
  SessionStore(std::chrono::minutes lifetime, SteadyNow now);
  // A new session; returns its token, and the session in `*opened` when
  // given (a Find afterwards could already miss it: it may have expired or
  // been closed by then).
  std::string Open(const std::string& user, Role role, WebSession* opened = nullptr);
  // The live session of `token` (an expired one is forgotten).
  std::optional<WebSession> Find(const std::string& token);
  void Close(const std::string& token);
  std::chrono::minutes lifetime() const { return lifetime_; }

 private:
  std::chrono::minutes lifetime_;
  SteadyNow now_;
  std::mutex mu_;
  std::map<std::string, WebSession> sessions_;
};

// Failed logins per account and address together: after `free_failures`
// failures of one account from one address, each further attempt of that pair
// must wait, twice as long after each failure (1 s, 2 s, 4 s, ... up to
// `max_wait`). Attempts refused while waiting are not failures: they neither
// count nor lengthen the wait. A success of the pair, or `window` without a
// failure, forgets its failures. Failures of one account never delay another,
// so a guesser (or a typist) behind the same address or proxy delays only
// itself. Thread-safe; keeps at most `kMaxPairs` pairs (the oldest go first).
class LoginThrottle {
 public:
  struct Limits {
    int free_failures = 3;
    std::chrono::seconds max_wait{300};
    std::chrono::seconds window{900};
  };
  LoginThrottle(Limits limits, SteadyNow now);
  // Seconds `account` must wait before it may try again from `address`; 0
  // lets the attempt go ahead, and it must then end in Failed, Succeeded or
  // Abandoned. Attempts under way count as failures until they end, so that
  // guesses sent at once cannot all pass before the first has failed.
  int Attempt(const std::string& account, const std::string& address);
  // Counts a failure; returns the wait it imposes on the next attempt.
  int Failed(const std::string& account, const std::string& address);
  void Succeeded(const std::string& account, const std::string& address);
  // An attempt that could not be checked (the database failed): not counted.
  void Abandoned(const std::string& account, const std::string& address);
  const Limits& limits() const { return limits_; }

 private:
  struct Count {
    int failures = 0;
    int under_way = 0;
    std::chrono::steady_clock::time_point last;
  };
  using Pair = std::pair<std::string, std::string>;
  int WaitOf(const Count& c, std::chrono::steady_clock::time_point now) const;
  static constexpr std::size_t kMaxPairs = 100000;
  Limits limits_;
  SteadyNow now_;
  std::mutex mu_;
  std::map<Pair, Count> counts_;
};

// True when the two texts are equal, in a time that does not depend on where
// they differ.
bool SameSecret(const std::string& a, const std::string& b);

}  // namespace ppto
