// Benchmark: a synthetic company of E employees and I items per budget, one
// complete budget run, and the floor it is measured against — the time the
// same backend takes to insert as many PTOM rows with one prepared statement
// inside one transaction, with the same indexes.
//
//   ppto_bench --employees 10000 --items 40 [--dir DIR]
//   ppto_bench --employees 10000 --items 40 --db postgresql://... [--keep]
//   ppto_bench --employees 10000 --items 40 --db postgresql://... --jobs 1,2,4,8 --repeats 3
//
// On SQLite the run and the floor each get a new file in DIR (the floor's is
// removed once timed). With a
// PostgreSQL URI the run happens on that server in a schema of its own,
// created for the occasion, and the floor is COPY ... FROM STDIN of the same
// number of rows (one transaction) into the PTOM table of a second new schema,
// both made by the engine's own schema statements; both schemas are dropped at
// the end unless --keep.
//
// --jobs N runs the budget on N connections (PostgreSQL; `ppto run --jobs`).
// A list (--jobs 1,2,4,8) runs it once for each, on the same company, and
// --repeats R does the whole list R times; before each run but the first the
// run's tables (PTOM, PTMC, RRU) are emptied, so that every run starts where
// the first did. The summary is of the first run; one line per run follows.
//
// --rerun runs the budget a second time right after each run, on the same
// database, as a planner's correction or scenario does: the earlier budget's
// rows are deleted in the run's transaction before the new ones are stored.
// --beside stores the demo's scenario budget (as a run of it, not timed)
// before each first run, so that the budget timed shares the ledger with
// another, as it does in a company with scenarios.
//
// Every run is timed on a newly opened connection, as each `ppto run` opens
// one. Both times are printed with their ratio, and the bench fails when the
// re-run did not store what the first run stored (rows and their sums).
//
// On SQLite there is a second, stricter floor: the raw floor. The rows the run
// stored (its PTOM, PTMC and RRU rows) are read back from the run's file into
// memory, a block at a time, and inserted with one prepared statement per
// table, straight through SQLite, in one transaction into a new file made by
// the same schema statements; only the inserts and the commit are timed.
#include <fmt/format.h>
#include <libpq-fe.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <chrono>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "data/storage/database.h"
#include "data/state/run_log.h"
#include "data/state/session.h"
#include "demo/demo_company.h"
#include "service/budget.h"
#include "run/jobs.h"
#include "run/kriva.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point from) {
  return std::chrono::duration<double>(Clock::now() - from).count();
}

// Peak resident memory of this process since the last reset, in MiB.
double PeakMiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  }
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_maxrss) / 1024.0;
}

void ResetPeak() {
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
}

// A session on `name` with every table; nullptr (and a note) on failure.
std::unique_ptr<ppto::Session> Open(const std::string& name) {
  std::string error;
  auto db = ppto::OpenDatabase(name, ppto::OpenOptions{}, &error);
  if (!db || !ppto::CreateSchema(*db, &error)) {
    fmt::print(stderr, "ppto_bench: {}\n", error);
    return nullptr;
  }
  return std::make_unique<ppto::Session>(std::move(db));
}

// Removes an SQLite database file with its journal files.
void RemoveDatabaseFile(const std::string& path) {
  std::error_code ec;
  for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(path + suffix, ec);
}

bool IsPostgresUri(const std::string& name) {
  return name.rfind("postgresql://", 0) == 0 || name.rfind("postgres://", 0) == 0;
}

// `uri` with one more connection parameter.
std::string WithParameter(const std::string& uri, const std::string& parameter) {
  return uri + (uri.find('?') == std::string::npos ? "?" : "&") + parameter;
}

