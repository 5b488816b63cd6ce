/*
 * Keeps login sessions (USRS) and counts of failed logins (USRT) in the database, so that
 * instances sharing it see the same ones. A session lookup answers from a short-lived cache in
 * memory and goes to the table when the entry is too old. A login count is read, altered by the
 * caller's function and written back only if its VERSION is still the one read, else the round is
 * repeated. Times are stored as wall-clock seconds and turned into steady-clock times on reading.
 * Each class's mutex guards only its memory and is not held during database calls.
 */
#include "web/shared_sessions.h"

#include <fmt/format.h>

#include "data/schema/tables.h"
#include "data/state/library.h"
#include "data/values/text.h"

namespace ppto {

SharedSessions::SharedSessions(std::shared_ptr<ConnectionPool> pool, const SteadyNow& now,
                               std::chrono::milliseconds cache_for)
    : pool_(std::move(pool)), now_(now), wall_(now), cache_for_(cache_for) {}

// True only when the new row was stored. The cache is not filled here; the first Get reads the
// row.
bool SharedSessions::Put(const std::string& key, const WebSession& session) {
  const double now = wall_.Seconds();
  return pool_->Use([&](Database& db) {
    // Expired sessions go as new ones come: the expiry is not indexed, but
    // logins are rare beside the checks.
    if (db.Execute("DELETE FROM USRS WHERE USRS.VENCE <= " + SecondsSql(now)) < 0) return false;
    return db.Execute("INSERT INTO USRS (HUELLA, USUARIO, ROL, VENCE) VALUES (" + FNSQLFMT(key) +
                      ", " + FNSQLFMT(Utf8ToCp1252(session.user)) + ", " +
                      FNSQLFMT(RoleName(session.role)) + ", " +
                      SecondsSql(wall_.SecondsAt(session.expires)) + ")") == 1;
  });
}

std::optional<WebSession> SharedSessions::Get(const std::string& key) {
  const auto now = now_();
  {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = cache_.find(key);
    // Expiry is tested apart from age, because a session can end while its entry is still fresh.
    // With a cache time of 1000 ms, an entry read 400 ms ago is used and one read 1000 ms ago is
    // read again.
    if (it != cache_.end() && now - it->second.read < cache_for_ &&
        it->second.session.expires > now) {
      return it->second.session;
    }
  }
  std::optional<WebSession> found;
  pool_->Use([&](Database& db) {
    UsrsRecord rec;
    if (!ReadOne(db, rec, "SELECT * FROM USRS WHERE USRS.HUELLA = " + FNSQLFMT(key) +
                              " AND USRS.VENCE > " + SecondsSql(wall_.SecondsAt(now)))) {
      return db.LastError().ok();
    }
    WebSession s;
    s.user = Cp1252ToUtf8(rec.usuario.Trimmed());
    // A stored role that cannot be parsed falls back to viewer.
    s.role = ParseRole(rec.rol.Trimmed()).value_or(Role::kViewer);
    s.expires = wall_.SteadyAt(rec.vence);
    found = s;
    return true;
  });
  std::lock_guard<std::mutex> lock(mu_);
  // A failed read also leaves `found` empty, so the caller gets no session and the cached one is
  // dropped.
  if (!found) {
    cache_.erase(key);
    return std::nullopt;
  }
  // Bounds the memory by emptying the whole cache; sessions dropped this way are simply read
  // again.
  if (cache_.size() >= kMaxCached) cache_.clear();
  // `now` was taken before the query, so a slow read does not lengthen the time the entry is
  // trusted.
  cache_[key] = Cached{*found, now};
  return found;
}

void SharedSessions::Remove(const std::string& key) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    cache_.erase(key);
  }
  pool_->Use([&](Database& db) {
    // Deleting no row counts as success, so removing an unknown key is no failure.
    return db.Execute("DELETE FROM USRS WHERE USRS.HUELLA = " + FNSQLFMT(key)) >= 0;
  });
}

SharedLoginCounts::SharedLoginCounts(std::shared_ptr<ConnectionPool> pool, SteadyNow now,
                                     std::chrono::seconds window)
    : pool_(std::move(pool)), wall_(std::move(now)), window_(window) {}

