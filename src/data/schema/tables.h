// Every table the engine reads or writes, declared once.
//
// Each PPTO_<TABLE>_COLUMNS list is the single description of a table: the
// record struct below, the column descriptors, the keys (tables.cc) and the
// CREATE TABLE statements all come from it. Adding a column is a one-line
// change here.
#pragma once

#include <vector>

#include "data/schema/table.h"

// Fifteen of the sixteen structure dimensions shared by employees, items and
// the ledger, each a text of 20. The sixteenth, TP_CONTR, is a text of 4 on
// employees and the ledger and of 20 on items, so each table lists it itself.
#define PPTO_STRUCTURE_20(C) \
  C(area, kText, 20)         \
  C(oficio, kText, 20)       \
  C(rel_laboral, kText, 20)  \
  C(rel_sindical, kText, 20) \
  C(grupo, kText, 20)        \
  C(subgrupo, kText, 20)     \
  C(dpto, kText, 20)         \
  C(ccosto, kText, 20)       \
  C(ubicacion, kText, 20)    \
  C(nivel, kText, 20)        \
  C(seccion, kText, 20)      \
  C(suc_cia, kText, 20)      \
  C(division, kText, 20)     \
  C(subdivision, kText, 20)  \
  C(proyecto, kText, 20)

// The sixteen structure dimensions that EMP, PTOI and PTOM share, declared
// once: X(member, column, PTIR dimension name). Every copy of a structure (the
// ledger row, the substitute employee of an office, the restriction check,
// the office base sums) is generated from this list; the order is the order
// of the office base sums' conditions.
#define PPTO_STRUCTURE_DIMENSIONS(X)                \
  X(area, "AREA", "AREA")                           \
  X(dpto, "DPTO", "DEPTO")                          \
  X(ccosto, "CCOSTO", "CCOSTO")                     \
  X(oficio, "OFICIO", "OFICIO")                     \
  X(grupo, "GRUPO", "GRUPO")                        \
  X(subgrupo, "SUBGRUPO", "SUBGRUPO")               \
  X(ubicacion, "UBICACION", "UBICACION")            \
  X(nivel, "NIVEL", "Nivel")                        \
  X(seccion, "SECCION", "SECCION")                  \
  X(suc_cia, "SUC_CIA", "Sucursal")                 \
  X(division, "DIVISION", "Division")               \
  X(subdivision, "SUBDIVISION", "Subdivision")      \
  X(proyecto, "PROYECTO", "Proyecto")               \
  X(rel_laboral, "REL_LABORAL", "RelacionLaboral")  \
  X(rel_sindical, "REL_SINDICAL", "RelacionSindical") \
  X(tp_contr, "TP_CONTR", "ContratoTrabajo")

// ---- Budget definition -----------------------------------------------------

#define PPTO_PTO_COLUMNS(C)     \
  C(presupuesto, kText, 20)     \
  C(descripcion, kText, 60)     \
  C(fiv, kDate, 0)              \
  C(ffv, kDate, 0)              \
  C(calendario, kText, 1)       \
  C(division, kText, 20)        \
  C(compania, kText, 4)

#define PPTO_PTOI_COLUMNS(C)   \
  C(codigo, kText, 20)         \
  C(presupuesto, kText, 20)    \
  C(orden, kWhole, 0)          \
  C(concepto, kText, 4)        \
  C(politica, kText, 8)        \
  C(ptov, kText, 20)           \
  C(restringe, kText, 1)       \
  C(descripcion, kText, 35)    \
  C(tp_item, kText, 20)        \
  C(cnsptip, kText, 20)        \
  C(item, kText, 20)           \
  C(cantidad, kReal, 0)        \
  C(f_inicial, kDate, 0)       \
  C(f_final, kDate, 0)         \
  PPTO_STRUCTURE_20(C)         \
  C(tp_contr, kText, 20)

#define PPTO_PTIR_COLUMNS(C) \
  C(cnsptip, kText, 20)      \
  C(dimension, kText, 40)

#define PPTO_PTOV_COLUMNS(C)   \
  C(presupuesto, kText, 20)    \
  C(porestructura, kText, 1)   \
  C(codigo, kText, 20)         \
  C(f_inicial, kDate, 0)       \
  C(f_final, kDate, 0)         \
  C(aplicageneral, kText, 1)   \
  C(tpfactor, kText, 1)        \
  C(sumafactor, kText, 1)      \
  C(factor, kReal, 0)          \
  C(moneda, kText, 3)          \
  C(fecha, kDate, 0)

