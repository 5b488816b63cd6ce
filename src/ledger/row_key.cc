#include "ledger/row_key.h"

#include <fmt/format.h>

#include <charconv>
#include <cstdint>
#include <utility>

#include "data/state/library.h"
#include "data/state/run_log.h"

namespace ppto {

namespace {

constexpr std::size_t kKeyWidth = 20;
constexpr TimeOfDay kLastHundredth = 8640000;
// Bounds the retries when the database keeps refusing keys as duplicates.
constexpr int kMaxDuplicateRetries = 100000;

// A prefix back as date and time, for telling which of two is later.
struct Stamp {
  int32_t ymd = 0;  // YYYYMMDD as a number
  int64_t time = 0;
  auto operator<=>(const Stamp&) const = default;
};

Stamp ParsePrefix(const std::string& prefix) {
  Stamp st;
  if (prefix.size() < 9) return st;
  std::from_chars(prefix.data(), prefix.data() + 8, st.ymd);
  std::from_chars(prefix.data() + 8, prefix.data() + prefix.size(), st.time);
  return st;
}

Stamp StampOf(Timestamp t) {
  const YearMonthDay d = YmdFromDay(t.date);
  return Stamp{d.year * 10000 + d.month * 100 + d.day, t.time};
}

// The hundredth after the one of `prefix`.
std::string FollowingPrefix(const std::string& prefix) {
  const Stamp st = ParsePrefix(prefix);
  Timestamp t;
  t.date = DayFromYmd(st.ymd / 10000, st.ymd / 100 % 100, st.ymd % 100);
  t.time = static_cast<TimeOfDay>(st.time + 1);
  if (t.time > kLastHundredth) {
    t.date = t.date + 1;
    t.time = 1;
  }
  return KeyPrefix(t);
}

}  // namespace

std::string KeyPrefix(Timestamp t) {
  const YearMonthDay d = YmdFromDay(t.date);
  return fmt::format("{:04d}{:02d}{:02d}{}", d.year, d.month, d.day, t.time);
}

namespace {

// Where a writer's sequence starts within a hundredth, when writers
// overlap. Keys are unique per budget (the ledger's unique key holds the
// budget first), and the runs of one budget take turns, so the only writers
// that overlap are the connections of one run: each is given a stretch of
// its own (SpreadKeyStretches), written as four base-36 digits, since the
// key's 20 characters leave five after the date and time.
constexpr int64_t kTagSpace = 36LL * 36 * 36 * 36;
constexpr int64_t kTagRowsPerHundredth = 4096;

constexpr int64_t kStretches = (kTagSpace - kTagRowsPerHundredth) / kTagRowsPerHundredth;

// The writer tag the session's keys are made with: 0 for a lone writer,
// whose keys carry no stretch of the sequence, 1 for a session given a
// stretch of its own.
uint32_t KeyWriterTag(const Session& s) { return s.ptom_key_stretch >= 0 ? 1u : 0u; }

int64_t WriterOffset(const Session& s) {
  return s.ptom_key_stretch >= 0 ? (s.ptom_key_stretch % kStretches) * kTagRowsPerHundredth : 0;
}

std::string Base36(int64_t v, int digits) {
  std::string out(static_cast<std::size_t>(digits), '0');
  for (int i = digits - 1; i >= 0 && v > 0; --i) {
    out[static_cast<std::size_t>(i)] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ"[v % 36];
    v /= 36;
  }
  return out;
}

}  // namespace

void SpreadKeyStretches(Session& owner, const std::vector<Session*>& helpers) {
  static_assert(kStretches > 64, "a run's connections each need a stretch of their own");
  owner.ptom_key_stretch = 0;
  int64_t next = 0;
  for (Session* h : helpers) h->ptom_key_stretch = ++next;
}

std::string NextPtomKey(Session& s) {
  const Timestamp now = s.clock().Now();
  const uint32_t tag = KeyWriterTag(s);
  if (s.ptom_key_prefix.empty() || StampOf(now) > ParsePrefix(s.ptom_key_prefix)) {
    s.ptom_key_prefix = KeyPrefix(now);
    s.ptom_key_seq = 0;
    // A lone writer's first row in a hundredth carries the date and time
    // alone.
    if (tag == 0) return s.ptom_key_prefix;
  } else {
    // Same hundredth as the last key (or the clock is behind the keys already
    // issued): continue that prefix's sequence.
    ++s.ptom_key_seq;
  }
  if (tag != 0) {
    // Overlapping writers: every key carries the writer's own stretch of the
    // sequence.
    if (s.ptom_key_seq < kTagRowsPerHundredth) {
      std::string key = s.ptom_key_prefix + "-" + Base36(WriterOffset(s) + s.ptom_key_seq, 4);
      if (key.size() <= kKeyWidth) return key;
    }
  } else {
    // "<prefix>-<sequence>", built without a format call: this runs for
    // every row of the ledger.
    char digits[24];
    const auto [end, ec] = std::to_chars(digits, digits + sizeof digits, s.ptom_key_seq);
    (void)ec;  // 24 characters hold any 64-bit number
    const std::size_t n = static_cast<std::size_t>(end - digits);
    if (s.ptom_key_prefix.size() + 1 + n <= kKeyWidth) {
      std::string key;
      key.reserve(kKeyWidth);
      key += s.ptom_key_prefix;
      key += '-';
      key.append(digits, n);
      return key;
    }
  }
  s.ptom_key_prefix = FollowingPrefix(s.ptom_key_prefix);
  s.ptom_key_seq = 0;
  return tag == 0 ? s.ptom_key_prefix : NextPtomKey(s);
}

namespace {

// Whether `key` is in the ledger already (false when it cannot be read: the
// insert then finds out).
bool KeyTaken(Session& s, const std::string& key) {
  PtomRecord probe;
  probe.Clear();
  probe.presupuesto = s.ptom.presupuesto.View();
  probe.consecutivo = key;
  return s.Get(probe, "PTOMLLAVE").found();
}

// The run's first key: the next key not in the ledger, looked up as the
// insert's duplicate retry would find it. A lone writer's keys after it are
// then free too: every earlier writer committed before this run began, in
// this hundredth or an earlier one, and numbered its keys of a hundredth
// from the first without gaps.
std::string FirstFreeKey(Session& s) {
  std::string key = NextPtomKey(s);
  for (int probes = 0; probes < kMaxDuplicateRetries && KeyTaken(s, key); ++probes) {
    key = NextPtomKey(s);
  }
  return key;
}

}  // namespace

bool InsertPtomRow(Session& s, bool trace, std::string& statement) {
  for (int attempt = 0;; ++attempt) {
    const bool first_of_run = std::exchange(s.ptom_key_unchecked, false);
    s.ptom.consecutivo =
        first_of_run && KeyWriterTag(s) == 0 ? FirstFreeKey(s) : NextPtomKey(s);
    if (s.Insert(s.ptom)) return true;
    if (s.db().LastErrorIsDuplicate() && attempt < kMaxDuplicateRetries) continue;
    statement = "INSERT INTO PTOM (PRESUPUESTO,CONSECUTIVO,...) VALUES (" +
                FNSQLFMT(s.ptom.presupuesto.View()) + "," + FNSQLFMT(s.ptom.consecutivo.View()) +
                ",...)";
    SqlErrorReport(s, statement, trace);
    return false;
  }
}

}  // namespace ppto
