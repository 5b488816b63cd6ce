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
  // A new session; returns its token.
  std::string Open(const std::string& user, Role role);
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

// Failed logins per user name and per address: after `free_failures` of
// either, each further attempt must wait, twice as long after each failure
// (1 s, 2 s, 4 s, ... up to 5 minutes). A success clears the user's count.
class LoginThrottle {
 public:
  LoginThrottle(int free_failures, SteadyNow now);
  // Seconds to wait before `user` may try again from `address` (0: now).
  int WaitSeconds(const std::string& user, const std::string& address);
  void Failed(const std::string& user, const std::string& address);
  void Succeeded(const std::string& user);

 private:
  struct Count {
    int failures = 0;
    std::chrono::steady_clock::time_point last;
  };
  int WaitOf(const Count& c) const;
  int free_failures_;
  SteadyNow now_;
  std::mutex mu_;
  std::map<std::string, Count> counts_;  // "u:" + user, "a:" + address
};

// True when the two texts are equal, in a time that does not depend on where
// they differ.
bool SameSecret(const std::string& a, const std::string& b);

}  // namespace ppto
