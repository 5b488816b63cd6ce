/*
 * Keeps web logins in memory: sessions under random tokens, and failure counts that make repeated
 * attempts wait. Open and Find both drop expired sessions, judged by the clock passed to the
 * constructor. The throttle blocks nothing itself: its caller has to ask WaitSeconds and report
 * the outcome through Failed or Succeeded. Each class guards its map with its own mutex.
 */
#include "web/access.h"

#include <sodium.h>

#include <algorithm>

namespace ppto {

SessionStore::SessionStore(std::chrono::minutes lifetime, SteadyNow now)
    : lifetime_(lifetime), now_(std::move(now)) {}

std::string SessionStore::Open(const std::string& user, Role role) {
  WebSession s;
  s.user = user;
  s.role = role;
  s.csrf = RandomHex(32);
  s.expires = now_() + lifetime_;
  std::string token = RandomHex(32);
  std::lock_guard<std::mutex> lock(mu_);
  // Expired sessions go as new ones come, so the map never grows unbounded.
  const auto now = now_();
  for (auto it = sessions_.begin(); it != sessions_.end();) {
    it = it->second.expires <= now ? sessions_.erase(it) : std::next(it);
  }
  sessions_[token] = std::move(s);
  return token;
}

std::optional<WebSession> SessionStore::Find(const std::string& token) {
  if (token.empty()) return std::nullopt;
  std::lock_guard<std::mutex> lock(mu_);
  auto it = sessions_.find(token);
  if (it == sessions_.end()) return std::nullopt;
  if (it->second.expires <= now_()) {
    sessions_.erase(it);
    return std::nullopt;
  }
  // A copy goes out, so the caller holds no reference into the map once the lock is released. The
  // expiry stays as Open set it.
  return it->second;
}

void SessionStore::Close(const std::string& token) {
  std::lock_guard<std::mutex> lock(mu_);
  sessions_.erase(token);
}

LoginThrottle::LoginThrottle(int free_failures, SteadyNow now)
    : free_failures_(free_failures), now_(std::move(now)) {}

int LoginThrottle::WaitOf(const Count& c) const {
  if (c.failures < free_failures_) return 0;
  // The exponent stops at 9 because 1 << 9 = 512 is already past the 300 s cap. With
  // free_failures_ = 3, the third failure gives 1 s and the sixth 8 s.
  const int doublings = std::min(c.failures - free_failures_, 9);
  const int delay = std::min(1 << doublings, 300);
  const auto passed =
      std::chrono::duration_cast<std::chrono::seconds>(now_() - c.last).count();
  return passed >= delay ? 0 : static_cast<int>(delay - passed);
}

int LoginThrottle::WaitSeconds(const std::string& user, const std::string& address) {
  std::lock_guard<std::mutex> lock(mu_);
  int wait = 0;
  for (const std::string& key : {"u:" + user, "a:" + address}) {
    auto it = counts_.find(key);
    if (it != counts_.end()) wait = std::max(wait, WaitOf(it->second));
  }
  return wait;
}

void LoginThrottle::Failed(const std::string& user, const std::string& address) {
  std::lock_guard<std::mutex> lock(mu_);
  for (const std::string& key : {"u:" + user, "a:" + address}) {
    Count& c = counts_[key];
    ++c.failures;
    c.last = now_();
  }
}

void LoginThrottle::Succeeded(const std::string& user) {
  std::lock_guard<std::mutex> lock(mu_);
  counts_.erase("u:" + user);
}

bool SameSecret(const std::string& a, const std::string& b) {
  // Sizes are compared first because sodium_memcmp reads a.size() bytes from both texts.
  return a.size() == b.size() && sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace ppto
