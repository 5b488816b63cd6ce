#include "demo/demo_company.h"

#include <fmt/format.h>

#include <array>
#include <cmath>
#include <initializer_list>
#include <utility>

#include "data/state/run_log.h"
#include "data/state/session.h"

namespace ppto {
namespace {

// A small deterministic generator (xorshift64*), so that the same number of
// employees always gives the same company on every machine.
class Rng {
 public:
  explicit Rng(uint64_t seed) : state_(seed * 2654435761u + 88172645463325252ull) {}
  uint64_t Next() {
    state_ ^= state_ >> 12;
    state_ ^= state_ << 25;
    state_ ^= state_ >> 27;
    return state_ * 2685821657736338717ull;
  }
  int Uniform(int lo, int hi) {  // inclusive
    return lo + static_cast<int>(Next() % static_cast<uint64_t>(hi - lo + 1));
  }
  bool Chance(int percent) { return Uniform(1, 100) <= percent; }
  template <class T, std::size_t N>
  const T& Pick(const std::array<T, N>& a) {
    return a[static_cast<std::size_t>(Uniform(0, static_cast<int>(N) - 1))];
  }

 private:
  uint64_t state_;
};

using Fields = std::initializer_list<std::pair<std::string_view, std::string>>;

class Writer {
 public:
  explicit Writer(Session& s) : s_(s) {}

  // Inserts one row of `table` with the named columns set and every other
  // column cleared.
  void Row(std::string_view table, Fields fields) {
    if (!ok_) return;
    const TableRef ref = s_.Buffer(table);
    ClearRecord(ref);
    for (const auto& [column, value] : fields) {
      const int index = ref.def->ColumnIndex(column);
      std::string why;
      if (index < 0 ||
          !SetColumnFromText(ref, ref.def->columns[static_cast<std::size_t>(index)], value, &why)) {
        Fail(fmt::format("{}.{} = '{}': {}", table, column, value, index < 0 ? "no such column" : why));
        return;
      }
    }
    if (!s_.db().Insert(ref)) Fail(fmt::format("{}: {}", table, s_.db().LastError().message));
    ClearRecord(ref);
  }

  void Var(std::string_view concept_code, std::string_view name, std::string value) {
    Row("VPC", {{"CONCEPTO", std::string(concept_code)}, {"VARIABLE", std::string(name)},
                {"VALOR", std::move(value)}});
  }

  bool ok() const { return ok_; }
  const std::string& error() const { return error_; }