// The planned events of a budget's year, one row each: an exit (the last day
// employed in F_INICIAL), a leave (F_INICIAL..F_FINAL, paid when REMUNERADA
// is "S"), a transfer to the non-blank structure values of the row from
// F_INICIAL, or a salary change to SALARIO (the salary of one pay period, as
// HSL holds it) from F_INICIAL. The numbered row keeps two events of one day
// apart.
#define PPTO_PTOE_COLUMNS(C)   \
  C(presupuesto, kText, 20)    \
  C(empleado, kText, 20)       \
  C(numero, kWhole, 0)         \
  C(evento, kText, 10)         \
  C(f_inicial, kDate, 0)       \
  C(f_final, kDate, 0)         \
  C(remunerada, kText, 1)      \
  C(salario, kReal, 0)         \
  PPTO_STRUCTURE_20(C)         \
  C(tp_contr, kText, 4)        \
  C(nota, kText, 120)

// ---- Budget output ---------------------------------------------------------

// The ledger row, its 35 columns in the order the writer composes them.
#define PPTO_PTOM_COLUMNS(C)   \
  C(presupuesto, kText, 20)    \
  C(consecutivo, kText, 20)    \
  C(tipo_nom, kText, 4)        \
  C(clase_nom, kText, 4)       \
  C(ano, kText, 4)             \
  C(mes, kText, 2)             \
  C(periodo, kText, 2)         \
  C(empleado, kText, 20)       \
  C(concepto, kText, 4)        \
  C(cantidad, kReal, 0)        \
  C(horasp, kReal, 0)          \
  C(valorp, kReal, 0)          \
  C(nro_empleados, kReal, 0)   \
  C(f_final, kDate, 0)         \
  C(area, kText, 20)           \
  C(dpto, kText, 20)           \
  C(ccosto, kText, 20)         \
  C(oficio, kText, 20)         \
  C(grupo, kText, 20)          \
  C(subgrupo, kText, 20)       \
  C(ubicacion, kText, 20)      \
  C(nivel, kText, 20)          \
  C(seccion, kText, 20)        \
  C(suc_cia, kText, 20)        \
  C(moneda, kText, 3)          \
  C(tasa, kReal, 0)            \
  C(division, kText, 20)       \
  C(subdivision, kText, 20)    \
  C(proyecto, kText, 20)       \
  C(producto, kText, 20)       \
  C(rel_laboral, kText, 20)    \
  C(rel_sindical, kText, 20)   \
  C(tp_contr, kText, 4)        \
  C(tp_item, kText, 20)        \
  C(tipo_mov, kText, 1)

// A budget run split over several connections by an earlier release, whose
// parts were prepared (two-phase commit) and whose own transaction, holding
// this row, decided them: the row present means every part is to be
// committed. A run of the budget that finds prepared parts of such a run
// commits them when the row is there and rolls them back when it is not.
// Runs now write one load that their own transaction switches in.
#define PPTO_PTOJ_COLUMNS(C)   \
  C(ejecucion, kText, 40)      \
  C(presupuesto, kText, 20)    \
  C(partes, kWhole, 0)

// Structure snapshot. The snapshot statement names no target columns, so the
// order of these columns is part of the contract.
#define PPTO_PTMC_COLUMNS(C)   \
  C(empleado, kText, 20)       \
  C(presupuesto, kText, 20)    \
  C(area, kText, 20)           \
  C(oficio, kText, 20)         \
  C(tipo_nom, kText, 4)        \
  C(clase_nom, kText, 4)       \
  C(rel_laboral, kText, 20)    \
  C(rel_sindical, kText, 20)   \
  C(grupo, kText, 20)          \
  C(subgrupo, kText, 20)       \
  C(dpto, kText, 20)           \
  C(ccosto, kText, 20)         \
  C(tp_contr, kText, 4)        \
  C(nivel, kText, 20)          \
  C(seccion, kText, 20)        \
  C(clase_emp, kText, 4)       \
  C(division, kText, 20)       \
  C(subdivision, kText, 20)    \
  C(proyecto, kText, 20)       \
  C(producto, kText, 20)       \
  C(cdgcia, kText, 4)