// A libpq connection, closed on destruction.
struct PgConnection {
  PGconn* conn = nullptr;
  explicit PgConnection(const std::string& uri) : conn(PQconnectdb(uri.c_str())) {
    // "schema ... does not exist, skipping" and the like are no news here.
    if (conn)
      PQsetNoticeProcessor(
          conn, [](void*, const char*) {}, nullptr);
  }
  ~PgConnection() { PQfinish(conn); }
  PgConnection(const PgConnection&) = delete;
  PgConnection& operator=(const PgConnection&) = delete;
  bool Ok() const { return conn != nullptr && PQstatus(conn) == CONNECTION_OK; }
  std::string Error() const { return conn ? TrimmedError(PQerrorMessage(conn)) : "out of memory"; }
  static std::string TrimmedError(const char* m) {
    std::string e = m ? m : "";
    while (!e.empty() && (e.back() == '\n' || e.back() == ' ')) e.pop_back();
    return e;
  }
  // Runs `sql` expecting no rows; false with `error` set.
  bool Exec(const std::string& sql, std::string* error) {
    PGresult* r = PQexec(conn, sql.c_str());
    const ExecStatusType st = PQresultStatus(r);
    const bool ok = st == PGRES_COMMAND_OK || st == PGRES_TUPLES_OK;
    if (!ok && error) *error = sql + ": " + TrimmedError(PQresultErrorMessage(r));
    PQclear(r);
    return ok;
  }
};

// A new, empty schema on the server of `uri`, dropped with everything in it
// on destruction unless kept. uri() connects with it as the search path.
class BenchSchema {
 public:
  BenchSchema(std::string base_uri, std::string name, bool keep)
      : base_uri_(std::move(base_uri)), name_(std::move(name)), keep_(keep) {}
  ~BenchSchema() {
    if (!created_) return;
    if (keep_) {
      fmt::print("schema kept          {}\n", name_);
      return;
    }
    PgConnection admin(base_uri_);
    std::string error;
    if (!admin.Ok() || !admin.Exec("DROP SCHEMA IF EXISTS " + name_ + " CASCADE", &error))
      fmt::print(stderr, "ppto_bench: cannot drop schema {}: {}\n", name_,
                 admin.Ok() ? error : admin.Error());
  }
  BenchSchema(const BenchSchema&) = delete;
  BenchSchema& operator=(const BenchSchema&) = delete;

  bool Create(std::string* error) {
    PgConnection admin(base_uri_);
    if (!admin.Ok()) {
      *error = admin.Error();
      return false;
    }
    // A schema left by an earlier --keep of the same process id goes first.
    if (!admin.Exec("DROP SCHEMA IF EXISTS " + name_ + " CASCADE", error) ||
        !admin.Exec("CREATE SCHEMA " + name_, error))
      return false;
    created_ = true;
    return true;
  }
  const std::string& name() const { return name_; }
  // libpq's `options` parameter: "-c search_path=<name>", encoded for a URI.
  std::string uri() const {
    return WithParameter(base_uri_, "options=-c%20search_path%3D" + name_);
  }

 private:
  std::string base_uri_;
  std::string name_;
  bool keep_;
  bool created_ = false;
};

// The floor's rows, the same on both backends: row `i` of `rows`.
void FloorRow(ppto::PtomRecord& r, int64_t i) {
  r.consecutivo = fmt::format("{}", 20270101000000000 + i);
  r.empleado = fmt::format("E{:06d}", i / 480);
  r.concepto = fmt::format("{:04d}", (i / 12) % 40);
  r.mes = fmt::format("{:02d}", i % 12 + 1);
  r.valorp = static_cast<double>(i % 100000);
}

void FloorRecord(ppto::PtomRecord& r) {
  r.Clear();
  r.presupuesto = ppto::kDemoBudget;
  r.tp_item = "CONCEPTOS";
  r.ano = "2027";
}

// The SQLite floor: one prepared insert per row, one transaction. Seconds, or
// a negative number on failure.
double SqliteFloor(const std::string& path, int64_t rows) {
  auto f = Open(path);
  if (!f) return -1;
  const auto start = Clock::now();
  f->db().Begin();
  ppto::PtomRecord& r = f->ptom;
  FloorRecord(r);
  for (int64_t i = 0; i < rows; ++i) {
    FloorRow(r, i);
    if (!f->Insert(r)) {
      fmt::print(stderr, "ppto_bench: floor insert failed: {}\n", f->db().LastError().message);
      return -1;
    }
  }
  if (!f->db().Commit()) {
    fmt::print(stderr, "ppto_bench: floor commit failed: {}\n", f->db().LastError().message);
    return -1;
  }
  return Seconds(start);
}

// A value of a stored row as the raw floor binds it.
struct RawValue {
  int type = SQLITE_NULL;  // SQLITE_TEXT, SQLITE_FLOAT, SQLITE_INTEGER or SQLITE_NULL
  std::size_t offset = 0;  // texts: where the bytes start in the block's arena
  int size = 0;
  double real = 0;
  int64_t whole = 0;
};

