/*
 * Issues and checks login sessions, slows repeated failed logins, and compares secrets.
 * SessionStore hashes a random token into a storage key and derives the CSRF token from the same
 * token, so storage sees neither. LoginThrottle puts each step of an attempt into a callback that
 * its LoginCounts runs as one change: Attempt marks it under way, then Failed, Succeeded or
 * Abandoned settles it. Both start on the mutex-guarded maps defined here, and ShareThrough
 * replaces those.
 */
#include "web/access.h"

#include <sodium.h>

#include <algorithm>
#include <map>
#include <mutex>

#include "web/shared_store.h"

namespace ppto {
namespace {

// The hashes a session's token is kept under and its CSRF token is.
std::string SessionKey(const std::string& token) { return Fingerprint("ppto session", token); }
std::string CsrfOf(const std::string& token) { return Fingerprint("ppto csrf", token); }

class MemorySessions : public SessionStorage {
 public:
  explicit MemorySessions(SteadyNow now) : now_(std::move(now)) {}

  bool Put(const std::string& key, const WebSession& session) override {
    std::lock_guard<std::mutex> lock(mu_);
    // Expired sessions go as new ones come, so the map never grows unbounded.
    const auto now = now_();
    std::erase_if(sessions_, [&](const auto& kv) { return kv.second.expires <= now; });
    sessions_[key] = session;
    return true;
  }

  std::optional<WebSession> Get(const std::string& key) override {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = sessions_.find(key);
    if (it == sessions_.end()) return std::nullopt;
    // A session is already dead at the exact instant it expires, the same test Put sweeps with.
    if (it->second.expires <= now_()) {
      sessions_.erase(it);
      return std::nullopt;
    }
    return it->second;
  }

  void Remove(const std::string& key) override {
    std::lock_guard<std::mutex> lock(mu_);
    sessions_.erase(key);
  }

 private:
  SteadyNow now_;
  std::mutex mu_;
  std::map<std::string, WebSession> sessions_;
};

class MemoryCounts : public LoginCounts {
 public:
  explicit MemoryCounts(std::chrono::seconds window) : window_(window) {}

  // The lock is held while `change` runs, so `change` must not call back into these counts: the
  // mutex is not recursive.
  bool Change(const std::string& account, const std::string& address,
              std::chrono::steady_clock::time_point now, bool create,
              const std::function<bool(Count&)>& change) override {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = counts_.find({account, address});
    if (it == counts_.end()) {
      if (!create) return true;
      MakeRoom(now);
      it = counts_.emplace(Pair{account, address}, Count{0, 0, now}).first;
    }
    if (!change(it->second)) counts_.erase(it);
    return true;
  }

