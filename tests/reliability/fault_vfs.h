// A SQLite VFS for tests that makes the file system fail on purpose.
//
// Registered under its own name (never as the default), it hands every call
// to the default VFS and, while counting, counts the xWrite, xSync and xRead
// calls made on any file opened through it (the database, its write-ahead
// log, journals, temporary files). One of them can be made to fail: the k-th
// call of a kind since counting started returns a chosen error code instead
// of reaching the file, and with `from_then_on` every later call of that kind
// fails too, as on a disk that stays full.
//
// The VFS is process-wide, as SQLite's registry is: one test at a time may use
// it (gtest runs a program's tests one after another).
#pragma once

#include <cstdint>

namespace ppto::testing {

enum class FileOp { kWrite, kSync, kRead };

class FaultVfs {
 public:
  // The name to open databases with (OpenOptions::vfs); registers the VFS on
  // first use.
  static const char* Name();

  // Counts from zero, with no failure armed.
  static void StartCounting();
  // Stops counting and disarms; calls pass through untouched until the next
  // StartCounting. The counts stay readable.
  static void StopCounting();

  // Calls of `op` since counting started.
  static int64_t Count(FileOp op);

  // Makes the `k`-th call of `op` (1 = the first after StartCounting) return
  // `code` without reaching the file; later calls of `op` too when
  // `from_then_on`.
  static void FailAt(FileOp op, int64_t k, int code, bool from_then_on = false);
  // How many calls were failed since counting started.
  static int64_t Failed();

  // Database files opened read-only since counting started (a connection
  // that only reads), and the reads made through them.
  static int64_t ReadOnlyOpens();
  static int64_t ReadOnlyReads();
  // Makes every later read-only open of a database file fail, until
  // counting starts again.
  static void RefuseReadOnlyOpens();
};

}  // namespace ppto::testing
