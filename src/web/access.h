// Who is let into the web workspace: the loopback token, the sessions with
// their CSRF tokens, and the slowing down of failed logins.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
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

// Where sessions are kept, each under a hash of its token: this process's
// memory, or a table every instance serving the database shares
// (web/shared_sessions.h). Implementations are thread-safe.
class SessionStorage {
 public:
  virtual ~SessionStorage() = default;
  // Keeps `session` (without its CSRF token, which is derived) under `key`;
  // false when it cannot be kept. Expired sessions go as new ones come.
  virtual bool Put(const std::string& key, const WebSession& session) = 0;
  // The live session under `key`, its CSRF token empty (an expired one is
  // forgotten).
  virtual std::optional<WebSession> Get(const std::string& key) = 0;
  virtual void Remove(const std::string& key) = 0;
};

// Sessions by their random token (256 bits, hexadecimal). The token is kept
// only as a hash of it, and the session's CSRF token is another hash of it,
// so that what is kept opens no session and forges no request. Thread-safe.
class SessionStore {
 public:
  // Kept in this process's memory until ShareThrough.
  SessionStore(std::chrono::minutes lifetime, const SteadyNow& now);
  // Keeps the sessions in `storage` from now on. REQUIRES: nothing is
  // served yet.
  void ShareThrough(std::unique_ptr<SessionStorage> storage);
  // A new session; returns its token (empty when it cannot be kept), and the
  // session in `*opened` when given (a Find afterwards could already miss it:
  // it may have expired or been closed by then).
  std::string Open(const std::string& user, Role role, WebSession* opened = nullptr);
  // The live session of `token` (an expired one is forgotten).
  std::optional<WebSession> Find(const std::string& token);
  void Close(const std::string& token);
  std::chrono::minutes lifetime() const { return lifetime_; }

 private:
  std::chrono::minutes lifetime_;
  SteadyNow now_;
  std::unique_ptr<SessionStorage> storage_;
};

// Failed logins per account and address together: after `free_failures`
// failures of one account from one address, each further attempt of that pair
// must wait, twice as long after each failure (1 s, 2 s, 4 s, ... up to
// `max_wait`). Attempts refused while waiting are not failures: they neither
// count nor lengthen the wait. A success of the pair, or `window` without a
// failure, forgets its failures. Failures of one account never delay another,
// so a guesser (or a typist) behind the same address or proxy delays only
// itself. Thread-safe. The counts are kept by a LoginCounts: this process's
// memory (at most `kMaxPairs` pairs, the oldest go first), or a table every
// instance serving the database shares.
class LoginCounts {
 public:
  struct Count {
    int failures = 0;
    int under_way = 0;
    std::chrono::steady_clock::time_point last;
  };
  virtual ~LoginCounts() = default;
  // Applies `change` to the count of the pair as one step: no other change
  // of the pair, through any instance sharing the counts, comes between its
  // read and its write. A pair without a count is given a fresh one (no
  // failure, nothing under way, `last` at `now`) when `create`, and is left
  // alone otherwise. `change` returns false to forget the pair; it may be
  // called more than once, and must depend on its argument only. Returns
  // false when the counts cannot be reached.
  virtual bool Change(const std::string& account, const std::string& address,
                      std::chrono::steady_clock::time_point now, bool create,
                      const std::function<bool(Count&)>& change) = 0;
};

class LoginThrottle {
 public:
  struct Limits {
    int free_failures = 3;
    std::chrono::seconds max_wait{300};
    std::chrono::seconds window{900};
  };
  // Counted in this process's memory until ShareThrough.
  LoginThrottle(Limits limits, SteadyNow now);
  // Keeps the counts in `counts` from now on. REQUIRES: nothing is served
  // yet.
  void ShareThrough(std::unique_ptr<LoginCounts> counts);
  // Seconds `account` must wait before it may try again from `address`; 0
  // lets the attempt go ahead, and it must then end in Failed, Succeeded or
  // Abandoned. Attempts under way count as failures until they end, so that
  // guesses sent at once cannot all pass before the first has failed. When
  // the counts cannot be reached, 1: an outage of the shared counts must not
  // open a window without waits.
  int Attempt(const std::string& account, const std::string& address);
  // Counts a failure; returns the wait it imposes on the next attempt.
  int Failed(const std::string& account, const std::string& address);
  void Succeeded(const std::string& account, const std::string& address);
  // An attempt that could not be checked (the database failed): not counted.
  void Abandoned(const std::string& account, const std::string& address);
  const Limits& limits() const { return limits_; }

  static constexpr std::size_t kMaxPairs = 100000;

 private:
  int WaitOf(const LoginCounts::Count& c, std::chrono::steady_clock::time_point now) const;
  Limits limits_;
  SteadyNow now_;
  std::unique_ptr<LoginCounts> counts_;
};

// True when the two texts are equal, in a time that does not depend on where
// they differ.
bool SameSecret(const std::string& a, const std::string& b);

}  // namespace ppto
