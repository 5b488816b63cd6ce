/*
 * Holds the working parts of a session: its clock reading, its owned services, access to its
 * record buffers by name or as a whole, and the capture of log lines. Each thread also has a
 * pointer to its current session, which is not owned and is cleared when that session is destroyed
 * on the thread. Log lines are kept between StartLogCapture and StopLogCapture only.
 */
#include "data/state/session.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace ppto {
namespace {
thread_local Session* current_session = nullptr;
}  // namespace

Timestamp Clock::Now() {
  const auto now = std::chrono::system_clock::now();
  const std::time_t secs = std::chrono::system_clock::to_time_t(now);
  // Only a new second needs the local time conversion; calls within the same second reuse the
  // stored date and start.
  if (static_cast<int64_t>(secs) != second_) {
    // The offset from UTC changes on whole seconds only.
    std::tm local{};
    localtime_r(&secs, &local);
    second_ = static_cast<int64_t>(secs);
    date_ = DayFromYmd(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
    second_start_ = (local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec) * 100;
  }
  const auto hundredths =
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000 /
      10;
  Timestamp t;
  t.date = date_;
  // Times count from 1 at midnight: 00:00:01.25 gives 100 + 25 + 1 = 126.
  t.time = static_cast<TimeOfDay>(second_start_ + hundredths + 1);
  return t;
}

Session::Session(std::unique_ptr<Database> db, std::unique_ptr<PayrollLibrary> library,
                 std::unique_ptr<HostUi> ui, std::unique_ptr<Clock> clock)
    : db_(std::move(db)),
      library_(library ? std::move(library) : MakeDatabaseLibrary()),
      ui_(ui ? std::move(ui) : std::make_unique<HostUi>()),
      clock_(clock ? std::move(clock) : std::make_unique<Clock>()) {}

Session::~Session() {
  if (current_session == this) current_session = nullptr;
}

void Session::set_ui(std::unique_ptr<HostUi> ui) { ui_ = std::move(ui); }
// Unlike the constructor, the setters put no default in place of a null pointer, and lib()
// dereferences what is stored.
void Session::set_library(std::unique_ptr<PayrollLibrary> library) {
  library_ = std::move(library);
}
void Session::set_clock(std::unique_ptr<Clock> clock) { clock_ = std::move(clock); }

TableRef Session::Buffer(std::string_view name) {
// Expands to one test per buffer in the list, so a table left out of PPTO_SESSION_BUFFERS is not
// found here.
#define PPTO_BUFFER_CASE(member)                                  \
  if (SameCode(TableDefOf<decltype(member)>().name, name)) return Ref(member);
  PPTO_SESSION_BUFFERS(PPTO_BUFFER_CASE)
#undef PPTO_BUFFER_CASE
  return TableRef{nullptr, nullptr};
}

void Session::CopyBuffersFrom(const Session& other) {
#define PPTO_BUFFER_COPY(member) member = other.member;
  PPTO_SESSION_BUFFERS(PPTO_BUFFER_COPY)
#undef PPTO_BUFFER_COPY
}

void Session::StartLogCapture() {
  capturing_log_ = true;
  captured_log_.clear();
}

std::vector<std::string> Session::StopLogCapture() {
  capturing_log_ = false;
  // Moves the lines out; StartLogCapture clears the vector before it is used again.
  return std::move(captured_log_);
}

void Session::CaptureLogLine(std::string_view line) {
  if (capturing_log_) captured_log_.emplace_back(line);
}

Session* CurrentSession() { return current_session; }
void SetCurrentSession(Session* s) { current_session = s; }

void Session::UnknownKey(const TableDef& def, std::string_view key) {
  // A string_view need not end in NUL, so the length is passed along.
  std::fprintf(stderr, "ppto: internal error: table %s has no key %.*s\n", def.name.c_str(),
               static_cast<int>(key.size()), key.data());
  std::abort();
}

}  // namespace ppto
