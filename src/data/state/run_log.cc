/*
 * Writes the run log, turns database errors into log lines, dialogs and exceptions, and reads
 * numbers from policy variable and run option texts. The log lines share the session's RRU buffer:
 * LogUnderRun sets the run they belong to, LogLine sets the text and passes the line on.
 * SqlErrorReport reads the connection's last error, so it belongs directly after the statement it
 * reports on. The number readers all rest on ClassifyNumber and differ in what they do with
 * unusable text.
 */
#include "data/state/run_log.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <string>
#include <vector>

#include "data/state/session.h"
#include "data/schema/tables.h"

namespace ppto {

void LogLine(Session& s, std::string_view text) {
  s.rru.mensaje = text;
  s.rru.id = 0;
  // Capture and trace take the text back from the buffer, so they see it as cut to the column.
  // Both come before the return below, since a capture-only session inserts no row but must still
  // hand its lines over.
  s.CaptureLogLine(s.rru.mensaje.Trimmed());
  if (s.trace_sink) s.trace_sink(s.trace_concept, s.rru.mensaje.Trimmed());
  if (s.log_to_capture_only) return;
  // A log line that cannot be written has nowhere else to go; a run that
  // loses its statements this way fails on its fatal error instead.
  (void)s.Insert(s.rru);
}

void LogUnderRun(Session& s, const RruRecord& run) {
  // Only the columns that identify the run are copied; LogLine sets the id and the text anew for
  // each line.
  s.rru.proceso = run.proceso.View();
  s.rru.fecha = run.fecha.View();
  s.rru.ejecucion = run.ejecucion;
}

bool IsWebRun(const Session& s) { return SameCode(s.glo.proceso_web.View(), "VESK.EXE"); }

void StopMessage(Session& s, std::string_view text) {
  if (s.ui().StopMessage(text) == StopChoice::kEnd) {
    // Set before the throw, so the session still shows the user's choice once the exception has
    // been caught.
    s.aborted = true;
    throw RunAborted{};
  }
}

// Cuts the text into words of letters, digits and underscores and keeps those FindTable knows,
// once each, in order of appearance: "SELECT * FROM PTOM, EMP" gives "tables PTOM, EMP".
std::string TablesNamedIn(std::string_view sql) {
  std::vector<std::string> names;
  std::size_t i = 0;
  const auto word = [](char c) {
    // isalnum is undefined for a negative char, hence the cast for bytes above 127.
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_';
  };
  while (i < sql.size()) {
    while (i < sql.size() && !word(sql[i])) ++i;
    std::size_t end = i;
    while (end < sql.size() && word(sql[end])) ++end;
    const std::string name = Upper(sql.substr(i, end - i));
    // A column qualified by its table ("PTOM.EMPLEADO") names it too.
    if (!name.empty() && FindTable(name) != nullptr &&
        std::find(names.begin(), names.end(), name) == names.end()) {
      names.push_back(name);
    }
    // Each pass moves past one word; after trailing punctuation the word is empty and i is already
    // at the end, so the loop stops.
    i = end;
  }
  if (names.empty()) return "";
  std::string out = names.size() == 1 ? "table " : "tables ";
  for (std::size_t n = 0; n < names.size(); ++n) out += (n ? ", " : "") + names[n];
  return out;
}

void SqlErrorReport(Session& s, std::string_view statement, bool debug) {
  DbError err = s.db().LastError();
  // A failure read as this statement began may be an earlier one's (rows
  // sent with COPY): it is shown against the statement it came from.
  const std::string stmt(TrimRight(err.statement.empty() ? statement : err.statement));
  // Only fills a gap: what the database itself named is kept.
  if (err.locked && err.waited_on.empty()) err.waited_on = TablesNamedIn(stmt);
  if (!err.text.empty()) {
    const std::string where =
        err.statement.empty() ? stmt
                              : stmt + " (rows sent earlier; their failure was read as the next "
                                       "statement began)";
    // The web branch must not reach StopMessage, as no one is there to answer a dialog.
    if (IsWebRun(s)) {
      LogLine(s, " error " + err.text + " " + err.message + " " + where);
    } else {
      const std::string detail = err.text + " - " + err.message + " - " + where;
      // The user may end the run at the message; the clipboard and the log
      // line must still be there then.
      s.ui().SetClipboard(stmt);
      LogLine(s, " Error " + detail);
      StopMessage(s, detail);
    }
  }
  // Not reached when the user ends the run at the dialog, because StopMessage throws.
  if (debug) LogLine(s, stmt);
  // Stands outside the test for error text, so a fatal error without text ends the run too.
  if (err.fatal) throw RunFailed(DescribeFailure(err));
}

std::string DescribeFailure(const DbError& err) {
  std::string what = err.text + " - " + err.message;
  if (!err.statement.empty()) what += " - in " + std::string(TrimRight(err.statement));
  // "a lock on table PTOM", "the turn of budget X"
  const std::string on = err.waited_on.empty() ? "" : " on " + err.waited_on;
  // Every conflict but kNone returns its own sentence. With kBusy, waited_on "table PTOM", text
  // "5" and message "busy" the result is "locked by another writer on table PTOM (5 - busy)".
  switch (err.conflict) {
    case DbConflict::kNone: break;
    case DbConflict::kBusy: return "locked by another writer" + on + " (" + what + ")";
    case DbConflict::kLockTimeout:
      return "a lock another transaction holds" + on +
             " was not granted within the wait allowed (--busy-timeout; " + what + ")";
    case DbConflict::kDeadlock:
      return "a deadlock: this transaction and another waited on each other's locks" + on +
             ", and the server ended this one (" + what + ")";
    case DbConflict::kSerialization:
      return "a serialization failure: another transaction changed rows this one read" +
             (err.waited_on.empty() ? std::string() : " (" + err.waited_on + ")") +
             "; run it again (" + what + ")";
    case DbConflict::kTurnHeld:
      return "another run of this budget kept " +
             (err.waited_on.empty() ? std::string("its turn") : err.waited_on) +
             " longer than the wait allowed (--busy-timeout; " + what + ")";
  }
  if (err.locked) return "locked by another writer" + on + " (" + what + ")";
  return what;
}


NumberText ClassifyNumber(std::string_view text, double* value) {
  *value = 0;
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  // SameCode ignores case, so "NO" counts as unset too.
  if (text.empty() || SameCode(text, "No")) return NumberText::kUnset;
  // Plain decimal only: an optional sign, digits, an optional fraction.
  std::size_t i = 0;
  if (text[0] == '+' || text[0] == '-') ++i;
  bool digits = false;
  bool point = false;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (c >= '0' && c <= '9') {
      digits = true;
    } else if (c == '.' && !point) {
      point = true;
    } else {
      // An exponent, a second point, a comma or a blank between digits ends here: "1e5", "1.2.3",
      // "1 000".
      return NumberText::kJunk;
    }
  }
  // Catches "+", "-" and ".", which pass the loop without a digit.
  if (!digits) return NumberText::kJunk;
  // from_chars takes a leading minus but not a plus.
  if (text[0] == '+') text.remove_prefix(1);
  double v = 0;
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  // The loop has checked every character, so only a number outside the range of a double can fail
  // here; *value is then still 0.
  if (ec != std::errc() || !std::isfinite(v)) return NumberText::kJunk;
  *value = v;
  return NumberText::kNumber;
}