// One row per run of a budget, from any host: what ended it is kept as data,
// so that no one reads a run's outcome back out of the run log's prose.
// The row is stored as the run starts (RESULTADO "running") and completed as
// it ends, so that its id is known to every line the run logs. INICIO is the
// start time its log lines carry (RRU.FECHA).
//
// A run of the web workspace is also a job that every `ppto serve` on the
// database can watch: from TAREA on, the columns are the job as the instance
// running it last wrote it, about once a second on a connection of its own
// (the run's own writes are invisible to others until it commits). ESTADO is
// the job's state, final only once the job has written its last line, which
// is after RESULTADO; LATIDO (seconds since 1970) tells a job still going on
// from one whose instance stopped; CAMBIOS is the job's version, which grows
// with every change, so that a watcher can tell one without reading lines.
#define PPTO_PTOR_COLUMNS(C)   \
  C(ejecucion, kSerial, 0)     \
  C(presupuesto, kText, 20)    \
  C(anfitrion, kText, 10)      \
  C(usuario, kText, 40)        \
  C(inicio, kText, 20)         \
  C(fin, kText, 20)            \
  C(resultado, kText, 12)      \
  C(filas, kReal, 0)           \
  C(trabajos, kWhole, 0)       \
  C(segundos, kReal, 0)        \
  C(avisos, kWhole, 0)         \
  C(tarea, kText, 32)          \
  C(clase, kText, 10)          \
  C(objeto, kText, 20)         \
  C(estado, kText, 12)         \
  C(avance, kReal, 0)          \
  C(empleado, kText, 160)      \
  C(concepto, kText, 35)       \
  C(transcurrido, kReal, 0)    \
  C(latido, kReal, 0)          \
  C(cambios, kWhole, 0)        \
  C(motivo, kText, 500)

// The log lines of the newest web runs as their jobs show them (NUMERO from
// 0, in order), written by the instance running the job beside its progress
// in PTOR, so that another instance can show them while the run's own lines
// in RRU are still inside its transaction. AVISO is 1 on a line that is one
// of the run's warnings.
#define PPTO_PTRL_COLUMNS(C) \
  C(ejecucion, kWhole, 0)    \
  C(numero, kWhole, 0)       \
  C(aviso, kByte, 0)         \
  C(mensaje, kText, 1500)

// EJECUCION is the run's PTOR.EJECUCION, 0 on lines logged before runs were
// recorded as they started: budget and start time alone do not tell two runs
// apart. Last, as an older database that gains it has it.
#define PPTO_RRU_COLUMNS(C) \
  C(id, kSerial, 0)         \
  C(proceso, kText, 20)     \
  C(fecha, kText, 20)       \
  C(mensaje, kText, 1500)   \
  C(ejecucion, kWhole, 0)

// Scratch result: the first two result columns of a free statement, as text.
#define PPTO_WDUM_COLUMNS(C) \
  C(c1, kText, 64)           \
  C(c2, kText, 64)

// ---- Employees and payroll data -------------------------------------------

#define PPTO_EMP_COLUMNS(C)    \
  C(empleado, kText, 20)       \
  C(estado, kText, 4)          \
  C(apellido, kText, 60)       \
  C(nombre1, kText, 160)       \
  C(nombre2, kText, 60)        \
  C(tipo_nom, kText, 4)        \
  C(clase_nom, kText, 4)       \
  C(clase_emp, kText, 4)       \
  PPTO_STRUCTURE_20(C)         \
  C(producto, kText, 20)       \
  C(tp_contr, kText, 4)        \
  C(cod_factor, kText, 20)     \
  C(cod_ese, kText, 20)        \
  C(f_antiguedad, kDate, 0)    \
  C(f_regimen, kDate, 0)       \
  C(fact_prest, kReal, 0)      \
  C(cdgcia, kText, 4)

#define PPTO_HSL_COLUMNS(C)  \
  C(empleado, kText, 20)     \
  C(f_vigencia, kDate, 0)    \
  C(salario, kReal, 0)       \
  C(otra_moneda, kWhole, 0)  \
  C(moneda, kText, 3)        \
  C(cod_a, kText, 1)         \
  C(cod_b, kText, 20)

#define PPTO_TNM_COLUMNS(C) \
  C(tipo_nom, kText, 4)     \
  C(horas_mes, kReal, 0)    \
  C(horas_dia, kReal, 0)    \
  C(dias_periodo, kReal, 0)

#define PPTO_OGR_COLUMNS(C) \
  C(empleado, kText, 20)    \
  C(grupo_agrup, kText, 20) \
  C(valor_agrup, kText, 20)

#define PPTO_ASE_COLUMNS(C) \
  C(empleado, kText, 20)    \
  C(asociacion, kText, 4)   \
  C(concepto, kText, 4)     \
  C(porcent, kReal, 0)      \
  C(vr_fijo, kReal, 0)

