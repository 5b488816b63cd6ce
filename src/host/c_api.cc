// The exported C interface. No exception may cross it: every entry point
// catches everything, and the procedures do nothing without a current session.
#include <chrono>
#include <cstring>
#include <exception>
#include <filesystem>
#include <memory>
#include <string>

#include "data/storage/codes.h"
#include "data/storage/database.h"
#include "data/state/run_log.h"
#include "data/state/session.h"
#include "data/values/text.h"
#include "service/budget.h"
#include "service/run_record.h"
#include "host/commands.h"
#include "host/named_values.h"
#include "ledger/ledger.h"
#include "ppto/ppto.h"
#include "run/kriva.h"

// The handle is the sole owner of its Session, so deleting the handle ends the session too.
// ppto_session_open fills the pointer before it returns the handle, which is why the other
// functions follow it without a check of their own.
struct ppto_session {
  std::unique_ptr<ppto::Session> session;
};

namespace {

// Copies at most size - 1 bytes and then ends the text: with a size of 4, "abcdef" arrives as
// "abc". A null buffer or a size of 0 writes nothing, so callers of ppto_session_open may leave
// out the error buffer.
void CopyOut(const std::string& text, char* out, size_t size) {
  if (out == nullptr || size == 0) return;
  const size_t n = text.size() < size - 1 ? text.size() : size - 1;
  std::memcpy(out, text.data(), n);
  out[n] = '\0';
}

}  // namespace

extern "C" {

PPTO_EXPORT void KRIVA(void) {
  ppto::Session* s = ppto::CurrentSession();
  if (s == nullptr) return;
  try {
    // A run from another program is recorded as any other, under the
    // budget and start time its host left in the log buffer.
    ppto::RunRecordFields record;
    record.host = "c";
    ppto::OpenRunRecord(*s, record);
    const ppto::RruRecord run = s->rru;
    const auto start = std::chrono::steady_clock::now();
    ppto::Kriva(*s);
    record.seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ppto::RecordRun(*s, run, s->outcome, record);
  } catch (const ppto::RunAborted&) {
    s->aborted = true;
  } catch (...) {
  }
}

PPTO_EXPORT void O_GRABAPTOM(const char* budget) {
  ppto::Session* s = ppto::CurrentSession();
  if (s == nullptr) return;
  try {
    std::string code;
    std::string why;
    if (!ppto::CodeFromUtf8(budget != nullptr ? budget : "", ppto::kBudgetCode, &code, &why)) {
      // Stored under a budget code changed to fit, the rows would belong
      // to another budget.
      ppto::LogLine(*s, " O_GRABAPTOM: " + ppto::ShownInCp1252(why));
      return;
    }
    ppto::GrabaPtom(*s, code);
  } catch (const ppto::RunAborted&) {
    // Outside a run there is nothing to roll back; the user's choice is kept.
    s->aborted = true;
  } catch (...) {
  }
}

PPTO_EXPORT double O_BASEPTOM(const char* grouping, unsigned char hours) {
  ppto::Session* s = ppto::CurrentSession();
  if (s == nullptr) return 0;
  try {
    std::string code;
    std::string why;
    if (!ppto::CodeFromUtf8(grouping != nullptr ? grouping : "", ppto::kGroupingCode, &code,
                            &why)) {
      ppto::LogLine(*s, " O_BASEPTOM: " + ppto::ShownInCp1252(why));
      return 0;
    }
    return ppto::BasePtom(*s, code, hours);
  } catch (const ppto::RunAborted&) {
    s->aborted = true;
  } catch (...) {
  }
  return 0;
}

// Writes to `error` only when it returns null. The new session is not made current here: KRIVA and
// the other procedures ignore it until ppto_session_make_current is called.
PPTO_EXPORT ppto_session* ppto_session_open(const char* db, char* error, size_t error_size) {
  try {
    if (db == nullptr || *db == '\0') {
      CopyOut("no database named", error, error_size);
      return nullptr;
    }
    std::string why;
    std::unique_ptr<ppto::Database> database =
        ppto::OpenExistingDatabase(db, ppto::OpenOptions{}, &why);
    if (!database) {
      CopyOut(why, error, error_size);
      return nullptr;
    }
    auto* handle = new ppto_session;
    // The default host answers every question with OK and carries on at every
    // stop message.
    handle->session = std::make_unique<ppto::Session>(std::move(database));
    return handle;
  } catch (const std::exception& e) {
    CopyOut(std::string("cannot open the session: ") + e.what(), error, error_size);
  } catch (...) {
    CopyOut("cannot open the session", error, error_size);
  }
  return nullptr;
}

PPTO_EXPORT void ppto_session_close(ppto_session* s) {
  if (s == nullptr) return;
  try {
    // Deselected before the delete, or the procedures would go on using a destroyed session.
    if (ppto::CurrentSession() == s->session.get()) ppto::SetCurrentSession(nullptr);
    delete s;
  } catch (...) {
  }
}

PPTO_EXPORT void ppto_session_make_current(ppto_session* s) {
  // Ownership stays with the handle; a null handle leaves no session current.
  ppto::SetCurrentSession(s != nullptr ? s->session.get() : nullptr);
}

PPTO_EXPORT int ppto_session_load_budget(ppto_session* s, const char* code) {
  if (s == nullptr || code == nullptr) return -1;
  try {
    std::string why;
    std::string held;
    if (!ppto::CodeFromUtf8(code, ppto::kBudgetCode, &held, &why)) return -1;
    return ppto::LoadBudget(*s->session, held, &why) ? 0 : -1;
  } catch (...) {
    return -1;
  }
}

PPTO_EXPORT int ppto_set(ppto_session* s, const char* name, const char* value) {
  if (s == nullptr || name == nullptr || value == nullptr) return -1;
  try {
    return ppto::SetNamedValue(*s->session, name, value, nullptr) ? 0 : -1;
  } catch (...) {
    return -1;
  }
}

PPTO_EXPORT int ppto_get(ppto_session* s, const char* name, char* out, size_t out_size) {
  if (s == nullptr || name == nullptr) return -1;
  try {
    const std::optional<std::string> value = ppto::GetNamedValue(*s->session, name);
    if (!value) return -1;
    // The buffer needs room for the terminator: a value of 5 bytes succeeds with a size of 6,
    // while a size of 5 delivers 4 bytes and returns -1.
    CopyOut(*value, out, out_size);
    // A value cut to fit is not the value.
    return out != nullptr && value->size() < out_size ? 0 : -1;
  } catch (...) {
    return -1;
  }
}

}  // extern "C"
