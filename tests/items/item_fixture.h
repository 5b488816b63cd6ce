// Sessions for item evaluation. Items use the policy code "ZZZ" where a test
// needs to see that an item reached the dispatch: an unknown policy leaves
// one log line naming the concept.
#pragma once

#include <string>
#include <vector>

#include "data/state/run_state.h"
#include "support/fixture.h"

namespace ppto::testing {

inline constexpr std::string_view kDispatchLine = "Politica de Generacion de PRESUPUESTOs ";

// The tiny company, employee E1 current in the EMP buffer and a segment over
// April to June with a monthly salary of 1000.
inline std::unique_ptr<Session> ItemSession(RunState& rs) {
  auto s = NewSession();
  BuildTinyCompany(*s);
  s->glo.tp_item = "CONCEPTOS";
  s->emp.Clear();
  s->emp.empleado = "E1";
  rs.emp_table_size = 1;
  QempEntry& seg = rs.qemp_current;
  seg.empleado = "E1";
  seg.fii = DayFromYmd(2024, 4, 1);
  seg.ffi = DayFromYmd(2024, 6, 30);
  seg.w_sala_act = 1000;
  seg.w_salh_act = 1000.0 / 240;
  seg.rango = "E";
  return s;
}

// An office item of budget B24 for office `office`, appended to the item list.
inline void AddOfficeItem(Session& s, std::string_view codigo, std::string_view concept_code,
                          std::string_view office, std::string_view policy = "ZZZ") {
  if (CountRows(s, "CPT", "CONCEPTO = '" + std::string(concept_code) + "'") == 0) {
    AddRow(s, "CPT", {{"CONCEPTO", concept_code}});
  }
  AddRow(s, "PTOI",
         {{"CODIGO", codigo},
          {"PRESUPUESTO", "B24"},
          {"CONCEPTO", concept_code},
          {"POLITICA", policy},
          {"TP_ITEM", "OFICIOS"},
          {"ITEM", office},
          {"CNSPTIP", codigo},
          {"CANTIDAD", "1"},
          {"F_INICIAL", "2024-01-01"},
          {"F_FINAL", "2024-12-31"},
          {"AREA", "AR"},
          {"CCOSTO", "CC"},
          {"TP_CONTR", "FIJO-12"}});
  AppendItemEntry(s, codigo);
}

// The log lines the dispatch wrote for unknown policies, by concept code.
inline std::vector<std::string> DispatchedConcepts(Session& s) {
  std::vector<std::string> out;
  const std::string tail = " No encontrada Liquidacion Concepto ";
  for (const std::string& line : LogLines(s)) {
    if (line.rfind(kDispatchLine, 0) != 0) continue;
    const std::size_t at = line.find(tail);
    if (at != std::string::npos) out.push_back(line.substr(at + tail.size()));
  }
  return out;
}

}  // namespace ppto::testing