#define PPTO_ESE_COLUMNS(C) \
  C(empleado, kText, 20)    \
  C(servicio, kText, 2)     \
  C(entidad, kText, 20)

// ---- Payroll configuration -------------------------------------------------

#define PPTO_CPT_COLUMNS(C)   \
  C(concepto, kText, 4)       \
  C(descripcion, kText, 40)   \
  C(grupo_agrup, kText, 20)   \
  C(valor_agrup, kText, 20)

#define PPTO_CAD_COLUMNS(C)  \
  C(agrupacion, kText, 20)   \
  C(concepto, kText, 4)      \
  C(signo, kText, 1)         \
  C(porcent, kReal, 0)

#define PPTO_OFI_COLUMNS(C) \
  C(oficio, kText, 20)      \
  C(nombre, kText, 160)

#define PPTO_OSA_COLUMNS(C) \
  C(oficio, kText, 20)      \
  C(salario, kReal, 0)

#define PPTO_MNDC_COLUMNS(C) \
  C(origen, kText, 3)        \
  C(fecha, kDate, 0)         \
  C(valor, kReal, 0)

#define PPTO_TIM_COLUMNS(C) \
  C(codigo, kText, 3)       \
  C(desde, kReal, 0)        \
  C(hasta, kReal, 0)        \
  C(var_imp_01, kReal, 0)

#define PPTO_TAG_COLUMNS(C) \
  C(clase, kText, 20)       \
  C(desde, kReal, 0)        \
  C(hasta, kReal, 0)        \
  C(variable, kReal, 0)

#define PPTO_VSY_COLUMNS(C)      \
  C(rel_sal_integral, kText, 20) \
  C(rel_especial, kText, 20)

// ---- Calendars -------------------------------------------------------------

#define PPTO_CPC_COLUMNS(C) \
  C(compania, kText, 4)     \
  C(ano, kText, 4)          \
  C(mes, kText, 2)          \
  C(f_inicial, kDate, 0)    \
  C(f_final, kDate, 0)      \
  C(dias_p, kReal, 0)       \
  C(dias_n, kReal, 0)

#define PPTO_CPR_COLUMNS(C) \
  C(tipo_nom, kText, 4)     \
  C(clase_nom, kText, 4)    \
  C(ano, kText, 4)          \
  C(mes, kText, 2)          \
  C(periodo, kText, 2)      \
  C(estado, kText, 4)       \
  C(f_inicial, kDate, 0)    \
  C(f_final, kDate, 0)

// ---- The payroll function library's own storage ----------------------------

#define PPTO_VPC_COLUMNS(C) \
  C(concepto, kText, 4)     \
  C(variable, kText, 40)    \
  C(valor, kText, 255)

#define PPTO_VSV_COLUMNS(C) \
  C(nombre, kText, 40)      \
  C(valor, kText, 255)      \
  C(tipo, kText, 20)        \
  C(descripcion, kText, 120)

#define PPTO_FCT_COLUMNS(C) \
  C(cod_factor, kText, 20)  \
  C(factor, kReal, 0)

#define PPTO_HPG_COLUMNS(C) \
  C(empleado, kText, 20)    \
  C(concepto, kText, 4)     \
  C(f_pago, kDate, 0)       \
  C(valor, kReal, 0)        \
  C(horas, kReal, 0)

#define PPTO_AUS_COLUMNS(C) \
  C(empleado, kText, 20)    \
  C(concepto, kText, 4)     \
  C(tipo, kText, 4)         \
  C(f_inicial, kDate, 0)    \
  C(f_final, kDate, 0)      \
  C(dias, kReal, 0)

// ---- Access to the web workspace ------------------------------------------

// The people `ppto serve` lets in: a name, a role (viewer or planner) and the
// Argon2id hash of the password (libsodium's encoded form, salt and
// parameters included). No password is stored.
#define PPTO_USR_COLUMNS(C) \
  C(usuario, kText, 40)     \
  C(rol, kText, 10)         \
  C(clave, kText, 128)      \
  C(creado, kText, 20)

// The sessions of the web workspace when several `ppto serve` share a
// database whose writers overlap (PostgreSQL), so that a login through one is
// valid on all. HUELLA is a BLAKE2b hash of the session's token: the token
// itself is never stored, and the CSRF token is derived from it, not stored
// either. VENCE: when it expires, in seconds since 1970.
#define PPTO_USRS_COLUMNS(C) \
  C(huella, kText, 64)       \
  C(usuario, kText, 40)      \
  C(rol, kText, 10)          \
  C(vence, kReal, 0)

