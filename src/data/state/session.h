// The session: everything one thread's runs share.
//
// A session owns one record buffer per table, the run-wide globals, the item
// list, the database connection, the payroll function library, the host
// interface and the clock. Internal code receives the session; the exported C
// entry points use the calling thread's current session.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "data/storage/database.h"
#include "data/state/employee_block.h"
#include "data/state/formula.h"
#include "data/state/globals.h"
#include "data/state/host_ui.h"
#include "data/state/library.h"
#include "data/schema/tables.h"

namespace ppto {

// The session's record buffers, one per table.
// clang-format off
#define PPTO_SESSION_BUFFERS(X) \
  X(pto) X(ptoi) X(ptir) X(ptov) X(ptoe) X(ptom) X(ptmc) X(ptoj) X(ptor) X(rru) X(wdum) X(emp) X(hsl) X(tnm) \
  X(ogr) X(ase) X(ese) X(cpt) X(cad) X(ofi) X(osa) X(mndc) X(tim) X(tag) X(vsy) X(cpc) X(cpr) \
  X(vpc) X(vsv) X(fct) X(hpg) X(aus) X(usr)
// clang-format on

class Session {
 public:
  // Takes the connection; `library`, `ui` and `clock` default to the database
  // library, a silent host that answers OK and carries on, and the wall clock.
  explicit Session(std::unique_ptr<Database> db, std::unique_ptr<PayrollLibrary> library = nullptr,
                   std::unique_ptr<HostUi> ui = nullptr, std::unique_ptr<Clock> clock = nullptr);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  Database& db() { return *db_; }
  // Hands the connection back to a host that keeps connections between
  // sessions (the web server's pool); the session must not be used after.
  std::unique_ptr<Database> ReleaseDatabase() { return std::move(db_); }
  PayrollLibrary& lib() { return *library_; }
  HostUi& ui() { return *ui_; }
  const HostUi& ui() const { return *ui_; }
  Clock& clock() { return *clock_; }
  void set_ui(std::unique_ptr<HostUi> ui);
  void set_library(std::unique_ptr<PayrollLibrary> library);
  void set_clock(std::unique_ptr<Clock> clock);

  // Table operations on this session's buffers.
  template <class R>
  [[nodiscard]] bool Send(R& rec, std::string_view sql) {
    return db_->Send(Ref(rec), sql);
  }
  template <class R>
  bool Fetch(R& rec) {
    return db_->Fetch(Ref(rec));
  }
  // Read by the key named `key` (e.g. "EMPLLAVE"), using its first `ncols`
  // columns (all when -1).
  // A key name the table does not declare is a programming error, not "no
  // row": it stops the program at once, so that a test finds it.
  template <class R>
  ReadStatus Get(R& rec, std::string_view key, int ncols = -1) {
    const TableDef& def = TableDefOf<R>();
    const KeyDesc* k = def.Key(key);
    if (k == nullptr) UnknownKey(def, key);
    if constexpr (std::is_same_v<R, EmpRecord> || std::is_same_v<R, AseRecord> ||
                  std::is_same_v<R, EseRecord>) {
      if (employee_block.active()) {
        const int held = employee_block.Get(*this, rec, *k, ncols);
        if (held >= 0) return held == 1 ? ReadStatus::kFound : ReadStatus::kNotFound;
      }
    }
    return db_->Get(Ref(rec), *k, ncols);
  }
  template <class R>
  [[nodiscard]] bool Insert(R& rec) {
    return db_->Insert(Ref(rec));
  }
  template <class R>
  [[nodiscard]] bool DeleteCurrent(R& rec) {
    return db_->DeleteCurrent(Ref(rec));
  }
  template <class R>
  int64_t Count() {
    return db_->Count(TableDefOf<R>());
  }

  // The buffer of the table called `name`, or a null ref.
  TableRef Buffer(std::string_view name);
  // Every record buffer as `other` holds it.
  void CopyBuffersFrom(const Session& other);

  Globals glo;

