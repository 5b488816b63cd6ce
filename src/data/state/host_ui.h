// What the engine asks of its host program, and the clock it reads.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "data/values/day.h"

namespace ppto {

class Session;

enum class StopChoice { kEnd, kCarryOn };

class HostUi {
 public:
  virtual ~HostUi() = default;
  // The progress globals changed; show them.
  virtual void Refresh(const Session& s) { (void)s; }
  // Let the host handle whatever is waiting (called every 100 counted steps).
  virtual void ProcessEvents() {}
  // Ends the run (throws) when it was asked to stop (Ctrl-C, a stop signal,
  // a failed part); CliUi checks it in ProcessEvents too, and a web run,
  // which never calls ProcessEvents, calls this at every step.
  virtual void CheckStop() {}
  virtual void WaitCursor(bool on) { (void)on; }
  // Modal question with the buttons OK and No, OK the default. True = OK.
  virtual bool AskOkNo(std::string_view question, std::string_view caption) {
    (void)question;
    (void)caption;
    return true;
  }
  // Shows `text`; the user ends the application or carries on.
  virtual StopChoice StopMessage(std::string_view text) {
    (void)text;
    return StopChoice::kCarryOn;
  }
  virtual void SetClipboard(std::string_view text) { clipboard_ = std::string(text); }
  const std::string& clipboard() const { return clipboard_; }

 private:
  std::string clipboard_;
};

// Nothing in the engine reads the wall clock directly: tests replace this.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual Timestamp Now();

 private:
  // The local date and time of day, in hundredths, of the whole second last
  // read: a row key reads the clock for every row, and the local time of a
  // second is worked out once.
  int64_t second_ = -1;
  Day date_;
  int64_t second_start_ = 0;
};

// A clock that stands still until moved; for tests.
class FixedClock : public Clock {
 public:
  explicit FixedClock(Timestamp t) : now_(t) {}
  Timestamp Now() override { return now_; }
  void Set(Timestamp t) { now_ = t; }

 private:
  Timestamp now_;
};

}  // namespace ppto
