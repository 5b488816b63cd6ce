// Run-wide globals shared by the host and the engine, one instance per session.
#pragma once

#include <cstdint>
#include <vector>

#include "data/values/day.h"
#include "data/values/text.h"

namespace ppto {

// One entry of the item list GLO:QPTOI, built by the host from the budget's
// PTOI rows ordered by ORDEN, then CODIGO.
struct QptoiEntry {
  Text<20> codigo;
  Text<4> concepto;
  Text<20> ptov;
  Text<1> restringe;
  Text<8> politica;
  Text<35> descripcion;
};

// GLO:TAB_C: the concept being evaluated and its employee-grouping rule.
struct TabC {
  Text<4> concepto;
  Text<20> grupo_agrup;
  Text<20> valor_agrup;
};

struct Globals {
  // Set by the host before a run.
  Text<20> convenio;       // GLO:CONVENIO, the budget code
  Text<4> tipprc;          // GLO:TIPPRC, "L" = complete run
  Text<4> tipnmn;          // GLO:TIPNMN, "E" = one employee
  Text<20> e_d;            // GLO:E_D, employee or office of a partial run
  Text<20> trcindicecia;   // GLO:TRCINDICECIA, "DIVISION" limits to the division
  Text<4> ciausr;          // GLO:CIAUSR, company of the company calendar
  Day f_inicial;           // GLO:F_INICIAL
  Day f_final;             // GLO:F_FINAL
  std::vector<QptoiEntry> qptoi;  // GLO:QPTOI
  int32_t n_cpt = 0;       // GLO:N_CPT, entries of qptoi to walk
  uint8_t mdldebug = 0;    // GLO:MDLDEBUG, trace switch of the policies
  Text<80> proceso_web;    // SYF:PROCESO_WEB, program that drives the run

  // Written by the engine.
  std::vector<int32_t> tab_n;  // GLO:TAB_N, emptied around each evaluation
  TabC tab_c;                  // GLO:TAB_C
  Text<21> tp_item;            // GLO:TP_ITEM, "CONCEPTOS" or "OFICIOS"
  double salario = 0;          // GLO:SALARIO
  double hslfct = 0;           // GLO:HSLFCT
  double w_sala_act = 0;       // GLO:W_SALA_ACT
  double w_salh_act = 0;       // GLO:W_SALH_ACT
  double basicomesppto = 0;    // GLO:BASICOMESPPTO
  double tasa = 0;             // GLO:TASA (percent)
  Text<3> moneda;              // GLO:MONEDA
  Text<20> cvrxoficio;         // GLO:CVRXOFICIO
  double w_vlr_liq = 0;        // GLO:W_VLR_LIQ
  double w_hrs_liq = 0;        // GLO:W_HRS_LIQ
  double w_vlr_aso = 0;        // GLO:W_VLR_ASO
  double valor_a = 0;          // GLO:VALOR_A
  Text<1> w_nvp_est;           // GLO:W_NVP_EST
  Text<12> tbw1;               // GLO:TBW, first part
  Text<3> tbw2;                // GLO:TBW, second part
  Text<160> nmbemp;            // GLO:NMBEMP, progress text
  Text<35> dsccpt;             // GLO:DSCCPT, progress text
  int32_t treg = 0;            // GLO:TREG, per-mille of the employee pass
  int32_t regcpt = 0;          // GLO:REGCPT, per-mille of the item pass
  int32_t n_nvn = 0;           // GLO:N_NVN
  TimeOfDay hraini = 0;        // GLO:HRAINI
  TimeOfDay hrafnl = 0;        // GLO:HRAFNL
  TimeOfDay hrattl = 0;        // GLO:HRATTL
};

}  // namespace ppto