  // One buffer per table: pto, ptoi, ptir, ... named after the table.
  PtoRecord pto;
  PtoiRecord ptoi;
  PtirRecord ptir;
  PtovRecord ptov;
  PtoeRecord ptoe;
  PtomRecord ptom;
  PtmcRecord ptmc;
  PtojRecord ptoj;
  PtorRecord ptor;
  RruRecord rru;
  WdumRecord wdum;
  EmpRecord emp;
  HslRecord hsl;
  TnmRecord tnm;
  OgrRecord ogr;
  AseRecord ase;
  EseRecord ese;
  CptRecord cpt;
  CadRecord cad;
  OfiRecord ofi;
  OsaRecord osa;
  MndcRecord mndc;
  TimRecord tim;
  TagRecord tag;
  VsyRecord vsy;
  CpcRecord cpc;
  CprRecord cpr;
  VpcRecord vpc;
  VsvRecord vsv;
  FctRecord fct;
  HpgRecord hpg;
  AusRecord aus;
  UsrRecord usr;

  // Run-log lines appended while a capture is on are also kept here, so that
  // they can be written again after the run's transaction is rolled back.
  void StartLogCapture();
  std::vector<std::string> StopLogCapture();
  bool capturing_log() const { return capturing_log_; }
  void CaptureLogLine(std::string_view line);
  std::size_t captured_log_size() const { return captured_log_.size(); }
  // A session that computes part of another's run keeps its log lines in
  // the capture only; the session that owns the run writes them.
  bool log_to_capture_only = false;

  // How the last run ended, for every host to read instead of the texts the
  // run leaves in the globals. run_error holds the message of a failure.
  enum class RunOutcome {
    kStored,    // the budget was computed and committed
    kDeclined,  // the question was answered No: nothing changed
    kNoPeriod,  // the window holds no period of the calendar: rolled back
    kStopped,   // ended at a stop message: rolled back
    kFailed,    // did not start, or failed and was rolled back (run_error says why)
  };
  RunOutcome outcome = RunOutcome::kFailed;

  // Every run-log line also goes here when set, with the concept whose item
  // is being evaluated (empty outside an item): a host that shows how a
  // figure came about takes the lines from here instead of reading them back.
  std::function<void(std::string_view concept_code, std::string_view line)> trace_sink;
  std::string trace_concept;
  // Every policy call's formula goes here when set (and the call traces):
  // the same host shows each figure in the analyst's terms. While a call
  // stores its value, open_formula is that call's formula, so that the
  // ledger writer can add the share each period received.
  FormulaSink formula_sink;
  Formula* open_formula = nullptr;

  // Set when the user chose to end the application at a stop message.
  bool aborted = false;
  // Why the last run did not start or was rolled back (empty when it ended
  // normally, early ends included), for the host to show.
  std::string run_error;

  // Calendar rows by the statement that read them, kept while a run lasts
  // (the run reads the calendars, never writes them, and asks the same
  // statement for every concept it stores). Emptied when a run starts and ends.
  bool run_active = false;
  std::unordered_map<std::string, std::vector<CpcRecord>> cpc_rows;
  std::unordered_map<std::string, std::vector<CprRecord>> cpr_rows;
  // An item's own increment row (none: the code has no row in the budget), by
  // the statement that read it, kept while a run lasts (the run never writes
  // PTOV).
  std::unordered_map<std::string, std::optional<PtovRecord>> item_increments;
  void ClearRunCaches() {
    employee_ledger.Stop();
    employee_block.Stop();
    cpc_rows.clear();
    cpr_rows.clear();
    item_increments.clear();
    reported_variables.clear();
    budget_window = {};
    employment = {};
  }

  // The budget's own window while the employee pass evaluates salary
  // segments (unset otherwise). A segment is a part of it: its base sums, its
  // month count and its share of a yearly amount are measured against it.
  struct Window {
    Day first;
    Day last;
    bool set = false;
  };
  Window budget_window;

  // The employee segment being evaluated: the part of the budget's window the
  // employee is employed in, and the share of the segment's days that are
  // paid. A value computed from a base of already stored rows is not scaled
  // again: those rows carry the share already (ledger_base says the concept
  // used one).
  struct Employment {
    Window window;
    Window employed;  // the days actually employed, inside `window`
    double paid_share = 1;
    bool ledger_base = false;
  };
  Employment employment;

