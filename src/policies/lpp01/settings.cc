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

double Lpp01Call::Number(std::string_view name) { return ReadNumber(Var(name)); }

int32_t Lpp01Call::Whole(std::string_view name) { return ReadWhole(Var(name)); }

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
