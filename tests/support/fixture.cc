/*
 * Builds the database sessions and stored rows that the engine's tests start from. A session gets
 * its tables, a recording host and a fixed clock when it is made. The builders then insert through
 * AddRow, which fills the session's own table buffers from text, and set the globals that a run
 * reads. BuildTinyCompany comes first, since employees and budget items refer to its payroll type,
 * company and budget. The readers at the other end turn stored rows back into text or counts that
 * a test can compare.
 */
#include "support/fixture.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "data/values/day.h"
#include "data/state/run_log.h"
#include "data/schema/tables.h"
#include "service/budget.h"
#include "support/test_backend.h"

namespace ppto::testing {

bool RecordingUi::AskOkNo(std::string_view question, std::string_view caption) {
  // The views are copied into strings, because the caller's text may be gone by the time a test
  // looks at the record.
  questions.emplace_back(std::string(question), std::string(caption));
  return answer_ok;
}

StopChoice RecordingUi::StopMessage(std::string_view text) {
  stop_messages.emplace_back(text);
  return stop_choice;
}

void RecordingUi::Refresh(const Session&) { ++refreshes; }

namespace {

// `name` empty: the tests' backend (see test_backend.h).
std::unique_ptr<Session> MakeSession(const std::string& name, const OpenOptions& options) {
  std::string error;
  auto db = name.empty() ? OpenTestDatabase(&error) : OpenDatabase(name, options, &error);
  // A failed open is the one case that returns null. A schema error below also fails the test but
  // still hands back the session.
  if (!db) {
    ADD_FAILURE() << "cannot open " << (name.empty() ? "the test database" : name) << ": " << error;
    return nullptr;
  }
  if (!CreateSchema(*db, &error)) ADD_FAILURE() << error;
  // The time counts hundredths of a second, with 1 at midnight: 10 hours are 3,600,000 hundredths,
  // plus 1.
  auto clock = std::make_unique<FixedClock>(Timestamp{DayFromYmd(2024, 3, 5), 3600001});
  return std::make_unique<Session>(std::move(db), nullptr, std::make_unique<RecordingUi>(),
                                   std::move(clock));
}

}  // namespace

std::unique_ptr<Session> NewSession() { return MakeSession("", OpenOptions{}); }
std::unique_ptr<Session> NewSessionOnFile(const std::string& path, const OpenOptions& options) {
  return MakeSession(path, options);
}

// This cast and the one below are unchecked. They hold for sessions made by MakeSession, which
// installs exactly these two types.
RecordingUi& Ui(Session& s) { return static_cast<RecordingUi&>(s.ui()); }
FixedClock& TestClock(Session& s) { return static_cast<FixedClock&>(s.clock()); }

// ASSERT macros return from this function only, so after a failure the calling builder or test
// carries on with its next statement.
void AddRow(Session& s, std::string_view table, Fields fields) {
  const TableRef ref = s.Buffer(table);
  ASSERT_NE(ref.def, nullptr) << "no table " << table;
  // The buffer is shared with the rest of the session, so it is cleared first: columns not named
  // in `fields` would otherwise store whatever was left there.
  ClearRecord(ref);
  for (const auto& [column, value] : fields) {
    const int index = ref.def->ColumnIndex(column);
    ASSERT_GE(index, 0) << "table " << table << " has no column " << column;
    std::string why;
    ASSERT_TRUE(SetColumnFromText(ref, ref.def->columns[static_cast<std::size_t>(index)], value, &why))
        << table << "." << column << " = '" << value << "': " << why;
  }
  ASSERT_TRUE(s.db().Insert(ref)) << "insert into " << table << ": " << s.db().LastError().message;
  ClearRecord(ref);
}

void SetVar(Session& s, std::string_view concept_code, std::string_view variable,
            std::string_view value) {
  AddRow(s, "VPC", {{"CONCEPTO", concept_code}, {"VARIABLE", variable}, {"VALOR", value}});
}

void SetOption(Session& s, std::string_view name, std::string_view value) {
  AddRow(s, "VSV", {{"NOMBRE", name}, {"VALOR", value}});
}

std::vector<std::string> LogLines(Session& s) {
  std::vector<std::string> lines;
  // Reads into a local record, so the run fields that BuildTinyCompany puts in s.rru are left
  // alone.
  RruRecord rec;
  if (!s.db().Send(Ref(rec), "SELECT * FROM RRU ORDER BY ID")) {
    ADD_FAILURE() << s.db().LastError().message;
    return lines;
  }
  while (s.db().Fetch(Ref(rec))) lines.emplace_back(rec.mensaje.Trimmed());
  return lines;
}

std::vector<std::string> Dump(Session& s, std::string_view table,
                              std::initializer_list<std::string_view> skip) {
  std::vector<std::string> rows;
  const TableDef* def = FindTable(table);
  if (def == nullptr) {
    ADD_FAILURE() << "no table " << table;
    return rows;
  }
  // The table is known only at run time, so the record is raw storage of the size its definition
  // gives. Fetching here keeps the session's buffer unchanged.
  std::vector<char> storage(def->record_size);
  // The record types hold only texts, numbers and days, so a scratch copy of
  // the session buffer is a valid record to fetch into.
  const TableRef session_ref = s.Buffer(table);
  std::copy_n(static_cast<const char*>(session_ref.record), def->record_size, storage.data());
  const TableRef ref{def, storage.data()};
  if (!s.db().Send(ref, "SELECT * FROM " + def->name)) {
    ADD_FAILURE() << s.db().LastError().message;
    return rows;
  }
  while (s.db().Fetch(ref)) {
    std::string row;
    for (const ColumnDesc& c : def->columns) {
      if (std::any_of(skip.begin(), skip.end(), [&](std::string_view k) { return SameCode(k, c.name); }))
        continue;
      // Each column adds one piece with a closing bar, as in "CONCEPTO=0001|VARIABLE=X|", in the
      // order of the table definition.
      row += c.name + "=" + ColumnAsText(ref, c) + "|";
    }
    rows.push_back(row);
  }
  // The query has no ORDER BY, so the row order is up to the database. Sorting the finished texts
  // lets two dumps be compared directly.
  std::sort(rows.begin(), rows.end());
  return rows;
}

void Exec(Session& s, std::string_view sql) {
  // A negative result means failure. A statement that touches no rows gives 0 and passes.
  ASSERT_GE(s.db().Execute(sql), 0) << sql << ": " << s.db().LastError().message;
}

int64_t CountRows(Session& s, std::string_view table, std::string_view where) {
  // The count is fetched as text into the first column of a general-purpose record and then
  // parsed.
  WdumRecord rec;
  std::string sql = "SELECT COUNT(*) FROM " + std::string(table);
  if (!where.empty()) sql += " WHERE " + std::string(where);
  if (!s.db().Send(Ref(rec), sql) || !s.db().Fetch(Ref(rec))) {
    ADD_FAILURE() << sql << ": " << s.db().LastError().message;
    // No real count is negative, so a failed query cannot be taken for an empty table.
    return -1;
  }
  return static_cast<int64_t>(ReadNumber(rec.c1.Trimmed()));
}

void BuildTinyCompany(Session& s) {
  AddRow(s, "TNM", {{"TIPO_NOM", "M"}, {"HORAS_MES", "240"}, {"HORAS_DIA", "8"},
                    {"DIAS_PERIODO", "30"}});
  for (int m = 1; m <= 12; ++m) {
    const Day first = DayFromYmd(2024, m, 1);
    // The last day is the day before the next month starts: for m = 2, 1 March less one day is 29
    // February 2024.
    const Day last = DayFromYmd(2024, m + 1, 1) - 1;
    const std::string mes = (m < 10 ? "0" : "") + std::to_string(m);
    AddRow(s, "CPC", {{"COMPANIA", "C1"}, {"ANO", "2024"}, {"MES", mes},
                      {"F_INICIAL", FormatIsoDate(first)}, {"F_FINAL", FormatIsoDate(last)},
                      {"DIAS_P", "30"}, {"DIAS_N", "30"}});
  }
  AddRow(s, "PTO", {{"PRESUPUESTO", "B24"}, {"DESCRIPCION", "Budget 2024"},
                    {"FIV", "2024-01-01"}, {"FFV", "2024-12-31"}, {"COMPANIA", "C1"}});
  // AddRow ends by clearing the session's PTO buffer, so these fields are filled after the insert.
  s.pto.presupuesto = "B24";
  s.pto.fiv = DayFromYmd(2024, 1, 1);
  s.pto.ffv = DayFromYmd(2024, 12, 31);
  s.pto.compania = "C1";
  s.glo.convenio = "B24";
  s.glo.tipprc = "L";
  s.glo.ciausr = "C1";
  s.glo.f_inicial = DayFromYmd(2024, 1, 1);
  s.glo.f_final = DayFromYmd(2024, 12, 31);
  // The item list and its count are reset together; AppendItemEntry later sets n_cpt from the
  // list's size.
  s.glo.qptoi.clear();
  s.glo.n_cpt = 0;
  s.rru.proceso = "B24";
  s.rru.fecha = "2024-03-05 10:00:00";
}

// Stores two rows, the employee and a salary. The code doubles as surname and second name, which
// keeps employees distinguishable by name.
void AddEmployee(Session& s, std::string_view code, double salary, std::string_view f_antiguedad) {
  AddRow(s, "EMP", {{"EMPLEADO", code}, {"APELLIDO", code}, {"NOMBRE1", "Name"},
                    {"NOMBRE2", code}, {"TIPO_NOM", "M"}, {"CLASE_NOM", "N"},
                    {"F_ANTIGUEDAD", f_antiguedad}, {"CDGCIA", "C1"}});
  AddRow(s, "HSL", {{"EMPLEADO", code}, {"F_VIGENCIA", "2023-01-01"},
                    {"SALARIO", Num(salary)}});
}

void AddConceptItem(Session& s, std::string_view codigo, std::string_view concept_code,
                    std::string_view policy, std::string_view ptov) {
  // Several items may share a concept, so its CPT row is inserted only the first time.
  if (CountRows(s, "CPT", "CONCEPTO = '" + std::string(concept_code) + "'") == 0) {
    AddRow(s, "CPT", {{"CONCEPTO", concept_code}});
  }
  // The next position follows from the list itself: with two items already appended, this one gets
  // "3". AppendItemEntry below must therefore run for each item.
  const std::string orden = std::to_string(s.glo.qptoi.size() + 1);
  AddRow(s, "PTOI", {{"CODIGO", codigo}, {"PRESUPUESTO", "B24"}, {"ORDEN", orden},
                     {"CONCEPTO", concept_code}, {"POLITICA", policy}, {"PTOV", ptov},
                     {"DESCRIPCION", concept_code}, {"TP_ITEM", "CONCEPTOS"},
                     {"CNSPTIP", codigo}, {"F_INICIAL", "2024-01-01"},
                     {"F_FINAL", "2024-12-31"}});
  AppendItemEntry(s, codigo);
}

void AppendItemEntry(Session& s, std::string_view codigo) {
  // The entry as the host builds it from the stored row, so that a fixture
  // cannot drift from what a run sees.
  PtoiRecord item;
  item.codigo = codigo;
  // The item is looked up by its code, so its row has to be inserted before this is called.
  ASSERT_TRUE(s.Get(item, "PTOILLAVE").found()) << codigo;
  s.glo.qptoi.push_back(ItemEntryOf(item));
  s.glo.n_cpt = static_cast<int32_t>(s.glo.qptoi.size());
}

}  // namespace ppto::testing