// A raw sqlite3 connection, closed on destruction.
struct RawSqlite {
  sqlite3* db = nullptr;
  explicit RawSqlite(const std::string& path) {
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
      sqlite3_close_v2(db);
      db = nullptr;
    }
  }
  ~RawSqlite() { sqlite3_close_v2(db); }
  RawSqlite(const RawSqlite&) = delete;
  RawSqlite& operator=(const RawSqlite&) = delete;
  std::string Error() const { return db ? sqlite3_errmsg(db) : "cannot open"; }
  bool Exec(const char* sql) { return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK; }
};

struct RawFloorResult {
  double seconds = -1;  // inserts and commit only; negative on failure
  int64_t rows = 0;
};

// The raw floor of the run stored in `run_path` for `budget`: its rows copied
// into the new file `floor_path`. Reading the rows back is not timed.
RawFloorResult SqliteRawFloor(const std::string& run_path, const std::string& floor_path,
                              const std::string& budget) {
  RawFloorResult result;
  if (!Open(floor_path)) return result;  // the same tables and indexes
  RawSqlite from(run_path), to(floor_path);
  if (!from.db || !to.db) {
    fmt::print(stderr, "ppto_bench: raw floor: {}\n", from.db ? to.Error() : from.Error());
    return result;
  }
  // The journal settings the engine's own connections use.
  to.Exec("PRAGMA journal_mode=WAL");
  to.Exec("PRAGMA synchronous=NORMAL");
  // The run's commit leaves copying the log into the file to later; so does
  // the floor's, or the two would not measure the same work.
  to.Exec("PRAGMA wal_autocheckpoint=0");
  const std::string quoted = "'" + budget + "'";
  struct Source {
    std::string table, where;
  };
  const Source sources[] = {{"PTOM", "PRESUPUESTO = " + quoted},
                            {"PTMC", "PRESUPUESTO = " + quoted},
                            {"RRU", "PROCESO = " + quoted}};
  double timed = 0;
  auto timed_exec = [&](const char* sql) {
    const auto start = Clock::now();
    const bool ok = to.Exec(sql);
    timed += Seconds(start);
    return ok;
  };
  if (!timed_exec("BEGIN IMMEDIATE")) {
    fmt::print(stderr, "ppto_bench: raw floor: {}\n", to.Error());
    return result;
  }
  constexpr int64_t kBlockRows = 8192;  // rows held in memory at a time
  for (const Source& src : sources) {
    // Every column but a serial one, which the insert leaves to SQLite as the
    // engine's own insert does.
    std::string cols, marks;
    for (const std::string& name : [&] {
           std::vector<std::string> names;
           sqlite3_stmt* info = nullptr;
           sqlite3_prepare_v2(from.db, ("PRAGMA table_info(" + src.table + ")").c_str(), -1, &info,
                              nullptr);
           while (info && sqlite3_step(info) == SQLITE_ROW) {
             if (sqlite3_column_int(info, 5) != 0 &&
                 std::string(reinterpret_cast<const char*>(sqlite3_column_text(info, 2))) ==
                     "INTEGER")
               continue;  // the serial key
             names.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(info, 1)));
           }
           sqlite3_finalize(info);
           return names;
         }()) {
      cols += (cols.empty() ? "" : ",") + name;
      marks += marks.empty() ? "?" : ",?";
    }
    sqlite3_stmt* read = nullptr;
    sqlite3_stmt* insert = nullptr;
    const std::string select = "SELECT " + cols + " FROM " + src.table + " WHERE " + src.where +
                               " ORDER BY rowid";
    const std::string ins = "INSERT INTO " + src.table + " (" + cols + ") VALUES (" + marks + ")";
    if (sqlite3_prepare_v2(from.db, select.c_str(), -1, &read, nullptr) != SQLITE_OK ||
        sqlite3_prepare_v2(to.db, ins.c_str(), -1, &insert, nullptr) != SQLITE_OK) {
      fmt::print(stderr, "ppto_bench: raw floor: {} / {}\n", from.Error(), to.Error());
      sqlite3_finalize(read);
      sqlite3_finalize(insert);
      return result;
    }
    const int ncols = sqlite3_column_count(read);
    std::string arena;
    std::vector<RawValue> values;
    bool more = true;
    while (more) {
      // A block of rows into memory (not timed).
      arena.clear();
      values.clear();
      int64_t block = 0;
      while (block < kBlockRows) {
        if (sqlite3_step(read) != SQLITE_ROW) {
          more = false;
          break;
        }
        for (int c = 0; c < ncols; ++c) {
          RawValue v;
          v.type = sqlite3_column_type(read, c);
          if (v.type == SQLITE_TEXT || v.type == SQLITE_BLOB) {
            v.type = SQLITE_TEXT;
            const auto* t = reinterpret_cast<const char*>(sqlite3_column_text(read, c));
            v.size = sqlite3_column_bytes(read, c);
            v.offset = arena.size();
            arena.append(t, static_cast<std::size_t>(v.size));
          } else if (v.type == SQLITE_FLOAT) {
            v.real = sqlite3_column_double(read, c);
          } else if (v.type == SQLITE_INTEGER) {
            v.whole = sqlite3_column_int64(read, c);
          }
          values.push_back(v);
        }
        ++block;
      }
      // ... and out of it into the new file (timed).
      const auto start = Clock::now();
      for (int64_t r = 0; r < block; ++r) {
        for (int c = 0; c < ncols; ++c) {
          const RawValue& v = values[static_cast<std::size_t>(r * ncols + c)];
          switch (v.type) {
            case SQLITE_TEXT:
              sqlite3_bind_text(insert, c + 1, arena.data() + v.offset, v.size, SQLITE_STATIC);
              break;
            case SQLITE_FLOAT: sqlite3_bind_double(insert, c + 1, v.real); break;
            case SQLITE_INTEGER: sqlite3_bind_int64(insert, c + 1, v.whole); break;
            default: sqlite3_bind_null(insert, c + 1);
          }
        }
        if (sqlite3_step(insert) != SQLITE_DONE) {
          fmt::print(stderr, "ppto_bench: raw floor insert failed: {}\n", to.Error());
          sqlite3_finalize(read);
          sqlite3_finalize(insert);
          return result;
        }
        sqlite3_reset(insert);
      }
      timed += Seconds(start);
      result.rows += block;
    }
    sqlite3_finalize(read);
    sqlite3_finalize(insert);
  }
  if (!timed_exec("COMMIT")) {
    fmt::print(stderr, "ppto_bench: raw floor commit failed: {}\n", to.Error());
    return result;
  }
  result.seconds = timed;
  return result;
}

