/*
 * Writes the run's log lines, reports failed SQL statements and converts between numbers and text.
 * SqlErrorReport logs through LogLine, may stop at a message to the user, and ends the run by an
 * exception when the error is fatal. The number readers all rest on ClassifyNumber, and differ in
 * what they make of junk and of values out of range.
 */
#include "data/run_log.h"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <string>

#include "data/session.h"

namespace ppto {

// Uses the session's own rru record as its buffer, so whatever it held before is overwritten. The
// capture and the trace come before the early return, and so get the line even when it is not
// inserted into the table.
void LogLine(Session& s, std::string_view text) {
  s.rru.mensaje = text;
  s.rru.id = 0;
  s.CaptureLogLine(s.rru.mensaje.Trimmed());
  if (s.trace_sink) s.trace_sink(s.trace_concept, s.rru.mensaje.Trimmed());
  if (s.log_to_capture_only) return;
  // A log line that cannot be written has nowhere else to go; a run that
  // loses its statements this way fails on its fatal error instead.
  (void)s.Insert(s.rru);
}

bool IsWebRun(const Session& s) { return SameCode(s.glo.proceso_web.View(), "VESK.EXE"); }

void StopMessage(Session& s, std::string_view text) {
  // The flag is set before the throw, so that code which sees the session after the unwinding can
  // tell that the user ended the run.
  if (s.ui().StopMessage(text) == StopChoice::kEnd) {
    s.aborted = true;
    throw RunAborted{};
  }
}

void SqlErrorReport(Session& s, std::string_view statement, bool debug) {
  const std::string stmt(TrimRight(statement));
  // A copy taken up front: LogLine inserts a row, which may change the connection's last error
  // before err.fatal is tested below.
  const DbError err = s.db().LastError();
  if (!err.text.empty()) {
    if (IsWebRun(s)) {
      LogLine(s, " error " + err.text + " " + err.message + " " + stmt);
    } else {
      const std::string detail = err.text + " - " + err.message + " - " + stmt;
      // The user may end the run at the message; the clipboard and the log
      // line must still be there then.
      s.ui().SetClipboard(stmt);
      LogLine(s, " Error " + detail);
      StopMessage(s, detail);
    }
  }
  if (debug) LogLine(s, stmt);
  // Not reached when the user ends the run at the message: RunAborted leaves first.
  if (err.fatal) throw RunFailed(DescribeFailure(err));
}

std::string DescribeFailure(const DbError& err) {
  const std::string what = err.text + " - " + err.message;
  // A known conflict gives the more precise text, so it is tried first; err.locked counts only
  // when the conflict is kNone.
  switch (err.conflict) {
    case DbConflict::kNone: break;
    case DbConflict::kBusy: return "locked by another writer (" + what + ")";
    case DbConflict::kLockTimeout:
      return "a lock another transaction holds was not granted within the wait allowed "
             "(--busy-timeout; " + what + ")";
    case DbConflict::kDeadlock:
      return "a deadlock: this transaction and another waited on each other's locks, and the "
             "server ended this one (" + what + ")";
    case DbConflict::kSerialization:
      return "a serialization failure: another transaction changed rows this one read; run "
             "it again (" + what + ")";
    case DbConflict::kTurnHeld:
      return "another run of this budget kept its turn longer than the wait allowed "
             "(--busy-timeout; " + what + ")";
  }
  if (err.locked) return "locked by another writer (" + what + ")";
  return what;
}

std::string Num(double v) {
  if (!std::isfinite(v)) return "0";
  // Whole values below 1e15 are written without a fraction. The rest get six decimals and lose
  // their trailing zeros: 2.5 goes from "2.500000" to "2.5".
  if (v == std::trunc(v) && std::fabs(v) < 1e15) return fmt::format("{:.0f}", v);
  std::string out = fmt::format("{:.6f}", v);
  while (!out.empty() && out.back() == '0') out.pop_back();
  if (!out.empty() && out.back() == '.') out.pop_back();
  // A tiny negative such as -0.0000001 rounds to "-0.000000" and is trimmed to "-0".
  if (out == "-0") out = "0";
  return out;
}

std::string Num(int64_t v) { return std::to_string(v); }

NumberText ClassifyNumber(std::string_view text, double* value) {
  *value = 0;
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  // Blank text and the word No mean that no value was given, which is not an error: *value stays
  // 0.
  if (text.empty() || SameCode(text, "No")) return NumberText::kUnset;
  // Plain decimal only: an optional sign, digits, an optional fraction.
  std::size_t i = 0;
  if (text[0] == '+' || text[0] == '-') ++i;
  bool digits = false;
  bool point = false;
  // This scan is needed because from_chars alone would also take exponents and "inf", and would
  // stop quietly at the first foreign character, reading "12x" as 12.
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (c >= '0' && c <= '9') {
      digits = true;
    } else if (c == '.' && !point) {
      point = true;
    } else {
      return NumberText::kJunk;
    }
  }
  if (!digits) return NumberText::kJunk;
  // from_chars does not accept a leading plus sign.
  if (text[0] == '+') text.remove_prefix(1);
  double v = 0;
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || !std::isfinite(v)) return NumberText::kJunk;
  *value = v;
  return NumberText::kNumber;
}

double ReadNumber(std::string_view text) {
  double v = 0;
  ClassifyNumber(text, &v);
  return v;
}

std::optional<double> PolicyNumber(std::string_view text, NumberRange range, bool whole) {
  double v = 0;
  // Only junk is refused here; an unset text goes on as 0.
  if (ClassifyNumber(text, &v) == NumberText::kJunk) return std::nullopt;
  // Tested before the fraction is cut, so "-0.5" is refused even when a whole number is wanted.
  if (range == NumberRange::kNotNegative && v < 0) return std::nullopt;
  if (std::fabs(v) >= kPolicyNumberLimit) return std::nullopt;
  if (whole) {
    v = std::trunc(v);
    if (v < -2147483648.0 || v > 2147483647.0) return std::nullopt;
  }
  return v;
}

void PolicyVariableKey(std::string_view concept_code, std::string_view name, std::string& key) {
  // The unit separator cannot be part of a code typed by a user.
  key.clear();
  // Upper-cased and right-trimmed, so "ab " with "x" gives the same key as "AB" with "X".
  AppendUpper(key, TrimRight(concept_code));
  key.push_back('\x1f');
  AppendUpper(key, TrimRight(name));
}

std::string PolicyVariableKey(std::string_view concept_code, std::string_view name) {
  std::string key;
  PolicyVariableKey(concept_code, name, key);
  return key;
}

void ReportUnusableVariable(Session& s, std::string_view concept_code, std::string_view name,
                            std::string_view value) {
  // One line per concept and variable: the value is not part of the key, so a second bad value of
  // the same variable is not logged.
  if (!s.reported_variables.insert(PolicyVariableKey(concept_code, name)).second) return;
  LogLine(s, " Concepto " + std::string(TrimRight(concept_code)) + " no Liquidado por variable " +
                 std::string(TrimRight(name)) + " con valor no valido '" +
                 std::string(TrimRight(value)) + "'");
}

int32_t ReadWhole(std::string_view text) {
  const double v = std::trunc(ReadNumber(text));
  // Tested while still a double, because converting a value outside the int32_t range is
  // undefined. Such values give 0, as junk does.
  if (v < -2147483648.0 || v > 2147483647.0) return 0;
  return static_cast<int32_t>(v);
}

}  // namespace ppto
