// The formula of one policy call in the analyst's terms: the named values it
// multiplied, divided, added, and the value it produced. A policy fills one
// while an explanation is being made; the explanation renders it as text and
// a test recomputes its arithmetic against the ledger, so the text and the
// check come from the same record and never from the trace lines.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "data/values/day.h"

namespace ppto {

// How a term is shown and what it contributes to the arithmetic.
enum class FormulaUnit {
  kAmount,    // money
  kFraction,  // a multiplier shown as a percentage (0.085 is "8.5 %")
  kPercent,   // a percentage as given (8.5 contributes 0.085)
  kRaise,     // a percentage as given, contributing 1 + it (5 contributes 1.05)
  kFactor,    // a plain multiplier
  kDays,
  kMonths,
  kYears,
  kHours,
  kNumber,  // a constant of the rule (the 360 of a commercial year)
};

enum class FormulaOp { kPlus, kMinus, kTimes, kDivide };

// One concept of a base grouping as it entered the base: its own sum, taken
// at `percent` with its sign.
struct BaseMember {
  std::string concept_code;  // CP1252, trimmed
  double value = 0;          // the member's value or hours before its percent
  double percent = 100;
  bool minus = false;
  // What the member adds to the base.
  double Weighted() const { return (minus ? -1 : 1) * value * percent / 100; }
};

struct FormulaTerm {
  std::string label;  // what the value means, in the analyst's words (ASCII)
  double value = 0;   // as the unit says: a percentage is given as 8.5
  FormulaUnit unit = FormulaUnit::kAmount;
  // The concepts a base was summed from; their weighted values add up to the
  // base as it was summed (before any reduction that follows it as a term).
  std::vector<BaseMember> members;
  // Index in Formula::parts of the computation this value came from, or -1.
  int part = -1;
};

// The part of the call's value that one ledger period received.
struct FormulaShare {
  std::string period;  // "YYYY-MM/PP", as the explanation lists the periods
  // Share of the monthly value (its spread over periods, the share of a
  // month, a paid share of unpaid leave): the period stores the value times
  // this, rounded to whole units. An office item's row also carries its
  // number of positions, which the share then includes.
  double share = 1;
  double positions = 0;  // the office item's signed count; 0 for an employee's row
};

struct Formula {
  std::string concept_code;  // CP1252, trimmed
  std::string policy;        // "LPP01", "LPP02"
  std::string label;         // of a part: what it computes ("new severance")
  Day first;                 // the window the call evaluated
  Day last;
  // The value is terms[0] ops[0] terms[1] ops[1] ... evaluated strictly from
  // left to right; the text adds the parentheses that make the usual reading
  // agree with it.
  std::vector<FormulaTerm> terms;
  std::vector<FormulaOp> ops;
  std::vector<Formula> parts;  // how the terms with a part came about
  double result = 0;           // the value the call produced (GLO:W_VLR_LIQ)
  // Why nothing was stored, in the analyst's words; empty when a value was.
  // `facts` are the values the reason speaks of (a salary and its ceiling).
  std::string no_value;
  std::vector<FormulaTerm> facts;
  std::vector<FormulaShare> shares;  // filled by the ledger writer

  // Appends `op` and `term`; the first term takes no operator.
  Formula& Add(FormulaOp op, FormulaTerm term);
  Formula& Start(FormulaTerm term);
  // Adds `part` and returns its index for FormulaTerm::part.
  int AddPart(Formula part);
};

FormulaTerm Term(std::string label, double value, FormulaUnit unit = FormulaUnit::kAmount);

// What `term` contributes to the arithmetic (8.5 % contributes 0.085).
double TermOperand(const FormulaTerm& term);

// The formula's arithmetic, left to right; 0 for a formula without terms.
double EvaluateFormula(const Formula& f);

// Where the formulas of a recomputation go; unset, the policies build none.
using FormulaSink = std::function<void(const Formula&)>;

}  // namespace ppto
