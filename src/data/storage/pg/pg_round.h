// Round trips to the PostgreSQL server and what went wrong in them.
//
// A round is a list of commands sent in one pipeline and answered together;
// after a failed command the server skips the rest of the round. Errors are
// mapped to the engine's DbError: the SQLSTATE is the error text (and, read as
// a number in base 36, the code), and the failures after which the database
// cannot be trusted to have done what it was asked are marked fatal.
#pragma once

#include <libpq-fe.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "data/storage/database.h"
#include "data/storage/pg/pg_values.h"

namespace ppto {

inline constexpr const char* kPgDuplicateState = "23505";

// One message of a round trip.
struct PgCmd {
  enum Kind { kQuery, kPrepare, kExecute, kDescribe } kind = kQuery;
  std::string text;  // SQL (kQuery, kPrepare) or the statement's name (kExecute, kDescribe)
  std::string name;  // kPrepare: the name to give the statement
  std::vector<Oid> types;
  std::vector<PgParam> params;
};

PgCmd PgQuery(std::string sql, std::vector<PgParam> params = {}, std::vector<Oid> types = {});
PgCmd PgExecute(std::string name, std::vector<PgParam> params = {});

struct PgOutcome {
  PgResult res;
  ExecStatusType status = PGRES_FATAL_ERROR;
  bool ok() const { return status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK; }
};

// The commands of one round trip and what to check once it has run.
struct PgRound {
  std::vector<PgCmd> cmds;
  std::vector<PgOutcome> out;
  std::vector<std::pair<std::size_t, std::string>> prepared;  // fixed statements to confirm
  std::size_t savepoint = SIZE_MAX;

  std::size_t Add(PgCmd c) {
    cmds.push_back(std::move(c));
    return cmds.size() - 1;
  }
  const PgOutcome& At(std::size_t i) const { return out[i]; }
};

// The SQLSTATE as the numeric error code: its five characters read as a
// number in base 36, so that every state has its own code and "00000" is 0.
int StateCode(std::string_view state);

// The server writes names folded to lower case ("relation "cpr" does not
// exist"); the engine's tables, columns and keys are shown as the engine
// writes them.
std::string WithEngineNames(const std::string& message);

// The first name in double quotes in the server's `text` that is one of the
// engine's tables, as the engine writes it; empty when there is none.
std::string EngineTableIn(std::string_view text);

// The connection, the error state of its last operation, and the round trips.
// Drops the cancel handle CancelRunningStatements (database.h) keeps for
// `conn`; called as the connection closes.
void ForgetCancelHandle(const PGconn* conn);

class PgConnection {
 public:
  explicit PgConnection(PGconn* conn) : conn_(conn) {}
  ~PgConnection() {
    ForgetCancelHandle(conn_);
    PQfinish(conn_);
  }
  PgConnection(const PgConnection&) = delete;
  PgConnection& operator=(const PgConnection&) = delete;

  PGconn* raw() const { return conn_; }
  bool InTransaction() const;

  // ---- errors ----
  const DbError& error() const { return error_; }
  // The last error was a wait for another run's turn given up;
  // `turn`: the turn's name (Database::TakeTurn).
  void MarkTurnHeld(std::string_view turn) {
    if (error_.conflict != DbConflict::kLockTimeout) return;
    error_.conflict = DbConflict::kTurnHeld;
    SetWaitedOn("the turn \"" + std::string(turn) + "\"");
    if (fatal_.waited_on == error_.waited_on) fatal_.conflict = DbConflict::kTurnHeld;
  }
  const std::string& state() const { return state_; }  // SQLSTATE of the last failure
  const DbError* fatal() const { return fatal_.fatal ? &fatal_ : nullptr; }
  const DbError& txn_error() const { return txn_error_; }

