/*
 * Builds a formula term by term and recomputes its value from the same lists. Start and Add keep
 * `ops` one shorter than `terms`, so ops[i - 1] joins terms[i] to the running value.
 */
#include "data/state/formula.h"

#include <utility>

namespace ppto {

Formula& Formula::Start(FormulaTerm term) {
  // `parts` is left alone, so an index AddPart returned earlier still holds.
  terms.clear();
  ops.clear();
  terms.push_back(std::move(term));
  return *this;
}

Formula& Formula::Add(FormulaOp op, FormulaTerm term) {
  if (terms.empty()) return Start(std::move(term));
  ops.push_back(op);
  terms.push_back(std::move(term));
  return *this;
}

int Formula::AddPart(Formula part) {
  parts.push_back(std::move(part));
  return static_cast<int>(parts.size()) - 1;
}

FormulaTerm Term(std::string label, double value, FormulaUnit unit) {
  FormulaTerm t;
  t.label = std::move(label);
  t.value = value;
  t.unit = unit;
  return t;
}

double TermOperand(const FormulaTerm& term) {
  switch (term.unit) {
    case FormulaUnit::kPercent:
      return term.value / 100;
    case FormulaUnit::kRaise:
      return 1 + term.value / 100;
    // A kFraction value is already the multiplier (0.085), so it is not divided again.
    default:
      return term.value;
  }
}

double EvaluateFormula(const Formula& f) {
  if (f.terms.empty()) return 0;
  double v = TermOperand(f.terms[0]);
  // No precedence: 1000 + 200 * 8.5 % gives 1200 * 0.085 = 102, not 1017. A term without an
  // operator ends the loop.
  for (std::size_t i = 1; i < f.terms.size() && i - 1 < f.ops.size(); ++i) {
    const double x = TermOperand(f.terms[i]);
    switch (f.ops[i - 1]) {
      case FormulaOp::kPlus:
        v = v + x;
        break;
      case FormulaOp::kMinus:
        v = v - x;
        break;
      case FormulaOp::kTimes:
        v = v * x;
        break;
      case FormulaOp::kDivide:
        v = v / x;
        break;
    }
  }
  return v;
}

}  // namespace ppto