// Appends `r` as one line of COPY's text format (tab-separated, \N for no
// date, backslashes and control characters escaped).
void AppendCopyLine(std::string& out, ppto::PtomRecord& r) {
  const ppto::TableRef t = ppto::Ref(r);
  bool first = true;
  for (const ppto::ColumnDesc& c : t.def->columns) {
    if (!first) out += '\t';
    first = false;
    const char* p = ppto::ColumnPtr(t, c);
    switch (c.kind) {
      case ppto::ColumnKind::kText:
        for (char ch : ppto::TrimRight(std::string_view(p, static_cast<std::size_t>(c.width)))) {
          switch (ch) {
            case '\\':
              out += "\\\\";
              break;
            case '\t':
              out += "\\t";
              break;
            case '\n':
              out += "\\n";
              break;
            case '\r':
              out += "\\r";
              break;
            default:
              out += ch;
          }
        }
        break;
      case ppto::ColumnKind::kReal:
        fmt::format_to(std::back_inserter(out), "{}", *reinterpret_cast<const double*>(p));
        break;
      case ppto::ColumnKind::kDate:
        if (reinterpret_cast<const ppto::Day*>(p)->IsSet())
          out += ppto::ColumnAsText(t, c);
        else
          out += "\\N";
        break;
      default:
        out += ppto::ColumnAsText(t, c);
    }
  }
  out += '\n';
}