// Failed logins per account and address, shared as USRS is. HUELLA is a hash
// of the account and the address together. FALLOS and ULTIMO (the last
// failure, seconds since 1970) are the count the waits follow; EN_CURSO the
// attempts being checked, the newest begun at INTENTO (a count left by an
// instance that stopped is forgotten after a minute); VERSION grows with
// every change, which is made only where it still holds the version read.
#define PPTO_USRT_COLUMNS(C) \
  C(huella, kText, 64)       \
  C(fallos, kWhole, 0)       \
  C(en_curso, kWhole, 0)     \
  C(ultimo, kReal, 0)        \
  C(intento, kReal, 0)       \
  C(version, kWhole, 0)

// Changes to what answers kept by a long-lived host (the web server) are
// built from, made by writers that leave no run record: each import and
// each scenario made or deleted adds 1 to CAMBIOS in its own transaction. A
// host compares the sum of CAMBIOS with the one its answers were kept
// under. One row is all it needs; two first writers at once may each add
// one, and the sum still grows with every change.
#define PPTO_PTOC_COLUMNS(C) C(cambios, kWhole, 0)

// X(RecordType, PPTO_..._COLUMNS) for every table, in creation order.
#define PPTO_ALL_TABLES(X)            \
  X(PtoRecord, PPTO_PTO_COLUMNS)      \
  X(PtoiRecord, PPTO_PTOI_COLUMNS)    \
  X(PtirRecord, PPTO_PTIR_COLUMNS)    \
  X(PtovRecord, PPTO_PTOV_COLUMNS)    \
  X(PtoeRecord, PPTO_PTOE_COLUMNS)    \
  X(PtomRecord, PPTO_PTOM_COLUMNS)    \
  X(PtmcRecord, PPTO_PTMC_COLUMNS)    \
  X(PtojRecord, PPTO_PTOJ_COLUMNS)    \
  X(PtorRecord, PPTO_PTOR_COLUMNS)    \
  X(PtrlRecord, PPTO_PTRL_COLUMNS)    \
  X(RruRecord, PPTO_RRU_COLUMNS)      \
  X(WdumRecord, PPTO_WDUM_COLUMNS)    \
  X(EmpRecord, PPTO_EMP_COLUMNS)      \
  X(HslRecord, PPTO_HSL_COLUMNS)      \
  X(TnmRecord, PPTO_TNM_COLUMNS)      \
  X(OgrRecord, PPTO_OGR_COLUMNS)      \
  X(AseRecord, PPTO_ASE_COLUMNS)      \
  X(EseRecord, PPTO_ESE_COLUMNS)      \
  X(CptRecord, PPTO_CPT_COLUMNS)      \
  X(CadRecord, PPTO_CAD_COLUMNS)      \
  X(OfiRecord, PPTO_OFI_COLUMNS)      \
  X(OsaRecord, PPTO_OSA_COLUMNS)      \
  X(MndcRecord, PPTO_MNDC_COLUMNS)    \
  X(TimRecord, PPTO_TIM_COLUMNS)      \
  X(TagRecord, PPTO_TAG_COLUMNS)      \
  X(VsyRecord, PPTO_VSY_COLUMNS)      \
  X(CpcRecord, PPTO_CPC_COLUMNS)      \
  X(CprRecord, PPTO_CPR_COLUMNS)      \
  X(VpcRecord, PPTO_VPC_COLUMNS)      \
  X(VsvRecord, PPTO_VSV_COLUMNS)      \
  X(FctRecord, PPTO_FCT_COLUMNS)      \
  X(HpgRecord, PPTO_HPG_COLUMNS)      \
  X(AusRecord, PPTO_AUS_COLUMNS)      \
  X(UsrRecord, PPTO_USR_COLUMNS)      \
  X(UsrsRecord, PPTO_USRS_COLUMNS)    \
  X(UsrtRecord, PPTO_USRT_COLUMNS)    \
  X(PtocRecord, PPTO_PTOC_COLUMNS)

namespace ppto {

#define PPTO_DECLARE_ONE(Type, COLUMNS) PPTO_DECLARE_RECORD(Type, COLUMNS);
PPTO_ALL_TABLES(PPTO_DECLARE_ONE)
#undef PPTO_DECLARE_ONE

// Every table declaration, in creation order.
const std::vector<const TableDef*>& AllTables();
// The declaration of the table called `name` (case-insensitive), or nullptr.
const TableDef* FindTable(std::string_view name);

}  // namespace ppto