 private:
  void Fail(std::string why) {
    ok_ = false;
    error_ = std::move(why);
  }
  Session& s_;
  bool ok_ = true;
  std::string error_;
};

std::string Iso(int y, int m, int d) { return FormatIsoDate(DayFromYmd(y, m, d)); }
std::string LastOfMonth(int y, int m) { return FormatIsoDate(DayFromYmd(y, m + 1, 1) - 1); }
std::string Mes(int m) { return fmt::format("{:02d}", m); }
std::string DayNumber(int y, int m, int d) { return std::to_string(DayFromYmd(y, m, d).n); }

constexpr std::array<const char*, 16> kFirstNames = {
    "Ana", "Luis", "Mar\xED" "a", "Carlos", "Luc\xED" "a", "Jorge", "Sof\xED" "a", "Andr\xE9s",
    "Paula", "Diego", "Camila", "Mateo", "Valeria", "Juan", "Isabel", "Tom\xE1s"};
constexpr std::array<const char*, 16> kLastNames = {
    "Garc\xED" "a", "Rodr\xEDguez", "L\xF3pez", "Mart\xEDnez", "G\xF3mez", "P\xE9rez", "S\xE1nchez",
    "Ram\xEDrez", "Torres", "Flores", "Rivera", "Vargas", "Castro", "Ortiz", "Moreno", "Rojas"};

struct Place {
  const char* area;
  const char* ccosto;
  const char* dpto;
  const char* oficio;
  int base_salary;  // monthly, in whole units
};
constexpr std::array<Place, 6> kPlaces = {{
    {"ADM", "ADMIN", "FINANZAS", "ANALISTA", 4200000},
    {"ADM", "ADMIN", "PERSONAL", "AUXILIAR", 1900000},
    {"OPE", "PLANTA", "PRODUCCION", "OPERARIO", 1600000},
    {"OPE", "PLANTA", "CALIDAD", "INSPECTOR", 2400000},
    {"COM", "VENTAS", "VENTAS", "VENDEDOR", 2100000},
    {"COM", "VENTAS", "MERCADEO", "ANALISTA", 3800000},
}};

// The concepts of the demo and the groupings of them.
void WriteConceptList(Writer& w) {
  const std::array<std::pair<const char*, const char*>, 13> concepts = {{
      {"0001", "Salario b\xE1sico"},
      {"0002", "Auxilio de transporte"},
      {"0010", "Salud empleador"},
      {"0011", "Pensi\xF3n empleador"},
      {"0020", "Prima de antig\xFC" "edad"},
      {"0030", "Cuota sindical"},
      {"0040", "Cesant\xED" "as"},
      {"0041", "Intereses sobre cesant\xED" "as"},
      {"0050", "Provisi\xF3n vacaciones"},
      {"0051", "Prima de servicios"},
      {"0060", "Bonificaci\xF3n comercial"},
      {"0070", "Recargo nocturno"},
      {"0100", "Licencia no remunerada"},
  }};
  for (const auto& [code, name] : concepts) {
    w.Row("CPT", {{"CONCEPTO", code}, {"DESCRIPCION", name}});
  }
  // Groupings: the salary base of contributions, the base of the average
  // salary, the severance base of its interest, and the absences.
  w.Row("CAD", {{"AGRUPACION", "SALB"}, {"CONCEPTO", "0001"}, {"SIGNO", "+"}, {"PORCENT", "100"}});
  w.Row("CAD", {{"AGRUPACION", "PROM"}, {"CONCEPTO", "0001"}, {"SIGNO", "+"}, {"PORCENT", "100"}});
  w.Row("CAD", {{"AGRUPACION", "PROM"}, {"CONCEPTO", "0002"}, {"SIGNO", "+"}, {"PORCENT", "100"}});
  w.Row("CAD", {{"AGRUPACION", "CESG"}, {"CONCEPTO", "0040"}, {"SIGNO", "+"}, {"PORCENT", "100"}});
  w.Row("CAD", {{"AGRUPACION", "AUSG"}, {"CONCEPTO", "0100"}, {"SIGNO", "+"}, {"PORCENT", "100"}});
  w.Row("CAD", {{"AGRUPACION", "NOCT"}, {"CONCEPTO", "0070"}, {"SIGNO", "+"}, {"PORCENT", "100"}});
}

// How the pay concepts are budgeted: salary, transport, the employer's
// contributions, the seniority bonus and union dues.
void WritePaySettings(Writer& w) {
  // 0001 basic salary: the monthly salary in every month of the segment, and
  // the month's hours with it.
  w.Var("0001", "PTO:TipoPL", "M");
  w.Var("0001", "PTO:BASEEN", "H");
  w.Var("0001", "Pto:Distribuir", "");
  // 0002 transport allowance: a fixed monthly value (amounts in hundredths)
  // for employees earning at most twice the minimum wage, the ceiling raised
  // by the item's rate. The allowance itself rises by the 5 % of the year's
  // decree in either scenario: a fixed value does not follow the rate, and a
  // personal increment's rate is no measure of it.
  w.Var("0002", "PTO:TipoPL", "V");
  w.Var("0002", "PTO:VALORACT", "16200000");
  w.Var("0002", "PTO:Incremento", "500");
  w.Var("0002", "PTO:TOPE", "260000000");
  w.Var("0002", "PTO:TpTOPE", "I");
  w.Var("0002", "Pto:Distribuir", "");
  // 0010 / 0011 employer health and pension: a share of the budgeted salary
  // for employees affiliated with the company's entities.
  for (const auto& [code, factor, service, entity] :
       std::array<std::array<const char*, 4>, 2>{{{"0010", "85000", "SA", "E1"},
                                                  {"0011", "120000", "PE", "P1"}}}) {
    w.Var(code, "PTO:TipoPL", "ESE");
    w.Var(code, "PTO:AgrupCpt", "SALB");
    w.Var(code, "PTO:FACTORA", factor);
    w.Var(code, "PTO:EssSrv", service);
    w.Var(code, "PTO:EssEpr", entity);
    w.Var(code, "PTO:FACT_PRES", "70");  // integral salaries contribute on 70 %
    w.Var(code, "Pto:Distribuir", "");
  }
  // 0020 seniority bonus: days of salary from a table by completed years,
  // paid once, in the last month.
  w.Var("0020", "PTO:TipoPL", "TA");
  w.Var("0020", "PTO:Clase_AntG", "ANTIG");
  w.Row("TAG", {{"CLASE", "ANTIG"}, {"DESDE", "5"}, {"HASTA", "10"}, {"VARIABLE", "500"}});
  w.Row("TAG", {{"CLASE", "ANTIG"}, {"DESDE", "10"}, {"HASTA", "20"}, {"VARIABLE", "1000"}});
  w.Row("TAG", {{"CLASE", "ANTIG"}, {"DESDE", "20"}, {"HASTA", "99"}, {"VARIABLE", "1500"}});
  // 0030 union dues: fixed monthly values or a percentage of the salary. They
  // are deducted from the employee's pay, not a cost of the employer, so the
  // budgets carry no item of them; the settings serve a budget that would.
  w.Var("0030", "PTO:TipoPL", "ASC");
  w.Var("0030", "Pto:Asociacion", "SIND");
  w.Var("0030", "Pto:CptAsociacion", "0030");
  w.Var("0030", "Pto:TipoBaseAsoc", "M");
  w.Var("0030", "Pto:Distribuir", "");
}

// How the provisions and the variable pay are budgeted: severance and its
// interest, vacation, the service bonus, the sales bonus and night work.
void WriteProvisionSettings(Writer& w) {
  // 0040 severance provision: one month of the raised average salary for the
  // year's service, accrued by month (1/12 = 8.3333 %), net of unpaid leave.
  // The accumulated-severance case ("CES") would also revalue every earlier
  // year of service at the new salary, which only a retroactive regime does.
  w.Var("0040", "PTO:FACTORA", "83333");
  w.Var("0040", "PTO:AgrupCptPto", "");
  w.Var("0040", "PTO:Agrup_Cpt_BA", "PROM");
  w.Var("0040", "PTO:DiaSlrPrm", "360");
  w.Var("0040", "PTO:TipCld", "C");
  w.Var("0040", "PTO:TipAu", "LNR");
  w.Var("0040", "PTO:Agrup_Cpt_AU", "AUSG");
  w.Var("0040", "PTO:APlicaAu", "A");
  w.Var("0040", "Pto:Distribuir", "");
  // 0041 severance interest: 12 % of the budgeted severance.
  w.Var("0041", "PTO:TipoPL", "A");
  w.Var("0041", "PTO:AgrupCpt", "CESG");
  w.Var("0041", "PTO:FACTORA", "120000");
  w.Var("0041", "Pto:Distribuir", "");
  // 0050 vacation provision (1.25 days a month) and 0051 service bonus (one
  // month a year) from the average salary, net of unpaid leave.
  for (const auto& [code, factor] :
       std::array<std::array<const char*, 2>, 2>{{{"0050", "41667"}, {"0051", "83333"}}}) {
    w.Var(code, "PTO:FACTORA", factor);
    w.Var(code, "PTO:AgrupCptPto", "");  // no base of budgeted concepts
    w.Var(code, "PTO:Agrup_Cpt_BA", "PROM");
    w.Var(code, "PTO:DiaSlrPrm", "360");
    w.Var(code, "PTO:TipCld", "C");
    w.Var(code, "PTO:TipAu", "LNR");
    w.Var(code, "PTO:Agrup_Cpt_AU", "AUSG");
    w.Var(code, "PTO:APlicaAu", "A");
    w.Var(code, "Pto:Distribuir", "");
  }
  // 0060 sales bonus: a fixed quarterly value, only for the sales cost centre.
  w.Var("0060", "PTO:TipoPL", "V");
  w.Var("0060", "PTO:VALORACT", "30000000");
  w.Var("0060", "Pto:Distribuir", "S");
  // 0070 night-shift surcharge: last year's night hours, paid at 35 % of the
  // hourly salary, spread over the year with their hours.
  w.Var("0070", "PTO:TipoPL", "A");
  w.Var("0070", "PTO:TPBASE", "A");
  w.Var("0070", "PTO:BASEEN", "H");
  w.Var("0070", "PTO:AgrupCpt", "NOCT");
  w.Var("0070", "PTO:DiasAcu", "365");
  w.Var("0070", "PTO:F_finAcu", DayNumber(kDemoYear - 1, 12, 31));
  w.Var("0070", "PTO:FACTORA", "350000");
  w.Var("0070", "Pto:Distribuir", "S");
}

void WriteCalendars(Writer& w) {
  for (int y : {kDemoYear - 1, kDemoYear}) {
    for (int m = 1; m <= 12; ++m) {
      w.Row("CPC", {{"COMPANIA", "01"}, {"ANO", std::to_string(y)}, {"MES", Mes(m)},
                    {"F_INICIAL", Iso(y, m, 1)}, {"F_FINAL", LastOfMonth(y, m)},
                    {"DIAS_P", "30"}, {"DIAS_N", "30"}});
      // Pay periods: monthly; last year's are closed.
      w.Row("CPR", {{"TIPO_NOM", "M"}, {"CLASE_NOM", "N"}, {"ANO", std::to_string(y)},
                    {"MES", Mes(m)}, {"PERIODO", "01"}, {"ESTADO", y < kDemoYear ? "C" : ""},
                    {"F_INICIAL", Iso(y, m, 1)}, {"F_FINAL", LastOfMonth(y, m)}});
    }
  }
  w.Row("TNM", {{"TIPO_NOM", "M"}, {"HORAS_MES", "240"}, {"HORAS_DIA", "8"},
                {"DIAS_PERIODO", "30"}});
  // The fortnightly payroll: two periods a month, the 1st to the 15th and the
  // 16th to the month's end.
  for (int y : {kDemoYear - 1, kDemoYear}) {
    for (int m = 1; m <= 12; ++m) {
      for (const int p : {1, 2}) {
        w.Row("CPR", {{"TIPO_NOM", "Q"}, {"CLASE_NOM", "N"}, {"ANO", std::to_string(y)},
                      {"MES", Mes(m)}, {"PERIODO", p == 1 ? "01" : "02"},
                      {"ESTADO", y < kDemoYear ? "C" : ""},
                      {"F_INICIAL", Iso(y, m, p == 1 ? 1 : 16)},
                      {"F_FINAL", p == 1 ? Iso(y, m, 15) : LastOfMonth(y, m)}});
      }
    }
  }
  w.Row("TNM", {{"TIPO_NOM", "Q"}, {"HORAS_MES", "240"}, {"HORAS_DIA", "8"},
                {"DIAS_PERIODO", "15"}});
}

void WriteRates(Writer& w) {
  // Consumer-price index on the first day of the budget, and the currency
  // index of the one salary paid in dollars.
  w.Row("MNDC", {{"ORIGEN", "IPC"}, {"FECHA", Iso(kDemoYear, 1, 1)}, {"VALOR", "4.5"}});
  w.Row("MNDC", {{"ORIGEN", "USD"}, {"FECHA", Iso(kDemoYear, 1, 1)}, {"VALOR", "3"}});
  w.Row("VSY", {{"REL_SAL_INTEGRAL", "INT"}, {"REL_ESPECIAL", "ESP"}});
}

struct BudgetSpec {
  const char* code;
  const char* description;
  const char* calendar;
  const char* raise;  // general raise, percent
  const char* prefix; // of item codes
  double raise_percent() const { return std::stod(raise); }
};

// A personal raise of `percent` on top of the budget's general raise: the
// rate of the two compounded, in percent, to four decimals.
double OnTopOfGeneral(const BudgetSpec& b, double percent) {
  return std::round(((1 + b.raise_percent() / 100) * (1 + percent / 100) - 1) * 1e6) / 1e4;
}

// The range table of the merit raise by salary band of a budget (kind "E"):
// 7 % up to 2,000,000, 5 % up to 5,000,000, 3 % above, each on top of the
// general raise (a band's rate is the whole rate of the employee's stretch).
std::string BandTable(const BudgetSpec& b) { return std::string("TR") + b.prefix; }

void WriteBandTable(Writer& w, const BudgetSpec& b) {
  struct Band {
    const char* desde;
    const char* hasta;
    double merit;
  };
  for (const Band& band : {Band{"0", "2000000", 7}, Band{"2000000.01", "5000000", 5},
                           Band{"5000000.01", "999999999", 3}}) {
    w.Row("TIM", {{"CODIGO", BandTable(b)}, {"DESDE", band.desde}, {"HASTA", band.hasta},
                  {"VAR_IMP_01", Num(OnTopOfGeneral(b, band.merit) * 100)}});
  }
}

// Concepts 1000 and up: the extra items of a larger benchmark company.
std::string ExtraConcept(int i) { return fmt::format("{:04d}", 1000 + i); }

void WriteExtraConcepts(Writer& w, int extra_items) {
  for (int i = 0; i < extra_items; ++i) {
    const std::string c = ExtraConcept(i);
    w.Row("CPT", {{"CONCEPTO", c}, {"DESCRIPCION", fmt::format("Concepto adicional {}", i + 1)}});
    switch (i % 4) {
      case 0:  // a fixed monthly value
        w.Var(c, "PTO:TipoPL", "V");
        w.Var(c, "PTO:VALORACT", std::to_string(1000000 + 50000 * i));
        w.Var(c, "Pto:Distribuir", "");
        break;
      case 1:  // a share of the salary
        w.Var(c, "PTO:TipoPL", "M");
        w.Var(c, "PTO:Divisor", std::to_string(1000 + 100 * i));
        w.Var(c, "Pto:Distribuir", "");
        break;
      case 2:  // a percentage of the budgeted salary
        w.Var(c, "PTO:TipoPL", "A");
        w.Var(c, "PTO:AgrupCpt", "SALB");
        w.Var(c, "PTO:FACTORA", std::to_string(10000 + 1000 * i));
        w.Var(c, "Pto:Distribuir", "");
        break;
      default:  // a provision from the average salary, once a year
        w.Var(c, "PTO:FACTORA", std::to_string(20000 + 1000 * i));
        w.Var(c, "PTO:AgrupCptPto", "");
        w.Var(c, "PTO:Agrup_Cpt_BA", "PROM");
        w.Var(c, "PTO:DiaSlrPrm", "360");
        w.Var(c, "Pto:Distribuir", "S");
        break;
    }
  }
}

// Open positions: two analysts to hire from March, one assistant post to
// close from July, budgeted with the office's salary and the general raise:
// salary, transport where the salary is under its ceiling, the employer's
// health and pension, and vacation. Health and pension are priced on the
// position's salary by LPP02 (a position's average is its salary): their
// LPP01 kind takes its base from the position's stored salary, which
// already holds the quantity the row is multiplied by again, and a post
// that closes has a negative base, which is never stored.
// Their items come after `orden`, the last of the budget's other items.
void WriteOpenPositions(Writer& w, const BudgetSpec& b, const std::string& raise_code, int orden) {
  struct Office {
    const char* oficio;
    const char* cantidad;
    int from_month;
    const char* area;
    const char* ccosto;
  };
  for (const Office& o : {Office{"ANALISTA", "2", 3, "ADM", "ADMIN"},
                          Office{"AUXILIAR", "-1", 7, "ADM", "ADMIN"}}) {
    for (const auto& [concept_code, policy] :
         std::array<std::array<const char*, 2>, 5>{{{"0001", "LPP01"},
                                                    {"0050", "LPP02"},
                                                    {"0002", "LPP01"},
                                                    {"0010", "LPP02"},
                                                    {"0011", "LPP02"}}}) {
      ++orden;
      const std::string code = fmt::format("{}O{}{}", b.prefix, concept_code, o.oficio);
      w.Row("PTOI", {{"CODIGO", code}, {"PRESUPUESTO", b.code}, {"ORDEN", std::to_string(orden)},
                     {"CONCEPTO", concept_code}, {"POLITICA", policy}, {"PTOV", raise_code},
                     {"DESCRIPCION", fmt::format("Vacante {}", o.oficio)},
                     {"TP_ITEM", "OFICIOS"}, {"CNSPTIP", code}, {"ITEM", o.oficio},
                     {"CANTIDAD", o.cantidad}, {"AREA", o.area}, {"CCOSTO", o.ccosto},
                     {"OFICIO", o.oficio}, {"DIVISION", "NORTE"},
                     {"F_INICIAL", Iso(kDemoYear, o.from_month, 1)},
                     {"F_FINAL", Iso(kDemoYear, 12, 31)}});
    }
  }
}

void WriteBudget(Writer& w, const BudgetSpec& b, int extra_items) {
  w.Row("PTO", {{"PRESUPUESTO", b.code}, {"DESCRIPCION", b.description},
                {"FIV", Iso(kDemoYear, 1, 1)}, {"FFV", Iso(kDemoYear, 12, 31)},
                {"CALENDARIO", b.calendar}, {"DIVISION", "NORTE"}, {"COMPANIA", "01"}});
  const std::string raise_code = std::string("GEN") + b.prefix;
  w.Row("PTOV", {{"PRESUPUESTO", b.code}, {"PORESTRUCTURA", "0"}, {"CODIGO", raise_code},
                 {"F_INICIAL", Iso(kDemoYear, 1, 1)}, {"F_FINAL", Iso(kDemoYear, 12, 31)},
                 {"TPFACTOR", "F"}, {"FACTOR", b.raise}});
  WriteBandTable(w, b);
  // Where an item is restricted: the sales bonus to the sales cost centre;
  // severance, its interest and the service bonus to ordinary salaries (an
  // integral salary already includes them).
  enum class Only { kEveryone, kSales, kOrdinarySalary, kNobody };
  struct Item {
    const char* concept_code;
    const char* policy;
    bool raise;
    const char* description;
    Only only = Only::kEveryone;
  };
  const std::array<Item, 12> items = {{
      {"0001", "LPP01", true, "Salario basico"},
      {"0002", "LPP01", true, "Auxilio de transporte"},
      {"0010", "LPP01", false, "Salud empleador"},
      {"0011", "LPP01", false, "Pension empleador"},
      {"0020", "LPP01", true, "Prima de antiguedad"},
      // Union dues are the employee's: no item (its place in the order kept).
      {"0030", "LPP01", false, "Cuota sindical", Only::kNobody},
      {"0040", "LPP02", true, "Cesantias", Only::kOrdinarySalary},
      {"0041", "LPP01", false, "Intereses cesantias", Only::kOrdinarySalary},
      {"0050", "LPP02", true, "Provision vacaciones"},
      {"0051", "LPP02", true, "Prima de servicios", Only::kOrdinarySalary},
      {"0060", "LPP01", false, "Bonificacion comercial", Only::kSales},
      {"0070", "LPP01", true, "Recargo nocturno"},
  }};
  int orden = 0;
  for (const Item& it : items) {
    ++orden;
    if (it.only == Only::kNobody) continue;
    const std::string code = fmt::format("{}{}", b.prefix, it.concept_code);
    const bool sales = it.only == Only::kSales;
    const bool ordinary = it.only == Only::kOrdinarySalary;
    w.Row("PTOI", {{"CODIGO", code}, {"PRESUPUESTO", b.code}, {"ORDEN", std::to_string(orden)},
                   {"CONCEPTO", it.concept_code}, {"POLITICA", it.policy},
                   {"PTOV", it.raise ? raise_code : ""},
                   {"RESTRINGE", it.only != Only::kEveryone ? "S" : ""},
                   {"DESCRIPCION", it.description}, {"TP_ITEM", "CONCEPTOS"},
                   {"CNSPTIP", code}, {"CCOSTO", sales ? "VENTAS" : ""},
                   {"REL_LABORAL", ordinary ? "ORD" : ""},
                   {"F_INICIAL", Iso(kDemoYear, 1, 1)}, {"F_FINAL", Iso(kDemoYear, 12, 31)}});
    if (sales) w.Row("PTIR", {{"CNSPTIP", code}, {"DIMENSION", "CCOSTO"}});
    if (ordinary) w.Row("PTIR", {{"CNSPTIP", code}, {"DIMENSION", "RelacionLaboral"}});
  }
  for (int i = 0; i < extra_items; ++i) {
    ++orden;
    const std::string c = ExtraConcept(i);
    const std::string code = fmt::format("{}{}", b.prefix, c);
    w.Row("PTOI", {{"CODIGO", code}, {"PRESUPUESTO", b.code}, {"ORDEN", std::to_string(orden)},
                   {"CONCEPTO", c}, {"POLITICA", i % 4 == 3 ? "LPP02" : "LPP01"},
                   {"PTOV", raise_code}, {"DESCRIPCION", fmt::format("Concepto {}", c)},
                   {"TP_ITEM", "CONCEPTOS"}, {"CNSPTIP", code},
                   {"F_INICIAL", Iso(kDemoYear, 1, 1)}, {"F_FINAL", Iso(kDemoYear, 12, 31)}});
  }
  WriteOpenPositions(w, b, raise_code, orden);
}

void WriteOffices(Writer& w) {
  for (const auto& [oficio, name, salary] :
       std::array<std::array<const char*, 3>, 5>{{{"ANALISTA", "Analista", "3900000"},
                                                  {"AUXILIAR", "Auxiliar", "1850000"},
                                                  {"OPERARIO", "Operario", "1600000"},
                                                  {"INSPECTOR", "Inspector", "2400000"},
                                                  {"VENDEDOR", "Vendedor", "2100000"}}}) {
    w.Row("OFI", {{"OFICIO", oficio}, {"NOMBRE", name}});
    w.Row("OSA", {{"OFICIO", oficio}, {"SALARIO", salary}});
  }
}

// The analyst's plan for the budget's year, the same in each budget: one
// employee in fifty leaves at the end of a month from March to September,
// one in fifty takes twenty days of unpaid leave in March, and one in a
// hundred moves to the sales cost centre in September.
void WritePlannedEvents(Writer& w, int index, const std::string& code, const Place& place,
                        const BudgetSpec* budgets, int nbudgets) {
  const bool leaver = index % 50 == 13;
  const bool leave = index % 50 == 29;
  const bool transfer = index % 100 == 41;
  for (int b = 0; b < nbudgets; ++b) {
    if (leaver) {
      const int month = 3 + index % 7;
      w.Row("PTOE", {{"PRESUPUESTO", budgets[b].code}, {"EMPLEADO", code}, {"NUMERO", "1"},
                     {"EVENTO", "RETIRO"}, {"F_INICIAL", LastOfMonth(kDemoYear, month)},
                     {"NOTA", "Renuncia anunciada"}});
    }
    if (leave) {
      w.Row("PTOE", {{"PRESUPUESTO", budgets[b].code}, {"EMPLEADO", code}, {"NUMERO", "1"},
                     {"EVENTO", "LICENCIA"}, {"F_INICIAL", Iso(kDemoYear, 3, 8)},
                     {"F_FINAL", Iso(kDemoYear, 3, 27)}, {"REMUNERADA", "N"},
                     {"NOTA", "Licencia no remunerada"}});
    }
    if (transfer) {
      w.Row("PTOE", {{"PRESUPUESTO", budgets[b].code}, {"EMPLEADO", code}, {"NUMERO", "2"},
                     {"EVENTO", "TRASLADO"}, {"F_INICIAL", Iso(kDemoYear, 9, 1)},
                     {"DPTO", std::string_view(place.dpto) == "VENTAS" ? "MERCADEO" : "VENTAS"},
                     {"CCOSTO", "VENTAS"}, {"AREA", "COM"}, {"NOTA", "Traslado a comercial"}});
    }
  }
}

// The employee's pay of the year before the budget, from `first_month` on,
// less `absence_days` of unpaid leave (none when 0) in `absence_month`.
void WritePaidYear(Writer& w, int index, const std::string& code, const Place& place,
                   double salary, int first_month, int absence_month, int absence_days) {
  for (int m = first_month; m <= 12; ++m) {
    // Paid at the salary of the history row, which holds since last January.
    double paid = salary;
    if (m == absence_month && absence_days > 0) paid = std::round(paid * (30 - absence_days) / 30);
    w.Row("HPG", {{"EMPLEADO", code}, {"CONCEPTO", "0001"}, {"F_PAGO", LastOfMonth(kDemoYear - 1, m)},
                  {"VALOR", Num(paid)}, {"HORAS", "240"}});
    // Production works nights: 16 to 40 hours a month at the surcharge.
    if (std::string_view(place.ccosto) == "PLANTA" && std::string_view(place.dpto) == "PRODUCCION") {
      const int night_hours = 16 + (index * 7 + m * 5) % 25;
      w.Row("HPG", {{"EMPLEADO", code}, {"CONCEPTO", "0070"},
                    {"F_PAGO", LastOfMonth(kDemoYear - 1, m)},
                    {"VALOR", Num(std::round(night_hours * salary / 240 * 0.35))},
                    {"HORAS", std::to_string(night_hours)}});
    }
    if (salary <= 2600000) {
      w.Row("HPG", {{"EMPLEADO", code}, {"CONCEPTO", "0002"},
                    {"F_PAGO", LastOfMonth(kDemoYear - 1, m)}, {"VALOR", "162000"}, {"HORAS", "0"}});
    }
  }
  if (absence_days > 0) {
    w.Row("AUS", {{"EMPLEADO", code}, {"CONCEPTO", "0100"}, {"TIPO", "LNR"},
                  {"F_INICIAL", Iso(kDemoYear - 1, absence_month, 3)},
                  {"F_FINAL", Iso(kDemoYear - 1, absence_month, 3 + absence_days - 1)},
                  {"DIAS", std::to_string(absence_days)}});
  }
}

// The employee's personal increments in each budget, by `kind` (1 to 4; any
// other kind has none). A stretch with an increment of its own gets that
// increment's rate instead of the item's general raise, so each mid-year
// raise is written on top of the general one: a promotion of 8 % from July
// (kind 1; fixed: the two compounded), the price index from February (kind
// 2; the index plus the general rate, SUMAFACTOR), a merit raise by salary
// band from April (kind 3; the budget's band table holds band and general
// raise compounded). The dollar salary (kind 4) follows its currency's index
// instead of the general raise, all year.
void WritePersonalIncrements(Writer& w, const std::string& code, int kind,
                             const BudgetSpec* budgets, int nbudgets) {
  for (int b = 0; b < nbudgets; ++b) {
    auto increment = [&](int month, const char* tp, const std::string& factor,
                         const std::string& moneda, const char* suma) {
      w.Row("PTOV", {{"PRESUPUESTO", budgets[b].code}, {"PORESTRUCTURA", "1"}, {"CODIGO", code},
                     {"F_INICIAL", Iso(kDemoYear, month, 1)}, {"F_FINAL", Iso(kDemoYear, 12, 31)},
                     {"APLICAGENERAL", "0"}, {"TPFACTOR", tp}, {"SUMAFACTOR", suma},
                     {"FACTOR", factor}, {"MONEDA", moneda}, {"FECHA", Iso(kDemoYear, 1, 1)}});
    };
    if (kind == 1) increment(7, "F", Num(OnTopOfGeneral(budgets[b], 8)), "", "");
    if (kind == 2) increment(2, "I", budgets[b].raise, "IPC", "S");
    if (kind == 3) increment(4, "E", budgets[b].raise, BandTable(budgets[b]), "");
    if (kind == 4) increment(1, "F", "5", "", "");
  }
}

// One employee with salary history, paid history, memberships and absences.
void WriteEmployee(Writer& w, Rng& rng, int index, const BudgetSpec* budgets, int nbudgets) {
  const std::string code = fmt::format("E{:06d}", index);
  const Place& place = kPlaces[static_cast<std::size_t>(index % static_cast<int>(kPlaces.size()))];
  const bool integral = place.base_salary >= 3800000 && rng.Chance(30);
  // Salaries in thousands, with a spread around the place's base.
  double salary = std::round(place.base_salary * (0.85 + rng.Uniform(0, 60) / 100.0) / 1000) * 1000;
  if (integral) salary = std::round(salary * 1.3 / 1000) * 1000;
  // Every seventh employee joined last year.
  const int start_year = index % 7 == 0 ? kDemoYear - 1 : kDemoYear - rng.Uniform(1, 25);
  const int start_month = rng.Uniform(1, 12);
  const int start_day = rng.Uniform(1, 28);
  const bool active = index % 33 != 0;
  const bool dollars = index == 5;
  // The year as it will happen: one employee in fifty joins during the
  // budget's year (hired on the first of a month from March to October, at
  // a salary already in the year's terms), and one in twenty-five of the
  // production staff is paid by the fortnight.
  const bool joiner = index % 50 == 7;
  const bool fortnightly = index % 25 == 12;
  const int hired_year = joiner ? kDemoYear : start_year;
  const int hired_month = joiner ? 3 + index % 8 : start_month;
  const int hired_day = joiner ? 1 : start_day;
  w.Row("EMP", {{"EMPLEADO", code}, {"ESTADO", active ? "" : "R"},
                {"APELLIDO", rng.Pick(kLastNames)}, {"NOMBRE1", rng.Pick(kFirstNames)},
                {"NOMBRE2", rng.Pick(kLastNames)}, {"TIPO_NOM", fortnightly ? "Q" : "M"},
                {"CLASE_NOM", "N"},
                {"CLASE_EMP", "EMP"}, {"AREA", place.area}, {"OFICIO", place.oficio},
                {"REL_LABORAL", integral ? "INT" : "ORD"}, {"REL_SINDICAL", "GEN"},
                {"GRUPO", "G1"}, {"DPTO", place.dpto}, {"CCOSTO", place.ccosto},
                {"DIVISION", index % 4 == 0 ? "SUR" : "NORTE"}, {"TP_CONTR", "IND"},
                {"COD_ESE", code}, {"F_ANTIGUEDAD", Iso(hired_year, hired_month, hired_day)},
                {"FACT_PREST", "0"}, {"CDGCIA", "01"}});
  // The history holds the salary of one pay period: half the month's for a
  // fortnightly payroll.
  w.Row("HSL", {{"EMPLEADO", code},
                {"F_VIGENCIA", joiner ? Iso(hired_year, hired_month, 1) : Iso(kDemoYear - 1, 1, 1)},
                {"SALARIO", Num(fortnightly ? salary / 2 : salary)},
                {"OTRA_MONEDA", dollars ? "1" : "0"}, {"MONEDA", dollars ? "USD" : ""}});
  // Affiliations: most employees with the company's health and pension
  // entities (two-letter codes), some elsewhere (then no employer contribution
  // is budgeted).
  w.Row("ESE", {{"EMPLEADO", code}, {"SERVICIO", "SA"}, {"ENTIDAD", rng.Chance(90) ? "E1" : "E2"}});
  w.Row("ESE", {{"EMPLEADO", code}, {"SERVICIO", "PE"}, {"ENTIDAD", rng.Chance(85) ? "P1" : "P2"}});
  // Union members: a fixed monthly due or one percent of the salary.
  if (rng.Chance(35)) {
    const bool percent = rng.Chance(50);
    w.Row("ASE", {{"EMPLEADO", code}, {"ASOCIACION", "SIND"}, {"CONCEPTO", "0030"},
                  {"PORCENT", percent ? "1" : "0"}, {"VR_FIJO", percent ? "0" : "25000"}});
  }
  // A year of pay before the budget, and some unpaid leave.
  const int absence_days = rng.Chance(12) ? rng.Uniform(2, 10) : 0;
  const int absence_month = rng.Uniform(1, 12);
  if (start_year < kDemoYear && !joiner) {
    WritePaidYear(w, index, code, place, salary, start_year == kDemoYear - 1 ? start_month : 1,
                  absence_month, absence_days);
  }
  WritePersonalIncrements(w, code, dollars ? 4 : index % 20, budgets, nbudgets);
  WritePlannedEvents(w, index, code, place, budgets, nbudgets);
}

}  // namespace

bool HasDemoCompany(Session& s) {
  s.pto.Clear();
  s.pto.presupuesto = kDemoBudget;
  return s.Get(s.pto, "PTOLLAVE").found();
}

bool GenerateDemoCompany(Session& s, const DemoOptions& options, std::string* error) {
  const bool own = !s.db().InTransaction();
  if (own && !s.db().Begin()) {
    if (error) *error = "cannot start a transaction: " + s.db().LastError().message;
    return false;
  }
  Writer w(s);
  const BudgetSpec budgets[] = {
      {kDemoBudget, "Presupuesto de personal 2027", "", "5", "A"},
      {kDemoBudgetScenario, "Escenario 2027 incremento 7% (periodos de pago)", "P", "7", "P"},
  };
  WriteConceptList(w);
  WritePaySettings(w);
  WriteProvisionSettings(w);
  WriteExtraConcepts(w, options.extra_items);
  WriteCalendars(w);
  WriteRates(w);
  WriteOffices(w);
  for (const BudgetSpec& b : budgets) WriteBudget(w, b, options.extra_items);
  Rng rng(static_cast<uint64_t>(options.employees));
  for (int i = 1; i <= options.employees && w.ok(); ++i) WriteEmployee(w, rng, i, budgets, 2);
  if (!w.ok()) {
    if (own) s.db().Rollback();
    if (error) *error = w.error();
    return false;
  }
  if (own && !s.db().Commit()) {
    if (error) *error = "cannot commit the demo company: " + s.db().LastError().message;
    return false;
  }
  return true;
}

}  // namespace ppto
