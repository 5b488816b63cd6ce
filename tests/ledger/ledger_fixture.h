// A session ready for the ledger writer: the tiny company, employee E1 in the
// EMP buffer with a value for every structure column, and budget item I1 of
// concept C001 (validity 2024) in the PTOI buffer and the item list.
#pragma once

#include <string>
#include <vector>

#include "data/state/session.h"
#include "support/fixture.h"

namespace ppto::testing {

inline std::unique_ptr<Session> LedgerSession(std::unique_ptr<Session> s = NewSession()) {
  BuildTinyCompany(*s);
  AddConceptItem(*s, "I1", "C001", "LPP01");
  s->ptoi.Clear();
  s->ptoi.codigo = "I1";
  s->ptoi.f_inicial = DayFromYmd(2024, 1, 1);
  s->ptoi.f_final = DayFromYmd(2024, 12, 31);
  s->emp.Clear();
  s->emp.empleado = "E1";
  s->emp.tipo_nom = "M";
  s->emp.clase_nom = "N";
  s->glo.tab_c.concepto = "C001";
  s->glo.tp_item = "CONCEPTOS";
  return s;
}

// The PTOM rows in period order (then key order).
inline std::vector<PtomRecord> LedgerRows(Session& s, std::string_view where = "") {
  std::vector<PtomRecord> rows;
  PtomRecord rec;
  std::string sql = "SELECT * FROM PTOM";
  if (!where.empty()) sql += " WHERE " + std::string(where);
  sql += " ORDER BY ANO,MES,PERIODO,CONSECUTIVO";
  if (!s.db().Send(Ref(rec), sql)) ADD_FAILURE() << s.db().LastError().message;
  while (s.db().Fetch(Ref(rec))) rows.push_back(rec);
  return rows;
}

}  // namespace ppto::testing
