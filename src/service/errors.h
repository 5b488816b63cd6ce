// Why the service layer refused a request, as a kind every host answers the
// same way: one table gives the HTTP status the web workspace sends and the
// exit status `ppto` ends with. The message that goes with a refusal is for
// people; no host decides anything by reading it.
#pragma once

#include <cstddef>

#include "data/storage/database.h"
#include "service/exit_codes.h"

namespace ppto {

enum class Refusal {
  kNone,      // not refused
  kBadInput,  // the request cannot be meant: a malformed code, a missing or odd field
  kNotFound,  // something it names is not there
  kConflict,  // it would take what is taken: a code in use, a budget already running
  kBusy,      // another writer held the database longer than the busy timeout
  kFailed,    // reading or writing the database failed
};

struct RefusalRule {
  Refusal kind;
  int http_status;
  int exit_status;
};

// In the order of the kinds. Every refusal of the command line ends with
// kExitUsage today; a kind that should end otherwise changes here only.
// clang-format off
inline constexpr RefusalRule kRefusalRules[] = {
    // kind                 HTTP  exit
    {Refusal::kNone,        200,  kExitOk},
    {Refusal::kBadInput,    400,  kExitUsage},
    {Refusal::kNotFound,    404,  kExitUsage},
    {Refusal::kConflict,    409,  kExitUsage},
    {Refusal::kBusy,        503,  kExitUsage},
    {Refusal::kFailed,      500,  kExitUsage},
};
// clang-format on

constexpr const RefusalRule& RuleOf(Refusal kind) {
  return kRefusalRules[static_cast<std::size_t>(kind)];
}
constexpr int HttpStatusOf(Refusal kind) { return RuleOf(kind).http_status; }
constexpr int ExitStatusOf(Refusal kind) { return RuleOf(kind).exit_status; }

// A table out of order would answer one kind with another's status.
constexpr bool RulesInKindOrder() {
  std::size_t i = 0;
  for (const RefusalRule& r : kRefusalRules) {
    if (static_cast<std::size_t>(r.kind) != i++) return false;
  }
  return i == static_cast<std::size_t>(Refusal::kFailed) + 1;
}
static_assert(RulesInKindOrder(), "kRefusalRules must list every Refusal once, in order");

// A statement that failed: kBusy when another writer held the lock (the
// caller may try again), kFailed otherwise.
constexpr Refusal DatabaseRefusal(bool locked) {
  return locked ? Refusal::kBusy : Refusal::kFailed;
}

// The refusal of the statement that just failed on `db`.
inline Refusal FailedRead(const Database& db) { return DatabaseRefusal(db.LastError().locked); }

}  // namespace ppto
