// Fuzz target: any text turned into a literal by FNSQLFMT stays one literal
// with the same content (no quote, NUL or trailing blank can break out of it),
// and reading a number from any text is defined and finite.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "data/state/library.h"
#include "data/state/run_log.h"
#include "data/storage/sql_text.h"
#include "data/values/text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  const std::string literal = ppto::FNSQLFMT(input);
  const ppto::ParameterizedSql p =
      ppto::LiftLiterals("SELECT * FROM EMP WHERE EMP.EMPLEADO = " + literal + " AND 1 = 1");
  if (p.values.size() != 1 || p.text != "SELECT * FROM EMP WHERE EMP.EMPLEADO = ? AND 1 = 1") {
    std::abort();
  }
  std::string expected;
  for (char c : ppto::TrimRight(input)) {
    if (c != '\0') expected.push_back(c);
  }
  if (p.values[0] != expected) std::abort();

  const double v = ppto::ReadNumber(input);
  if (!std::isfinite(v)) std::abort();
  (void)ppto::ReadWhole(input);
  return 0;
}