 private:
  using Pair = std::pair<std::string, std::string>;
  // Pairs past their window would be forgotten anyway, so they go first; if
  // none has, the least recent does.
  void MakeRoom(std::chrono::steady_clock::time_point now) {
    // Runs before the new pair is added, so the map never exceeds kMaxPairs, and the full scan is
    // paid for only when it is full.
    if (counts_.size() < LoginThrottle::kMaxPairs) return;
    std::erase_if(counts_, [&](const auto& kv) {
      return kv.second.under_way == 0 && now - kv.second.last > window_;
    });
    if (counts_.size() < LoginThrottle::kMaxPairs) return;
    counts_.erase(std::min_element(counts_.begin(), counts_.end(), [](const auto& a, const auto& b) {
      return a.second.last < b.second.last;
    }));
  }
  std::chrono::seconds window_;
  std::mutex mu_;
  std::map<Pair, Count> counts_;
};

}  // namespace

SessionStore::SessionStore(std::chrono::minutes lifetime, const SteadyNow& now)
    : lifetime_(lifetime), now_(now), storage_(std::make_unique<MemorySessions>(now)) {}

void SessionStore::ShareThrough(std::unique_ptr<SessionStorage> storage) {
  // Whatever the earlier storage held is destroyed with it, not carried over.
  storage_ = std::move(storage);
}

std::string SessionStore::Open(const std::string& user, Role role, WebSession* opened) {
  WebSession s;
  s.user = user;
  s.role = role;
  s.expires = now_() + lifetime_;
  std::string token = RandomHex(32);
  if (!storage_->Put(SessionKey(token), s)) return "";
  // Set only after Put, so the stored copy carries no CSRF token while the caller's does.
  s.csrf = CsrfOf(token);
  if (opened != nullptr) *opened = s;
  return token;
}

std::optional<WebSession> SessionStore::Find(const std::string& token) {
  if (token.empty()) return std::nullopt;
  std::optional<WebSession> s = storage_->Get(SessionKey(token));
  if (s) s->csrf = CsrfOf(token);
  return s;
}

void SessionStore::Close(const std::string& token) {
  if (!token.empty()) storage_->Remove(SessionKey(token));
}

LoginThrottle::LoginThrottle(Limits limits, SteadyNow now)
    : limits_(limits), now_(std::move(now)), counts_(std::make_unique<MemoryCounts>(limits.window)) {}

void LoginThrottle::ShareThrough(std::unique_ptr<LoginCounts> counts) {
  counts_ = std::move(counts);
}

// With the default limits, 3 failures give 1 s, 5 give 4 s, and 12 give 512 s cut to 300 s. The
// exponent stops at 20 to keep the shift in range. Elapsed time is cut to whole seconds, so the
// wait rounds up: 1.9 s into a 4 s delay leaves 3.
int LoginThrottle::WaitOf(const LoginCounts::Count& c,
                          std::chrono::steady_clock::time_point now) const {
  if (c.failures < limits_.free_failures) return 0;
  const int doublings = std::min(c.failures - limits_.free_failures, 20);
  const int64_t delay = std::min<int64_t>(int64_t{1} << doublings, limits_.max_wait.count());
  const int64_t passed = std::chrono::duration_cast<std::chrono::seconds>(now - c.last).count();
  return passed >= delay ? 0 : static_cast<int>(delay - passed);
}

int LoginThrottle::Attempt(const std::string& account, const std::string& address) {
  const auto now = now_();
  int wait = 0;
  const bool reached = counts_->Change(account, address, now, true, [&](LoginCounts::Count& c) {
    // Reset because the callback may run again, and an earlier run's result must not remain.
    wait = 0;
    if (c.under_way == 0 && now - c.last > limits_.window) c.failures = 0;
    if ((wait = WaitOf(c, now)) > 0) return true;
    // With 3 free failures, 1 failure and 2 attempts under way, a further attempt is told to wait
    // 1 s. With nothing under way this test is skipped, so once the delay has passed one attempt
    // at a time goes ahead.
    if (c.under_way > 0 && c.failures + c.under_way >= limits_.free_failures) {
      wait = 1;
      return true;
    }
    ++c.under_way;
    return true;
  });
  return reached ? wait : 1;
}

int LoginThrottle::Failed(const std::string& account, const std::string& address) {
  const auto now = now_();
  int wait = 0;
  counts_->Change(account, address, now, true, [&](LoginCounts::Count& c) {
    // The count may be a fresh one, if the pair was forgotten while this attempt ran; the test
    // keeps under_way from going below zero.
    if (c.under_way > 0) --c.under_way;
    ++c.failures;
    c.last = now;
    wait = WaitOf(c, now);
    return true;
  });
  return wait;
}

void LoginThrottle::Succeeded(const std::string& account, const std::string& address) {
  counts_->Change(account, address, now_(), false, [](LoginCounts::Count&) { return false; });
}

void LoginThrottle::Abandoned(const std::string& account, const std::string& address) {
  counts_->Change(account, address, now_(), false, [](LoginCounts::Count& c) {
    if (c.under_way > 0) --c.under_way;
    // The pair is kept only while it still has an attempt under way or a failure to remember.
    return c.under_way > 0 || c.failures > 0;
  });
}

bool SameSecret(const std::string& a, const std::string& b) {
  // Sizes are compared first because sodium_memcmp reads the same number of bytes from both texts.
  return a.size() == b.size() && sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace ppto
