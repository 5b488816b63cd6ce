#include "web/access.h"

#include <sodium.h>

#include <algorithm>

namespace ppto {

SessionStore::SessionStore(std::chrono::minutes lifetime, SteadyNow now)
    : lifetime_(lifetime), now_(std::move(now)) {}

std::string SessionStore::Open(const std::string& user, Role role, WebSession* opened) {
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
  if (opened != nullptr) *opened = s;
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
  return it->second;
}

void SessionStore::Close(const std::string& token) {
  std::lock_guard<std::mutex> lock(mu_);
  sessions_.erase(token);
}

LoginThrottle::LoginThrottle(Limits limits, SteadyNow now)
    : limits_(limits), now_(std::move(now)) {}

int LoginThrottle::WaitOf(const Count& c, std::chrono::steady_clock::time_point now) const {
  if (c.failures < limits_.free_failures) return 0;
  const int doublings = std::min(c.failures - limits_.free_failures, 20);
  const int64_t delay = std::min<int64_t>(int64_t{1} << doublings, limits_.max_wait.count());
  const int64_t passed = std::chrono::duration_cast<std::chrono::seconds>(now - c.last).count();
  return passed >= delay ? 0 : static_cast<int>(delay - passed);
}

int LoginThrottle::Attempt(const std::string& account, const std::string& address) {
  std::lock_guard<std::mutex> lock(mu_);
  const auto now = now_();
  auto it = counts_.find({account, address});
  if (it != counts_.end()) {
    Count& c = it->second;
    if (c.under_way == 0 && now - c.last > limits_.window) c.failures = 0;
    if (const int wait = WaitOf(c, now); wait > 0) return wait;
    if (c.under_way > 0 && c.failures + c.under_way >= limits_.free_failures) return 1;
    ++c.under_way;
    return 0;
  }
  if (counts_.size() >= kMaxPairs) {
    // Pairs past their window go first; if none has, the least recent does.
    std::erase_if(counts_, [&](const auto& kv) {
      return kv.second.under_way == 0 && now - kv.second.last > limits_.window;
    });
    if (counts_.size() >= kMaxPairs) {
      counts_.erase(std::min_element(counts_.begin(), counts_.end(), [](const auto& a, const auto& b) {
        return a.second.last < b.second.last;
      }));
    }
  }
  Count& c = counts_[{account, address}];
  c.last = now;
  c.under_way = 1;
  return 0;
}

int LoginThrottle::Failed(const std::string& account, const std::string& address) {
  std::lock_guard<std::mutex> lock(mu_);
  const auto now = now_();
  Count& c = counts_[{account, address}];
  if (c.under_way > 0) --c.under_way;
  ++c.failures;
  c.last = now;
  return WaitOf(c, now);
}

void LoginThrottle::Succeeded(const std::string& account, const std::string& address) {
  std::lock_guard<std::mutex> lock(mu_);
  counts_.erase({account, address});
}

void LoginThrottle::Abandoned(const std::string& account, const std::string& address) {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = counts_.find({account, address});
  if (it == counts_.end()) return;
  if (it->second.under_way > 0) --it->second.under_way;
  if (it->second.under_way == 0 && it->second.failures == 0) counts_.erase(it);
}

bool SameSecret(const std::string& a, const std::string& b) {
  return a.size() == b.size() && sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace ppto