// The PostgreSQL floor of the layout a run loads into: COPY ... FROM STDIN
// of `rows` rows into a new table like PTOM with no index, then the
// indexes a budget's part of PTOM has (as the engine's schema statements
// make them), one transaction. Seconds, or a negative number on failure;
// `index_seconds` receives the time the indexes took.
double PostgresFloor(const BenchSchema& schema, int64_t rows, double* index_seconds) {
  if (!Open(schema.uri())) return -1;  // the tables and indexes
  std::string indexes;
  {
    std::string why;
    const std::unique_ptr<ppto::Database> db =
        ppto::OpenDatabase(schema.uri(), ppto::OpenOptions{}, &why);
    if (!db) {
      fmt::print(stderr, "ppto_bench: {}\n", why);
      return -1;
    }
    const ppto::TableDef& ptom = ppto::TableDefOf<ppto::PtomRecord>();
    for (const ppto::KeyDesc& k : ptom.keys) {
      indexes += std::string("CREATE ") + (k.unique ? "UNIQUE " : "") + "INDEX ON ptom_floor (";
      const std::vector<int> cols = ppto::IndexColumns(ptom, k, db->Dialect());
      for (std::size_t i = 0; i < cols.size(); ++i) {
        indexes += (i ? "," : "") + ptom.columns[static_cast<std::size_t>(cols[i])].name;
      }
      indexes += ");";
    }
  }
  PgConnection pg(schema.uri());
  std::string error;
  if (!pg.Ok()) {
    fmt::print(stderr, "ppto_bench: {}\n", pg.Error());
    return -1;
  }
  std::string columns;
  for (const ppto::ColumnDesc& c : ppto::TableDefOf<ppto::PtomRecord>().columns)
    columns += (columns.empty() ? "" : ", ") + c.name;
  ppto::PtomRecord r;
  FloorRecord(r);
  std::string buffer;
  constexpr std::size_t kChunk = std::size_t{1} << 18;
  buffer.reserve(kChunk + 4096);

  const auto start = Clock::now();
  if (!pg.Exec("BEGIN", &error) ||
      !pg.Exec("CREATE TABLE ptom_floor (LIKE PTOM INCLUDING DEFAULTS)", &error) || [&] {
        PGresult* res =
            PQexec(pg.conn, ("COPY ptom_floor (" + columns + ") FROM STDIN").c_str());
        const bool ok = PQresultStatus(res) == PGRES_COPY_IN;
        if (!ok) error = PgConnection::TrimmedError(PQresultErrorMessage(res));
        PQclear(res);
        return !ok;
      }()) {
    fmt::print(stderr, "ppto_bench: floor COPY failed: {}\n", error);
    return -1;
  }
  bool ok = true;
  auto put = [&] {
    ok = ok && PQputCopyData(pg.conn, buffer.data(), static_cast<int>(buffer.size())) == 1;
    buffer.clear();
  };
  for (int64_t i = 0; i < rows && ok; ++i) {
    FloorRow(r, i);
    AppendCopyLine(buffer, r);
    if (buffer.size() >= kChunk) put();
  }
  if (!buffer.empty()) put();
  ok = PQputCopyEnd(pg.conn, ok ? nullptr : "the bench could not send every row") == 1 && ok;
  while (PGresult* res = PQgetResult(pg.conn)) {
    if (PQresultStatus(res) != PGRES_COMMAND_OK) {
      ok = false;
      error = PgConnection::TrimmedError(PQresultErrorMessage(res));
    }
    PQclear(res);
  }
  if (!ok) {
    fmt::print(stderr, "ppto_bench: floor COPY failed: {}\n", error.empty() ? pg.Error() : error);
    return -1;
  }
  const auto indexing = Clock::now();
  if (!pg.Exec(indexes, &error)) {
    fmt::print(stderr, "ppto_bench: floor indexes failed: {}\n", error);
    return -1;
  }
  *index_seconds = Seconds(indexing);
  if (!pg.Exec("COMMIT", &error)) {
    fmt::print(stderr, "ppto_bench: floor commit failed: {}\n", error);
    return -1;
  }
  return Seconds(start);
}