double ReadNumber(std::string_view text) {
  double v = 0;
  // The class is dropped, so junk and a real "0" look alike; PolicyNumber tells them apart.
  ClassifyNumber(text, &v);
  return v;
}

std::optional<double> PolicyNumber(std::string_view text, NumberRange range, bool whole) {
  double v = 0;
  if (ClassifyNumber(text, &v) == NumberText::kJunk) return std::nullopt;
  // Tested before truncation, so "-0.5" is refused under kNotNegative even when a whole number is
  // wanted.
  if (range == NumberRange::kNotNegative && v < 0) return std::nullopt;
  if (std::fabs(v) >= kPolicyNumberLimit) return std::nullopt;
  if (whole) {
    // "12.9" becomes 12, while "3000000000" is refused as whole but accepted otherwise.
    v = std::trunc(v);
    if (v < -2147483648.0 || v > 2147483647.0) return std::nullopt;
  }
  return v;
}

void PolicyVariableKey(std::string_view concept_code, std::string_view name, std::string& key) {
  // The unit separator cannot be part of a code typed by a user.
  key.clear();
  AppendUpper(key, TrimRight(concept_code));
  // Keeps the two parts apart: without it "AB" with "C" and "A" with "BC" would give the same key.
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
  // insert reports false for a key already in the set, which ends the call; ClearRunCaches empties
  // the set, so a later run names the variable again.
  if (!s.reported_variables.insert(PolicyVariableKey(concept_code, name)).second) return;
  LogLine(s, " Concepto " + std::string(TrimRight(concept_code)) + " no Liquidado por variable " +
                 std::string(TrimRight(name)) + " con valor no valido '" +
                 std::string(TrimRight(value)) + "'");
}

int32_t ReadWhole(std::string_view text) {
  const double v = std::trunc(ReadNumber(text));
  // The range is tested before the cast, which is undefined for a value that does not fit: "-7.9"
  // gives -7, "2147483648" gives 0.
  if (v < -2147483648.0 || v > 2147483647.0) return 0;
  return static_cast<int32_t>(v);
}

}  // namespace ppto
