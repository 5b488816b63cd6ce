/*
 * Wraps SQLite's default VFS in a second one that forwards calls to it, counts reads, writes and
 * syncs, and can return a chosen error in place of one. FaultVfs::Name() registers the wrapper
 * once; for a file opened under that name, Open puts the default VFS's file object behind a
 * FaultFile and points SQLite at kMethods. Read, Write and Sync then ask Intercept before
 * forwarding. The FaultVfs setters change the one State that Intercept and Open consult under
 * state_mu. StartCounting resets that State, so it has to come before FailAt and
 * RefuseReadOnlyOpens.
 */
#include "reliability/fault_vfs.h"

#include <sqlite3.h>

#include <cstddef>
#include <cstdlib>
#include <mutex>

namespace ppto::testing {
namespace {

struct State {
  bool counting = false;
  // Indexed by the numeric value of FileOp (kWrite 0, kSync 1, kRead 2); a further FileOp needs a
  // larger array.
  int64_t counts[3] = {0, 0, 0};
  // The armed failure; fail_at 0 when none.
  FileOp fail_op = FileOp::kWrite;
  int64_t fail_at = 0;
  int fail_code = SQLITE_OK;
  bool from_then_on = false;
  // Calls refused by Intercept only; a read-only open refused in Open is not added here.
  int64_t failed = 0;
  // Database files opened read-only, and the reads made through them.
  int64_t read_only_opens = 0;
  int64_t read_only_reads = 0;
  bool refuse_read_only = false;
};

State state;
// A connection may do its file calls on a thread of its own (inserts are
// stepped on one), so the counts are kept under a lock.
std::mutex state_mu;

// The error code the call is to return instead of reaching the file, or
// SQLITE_OK to let it through.
int Intercept(FileOp op, bool read_only_db = false) {
  // Held for the bookkeeping alone: the caller forwards to the real file after this returns, so
  // slow I/O does not block other threads' counts.
  std::lock_guard lock(state_mu);
  if (!state.counting) return SQLITE_OK;
  if (read_only_db) ++state.read_only_reads;
  // Counted before the failure test, so n is 1 for the first call and a failed call is part of the
  // count too.
  const int64_t n = ++state.counts[static_cast<int>(op)];
  if (state.fail_at == 0 || op != state.fail_op) return SQLITE_OK;
  // With fail_at 3, calls 1 and 2 pass and call 3 fails; call 4 passes again unless from_then_on
  // is set.
  if (n == state.fail_at || (state.from_then_on && n > state.fail_at)) {
    ++state.failed;
    return state.fail_code;
  }
  return SQLITE_OK;
}

// Our file: the header SQLite sees, followed in the same allocation by the
// default VFS's own file object.
struct FaultFile {
  // Has to stay the first member: SQLite passes a sqlite3_file*, which the methods cast back to
  // FaultFile*.
  sqlite3_file base;
  sqlite3_file* real;
  bool read_only_db;  // a database file opened read-only
};

// Rounds the header size up to a multiple of 16 so that the real file object behind it is suitably
// aligned: a 24-byte FaultFile gives (24 + 15) & ~15 = 32.
constexpr std::size_t kRealOffset = (sizeof(FaultFile) + 15) & ~std::size_t{15};

sqlite3_vfs* Real(sqlite3_vfs* vfs) { return static_cast<sqlite3_vfs*>(vfs->pAppData); }
sqlite3_file* Real(sqlite3_file* f) { return reinterpret_cast<FaultFile*>(f)->real; }
const sqlite3_io_methods* M(sqlite3_file* f) { return Real(f)->pMethods; }

int Close(sqlite3_file* f) { return M(f)->xClose(Real(f)); }
int Read(sqlite3_file* f, void* buf, int amount, sqlite3_int64 offset) {
  // SQLITE_OK is 0, so the branch is taken only for an injected error. A read through a read-only
  // database file counts both as kRead and in read_only_reads.
  if (const int rc = Intercept(FileOp::kRead, reinterpret_cast<FaultFile*>(f)->read_only_db)) {
    return rc;
  }
  return M(f)->xRead(Real(f), buf, amount, offset);
}
int Write(sqlite3_file* f, const void* buf, int amount, sqlite3_int64 offset) {
  if (const int rc = Intercept(FileOp::kWrite)) return rc;
  return M(f)->xWrite(Real(f), buf, amount, offset);
}
// Forwarded without Intercept, so truncations are neither counted nor made to fail.
int Truncate(sqlite3_file* f, sqlite3_int64 size) { return M(f)->xTruncate(Real(f), size); }
int Sync(sqlite3_file* f, int flags) {
  if (const int rc = Intercept(FileOp::kSync)) return rc;
  return M(f)->xSync(Real(f), flags);
}
int FileSize(sqlite3_file* f, sqlite3_int64* size) { return M(f)->xFileSize(Real(f), size); }
int Lock(sqlite3_file* f, int level) { return M(f)->xLock(Real(f), level); }
int Unlock(sqlite3_file* f, int level) { return M(f)->xUnlock(Real(f), level); }
int CheckReservedLock(sqlite3_file* f, int* out) { return M(f)->xCheckReservedLock(Real(f), out); }
int FileControl(sqlite3_file* f, int op, void* arg) { return M(f)->xFileControl(Real(f), op, arg); }
int SectorSize(sqlite3_file* f) { return M(f)->xSectorSize(Real(f)); }
int DeviceCharacteristics(sqlite3_file* f) { return M(f)->xDeviceCharacteristics(Real(f)); }
int ShmMap(sqlite3_file* f, int region, int size, int extend, void volatile** out) {
  return M(f)->xShmMap(Real(f), region, size, extend, out);
}
int ShmLock(sqlite3_file* f, int offset, int n, int flags) {
  return M(f)->xShmLock(Real(f), offset, n, flags);
}
void ShmBarrier(sqlite3_file* f) { M(f)->xShmBarrier(Real(f)); }
int ShmUnmap(sqlite3_file* f, int remove) { return M(f)->xShmUnmap(Real(f), remove); }
// Memory-mapped reads would bypass xRead; without them every page is read
// through the counted path.
int Fetch(sqlite3_file*, sqlite3_int64, int, void** out) {
  *out = nullptr;
  return SQLITE_OK;
}
// Fetch hands out no pointer, so there is nothing to release.
int Unfetch(sqlite3_file*, sqlite3_int64, void*) { return SQLITE_OK; }

const sqlite3_io_methods kMethods = {
    .iVersion = 3,
    .xClose = Close,
    .xRead = Read,
    .xWrite = Write,
    .xTruncate = Truncate,
    .xSync = Sync,
    .xFileSize = FileSize,
    .xLock = Lock,
    .xUnlock = Unlock,
    .xCheckReservedLock = CheckReservedLock,
    .xFileControl = FileControl,
    .xSectorSize = SectorSize,
    .xDeviceCharacteristics = DeviceCharacteristics,
    .xShmMap = ShmMap,
    .xShmLock = ShmLock,
    .xShmBarrier = ShmBarrier,
    .xShmUnmap = ShmUnmap,
    .xFetch = Fetch,
    .xUnfetch = Unfetch,
};

int Open(sqlite3_vfs* vfs, const char* name, sqlite3_file* f, int flags, int* out_flags) {
  auto* ff = reinterpret_cast<FaultFile*>(f);
  ff->real = reinterpret_cast<sqlite3_file*>(reinterpret_cast<char*>(f) + kRealOffset);
  // Judged by the flags SQLite asks for, not by out_flags. Logs, journals and temporary files lack
  // SQLITE_OPEN_MAIN_DB and so never count as read-only databases.
  ff->read_only_db = (flags & SQLITE_OPEN_MAIN_DB) != 0 && (flags & SQLITE_OPEN_READONLY) != 0;
  std::unique_lock lock(state_mu);
  if (ff->read_only_db && state.counting) {
    ++state.read_only_opens;
    if (state.refuse_read_only) {
      // Null methods tell SQLite there is nothing to close; the real file object has not been
      // opened at this point.
      ff->base.pMethods = nullptr;
      return SQLITE_CANTOPEN;
    }
  }
  // Released before the real open so that file system work is not done under the lock.
  lock.unlock();
  const int rc = Real(vfs)->xOpen(Real(vfs), name, ff->real, flags, out_flags);
  // SQLite closes a file after a failed open exactly when its methods are set.
  ff->base.pMethods = ff->real->pMethods != nullptr ? &kMethods : nullptr;
  // The shared-memory methods are handed on unchecked.
  if (ff->real->pMethods != nullptr && ff->real->pMethods->iVersion < 2) std::abort();
  return rc;
}
int Delete(sqlite3_vfs* vfs, const char* name, int sync_dir) {
  return Real(vfs)->xDelete(Real(vfs), name, sync_dir);
}
int Access(sqlite3_vfs* vfs, const char* name, int flags, int* out) {
  return Real(vfs)->xAccess(Real(vfs), name, flags, out);
}
int FullPathname(sqlite3_vfs* vfs, const char* name, int n, char* out) {
  return Real(vfs)->xFullPathname(Real(vfs), name, n, out);
}
void* DlOpen(sqlite3_vfs* vfs, const char* name) { return Real(vfs)->xDlOpen(Real(vfs), name); }
void DlError(sqlite3_vfs* vfs, int n, char* out) { Real(vfs)->xDlError(Real(vfs), n, out); }
void (*DlSym(sqlite3_vfs* vfs, void* lib, const char* sym))(void) {
  return Real(vfs)->xDlSym(Real(vfs), lib, sym);
}
void DlClose(sqlite3_vfs* vfs, void* lib) { Real(vfs)->xDlClose(Real(vfs), lib); }
int Randomness(sqlite3_vfs* vfs, int n, char* out) { return Real(vfs)->xRandomness(Real(vfs), n, out); }
int Sleep(sqlite3_vfs* vfs, int us) { return Real(vfs)->xSleep(Real(vfs), us); }
int CurrentTime(sqlite3_vfs* vfs, double* out) { return Real(vfs)->xCurrentTime(Real(vfs), out); }
int GetLastError(sqlite3_vfs* vfs, int n, char* out) {
  return Real(vfs)->xGetLastError ? Real(vfs)->xGetLastError(Real(vfs), n, out) : 0;
}
int CurrentTimeInt64(sqlite3_vfs* vfs, sqlite3_int64* out) {
  return Real(vfs)->xCurrentTimeInt64(Real(vfs), out);
}

sqlite3_vfs* Register() {
  sqlite3_initialize();
  sqlite3_vfs* real = sqlite3_vfs_find(nullptr);
  // The forwarding of the newer methods below relies on them being there.
  if (real == nullptr || real->iVersion < 2) std::abort();
  // Static because SQLite keeps the pointer in its registry after registration instead of copying
  // the struct.
  static sqlite3_vfs vfs{};
  vfs.iVersion = 2;
  // SQLite allocates this many bytes per file, so it must cover the padded FaultFile and the
  // default VFS's object; too small a value would let the real xOpen write past the allocation.
  vfs.szOsFile = static_cast<int>(kRealOffset) + real->szOsFile;
  vfs.mxPathname = real->mxPathname;
  vfs.zName = "ppto_fault";
  vfs.pAppData = real;
  vfs.xOpen = Open;
  vfs.xDelete = Delete;
  vfs.xAccess = Access;
  vfs.xFullPathname = FullPathname;
  vfs.xDlOpen = DlOpen;
  vfs.xDlError = DlError;
  vfs.xDlSym = DlSym;
  vfs.xDlClose = DlClose;
  vfs.xRandomness = Randomness;
  vfs.xSleep = Sleep;
  vfs.xCurrentTime = CurrentTime;
  vfs.xGetLastError = GetLastError;
  vfs.xCurrentTimeInt64 = CurrentTimeInt64;
  // The 0 keeps the existing default VFS, so connections that do not name this one are unaffected.
  if (sqlite3_vfs_register(&vfs, 0) != SQLITE_OK) std::abort();
  return &vfs;
}

}  // namespace

const char* FaultVfs::Name() {
  // Initialised on the first call only, even when threads race, so the VFS is registered once.
  static sqlite3_vfs* vfs = Register();
  return vfs->zName;
}

void FaultVfs::StartCounting() {
  std::lock_guard lock(state_mu);
  // Also drops an armed failure and a refusal of read-only opens left by an earlier use.
  state = State{};
  state.counting = true;
}

void FaultVfs::StopCounting() {
  std::lock_guard lock(state_mu);
  state.counting = false;
  // refuse_read_only may stay set, but Open looks at it only while counting.
  state.fail_at = 0;
}

int64_t FaultVfs::Count(FileOp op) {
  std::lock_guard lock(state_mu);
  return state.counts[static_cast<int>(op)];
}

// Holds one failure at a time; a second call replaces the first. k is measured from StartCounting,
// not from here: if 5 calls were already made, k = 3 never fires, or with from_then_on fires at
// the next call. k = 0 disarms.
void FaultVfs::FailAt(FileOp op, int64_t k, int code, bool from_then_on) {
  std::lock_guard lock(state_mu);
  state.fail_op = op;
  state.fail_at = k;
  state.fail_code = code;
  state.from_then_on = from_then_on;
}

int64_t FaultVfs::Failed() {
  std::lock_guard lock(state_mu);
  return state.failed;
}

int64_t FaultVfs::ReadOnlyOpens() {
  std::lock_guard lock(state_mu);
  return state.read_only_opens;
}
int64_t FaultVfs::ReadOnlyReads() {
  std::lock_guard lock(state_mu);
  return state.read_only_reads;
}
// Works only while counting, and refused opens still show in ReadOnlyOpens, since Open counts
// before it refuses.
void FaultVfs::RefuseReadOnlyOpens() {
  std::lock_guard lock(state_mu);
  state.refuse_read_only = true;
}

}  // namespace ppto::testing
