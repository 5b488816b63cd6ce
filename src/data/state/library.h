// The payroll function library: the thirteen functions the engine calls.
//
// The default implementation (MakeDatabaseLibrary) keeps its data in tables of
// the engine's own database:
//   VPC policy variables, VSV run options, HSL salary history, FCT factors,
//   TIM range tables, TAG value tables, HPG paid history, AUS absences.
// Every function works on the calling session's buffers and globals.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "data/values/day.h"
#include "data/schema/prs.h"

namespace ppto {

class Session;

// FNSQLFMT: `value` as a complete SQL string literal, ready to follow "= ",
// "> " or "<> " in statement text. Trailing blanks are removed (a single blank
// and the empty text both match a blank column), quotes are doubled and NUL
// bytes dropped, so no value can change what a statement does.
std::string FNSQLFMT(std::string_view value);

class PayrollLibrary {
 public:
  virtual ~PayrollLibrary() = default;

  // Forgets anything kept between calls (policy variables, run options). The
  // run calls it at its start, so a run sees the variables as they are then.
  virtual void Reset() = 0;

  // VARCPTGEN: the policy variable `name` of `concept` (both compared trimmed
  // and ignoring case), which may be blank; `default_value` when unset.
  virtual std::string VarCptGen(Session& s, std::string_view name, std::string_view default_value,
                                std::string_view default_again, std::string_view concept_code,
                                uint8_t flag = 0) = 0;

  // LEERVSV: the run option `name`, or `default_value`.
  virtual std::string LeerVsv(Session& s, std::string_view name, std::string_view description,
                              std::string_view type, std::string_view default_value) = 0;

  // O_CNSHSL: puts the current EMP employee's salary-history row in the HSL
  // buffer (latest dated on or before `start`, else the first one). The
  // engine passes GLO:F_INICIAL, or the budget's first day while a segment
  // narrower than the budget is in the globals. 0 = found, 1 = none.
  virtual uint8_t O_CNSHSL(Session& s, Day start) = 0;

  // O_FCTHSL: factor of the salary-history row (1).
  virtual double O_FCTHSL(Session& s, std::string_view cod_a, std::string_view cod_b,
                          std::string_view empleado) = 0;

  // O_FACTOR: factor of the code; 1 when the code is blank or unknown.
  virtual double O_FACTOR(Session& s, std::string_view cod_factor) = 0;

  // O_TABIMP: number of rows of range table `code` with DESDE <= amount <=
  // HASTA; the first of them (lowest DESDE) is left in the TIM buffer.
  virtual int32_t O_TABIMP(Session& s, std::string_view code, double amount) = 0;

  // O_SALPRO: value (hours = 0) or hours (hours != 0) paid to `empleado` for
  // the members of grouping `agrupacion` with F_PAGO between first and last.
  virtual double O_SALPRO(Session& s, std::string_view clase_nom, std::string_view tipo_nom,
                          std::string_view empleado, std::string_view agrupacion, Day first,
                          Day last, uint8_t hours) = 0;

  // O_FCHCOMERCIAL: the day `days` commercial days (30-day months) before
  // `day` (op "-").
  virtual Day O_FCHCOMERCIAL(Session& s, Day day, int32_t days, std::string_view op) = 0;

  // O_TBTAG: 1 with the row in the TAG buffer when class `clase` has a row with
  // DESDE <= years < HASTA, else 0.
  virtual double O_TBTAG(Session& s, std::string_view a, std::string_view b, int32_t n1,
                         int32_t n2, int32_t n3, int32_t n4, int32_t n5, std::string_view clase,
                         uint8_t flag, double years, uint8_t trace) = 0;

  // O_PROMSAL: average monthly salary of the EMP employee for the parameters.
  virtual double O_PROMSAL(Session& s, const PrsRecord& prs) = 0;

  // O_REVAPE: absence days of the EMP employee in the window.
  virtual double O_REVAPE(Session& s, std::string_view agrupacion, Day first, Day last,
                          std::string_view tipo, uint8_t trace) = 0;

  // O_PERIODOS: no effect beyond an optional trace.
  virtual void O_PERIODOS(Session& s, Day cut, uint8_t trace) = 0;
};

std::unique_ptr<PayrollLibrary> MakeDatabaseLibrary();

}  // namespace ppto