int Bench(int argc, char** argv) {
  CLI::App app{"Times one complete budget run against the database's own insert speed"};
  int employees = 1000;
  int items = 40;
  std::string dir = std::filesystem::temp_directory_path() / "ppto-bench";
  std::string uri;
  bool keep = false;
  std::vector<int> jobs_list = {1};
  int repeats = 1;
  bool rerun = false;
  bool beside = false;
  app.add_option("--employees,-e", employees, "employees of the synthetic company")
      ->check(CLI::Range(1, 1000000));
  app.add_option("--items,-i", items, "items per budget (at least the demo's own)")
      ->check(CLI::Range(ppto::kDemoBaseItems, 1000));
  app.add_option("--dir", dir, "folder for the SQLite database files");
  app.add_option("--db", uri,
                 "a postgresql:// URI: run on that server, in new schemas, against COPY")
      ->check([](const std::string& v) {
        return IsPostgresUri(v) ? std::string()
                                : std::string(
                                      "--db takes a postgresql:// URI (SQLite files go "
                                      "to --dir)");
      });
  app.add_flag("--keep", keep, "keep the PostgreSQL schemas of the run and the floor");
  app.add_option("--jobs", jobs_list,
                 "connections of the run (PostgreSQL); a list runs once for each")
      ->delimiter(',')
      ->check(CLI::Range(1, 256));
  app.add_option("--repeats", repeats, "times to run the whole --jobs list")
      ->check(CLI::Range(1, 100));
  app.add_flag("--rerun", rerun,
               "run the budget again after each run, on the same database, and time both");
  app.add_flag("--beside", beside,
               "store the demo's scenario budget first (not timed), so that the runs share "
               "the ledger with another budget");
  CLI11_PARSE(app, argc, argv);
  const bool pg = !uri.empty();
  if (!pg && (jobs_list.size() > 1 || jobs_list.front() > 1 || repeats > 1)) {
    fmt::print(stderr, "ppto_bench: --jobs and --repeats are for a PostgreSQL --db\n");
    return 2;
  }

  std::string run_db, floor_db, raw_floor_db;
  std::unique_ptr<BenchSchema> run_schema, floor_schema;
  std::string error;
  if (pg) {
    const std::string stem = fmt::format("ppto_bench_{}_{}", getpid(), employees);
    run_schema = std::make_unique<BenchSchema>(uri, stem + "_run", keep);
    floor_schema = std::make_unique<BenchSchema>(uri, stem + "_floor", keep);
    if (!run_schema->Create(&error) || !floor_schema->Create(&error)) {
      fmt::print(stderr, "ppto_bench: {}\n", error);
      return 2;
    }
    run_db = run_schema->uri();
  } else {
    std::filesystem::create_directories(dir);
    run_db = dir + fmt::format("/run-{}-{}.db", employees, items);
    floor_db = dir + fmt::format("/floor-{}-{}.db", employees, items);
    raw_floor_db = dir + fmt::format("/raw-floor-{}-{}.db", employees, items);
    for (const std::string& f : {run_db, floor_db, raw_floor_db}) RemoveDatabaseFile(f);
  }

  // The company.
  auto s = Open(run_db);
  if (!s) return 2;
  const auto gen_start = Clock::now();
  ppto::DemoOptions options;
  options.employees = employees;
  options.extra_items = items - ppto::kDemoBaseItems;
  if (!ppto::GenerateDemoCompany(*s, options, &error)) {
    fmt::print(stderr, "ppto_bench: {}\n", error);
    return 2;
  }
  const double gen_seconds = Seconds(gen_start);

  // The run: on the database opened anew and the budget loaded, as `ppto
  // run` opens and loads them, then KRIVA timed alone. Closing the earlier
  // connection copies what it committed from SQLite's log into the file, as
  // the end of a `ppto run` does, so that no run is timed with the copy of
  // the one before it.
  ppto::Database::LoadTimes last_load;
  ppto::Session::StepTimes last_steps;
  auto run_once = [&](const char* budget, int jobs) -> double {
    s.reset();
    s = Open(run_db);
    if (!s) return -1;
    if (!ppto::LoadBudget(*s, budget, &error)) {
      fmt::print(stderr, "ppto_bench: {}\n", error);
      return -1;
    }
    s->glo.proceso_web = "Vesk.exe";  // no questions
    ppto::RunJobs split;
    split.jobs = jobs;
    split.open = [&run_db](std::string* why) {
      return ppto::OpenDatabase(run_db, ppto::OpenOptions{}, why);
    };
    const auto run_start = Clock::now();
    ppto::Kriva(*s, split);
    const double seconds = Seconds(run_start);
    last_load = s->load_times;
    last_steps = s->step_times;
    if (s->outcome != ppto::Session::RunOutcome::kStored) {
      fmt::print(stderr, "ppto_bench: the run with --jobs {} failed: {}\n", jobs, s->run_error);
      return -1;
    }
    if (s->glo.nmbemp.Trimmed() != "Fin Liquidacion") {
      fmt::print(stderr, "ppto_bench: the run did not end normally ({})\n",
                 std::string(s->glo.nmbemp.Trimmed()));
      return -1;
    }
    return seconds;
  };
  // What the budget's stored rows add up to: their count and the sums of
  // their values and hours, as text so that a re-run must give the same
  // digits (the row keys differ by nature and are not in it). Values are
  // whole units, so their sum is exact in any order; hours are not, and a
  // run over several connections may store them in another order.
  auto ledger_totals = [&]() -> std::string {
    const std::string of_budget = " FROM PTOM WHERE PRESUPUESTO = " +
                                  ppto::FNSQLFMT(ppto::kDemoBudget);
    if (!s->Send(s->wdum, "SELECT COUNT(*), SUM(VALORP)" + of_budget) || !s->Fetch(s->wdum))
      return std::string();
    const std::string totals = std::string(s->wdum.c1.Trimmed()) + " rows, value " +
             std::string(s->wdum.c2.Trimmed());
    if (!s->Send(s->wdum, "SELECT ROUND(CAST(SUM(HORASP) AS NUMERIC), 4), "
                          "ROUND(CAST(SUM(CANTIDAD) AS NUMERIC), 4)" + of_budget) ||
        !s->Fetch(s->wdum))
      return std::string();
    return totals + ", hours " + std::string(s->wdum.c1.Trimmed()) + ", quantity " +
           std::string(s->wdum.c2.Trimmed());
  };
  ResetPeak();
  struct Timed {
    int jobs;
    double seconds;
    double rerun_seconds;  // negative without --rerun
    ppto::Database::LoadTimes load;  // of the first run (PostgreSQL)
    ppto::Session::StepTimes steps;  // of the first run
  };
  std::vector<Timed> timed;
  for (int round = 0; round < repeats; ++round) {
    for (const int jobs : jobs_list) {
      if (!timed.empty() && s->db().Execute("TRUNCATE PTOM, PTMC, RRU") < 0) {
        fmt::print(stderr, "ppto_bench: {}\n", s->db().LastError().message);
        return 2;
      }
      if (beside && run_once(ppto::kDemoBudgetScenario, 1) < 0) return 1;
      Timed t{jobs, run_once(ppto::kDemoBudget, jobs), -1, {}, {}};
      t.load = last_load;
      t.steps = last_steps;
      if (t.seconds < 0) return 1;
      if (rerun) {
        const std::string first = ledger_totals();
        t.rerun_seconds = run_once(ppto::kDemoBudget, jobs);
        if (t.rerun_seconds < 0) return 1;
        const std::string again = ledger_totals();
        if (first.empty() || first != again) {
          fmt::print(stderr,
                     "ppto_bench: the re-run with --jobs {} stored other rows: {} against {}\n",
                     jobs, again, first);
          return 1;
        }
      }
      timed.push_back(t);
    }
  }
  const double run_seconds = timed.front().seconds;
  const double peak = PeakMiB();
  const int64_t rows = [&] {
    if (!s->Send(s->wdum, "SELECT COUNT(*) FROM PTOM WHERE PRESUPUESTO = " +
                              ppto::FNSQLFMT(ppto::kDemoBudget))) {
      return int64_t{-1};
    }
    return s->Fetch(s->wdum) ? static_cast<int64_t>(ppto::ReadNumber(s->wdum.c1.Trimmed()))
                             : int64_t{0};
  }();
  // Counted, the run's rows make room for the floor's: at 100,000 employees
  // each copy takes gigabytes.
  if (pg && !keep && s->db().Execute("TRUNCATE PTOM, PTMC") < 0) {
    fmt::print(stderr, "ppto_bench: {}\n", s->db().LastError().message);
    return 2;
  }
  s.reset();

  // The floor: the same number of rows in one transaction, with the same
  // indexes; one prepared insert per row on SQLite, COPY on PostgreSQL.
  double floor_index_seconds = 0;
  const double floor_seconds = pg ? PostgresFloor(*floor_schema, rows, &floor_index_seconds)
                                  : SqliteFloor(floor_db, rows);
  if (floor_seconds < 0) return 2;
  // A floor's file is of no use once timed, and at 100,000 employees each
  // takes gigabytes: it goes at once (the run's file stays).
  if (!pg) RemoveDatabaseFile(floor_db);
  RawFloorResult raw;
  if (!pg) {
    raw = SqliteRawFloor(run_db, raw_floor_db, ppto::kDemoBudget);
    RemoveDatabaseFile(raw_floor_db);
    if (raw.seconds < 0) return 2;
  }

  fmt::print("backend              {}\n", pg ? "postgresql" : "sqlite");
  if (pg) fmt::print("run schema           {}\n", run_schema->name());
  fmt::print("employees            {}\n", employees);
  if (beside)
    fmt::print("beside               the scenario budget {}\n", ppto::kDemoBudgetScenario);
  fmt::print("items per budget     {}\n", items);
  fmt::print("company generated    {:.2f} s\n", gen_seconds);
  fmt::print("run wall time        {:.2f} s\n", run_seconds);
  fmt::print("PTOM rows written    {}\n", rows);
  fmt::print("rows per second      {:.0f}\n", static_cast<double>(rows) / run_seconds);
  fmt::print("employees per second {:.0f}\n", employees / run_seconds);
  fmt::print("peak resident memory {:.1f} MiB{}\n", peak,
             pg ? " (this process; not the server)" : "");
  fmt::print("floor                {}\n", pg ? "COPY into a new unindexed part of PTOM, then its indexes, one transaction"
                                             : "one prepared INSERT per row, one transaction");
  fmt::print("floor time           {:.2f} s\n", floor_seconds);
  if (pg) fmt::print("floor indexes        {:.2f} s\n", floor_index_seconds);
  fmt::print("run / floor          {:.2f}\n", run_seconds / floor_seconds);
  const double per_row = 1e6 / static_cast<double>(rows ? rows : 1);
  fmt::print("time per row         {:.2f} us (floor {:.2f} us)\n", run_seconds * per_row,
             floor_seconds * per_row);
  if (!pg) {
    // Against the run's own rows (PTOM, PTMC and RRU), per row stored.
    fmt::print("raw floor            the run's own rows, preloaded, one prepared INSERT "
               "per table, one transaction\n");
    fmt::print("raw floor rows       {}\n", raw.rows);
    fmt::print("raw floor time       {:.2f} s\n", raw.seconds);
    fmt::print("run / raw floor      {:.2f}\n", run_seconds / raw.seconds);
    const double per_stored = 1e6 / static_cast<double>(raw.rows ? raw.rows : 1);
    fmt::print("time per stored row  {:.2f} us (raw floor {:.2f} us)\n", run_seconds * per_stored,
               raw.seconds * per_stored);
  }
  if (rerun) {
    const double again = timed.front().rerun_seconds;
    fmt::print("re-run wall time     {:.2f} s (the earlier budget deleted in its transaction)\n",
               again);
    fmt::print("re-run / first run   {:.2f}\n", again / run_seconds);
  }
  if (timed.size() > 1 || timed.front().jobs > 1 || rerun) {
    fmt::print("peak memory is of all the runs (the shares' sessions included)\n");
    for (const Timed& t : timed) {
      fmt::print("run --jobs {:<3}       {:.2f} s  run / floor {:.2f}", t.jobs, t.seconds,
                 t.seconds / floor_seconds);
      fmt::print("  (employees {:.2f} s, offices {:.2f} s, snapshot {:.2f} s", t.steps.employees_seconds,
                 t.steps.offices_seconds, t.steps.snapshot_seconds);
      if (pg) {
        fmt::print(", indexes {:.2f} s, switch {:.2f} s", t.load.index_seconds,
                   t.load.switch_seconds);
      }
      fmt::print(")");
      if (t.rerun_seconds >= 0)
        fmt::print("  re-run {:.2f} s  re-run / first run {:.2f}", t.rerun_seconds,
                   t.rerun_seconds / t.seconds);
      fmt::print("\n");
    }
  }
  return 0;
}

}  // namespace

// An exception nothing below catches (out of memory, a failed print) ends
// the bench with a message instead of an abort.
int main(int argc, char** argv) {
  try {
    return Bench(argc, argv);
  } catch (const std::exception& e) {
    std::fputs("ppto_bench: ", stderr);
    std::fputs(e.what(), stderr);
    std::fputs("\n", stderr);
    return 2;
  }
}