  void ClearError();
  void ClearFatal() { fatal_ = DbError{}; }
  void ClearTransactionError() { txn_error_ = DbError{}; }
  void SetErrorText(const std::string& state, const std::string& message);
  void SetErrorFrom(const PgOutcome& o);
  // What the last error's statement waited on (DbError::waited_on).
  void SetWaitedOn(std::string what);
  // The error of command `i` of `r`; when the server skipped it, the error of
  // the command that made it skip the rest.
  void SetErrorFrom(const PgRound& r, std::size_t i);
  void SetConnectionError();
  void SetDuplicate(const TableDef& def);
  // After a failure that was not undone: when the transaction is left
  // aborted, everything it did is lost, and the failure is fatal.
  void CheckLost();

  // The last error as it stands, to put back after a clean-up that may fail.
  struct Kept {
    DbError error;
    std::string state;
  };
  Kept Keep() const { return Kept{error_, state_}; }
  void Restore(Kept k) {
    error_ = std::move(k.error);
    state_ = std::move(k.state);
  }
  void RestoreError(DbError e) { error_ = std::move(e); }

  static std::string StateOf(const PgOutcome& o);

  // ---- round trips ----
  // Sends every command of `r` in one round trip and collects one outcome per
  // command.
  void Run(PgRound& r);
  // One statement without parameters outside any batch (BEGIN, SAVEPOINT, ...).
  bool Simple(const char* sql);
  // `sql`, ending in COPY ... FROM STDIN (statements without results may
  // come before it), with `data` (lines of COPY's text format). False (error
  // set) when the server refused it; inside a transaction the transaction is
  // then lost.
  bool CopyIn(const std::string& sql, std::string_view data);
  // The same, returning as soon as the rows are sent: the server stores them
  // while the caller goes on, and FinishCopy reads how that went. Until then
  // the connection is not free; every other use of it settles the COPY first
  // (through the function SetSettle gave, or FinishCopy).
  // A failure names the table `shown` (when given) in place of the one the
  // COPY writes: a run's load is the ledger to the user.
  bool StartCopy(const std::string& sql, std::string_view data, std::string_view shown = {});
  // The outcome of the COPY StartCopy sent (true when none is waiting), as
  // CopyIn would have returned it.
  bool FinishCopy();
  bool copy_waiting() const { return copy_waiting_; }
  // What settles a waiting COPY before the connection is used again (the
  // write batch, which can store the rows another way when their keys clash).
  void SetSettle(std::function<bool()> settle) { settle_ = std::move(settle); }
  // Settles a waiting COPY; for callers that use raw() themselves. False
  // (error set) when its rows could not be stored.
  bool Settle();

  // The savepoint a COPY ran under (kCopySavepoint) is released with the next
  // statements sent, in their round trip, rather than in one of its own.
  // Nothing is released when the transaction ended or failed in between.
  static constexpr const char* kCopySavepoint = "SAVEPOINT ppto_copy";
  static constexpr const char* kReleaseCopy = "RELEASE SAVEPOINT ppto_copy";
  void ReleaseCopyLater() { release_copy_ = true; }
  // A statement with text parameters outside any batch.
  PgResult Params(const std::string& sql, const std::vector<std::string>& values);

  // The savepoint a statement of the engine's own text runs under inside a
  // transaction, sent in the same round as the statement.
  void OpenSavepoint(PgRound& r) const;
  void CloseSavepoint(PgRound& r) const;
  // After a failure inside the savepoint of `r`: undo what the statement did,
  // so that the transaction goes on. Keeps the error of the failure.
  void RecoverSavepoint(const PgRound& r);

 private:
  PGconn* conn_;
  DbError error_;
  std::string state_;
  DbError txn_error_;  // the failure that ended the current transaction
  DbError fatal_;      // the first fatal failure since Begin
  bool release_copy_ = false;
  bool copy_waiting_ = false;  // a COPY's outcome is still to be read
  bool copy_sent_ = false;     // ... and all its rows went out
  bool settling_ = false;
  // The COPY last started, and while its outcome is read, the statement the
  // errors set belong to (DbError::statement).
  std::string copy_statement_;
  std::string origin_;
  std::function<bool()> settle_;
  // The error of a COPY settled at the start of a round, which the round's
  // commands then fail with (they were never sent).
  std::optional<Kept> settle_failure_;

  // Whether to release the COPY's savepoint now (and no more later).
  bool TakeRelease();
};

}  // namespace ppto
