#include "web/api.h"

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <tuple>

#include "data/storage/codes.h"
#include "data/state/library.h"
#include "data/state/run_log.h"
#include "data/state/session.h"
#include "data/values/text.h"
#include "service/answers.h"
#include "service/explain.h"
#include "service/formats.h"
#include "service/run_record.h"
#include "report/aggregate.h"
#include "report/check.h"
#include "report/compare.h"
#include "report/number_format.h"
#include "report/pivot.h"
#include "report/pivot_output.h"
#include "web/users.h"

namespace ppto {
namespace {

using Json = nlohmann::ordered_json;

// dump() throws on text that is not valid UTF-8, so record texts have to be converted before they
// are put into `j`.
ApiAnswer JsonAnswer(const Json& j) {
  ApiAnswer a;
  a.body = j.dump();
  return a;
}

// The JSON a report writer writes, as the command line writes it.
ApiAnswer Written(const std::function<void(std::ostream&)>& write) {
  std::ostringstream out;
  write(out);
  ApiAnswer a;
  a.body = out.str();
  return a;
}

ApiAnswer Failed(const std::string& detail) { return RefusalAnswer(Refusal::kFailed, detail); }

// The fallback stands in for an absent parameter only. One that is present but empty comes back
// empty, so "measure=" is refused by ParseMeasure while leaving it out means "value".
std::string Param(const Params& q, const std::string& name, const std::string& fallback = "") {
  auto it = q.find(name);
  return it == q.end() ? fallback : it->second;
}

bool ParseMeasure(const Params& q, Measure* m, ApiAnswer* refusal) {
  const std::optional<Measure> parsed = ppto::ParseMeasure(Param(q, "measure", "value"));
  if (!parsed) {
    *refusal = RefusalAnswer(Refusal::kBadInput, "measure is value, hours or headcount");
    return false;
  }
  *m = *parsed;
  return true;
}

bool ParseBy(const Params& q, Dimension* d, ApiAnswer* refusal) {
  const std::optional<Dimension> by = ParseDimension(Param(q, "by", "concept"));
  if (!by) {
    *refusal =
        RefusalAnswer(Refusal::kBadInput, "by is concept, month, employee, cost-center or office");
    return false;
  }
  *d = *by;
  return true;
}

// The pivot of budget `code`: the host's kept one (shared, not copied) when
// there are kept answers, else built for this request.
std::shared_ptr<const Pivot> SharedPivot(Session& s, AnswerCache* answers, std::string_view code,
                                         Dimension by, Measure measure, std::string* error,
                                         const BudgetInfo* header = nullptr) {
  if (answers != nullptr) return answers->Get(s, code, by, measure, error, header);
  auto built = std::make_shared<Pivot>();
  if (!BuildPivot(s, code, by, measure, built.get(), error)) return nullptr;
  return built;
}

// Where a report of this request takes its pivots from.
PivotSource SourceOf(AnswerCache* answers) {
  if (answers == nullptr) return BuildPivot;
  return [answers](Session& s, std::string_view code, Dimension by, Measure measure, Pivot* p,
                   std::string* error) {
    const std::shared_ptr<const Pivot> kept = answers->Get(s, code, by, measure, error);
    if (kept) *p = *kept;
    return kept != nullptr;
  };
}

// The pivot that `by=` and `measure=` ask for, or null with the answer that
// refuses it.
std::shared_ptr<const Pivot> PivotOf(Session& s, const std::string& budget, const Params& q,
                                     AnswerCache* answers, ApiAnswer* refusal) {
  Dimension by;
  Measure measure;
  BudgetInfo info;
  if (!ParseBy(q, &by, refusal) || !ParseMeasure(q, &measure, refusal) ||
      !FindBudget(s, budget, &info, refusal)) {
    return nullptr;
  }
  std::string error;
  std::shared_ptr<const Pivot> p = SharedPivot(s, answers, budget, by, measure, &error, &info);
  if (!p) *refusal = Failed(error);
  return p;
}

// A text of the page (UTF-8) as a search compares it: letter case and
// accents aside, in the engine's code page.
std::string Folded(std::string_view utf8) { return SearchFolded(Utf8ToCp1252(utf8)); }

// The budget's last run as its record (PTOR) holds it, with the number of
// its lines, or null when the budget has no record (its runs were made
// before runs were recorded).
Json RecordedLastRun(Session& s, const std::string& budget) {
  LoggedRun run;
  run.recorded = true;
  PtorRecord& r = s.ptor;
  r.Clear();
  if (!s.Send(r, "SELECT * FROM PTOR WHERE PTOR.PRESUPUESTO = " + budget +
                     " ORDER BY PTOR.EJECUCION DESC") ||
      !s.Fetch(r)) {
    r.Clear();
    return nullptr;
  }
  run.record = r;
  while (s.Fetch(r)) {
  }
  r.Clear();
  const PtorRecord& last = run.record;
  // The page's words: a run that found no period "ended".
  const std::string outcome(last.resultado.Trimmed());
  Json j;
  j["started"] = Cp1252ToUtf8(last.inicio.Trimmed());
  j["outcome"] = outcome == "no-period" ? "ended" : outcome;
  j["seconds"] = outcome == kRunningOutcome ? Json(nullptr) : Json(last.segundos);
  j["lines"] = CountRunLines(s, run);
  j["host"] = Cp1252ToUtf8(last.anfitrion.Trimmed());
  j["user"] = Cp1252ToUtf8(last.usuario.Trimmed());
  return j;
}

// How the budget's last run ended: its record, or for a budget whose runs
// were made before runs were recorded, what the run log can tell without
// reading its words: the last start time and its lines. Its outcome is known
// only from the budget's rows, its duration not at all.
Json LastRun(Session& s, const std::string& code, int64_t rows) {
  const std::string budget = FNSQLFMT(Utf8ToCp1252(code));
  if (Json recorded = RecordedLastRun(s, budget); !recorded.is_null()) return recorded;
  s.wdum.Clear();
  if (!s.Send(s.wdum, "SELECT MAX(RRU.FECHA) FROM RRU WHERE RRU.PROCESO = " + budget) ||
      !s.Fetch(s.wdum) || s.wdum.c1.Blank()) {
    s.wdum.Clear();
    return nullptr;
  }
  LoggedRun run;
  run.record.presupuesto = Utf8ToCp1252(code);
  run.record.inicio = s.wdum.c1.Trimmed();
  s.wdum.Clear();
  Json j;
  j["started"] = Cp1252ToUtf8(run.record.inicio.Trimmed());
  j["outcome"] = rows > 0 ? "stored" : "unknown";
  j["seconds"] = nullptr;
  j["lines"] = CountRunLines(s, run);
  return j;
}

std::string EmployeeName(Session& s, const std::string& code, bool office) {
  if (office) {
    s.ofi.Clear();
    s.ofi.oficio = code;
    const std::string name = s.Get(s.ofi, "OFILLAVE").found() ? Utf8Of(s.ofi.nombre) : std::string();
    s.ofi.Clear();
    return name;
  }
  s.emp.Clear();
  s.emp.empleado = code;
  std::string name;
  if (s.Get(s.emp, "EMPLLAVE").found()) {
    name = Utf8Of(s.emp.nombre1);
    const std::string last = Utf8Of(s.emp.apellido);
    if (!last.empty()) name += (name.empty() ? "" : " ") + last;
  }
  s.emp.Clear();
  return name;
}

// The budget's planned events (PTOE) for employee `code` (held as stored),
// in the order they happen; false when they cannot be read.
bool PlannedEvents(Session& s, const std::string& budget, const std::string& code, Json* events) {
  const std::string sql = "SELECT * FROM PTOE WHERE PTOE.PRESUPUESTO = " +
                          FNSQLFMT(Utf8ToCp1252(budget)) + " AND PTOE.EMPLEADO = " +
                          FNSQLFMT(code) + " ORDER BY PTOE.F_INICIAL, PTOE.NUMERO";
  if (!s.Send(s.ptoe, sql)) return false;
  while (s.Fetch(s.ptoe)) {
    const PtoeRecord& e = s.ptoe;
    Json changes = Json::object();
#define PPTO_EVENT_DIMENSION(member, column, dimension) \
  if (!e.member.Blank()) changes[column] = Utf8Of(e.member.View());
    PPTO_STRUCTURE_DIMENSIONS(PPTO_EVENT_DIMENSION)
#undef PPTO_EVENT_DIMENSION
    events->push_back(Json{{"number", e.numero},
                           {"event", Utf8Of(e.evento.View())},
                           {"from", e.f_inicial.IsSet() ? Json(FormatIsoDate(e.f_inicial)) : Json()},
                           {"to", e.f_final.IsSet() ? Json(FormatIsoDate(e.f_final)) : Json()},
                           {"paid", SameCode(e.remunerada.View(), "S")},
                           {"salary", e.salario},
                           {"changes", changes},
                           {"note", Utf8Of(e.nota.View())}});
  }
  s.ptoe.Clear();
  return true;
}

// A list that can hold every employee of a budget goes to the page one page
// at a time, sorted on the server.
struct ListPage {
  bool by_code = false;  // sort=code; else the largest values first
  std::size_t offset = 0;
  std::size_t limit = 100;
};
inline constexpr std::size_t kMostListed = 1000;

bool ParseCount(const Params& q, const char* name, std::size_t* out) {
  const std::string text = Param(q, name);
  if (text.empty()) return true;
  if (text.size() > 9 || !std::all_of(text.begin(), text.end(), [](unsigned char c) {
        return std::isdigit(c) != 0;
      })) {
    return false;
  }
  *out = static_cast<std::size_t>(std::stoul(text));
  return true;
}

bool ParseListPage(const Params& q, ListPage* page, ApiAnswer* refusal) {
  const std::string sort = Param(q, "sort", "value");
  page->by_code = sort == "code";
  if ((sort != "value" && !page->by_code) || !ParseCount(q, "offset", &page->offset) ||
      !ParseCount(q, "limit", &page->limit) || page->limit == 0 || page->limit > kMostListed) {
    *refusal = RefusalAnswer(Refusal::kBadInput,
                             "sort is value or code; limit is 1 to " +
                                 std::to_string(kMostListed) + ", offset a whole number");
    return false;
  }
  return true;
}

struct Listed {
  std::string code;  // UTF-8
  std::string name;
  bool office = false;
  double value = 0;
  double hours = 0;
};

// The name of `e` as the employee pivot labels it (an office item by its
// office's name), read from EMP or OFI when the pivot has no such row.
std::string NameIn(const Pivot& people, Session& s, const Listed& e) {
  if (!e.office) {
    const auto at = std::lower_bound(
        people.rows.begin(), people.rows.end(), e, [](const PivotRow& r, const Listed& x) {
          return std::tie(r.office, r.key) < std::tie(x.office, x.code);
        });
    if (at != people.rows.end() && !at->office && at->key == e.code) return at->label;
  }
  return EmployeeName(s, Utf8ToCp1252(e.code), e.office);
}

// The page of `all` that matches `text` (in code or name, letter case
// aside), with the count and totals of all that match, into `j`.
void PageInto(std::vector<Listed> all, const std::string& text, const ListPage& page,
              bool with_hours, Json* j) {
  const std::string wanted = Folded(text);
  if (!wanted.empty()) {
    std::erase_if(all, [&](const Listed& e) {
      return Folded(e.code).find(wanted) == std::string::npos &&
             Folded(e.name).find(wanted) == std::string::npos;
    });
  }
  double value = 0, hours = 0;
  for (const Listed& e : all) {
    value += e.value;
    hours += e.hours;
  }
  const auto order = [&](const Listed& a, const Listed& b) {
    if (!page.by_code && a.value != b.value) return a.value > b.value;
    return std::tie(a.code, a.office) < std::tie(b.code, b.office);
  };
  const std::size_t from = std::min(page.offset, all.size());
  const std::size_t to = std::min(all.size(), from + page.limit);
  const auto end = all.begin() + static_cast<std::ptrdiff_t>(to);
  std::partial_sort(all.begin(), end, all.end(), order);
  Json list = Json::array();
  for (auto it = all.begin() + static_cast<std::ptrdiff_t>(from); it != end; ++it) {
    Json e{{"code", it->code}, {"name", it->name}, {"office", it->office}, {"total", it->value}};
    if (with_hours) e["hours"] = it->hours;
    list.push_back(std::move(e));
  }
  (*j)["sort"] = page.by_code ? "code" : "value";
  (*j)["offset"] = from;
  (*j)["limit"] = page.limit;
  (*j)["count"] = all.size();
  (*j)["total"] = value;
  if (with_hours) (*j)["hours"] = hours;
  (*j)["employees"] = std::move(list);
}

}  // namespace

ApiAnswer ErrorAnswer(int status, const std::string& message) {
  ApiAnswer a;
  a.status = status;
  // The inner braces form a key and value pair, which makes this an object with one member, not an
  // array.
  a.body = Json{{"error", message}}.dump();
  return a;
}

ApiAnswer RefusalAnswer(Refusal kind, const std::string& message) {
  const int status = HttpStatusOf(kind);
  switch (kind) {
    case Refusal::kFailed: {
      ApiAnswer a = ErrorAnswer(status, "the request could not be answered");
      a.detail = message;
      return a;
    }
    case Refusal::kBusy:
      // A transaction of the request's own waits for a run writing
      // meanwhile only as long as the busy timeout.
      return ErrorAnswer(status, "a run is writing to the database: try again when it has ended");
    default:
      return ErrorAnswer(status, message);
  }
}

bool FindBudget(Session& s, const std::string& code, BudgetInfo* info, ApiAnswer* refusal) {
  std::string error;
  switch (LoadBudgetInfo(s, code, info, &error)) {
    case BudgetLookup::kFound:
      return true;
    case BudgetLookup::kBadCode:
      *refusal = RefusalAnswer(Refusal::kBadInput, error);
      break;
    case BudgetLookup::kNotThere:
      *refusal = RefusalAnswer(Refusal::kNotFound, "budget " + code + " is not in PTO");
      break;
    case BudgetLookup::kBusy:
      *refusal = RefusalAnswer(Refusal::kBusy, error);
      break;
    case BudgetLookup::kFailed:
      *refusal = RefusalAnswer(Refusal::kFailed,
                               "cannot read budget " + code + ": " + s.db().LastError().message);
      break;
  }
  return false;
}

ApiAnswer BudgetsAnswer(Session& s, AnswerCache* answers) {
  std::vector<PtoRecord> budgets;
  if (!s.Send(s.pto, "SELECT * FROM PTO ORDER BY PTO.PRESUPUESTO")) {
    return Failed("cannot read PTO: " + s.db().LastError().message);
  }
  while (s.Fetch(s.pto)) budgets.push_back(s.pto);
  s.pto.Clear();
  // Rows and totals of every budget: from each budget's kept concept pivot,
  // or in one pass over the ledger when there are no kept answers (or a
  // budget's pivot cannot be had). The amounts are whole units, so either
  // sum is the pivot's to the unit whatever the order of the additions.
  std::map<std::string, std::pair<int64_t, double>> sums;
  std::string error;
  bool kept = answers != nullptr;
  for (std::size_t i = 0; kept && i < budgets.size(); ++i) {
    const std::string code = Utf8Of(budgets[i].presupuesto);
    const std::shared_ptr<const Pivot> p =
        answers->Get(s, code, Dimension::kConcept, Measure::kValue, &error);
    kept = p != nullptr;
    if (kept) sums[Upper(budgets[i].presupuesto.Trimmed())] = {p->ledger_rows, p->grand_total};
  }
  const auto add = [&](const GroupRow& r) {
    sums[Upper(r.k1.Trimmed())] = {static_cast<int64_t>(r.v1), r.v2};
  };
  if (!kept && !ForEachGroup(s,
                             "SELECT PTOM.PRESUPUESTO AS K1, COUNT(*) AS V1, "
                             "SUM(PTOM.VALORP) AS V2 FROM PTOM GROUP BY PTOM.PRESUPUESTO",
                             add, &error)) {
    return Failed(error);
  }
  Json list = Json::array();
  for (const PtoRecord& pto : budgets) {
    const std::string code = Utf8Of(pto.presupuesto);
    auto it = sums.find(Upper(pto.presupuesto.Trimmed()));
    const int64_t rows = it == sums.end() ? 0 : it->second.first;
    Json b;
    b["code"] = code;
    b["description"] = Utf8Of(pto.descripcion);
    b["first"] = pto.fiv.IsSet() ? FormatIsoDate(pto.fiv) : "";
    b["last"] = pto.ffv.IsSet() ? FormatIsoDate(pto.ffv) : "";
    b["calendar"] = Utf8Of(pto.calendario);
    b["rows"] = rows;
    b["total"] = it == sums.end() ? 0.0 : it->second.second;
    b["last_run"] = LastRun(s, code, rows);
    list.push_back(std::move(b));
  }
  return JsonAnswer(Json{{"budgets", list}});
}

ApiAnswer PivotAnswer(Session& s, const std::string& budget, const Params& q,
                      AnswerCache* answers) {
  ApiAnswer refusal;
  const std::shared_ptr<const Pivot> p = PivotOf(s, budget, q, answers, &refusal);
  if (!p) return refusal;
  return Written([&](std::ostream& out) { WritePivotJson(*p, out); });
}

ApiAnswer EmployeesAnswer(Session& s, const std::string& budget, const Params& q,
                          AnswerCache* answers) {
  ApiAnswer refusal;
  BudgetInfo info;
  if (!FindBudget(s, budget, &info, &refusal)) return refusal;
  ListPage page;
  if (!ParseListPage(q, &page, &refusal)) return refusal;
  const std::string concept_code = Param(q, "concept");
  const std::string text = Param(q, "q");
  std::string error;
  // Every employee's row of the budget: the names, and without a concept
  // the list itself (the rows `ppto report --by employee` shows).
  const std::shared_ptr<const Pivot> people =
      SharedPivot(s, answers, budget, Dimension::kEmployee, Measure::kValue, &error);
  if (!people) return Failed(error);
  std::vector<Listed> all;
  if (!concept_code.empty()) {
    if (const std::string problem = CodeProblem(concept_code, kConceptCode); !problem.empty())
      return RefusalAnswer(Refusal::kBadInput, problem);
    const bool ok = ForEachGroup(
        s,
        "SELECT PTOM.EMPLEADO AS K1, PTOM.TP_ITEM AS K2, SUM(PTOM.VALORP) AS V1, "
        "SUM(PTOM.HORASP) AS V2 FROM PTOM WHERE PTOM.PRESUPUESTO = " +
            FNSQLFMT(Utf8ToCp1252(budget)) + " AND PTOM.CONCEPTO = " +
            FNSQLFMT(Utf8ToCp1252(concept_code)) + " GROUP BY PTOM.EMPLEADO, PTOM.TP_ITEM",
        [&](const GroupRow& r) {
          all.push_back({Cp1252ToUtf8(r.k1.Trimmed()), std::string(),
                         SameCode(r.k2.View(), "OFICIOS"), r.v1, r.v2});
        },
        &error);
    if (!ok) return Failed(error);
    for (Listed& e : all) e.name = NameIn(*people, s, e);
  } else {
    all.reserve(people->rows.size());
    for (const PivotRow& r : people->rows) all.push_back({r.key, r.label, r.office, r.total, 0});
  }
  Json j;
  j["budget"] = budget;
  if (!concept_code.empty()) j["concept"] = concept_code;
  if (!text.empty()) j["q"] = text;
  PageInto(std::move(all), text, page, !concept_code.empty(), &j);
  return JsonAnswer(j);
}

ApiAnswer EmployeeAnswer(Session& s, const std::string& budget, const std::string& employee) {
  ApiAnswer refusal;
  BudgetInfo info;
  if (!FindBudget(s, budget, &info, &refusal)) return refusal;
  std::string code;
  std::string problem;
  if (!CodeFromUtf8(employee, kEmployeeCode, &code, &problem)) {
    return RefusalAnswer(Refusal::kBadInput, problem);
  }
  std::map<std::string, std::map<std::string, std::pair<double, double>>> cells;  // concept -> month
  std::map<std::string, std::string> labels;
  bool office = false;
  std::string error;
  const bool ok = ForEachGroup(
      s,
      "SELECT PTOM.CONCEPTO AS K1, PTOM.ANO AS K2, PTOM.MES AS K3, PTOM.TP_ITEM AS K4, "
      "SUM(PTOM.VALORP) AS V1, SUM(PTOM.HORASP) AS V2 FROM PTOM WHERE PTOM.PRESUPUESTO = " +
          FNSQLFMT(Utf8ToCp1252(budget)) + " AND PTOM.EMPLEADO = " + FNSQLFMT(code) +
          " GROUP BY PTOM.CONCEPTO, PTOM.ANO, PTOM.MES, PTOM.TP_ITEM",
      [&](const GroupRow& r) {
        std::string mes = Utf8Of(r.k3);
        if (mes.size() == 1) mes = "0" + mes;
        auto& cell = cells[Utf8Of(r.k1)][Utf8Of(r.k2) + "-" + mes];
        cell.first += r.v1;
        cell.second += r.v2;
        office = office || SameCode(r.k4.View(), "OFICIOS");
      },
      &error);
  if (!ok) return Failed(error);
  const std::string name = EmployeeName(s, code, office);
  if (cells.empty()) {
    s.emp.Clear();
    s.emp.empleado = code;
    const ReadStatus read = s.Get(s.emp, "EMPLLAVE");
    s.emp.Clear();
    if (!read.found()) {
      // A lookup that failed is not an employee that is not there.
      if (read.failed()) {
        return RefusalAnswer(FailedRead(s.db()),
                             CannotRead(s.db(), "employee " + employee + " from EMP"));
      }
      return RefusalAnswer(Refusal::kNotFound,
                           "employee " + employee + " has no rows in budget " + budget);
    }
  }
  // The budget's months, and any month outside them that has rows.
  std::vector<std::string> months = info.months;
  for (const auto& [c, by_month] : cells) {
    for (const auto& [m, cell] : by_month) {
      if (std::find(months.begin(), months.end(), m) == months.end()) months.push_back(m);
    }
  }
  std::sort(months.begin(), months.end());
  Json rows = Json::array();
  std::vector<double> column_totals(months.size(), 0);
  double grand = 0;
  for (const auto& [c, by_month] : cells) {
    const std::string label = ConceptLabel(s, Utf8ToCp1252(c));
    s.cpt.Clear();
    Json values = Json::array(), hours = Json::array();
    double total = 0, total_hours = 0;
    for (std::size_t i = 0; i < months.size(); ++i) {
      auto it = by_month.find(months[i]);
      const double v = it == by_month.end() ? 0 : it->second.first;
      const double h = it == by_month.end() ? 0 : it->second.second;
      // As the table shows them (cents, hundredths of an hour), like every
      // file the reports write; the sums are of the stored values.
      values.push_back(ShownValue(v));
      hours.push_back(ShownValue(h));
      total += v;
      total_hours += h;
      column_totals[i] += v;
    }
    grand += total;
    rows.push_back(Json{{"concept", c},
                        {"label", label},
                        {"values", values},
                        {"hours", hours},
                        {"total", ShownValue(total)},
                        {"total_hours", ShownValue(total_hours)}});
  }
  Json j;
  j["budget"] = budget;
  j["employee"] = employee;
  j["name"] = name;
  j["office"] = office;
  j["columns"] = months;
  j["rows"] = std::move(rows);
  for (double& t : column_totals) t = ShownValue(t);
  j["totals"] = Json{{"values", column_totals}, {"total", ShownValue(grand)}};
  // The budget's planned events for the employee.
  Json events = Json::array();
  if (!office && !PlannedEvents(s, budget, code, &events)) {
    return Failed(s.db().LastError().message);
  }
  j["events"] = std::move(events);
  return JsonAnswer(j);
}

ApiAnswer CheckAnswer(Session& s, const std::string& budget) {
  std::vector<CheckWarning> warnings;
  std::string error;
  ApiAnswer refusal;
  BudgetInfo info;
  if (!FindBudget(s, budget, &info, &refusal)) return refusal;
  if (!CheckBudget(s, Utf8ToCp1252(budget), &warnings, &error)) return Failed(error);
  Json list = Json::array();
  for (const CheckWarning& w : warnings) {
    list.push_back(Json{{"kind", CheckKindName(w.kind)},
                        {"subject", w.subject},
                        {"message", w.message},
                        {"fix", w.fix}});
  }
  return JsonAnswer(Json{{"budget", budget}, {"warnings", std::move(list)}});
}

ApiAnswer WhyAnswer(Session& s, const std::string& budget, const std::string& employee,
                    const Params& q) {
  ApiAnswer refusal;
  BudgetInfo info;
  if (!FindBudget(s, budget, &info, &refusal)) return refusal;
  Explanation story;
  std::string error;
  if (const Refusal refused = ExplainEmployee(s, budget, employee, Param(q, "concept"), &story,
                                              &error);
      refused != Refusal::kNone) {
    return RefusalAnswer(refused, error);
  }
  Json concepts = Json::array();
  for (const ConceptExplanation& c : story.concepts) {
    Json periods = Json::array();
    for (const auto& [period, value] : c.periods) {
      periods.push_back(Json{{"period", period}, {"value", value}});
    }
    // The formula lines in the analyst's terms, shown above the trace.
    Json formulas = Json::array();
    for (const FormulaExplanation& f : c.formulas) {
      formulas.push_back(Json{{"text", f.text},
                              {"details", f.details},
                              {"result", f.record.result},
                              {"stored", f.record.no_value.empty()}});
    }
    concepts.push_back(Json{{"concept", c.concept_code}, {"label", c.name},
                            {"total", c.total}, {"periods", periods},
                            {"formulas", std::move(formulas)}, {"lines", c.lines}});
  }
  Json j;
  j["budget"] = budget;
  j["employee"] = employee;
  j["stored"] = false;  // recomputed and rolled back
  j["error"] = story.run_error.empty() ? Json(nullptr) : Json(story.run_error);
  j["salary"] = story.salary_lines;
  j["concepts"] = std::move(concepts);
  return JsonAnswer(j);
}

ApiAnswer CompareAnswer(Session& s, const Params& q, AnswerCache* answers) {
  ApiAnswer refusal;
  Measure measure;
  if (!ParseMeasure(q, &measure, &refusal)) return refusal;
  const std::string a = Param(q, "a");
  const std::string b = Param(q, "b");
  const bool actual = Param(q, "actual") == "1";
  if (a.empty() || (actual ? !b.empty() : b.empty())) {
    return RefusalAnswer(Refusal::kBadInput,
                         "compare takes a= and b= (two budgets), or a= and actual=1");
  }
  BudgetInfo info;
  if (!FindBudget(s, a, &info, &refusal)) return refusal;
  if (!actual && !FindBudget(s, b, &info, &refusal)) return refusal;
  Comparison c;
  std::string error;
  const bool ok = actual ? CompareWithActual(s, a, measure, &c, &error, SourceOf(answers))
                         : CompareBudgets(s, a, b, measure, &c, &error, SourceOf(answers));
  if (!ok) return Failed(error);
  return Written([&](std::ostream& out) { WriteComparisonJson(c, out); });
}

ApiAnswer ExportAnswer(Session& s, const std::string& budget, const Params& q,
                       AnswerCache* answers) {
  ApiAnswer refusal;
  std::string error;
  const std::optional<FormatInfo> format =
      FindFormat(Product::kDownload, Param(q, "format", "csv"), &error);
  if (!format) return ErrorAnswer(400, "format is " + FormatNames(Product::kDownload));
  const std::shared_ptr<const Pivot> kept = PivotOf(s, budget, q, answers, &refusal);
  if (!kept) return refusal;
  const Pivot& p = *kept;
  const Dimension by = p.by;
  ApiAnswer a;
  // The file name is made of the code's letters and digits only, so that no
  // budget code can break out of the header.
  std::string stem;
  for (char c : budget) {
    if (std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_') stem += c;
  }
  if (stem.empty()) stem = "budget";
  a.filename = stem + "-" + std::string(DimensionName(by)) + "." + std::string(format->name);
  std::ostringstream out;
  Pivot chart;
  if (format->format == Format::kHtml && !BuildChartPivot(s, p, &chart, &error)) {
    return Failed(error);
  }
  if (!WritePivotAs(s, p, chart, format->format, out, &error)) return Failed(error);
  a.content_type = std::string(format->content_type);
  a.body = out.str();
  return a;
}

}  // namespace ppto
