// The run log RRU, the SQL error report, stop messages and the trace
// conventions shared by every subsystem.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "data/storage/database.h"

namespace ppto {

class Session;
struct RruRecord;

// Thrown when the user chooses to end the application at a stop message. The
// exported entry points catch it, roll the run back and return; it never
// leaves the engine.
struct RunAborted {};

// Thrown when the database failed in a way that makes the run's work
// untrustworthy (disk full, I/O error, ...): the run is rolled back.
struct RunFailed : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// A database failure in one line: its text and message, the statement it
// came from when another one reported it, and, for a lock not granted in
// time or a conflict, what kind it was and what was waited on.
std::string DescribeFailure(const DbError& err);

// The engine's tables the SQL text `sql` names ("table PTOM", "tables PTOM,
// EMP"), or empty: what a statement that waited may have waited on when the
// database does not say.
std::string TablesNamedIn(std::string_view sql);

// Appends one row to RRU whose MENSAJE is `text` (cut to 1,500 characters).
// The other columns carry what the host left in the RRU buffer. Failures to
// append are not reported.
void LogLine(Session& s, std::string_view text);

// Makes the lines logged from now on those of the run whose buffer `run` is
// (the RRU buffer as its host left it at the start): its budget, start time
// and id.
void LogUnderRun(Session& s, const RruRecord& run);

// A web run never shows a dialog: SYF:PROCESO_WEB, trimmed and upper-cased,
// equals "VESK.EXE".
bool IsWebRun(const Session& s);

// Run right after a statement was sent through a table. On an error: in a web
// run, logs " error <text> <message> <statement>"; in an interactive run, shows
// a stop message "<text> - <message> - <statement>", puts the statement on the
// clipboard and logs " Error <text> - <message> - <statement>". Then, when
// `debug` is on, logs the statement. May throw RunAborted, and throws
// RunFailed after reporting a fatal database error.
void SqlErrorReport(Session& s, std::string_view statement, bool debug);

// Shows a stop message; throws RunAborted when the user chooses to end.
void StopMessage(Session& s, std::string_view text);


// Reads a number from a text (a policy variable or a run option): the whole
// text, blanks around it ignored, must be a plain decimal number; anything
// else ("No", "", "12abc", "nan", "1e999") reads as 0.
double ReadNumber(std::string_view text);
// The same, truncated toward zero to a 32-bit whole number (0 when out of
// range).
int32_t ReadWhole(std::string_view text);

// How the text of a numeric policy variable reads.
enum class NumberText {
  kNumber,  // a plain decimal number
  kUnset,   // blank, or the unset default "No": reads as 0
  kJunk,    // anything else: a decimal comma, letters, "NaN", out of range
};
// Classifies `text`; for kNumber `*value` is set to the number (else 0).
NumberText ClassifyNumber(std::string_view text, double* value);

// Which numbers a numeric policy variable may hold: any, or none below 0
// (factors, scales, divisors, ceilings, day counts).
enum class NumberRange { kAny, kNotNegative };

// The number a policy variable's text gives under `range`: 0 for an unset
// text; nullopt for one that cannot be used (junk, out of `range`, of a size
// of kPolicyNumberLimit or more, or beyond the 32-bit range when `whole`). A
// whole number is truncated toward zero.
//
// The size limit catches texts that overflow: VPC.VALOR keeps 255
// characters, so 400 nines are read as 255 of them, a finite double that
// would only overflow later, once per employee, in the computation.
// 10^15 is past any amount the ledger holds to the cent.
inline constexpr double kPolicyNumberLimit = 1e15;
std::optional<double> PolicyNumber(std::string_view text, NumberRange range, bool whole);

// The key of policy variable `name` of concept `concept_code`: blanks on the
// right and case do not count.
std::string PolicyVariableKey(std::string_view concept_code, std::string_view name);
// The same into `key`, whose buffer is reused (looked up for every row stored).
void PolicyVariableKey(std::string_view concept_code, std::string_view name, std::string& key);

// Names in the run log a policy variable of `concept_code` whose value cannot
// be used, so the concept is left out: once per run, concept and variable.
void ReportUnusableVariable(Session& s, std::string_view concept_code, std::string_view name,
                            std::string_view value);

}  // namespace ppto
