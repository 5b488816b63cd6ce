#include "policies/lpp01/settings.h"

#include <cmath>
#include <limits>
#include <string>

#include "data/library.h"
#include "data/run_log.h"
#include "data/session.h"

namespace ppto {

std::string Lpp01Call::Var(std::string_view name, uint8_t flag) {
  return s.lib().VarCptGen(s, name, "No", "No", s.glo.tab_c.concepto.View(), flag);
}

namespace {

std::optional<double> Usable(Lpp01Call& c, std::string_view name, NumberRange range, bool whole) {
  const std::string text = c.Var(name);
  const std::optional<double> v = PolicyNumber(text, range, whole);
  if (!v) {
    c.unusable = true;
    ReportUnusableVariable(c.s, c.Concept(), name, text);
  }
  return v;
}

}  // namespace

double Lpp01Call::Number(std::string_view name, NumberRange range) {
  return Usable(*this, name, range, false).value_or(0);
}

int32_t Lpp01Call::Whole(std::string_view name, NumberRange range) {
  return static_cast<int32_t>(Usable(*this, name, range, true).value_or(0));
}

void Lpp01Call::Trace(std::string_view line) {
  if (Tracing()) LogLine(s, line);
}

void Lpp01Call::NotComputed(std::string_view why) {
  std::string line = " Concepto ";
  line += Concept();
  line += " no Liquidado Para Empleado ";
  line += Employee();
  line += " por ";
  line += why;
  LogLine(s, line);
}

std::string_view Lpp01Call::Concept() const { return s.glo.tab_c.concepto.Trimmed(); }

std::string_view Lpp01Call::Employee() const { return s.emp.empleado.Trimmed(); }

Day DayOfReal(double v) {
  if (std::isnan(v)) return Day(0);
  const double t = std::trunc(v);
  if (t <= static_cast<double>(std::numeric_limits<int32_t>::min())) {
    return Day(std::numeric_limits<int32_t>::min());
  }
  if (t >= static_cast<double>(std::numeric_limits<int32_t>::max())) {
    return Day(std::numeric_limits<int32_t>::max());
  }
  return Day(static_cast<int32_t>(t));
}

}  // namespace ppto
