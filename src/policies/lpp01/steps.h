// The computation steps of policy LPP01, each working on the call's state.
#pragma once

#include "policies/lpp01/settings.h"

namespace ppto {

// calculasalario: the monthly and hourly salary the policy works with, from
// the item's salary or from a grouping already budgeted for the employee.
Flow CalculaSalario(Lpp01Call& c);

// NrodeMeses#: whole 30-day months of the evaluation window (an office item's
// own validity narrows it), or 1 when "Pto:NmesesBPto" is "N".
void MonthCount(Lpp01Call& c);

// Kinds "A" and "ESE": a base of paid or budgeted concepts, in value or hours.
Flow BaseStep(Lpp01Call& c);

// Kind "ESE": whether the employee holds the concept's social-security service
// with its entity.
bool EseEligible(Lpp01Call& c);

// Kind "TA": the seniority value table times the daily salary.
Flow SeniorityStep(Lpp01Call& c);

// Kind "ASC": association dues from the employee's membership.
Flow AssociationStep(Lpp01Call& c);

// The terms an explanation shows, in the analyst's words.
// The monthly salary the policy works with; taken from the budget, its
// derivation becomes a part of the formula.
FormulaTerm SalaryTerm(Lpp01Call& c);
// Appends "x factor" to the formula unless the factor is 1: a rate when it is
// below 1, the months of the window with "PTO:TpFACTORA" "VIG".
void AddFactor(Lpp01Call& c);
// Appends "x (1 + rate %)" unless the rate is 0.
void AddRateRaise(Lpp01Call& c, std::string label);

}  // namespace ppto
