// The formula lines of an explanation: a policy's formula record as the
// analyst reads it, with names and numbers as the reports show them.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "data/state/formula.h"

namespace ppto {

// A concept's name (CPT.DESCRIPCION, UTF-8) by its code (UTF-8); empty when
// it has none.
using ConceptNames = std::function<std::string(std::string_view concept_code)>;

// "0010 Salud empleador, July 2027 = 8.5 % × base 2,749,680 (0001 Salario
// básico 2,749,680) = 233,723": the concept, the window, the terms in the
// order they were computed, with the parentheses that make the usual
// reading agree with the left-to-right arithmetic, and the monthly value.
// A formula that stored nothing says why instead. `f` holds UTF-8.
std::string FormulaLine(const Formula& f, std::string_view concept_name, const ConceptNames& names);

// The lines that follow it: how each value with a derivation came about
// ("where ..."), and what each period received when it was not the monthly
// value itself.
std::vector<std::string> FormulaDetails(const Formula& f, const ConceptNames& names);

// "July 2027", "January–December 2027", "November 2026–February 2027".
std::string WindowName(Day first, Day last);

}  // namespace ppto