void SharedLoginCounts::ForgetOld(Database& db, double now) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    // At most one cleanup a minute for each object. The time is claimed under the lock before the
    // delete runs, so a second thread arriving meanwhile returns here.
    if (now - forgotten_at_ < 60) return;
    forgotten_at_ = now;
  }
  // Pairs past their window would start again from nothing anyway.
  (void)db.Execute("DELETE FROM USRT WHERE USRT.ULTIMO < " +
                   SecondsSql(now - static_cast<double>(window_.count())) +
                   " AND (USRT.EN_CURSO = 0 OR USRT.INTENTO < " +
                   SecondsSql(now - kAttemptBoundSeconds) + ")");
}

// Returns true when the change is stored or there was nothing to do, false when the database fails
// or every try was overtaken. `change` edits the count and returns whether to keep the row. It may
// run once per try, each time on freshly read values, so it must not build on results of an
// earlier call.
bool SharedLoginCounts::Change(const std::string& account, const std::string& address,
                               std::chrono::steady_clock::time_point now, bool create,
                               const std::function<bool(Count&)>& change) {
  // The pair as one text that no other pair gives: the account's length
  // first, so that no split of the same characters reads alike.
  const std::string key =
      FNSQLFMT(Fingerprint("ppto login", std::to_string(account.size()) + ":" + account + address));
  const double wall_now = wall_.SecondsAt(now);
  return pool_->Use([&](Database& db) {
    for (int tries = 0; tries < kTries; ++tries) {
      UsrtRecord rec;
      const bool found = ReadOne(db, rec, "SELECT * FROM USRT WHERE USRT.HUELLA = " + key);
      if (!found && !db.LastError().ok()) return false;
      if (!found && !create) return true;
      Count c{0, 0, now};
      if (found) {
        c.failures = rec.fallos;
        // Attempts begun too long ago count as none, so that one which never reported its end does
        // not hold the account up for good.
        c.under_way = rec.en_curso > 0 && wall_now - rec.intento <= kAttemptBoundSeconds
                          ? rec.en_curso
                          : 0;
        c.last = wall_.SteadyAt(rec.ultimo);
      }
      const int under_way_before = c.under_way;
      const bool keep = change(c);
      // INTENTO moves only when `change` adds an attempt. A stale EN_CURSO of 2 is read as 0;
      // raised to 1, it gets the present time, while a call that only ends an attempt keeps the
      // stored one.
      const double began = c.under_way > under_way_before ? wall_now : rec.intento;
      const std::string version = std::to_string(rec.version);
      int64_t changed;
      if (!keep) {
        if (!found) return true;
        changed = db.Execute("DELETE FROM USRT WHERE USRT.HUELLA = " + key +
                             " AND USRT.VERSION = " + version);
      } else if (found) {
        // If two instances read version 7, the first to write makes it 8; the other's update then
        // matches no row, changed is 0 and the loop reads again.
        changed = db.Execute(fmt::format(
            "UPDATE USRT SET FALLOS = {}, EN_CURSO = {}, ULTIMO = {}, INTENTO = {}, "
            "VERSION = {} WHERE USRT.HUELLA = {} AND USRT.VERSION = {}",
            c.failures, c.under_way, SecondsSql(wall_.SecondsAt(c.last)), SecondsSql(began),
            rec.version + 1, key, version));
      } else {
        ForgetOld(db, wall_now);
        changed = db.Execute(fmt::format(
            "INSERT INTO USRT (HUELLA, FALLOS, EN_CURSO, ULTIMO, INTENTO, VERSION) "
            "VALUES ({}, {}, {}, {}, {}, 1)",
            key, c.failures, c.under_way, SecondsSql(wall_.SecondsAt(c.last)), SecondsSql(began)));
        // Another instance stored the pair first: read it again.
        if (changed < 0 && db.LastErrorIsDuplicate()) continue;
      }
      if (changed == 1) return true;
      if (changed < 0) return false;
      // Another instance changed the row since it was read: read it again.
    }
    return false;
  });
}

}  // namespace ppto