  // The concept rows the employee pass has stored for the employee being
  // evaluated, by concept (upper-cased), in the order they were stored. The
  // pass deletes an employee's earlier rows before computing them, so while
  // it is active these are all the budget holds for that employee, and base
  // sums are worked out from them instead of reading the rows back.
  struct StoredLedgerRow {
    std::string period;  // year, month and period, as the table holds them
    double value;
    double hours;
  };
  // Takes the concept rows of a run whose caller needs only what they add up
  // to: a run with a sink hands it the rows base sums can be worked out from
  // instead of storing them.
  class LedgerSink {
   public:
    virtual ~LedgerSink() = default;
    virtual void Take(const PtomRecord& row) = 0;
  };
  struct EmployeeLedger {
    // Not cleared by Start and Stop: set for a whole run by its caller.
    LedgerSink* sink = nullptr;
    // The rows of the employee being evaluated that went to the sink instead
    // of the ledger; handed to it when the employee's evaluation ends, or
    // stored after all when the ledger has to answer for the employee.
    std::vector<PtomRecord> unstored;

    bool active = false;
    // A concept code that a case-blind comparison could match in more ways
    // than one (anything but printable ASCII) was stored: the rows are then
    // read back from the database.
    bool unsure = false;
    std::string budget;
    std::string employee;
    std::unordered_map<std::string, std::vector<StoredLedgerRow>> by_concept;

    void Start(std::string_view budget_code, std::string_view employee_code) {
      Stop();
      active = true;
      budget = budget_code;
      employee = employee_code;
    }
    void Stop() {
      if (sink != nullptr) {
        for (const PtomRecord& row : unstored) sink->Take(row);
      }
      unstored.clear();
      active = false;
      unsure = false;
      budget.clear();
      employee.clear();
      by_concept.clear();
    }
  };
  EmployeeLedger employee_ledger;

  // The per-employee rows of the employees about to be evaluated, read a
  // block at a time while the employee pass runs on a server.
  EmployeeBlock employee_block;

  // A one-employee run normally budgets every item over the whole window; an
  // explanation of the complete run asks for the item validity instead.
  bool one_employee_keeps_validity = false;

  // Concept and variable of every policy variable whose junk value the run
  // log has already named in this run (each is named once per run).
  std::set<std::string> reported_variables;

  // Row keys of PTOM: the date-and-time prefix of the last key issued and how
  // many keys have used it (the ledger writer's sequence within one hundredth).
  std::string ptom_key_prefix;
  int64_t ptom_key_seq = 0;
  // Set when a run starts: the run's first key is looked up in the ledger
  // before it is used. A lone writer's rows may only be stepped after the
  // insert has returned (SQLite queues them), too late to try the next key
  // when another run on the database stored keys of the same hundredth just
  // before.
  bool ptom_key_unchecked = false;
  // The stretch of the key sequence this session's keys use among writers
  // that overlap (-1: the one the connection's writer tag gives). Sessions of
  // one run over several connections are given different ones.
  int64_t ptom_key_stretch = -1;
  // A complete run that loads its ledger rows beside the budget's live ones
  // (Database::LoadsBeside): the load's name while the run writes it (empty
  // otherwise), whether the budget had rows stored when the run began, and
  // what building the load's indexes and switching it in took.
  std::string ledger_load;
  bool ledger_had_rows = false;
  Database::LoadTimes load_times;
  // Wall seconds of the last complete run's steps: the employee pass (with
  // its rows stored), the office pass and the structure snapshot.
  struct StepTimes {
    double employees_seconds = 0;
    double offices_seconds = 0;
    double snapshot_seconds = 0;
  };
  StepTimes step_times;

 private:
  [[noreturn]] static void UnknownKey(const TableDef& def, std::string_view key);
  std::unique_ptr<Database> db_;
  std::unique_ptr<PayrollLibrary> library_;
  std::unique_ptr<HostUi> ui_;
  std::unique_ptr<Clock> clock_;
  bool capturing_log_ = false;
  std::vector<std::string> captured_log_;
};

// The calling thread's current session (used by the exported C functions).
Session* CurrentSession();
void SetCurrentSession(Session* s);

}  // namespace ppto
