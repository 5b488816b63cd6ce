// The benefit parameters: the concept's variables collected into PRS, the day
// counts that complete it, and the average salary O_PROMSAL computes from it.
#include <cstdint>

#include "data/state/library.h"
#include "data/state/run_context.h"
#include "data/state/session.h"
#include "data/values/text.h"
#include "policies/lpp02/call.h"

namespace ppto {
namespace {

// Percentages and factors of PRS are given in ten-thousandths.
constexpr int kTenThousandths = 4;

}  // namespace

void ReadBenefitParameters(Lpp02Call& c) {
  PrsRecord& p = c.prs;
  Lpp02DayCounts& d = c.d;
  // The order of the reads is fixed: the library may count or trace them.
  SetPrsText(p.tipo_sal, c.Var("PTO:Tipo_Sal"));
  SetPrsText(p.agrup_cpt_ba, c.Var("PTO:Agrup_Cpt_BA", "AG"));
  p.diaslrprm = c.Whole("PTO:DiaSlrPrm", NumberRange::kNotNegative);
  SetPrsText(p.agrup_cpt_bh, c.Var("PTO:Agrup_Cpt_BH", "AG"));
  SetPrsText(p.tipcld, c.Var("PTO:TipCld"));
  p.diaschgsal = c.Whole("PTO:DiasChgSal");
  p.diasmenos = c.Whole("PTO:DiasMenos");
  SetPrsText(p.tipdmenos, c.Var("PTO:tipDmenos"));
  // A byte keeps the low eight bits of the whole number, as any byte field
  // assigned from a whole number does.
  p.var_topsub = static_cast<uint8_t>(c.Whole("PTO:Var_topSub"));
  p.vlrsub = c.Number("PTO:VlrSub");
  SetPrsText(p.agrup_cpt_bsv, c.Var("PTO:Agrup_Cpt_BsV"));
  p.diasbsv = c.Whole("PTO:DiasBsV");
  p.factor_bsv = c.Scaled("PTO:Factor_BsV", kTenThousandths);
  p.fechabsv = c.Whole("PTO:FechaBsV");
  p.fechaibsv = c.Whole("PTO:FechaIBsV");
  SetPrsText(p.tipproy, c.Var("PTO:tipProy"));
  p.diaspry = c.Whole("PTO:DiasPry");
  SetPrsText(p.agrup_cpt_pry, c.Var("PTO:Agrup_Cpt_Pry"));
  p.por_exceso = c.Scaled("PTO:Por_Exceso", kTenThousandths);
  p.vlr_exceso = c.Number("PTO:Vlr_Exceso");
  SetPrsText(p.clasesal, c.Var("PTO:ClaseSal"));
  SetPrsText(p.ext_agrup, c.Var("PTO:Ext_Agrup"));
  SetPrsText(p.ext_aplic, c.Var("PTO:Ext_APlic"));
  p.extf_fin = c.Whole("PTO:ExtF_fin");
  p.ext_dias = c.Whole("PTO:Ext_dias");
  SetPrsText(p.ext_fte, c.Var("PTO:Ext_Fte"));
  p.ext_div = c.Number("PTO:Ext_Div");
  SetPrsText(p.tipo_prom, c.Var("PTO:Tipo_Prom"));
  d.tipau = c.Var("PTO:TipAu");
  d.fi_au = c.Whole("PTO:Fi_Au");
  d.ff_au = c.Whole("PTO:Ff_Au");
  d.agrup_cpt_au = c.Var("PTO:Agrup_Cpt_AU", "Ag");
  d.aplicaau = c.Var("PTO:APlicaAu");
  d.ultpercer = c.Var("PTO:UltPerCer");
  d.tpfactprest = c.Var("PTO:TpFactPrest");
  d.apliauext = c.Var("PTO:ApliAUExt");
  d.apliaubsv = c.Var("PTO:ApliAUBsv");
}

double AverageSalary(Lpp02Call& c) {
  Session& s = c.s;
  ClearPrs(c.prs);
  // An office has no payment history: its average is the item's monthly
  // salary before the item's own increment, and PRS stays cleared (so the
  // severance day count of an office is commercial).
  if (ItemKindOf(s.glo) != ItemKind::kConcepts) return s.glo.basicomesppto;

  SetPrsText(c.prs.cptpag, s.glo.tab_c.concepto.View());
  c.prs.debug = c.tbc.debug;
  ReadBenefitParameters(c);
  MakeDayCounts(c);
  c.prs.f_fin = c.d.fchfnlcns.n;
  c.prs.diasause = c.d.applied_absences;
  return s.lib().O_PROMSAL(s, c.prs);
}

}  // namespace ppto
