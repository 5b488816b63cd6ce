// Test support: sessions on in-memory databases and small fixture builders.
#pragma once

#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "data/state/host_ui.h"
#include "data/state/session.h"

namespace ppto::testing {

// A host that records what the engine asked and answers as told.
class RecordingUi : public HostUi {
 public:
  bool AskOkNo(std::string_view question, std::string_view caption) override;
  StopChoice StopMessage(std::string_view text) override;
  void ProcessEvents() override { ++events_processed; }
  void WaitCursor(bool on) override { wait_cursor.push_back(on); }
  void Refresh(const Session& s) override;

  bool answer_ok = true;                       // answer to every question
  StopChoice stop_choice = StopChoice::kCarryOn;
  std::vector<std::pair<std::string, std::string>> questions;  // (question, caption)
  std::vector<std::string> stop_messages;
  std::vector<bool> wait_cursor;
  int events_processed = 0;
  int refreshes = 0;
};

// A session on a fresh in-memory SQLite database with every table created, a
// RecordingUi and a FixedClock at 5 March 2024 10:00:00.00.
std::unique_ptr<Session> NewSession();
// The same on the database file `path` (created when missing), opened with
// `options`.
std::unique_ptr<Session> NewSessionOnFile(const std::string& path,
                                          const OpenOptions& options = {});

RecordingUi& Ui(Session& s);
FixedClock& TestClock(Session& s);

using Fields = std::initializer_list<std::pair<std::string_view, std::string_view>>;

// Inserts one row into table `table` (e.g. "EMP"): the columns named in
// `fields` (case-insensitive; dates 'YYYY-MM-DD', numbers plain) and every
// other column cleared. Fails the test on an unknown column or a bad value.
// The session's buffer of that table is left cleared.
void AddRow(Session& s, std::string_view table, Fields fields);

// Policy variable (VPC) and run option (VSV).
void SetVar(Session& s, std::string_view concept_code, std::string_view variable,
            std::string_view value);
void SetOption(Session& s, std::string_view name, std::string_view value);

// The run log, MENSAJE of every RRU row in order of appending.
std::vector<std::string> LogLines(Session& s);

// Every row of `table` as "COL=value|COL=value..." (all columns but those in
// `skip`), ordered, for comparing tables.
std::vector<std::string> Dump(Session& s, std::string_view table,
                              std::initializer_list<std::string_view> skip = {});

// Runs a statement that must succeed.
void Exec(Session& s, std::string_view sql);
int64_t CountRows(Session& s, std::string_view table, std::string_view where = "");

// A tiny company: payroll type "M" (240 hours a month, 8 a day, 30 days a
// period), company "C1" with a monthly CPC calendar for 2024 (30/30 days),
// budget "B24" from 2024-01-01 to 2024-12-31 on the company calendar, and
// the session's globals set for a complete run of it (no items, no employees).
void BuildTinyCompany(Session& s);

// Adds an active employee of payroll type "M" with salary `salary` per period
// (HSL dated 2023-01-01) and seniority date `f_antiguedad`.
void AddEmployee(Session& s, std::string_view code, double salary,
                 std::string_view f_antiguedad = "2015-01-01");

// Adds a budget item of budget "B24" and appends it to the session's item list
// (GLO:QPTOI, GLO:N_CPT): kind "CONCEPTOS", the concept (added to CPT when
// missing), policy, validity 2024-01-01..2024-12-31.
void AddConceptItem(Session& s, std::string_view codigo, std::string_view concept_code,
                    std::string_view policy, std::string_view ptov = "");

// Appends the stored PTOI row `codigo` to the session's item list as the host
// would (GLO:QPTOI, GLO:N_CPT).
void AppendItemEntry(Session& s, std::string_view codigo);

}  // namespace ppto::testing
