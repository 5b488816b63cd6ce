/*
 * Builds the runtime description of each table from its column list and hands it out by record
 * type, as a list of all, or by name. A PPTO_DEFINE_TABLE line specialises TableDefOf, whose
 * static TableDef is filled once, on first use: columns first, then keys, row key and split
 * columns, which are stored as indexes into those columns. AllTables collects the addresses of
 * these statics, and FindTable searches that list. Key and row key declarations are checked while
 * a definition is built, and one that doesn't fit its table ends the program.
 */
#include "data/schema/tables.h"

#include <cstddef>
#include <cstdlib>
#include <string_view>

namespace ppto {
namespace {

// Turns a comma-separated list of names into indexes, in the order written, which becomes the
// column order of the key. For PTOM, "CONSECUTIVO,PRESUPUESTO" gives {1, 0}, since PRESUPUESTO is
// declared first. Needs def.columns filled already. Names are passed on as they stand between the
// commas, so the lists are written without spaces.
std::vector<int> ColumnIndexes(const TableDef& def, std::string_view cols) {
  std::vector<int> out;
  while (!cols.empty()) {
    const std::size_t comma = cols.find(',');
    // On the last name `comma` is npos, and substr(0, npos) takes all that is left.
    const int index = def.ColumnIndex(cols.substr(0, comma));
    if (index < 0) std::abort();  // a key naming a column the table lacks is a build fault
    out.push_back(index);
    // Without a further comma the rest becomes empty, which ends the loop; npos + 1 would wrap to
    // 0 and read the same name again.
    cols = comma == std::string_view::npos ? std::string_view() : cols.substr(comma + 1);
  }
  return out;
}

// A key as written in a PPTO_DEFINE_TABLE line. It holds names, since the indexes KeyDesc needs
// can be looked up only once the table's columns are in place.
struct KeyDecl {
  const char* name;
  const char* columns;  // comma-separated column names
  bool unique;
};

// Appends the keys in the order declared, which matters to whoever looks for the first unique one.
// An empty list, as for WDUM, VSY and PTOC, leaves the table without keys.
void AddKeys(TableDef& def, std::initializer_list<KeyDecl> keys) {
  for (const KeyDecl& decl : keys) {
    KeyDesc key;
    key.name = decl.name;
    key.unique = decl.unique;
    key.columns = ColumnIndexes(def, decl.columns);
    def.keys.push_back(std::move(key));
  }
}

// Every table's row key (RowKeyDesc): the columns that name a row, kWholeRow
// for the run log (its lines have no name but the number the database gives
// them, which a loaded line does not keep), or kSingleRow. PTMC holds one row
// per budget and employee (the run rebuilds it from EMP); PTOV's increment
// codes are per budget, as two budgets may share one.
struct RowKeyDecl {
  const char* table;
  const char* columns;  // comma-separated; kWholeRow or kSingleRow otherwise
};
constexpr const char* kWholeRow = "*";
constexpr const char* kSingleRow = "";
// Holds one entry for each table in PPTO_ALL_TABLES except the positional WDUM. A new table needs
// its entry here besides its PPTO_DEFINE_TABLE line, or building its definition aborts.
constexpr RowKeyDecl kRowKeys[] = {
    {"PTO", "PRESUPUESTO"},
    {"PTOI", "CODIGO"},
    {"PTIR", "CNSPTIP,DIMENSION"},
    {"PTOV", "PRESUPUESTO,CODIGO,F_INICIAL"},
    {"PTOE", "PRESUPUESTO,EMPLEADO,NUMERO"},
    {"PTOM", "PRESUPUESTO,CONSECUTIVO"},
    {"PTMC", "PRESUPUESTO,EMPLEADO"},
    {"PTOJ", "EJECUCION"},
    {"PTOR", kWholeRow},
    {"PTRL", "EJECUCION,NUMERO"},
    {"RRU", kWholeRow},
    {"EMP", "EMPLEADO"},
    {"HSL", "EMPLEADO,F_VIGENCIA"},
    {"TNM", "TIPO_NOM"},
    {"OGR", "EMPLEADO,GRUPO_AGRUP"},
    {"ASE", "EMPLEADO,ASOCIACION,CONCEPTO"},
    {"ESE", "EMPLEADO,SERVICIO"},
    {"CPT", "CONCEPTO"},
    {"CAD", "AGRUPACION,CONCEPTO"},
    {"OFI", "OFICIO"},
    {"OSA", "OFICIO"},
    {"MNDC", "ORIGEN,FECHA"},
    {"TIM", "CODIGO,DESDE"},
    {"TAG", "CLASE,DESDE"},
    {"VSY", kSingleRow},
    {"CPC", "COMPANIA,ANO,MES"},
    {"CPR", "TIPO_NOM,CLASE_NOM,ANO,MES,PERIODO"},
    {"VPC", "CONCEPTO,VARIABLE"},
    {"VSV", "NOMBRE"},
    {"FCT", "COD_FACTOR"},
    {"HPG", "EMPLEADO,CONCEPTO,F_PAGO"},
    {"AUS", "EMPLEADO,F_INICIAL"},
    {"USR", "USUARIO"},
    {"USRS", "HUELLA"},
    {"USRT", "HUELLA"},
    {"PTOC", kSingleRow},
};

// Finds the table's entry in kRowKeys and turns it into def.row_key. Must run after name, columns
// and positional are set. The names are compared exactly, case included, unlike the lookup in
// FindTable.
void AddRowKey(TableDef& def) {
  if (def.positional) return;  // the scratch table is never loaded
  for (const RowKeyDecl& decl : kRowKeys) {
    if (def.name != decl.table) continue;
    RowKeyDesc& key = def.row_key;
    // As a string_view the list is compared with the two markers by its characters; two const char
    // pointers would be compared by address.
    const std::string_view cols = decl.columns;
    if (cols == kSingleRow) {
      key.kind = RowKeyDesc::Kind::kSingleRow;
    } else if (cols == kWholeRow) {
      key.kind = RowKeyDesc::Kind::kWholeRow;
      for (std::size_t i = 0; i < def.columns.size(); ++i) {
        // A serial number is assigned anew on insert, so counting it would make any two rows
        // differ. RRU, whose ID is column 0, gets {1, 2, 3, 4}.
        if (def.columns[i].kind != ColumnKind::kSerial) key.columns.push_back(static_cast<int>(i));
      }
    } else {
      key.kind = RowKeyDesc::Kind::kColumns;
      // The markers have to be ruled out before this call, which takes its text for column names
      // and would abort on "*".
      key.columns = ColumnIndexes(def, cols);
    }
    return;
  }
  std::abort();  // every table declares its row key
}

// Tables a complete run replaces by the value of one column: the ledger is
// written and replaced one budget at a time.
struct SplitDecl {
  const char* table;
  const char* column;
  const char* spread;  // see TableDef::spread_column
};
constexpr SplitDecl kSplitTables[] = {{"PTOM", "PRESUPUESTO", "CONSECUTIVO"}};

// Sets both columns for a table listed in kSplitTables; any other keeps the -1 defaults, meaning
// not split. PTOM gets split_column 0 (PRESUPUESTO) and spread_column 1 (CONSECUTIVO).
void AddSplitColumn(TableDef& def) {
  for (const SplitDecl& decl : kSplitTables) {
    if (def.name != decl.table) continue;
    def.split_column = def.ColumnIndex(decl.column);
    def.spread_column = def.ColumnIndex(decl.spread);
  }
}

}  // namespace

// Makes one descriptor per list entry: tp_contr becomes "TP_CONTR", with the member's offset in
// the record. `Rec` must name the record type where this expands, because a list entry carries
// only member, kind and width. The closing comma separates the entries of the initializer list.
#define PPTO_COLUMN_DESC(member, kind, width) \
  ColumnDesc{Upper(#member), ColumnKind::kind, width, offsetof(Rec, member)},

// Defines TableDefOf for one record type. The lambda runs on the first call only, and C++ makes
// concurrent first callers wait for it. The steps inside depend on their order: the Add functions
// read the name, columns and positional flag set above them. The trailing arguments are the
// KeyDecl entries and may be absent.
#define PPTO_DEFINE_TABLE(Type, NAME, COLUMNS, POSITIONAL, ...)  \
  template <>                                                    \
  const TableDef& TableDefOf<Type>() {                           \
    static const TableDef def = [] {                             \
      using Rec = Type;                                          \
      TableDef d;                                                \
      d.name = NAME;                                             \
      d.columns = {COLUMNS(PPTO_COLUMN_DESC)};                   \
      d.record_size = sizeof(Rec);                               \
      d.positional = POSITIONAL;                                 \
      AddKeys(d, {__VA_ARGS__});                                 \
      AddRowKey(d);                                              \
      AddSplitColumn(d);                                         \
      return d;                                                  \
    }();                                                         \
    return def;                                                  \
  }

// Keys: the first unique key identifies a row (deletion of the current row).
PPTO_DEFINE_TABLE(PtoRecord, "PTO", PPTO_PTO_COLUMNS, false, {"PTOLLAVE", "PRESUPUESTO", true})
PPTO_DEFINE_TABLE(PtoiRecord, "PTOI", PPTO_PTOI_COLUMNS, false, {"PTOILLAVE", "CODIGO", true},
                  {"PTOIPPTO", "PRESUPUESTO,ORDEN,CODIGO", false})
PPTO_DEFINE_TABLE(PtirRecord, "PTIR", PPTO_PTIR_COLUMNS, false,
                  {"PTIRLLAVE", "CNSPTIP,DIMENSION", false})
PPTO_DEFINE_TABLE(PtovRecord, "PTOV", PPTO_PTOV_COLUMNS, false,
                  {"PTOVLLAVE", "CODIGO,F_INICIAL", false},
                  {"PTOVPPTO", "PRESUPUESTO,PORESTRUCTURA,CODIGO", false})
PPTO_DEFINE_TABLE(PtoeRecord, "PTOE", PPTO_PTOE_COLUMNS, false,
                  {"PTOELLAVE", "PRESUPUESTO,EMPLEADO,NUMERO", true})
PPTO_DEFINE_TABLE(PtomRecord, "PTOM", PPTO_PTOM_COLUMNS, false,
                  {"PTOMLLAVE", "CONSECUTIVO,PRESUPUESTO", true},
                  {"PTOMBASE", "PRESUPUESTO,EMPLEADO,CONCEPTO", false})
PPTO_DEFINE_TABLE(PtmcRecord, "PTMC", PPTO_PTMC_COLUMNS, false,
                  {"PTMCLLAVE", "PRESUPUESTO,EMPLEADO", false})
PPTO_DEFINE_TABLE(PtojRecord, "PTOJ", PPTO_PTOJ_COLUMNS, false, {"PTOJLLAVE", "EJECUCION", true})
PPTO_DEFINE_TABLE(PtorRecord, "PTOR", PPTO_PTOR_COLUMNS, false,
                  {"PTORLLAVE", "EJECUCION", true}, {"PTORPPTO", "PRESUPUESTO", false})
PPTO_DEFINE_TABLE(PtrlRecord, "PTRL", PPTO_PTRL_COLUMNS, false,
                  {"PTRLLLAVE", "EJECUCION,NUMERO", true})
PPTO_DEFINE_TABLE(RruRecord, "RRU", PPTO_RRU_COLUMNS, false, {"RRULLAVE", "ID", true},
                  {"RRUPROCESO", "PROCESO", false}, {"RRUEJECUCION", "EJECUCION", false})
PPTO_DEFINE_TABLE(WdumRecord, "WDUM", PPTO_WDUM_COLUMNS, true)
PPTO_DEFINE_TABLE(EmpRecord, "EMP", PPTO_EMP_COLUMNS, false, {"EMPLLAVE", "EMPLEADO", true},
                  {"EMPOFICIO", "OFICIO,ESTADO", false})
PPTO_DEFINE_TABLE(HslRecord, "HSL", PPTO_HSL_COLUMNS, false,
                  {"HSLLLAVE", "EMPLEADO,F_VIGENCIA", false})
PPTO_DEFINE_TABLE(TnmRecord, "TNM", PPTO_TNM_COLUMNS, false, {"TNMLLAVE", "TIPO_NOM", true})
PPTO_DEFINE_TABLE(OgrRecord, "OGR", PPTO_OGR_COLUMNS, false,
                  {"OGRLLAVE", "EMPLEADO,GRUPO_AGRUP", true})
PPTO_DEFINE_TABLE(AseRecord, "ASE", PPTO_ASE_COLUMNS, false,
                  {"ASELLAVE", "EMPLEADO,ASOCIACION,CONCEPTO", true})
PPTO_DEFINE_TABLE(EseRecord, "ESE", PPTO_ESE_COLUMNS, false,
                  {"ESELLAVE", "EMPLEADO,SERVICIO", true})
PPTO_DEFINE_TABLE(CptRecord, "CPT", PPTO_CPT_COLUMNS, false, {"CPTLLAVE", "CONCEPTO", true})
PPTO_DEFINE_TABLE(CadRecord, "CAD", PPTO_CAD_COLUMNS, false,
                  {"CADLLAVE", "AGRUPACION,CONCEPTO", false})
PPTO_DEFINE_TABLE(OfiRecord, "OFI", PPTO_OFI_COLUMNS, false, {"OFILLAVE", "OFICIO", true})
PPTO_DEFINE_TABLE(OsaRecord, "OSA", PPTO_OSA_COLUMNS, false, {"OSALLAVE", "OFICIO", false})
PPTO_DEFINE_TABLE(MndcRecord, "MNDC", PPTO_MNDC_COLUMNS, false,
                  {"MNDCLLAVE", "ORIGEN,FECHA", false})
PPTO_DEFINE_TABLE(TimRecord, "TIM", PPTO_TIM_COLUMNS, false, {"TIMLLAVE", "CODIGO,DESDE", false})
PPTO_DEFINE_TABLE(TagRecord, "TAG", PPTO_TAG_COLUMNS, false, {"TAGLLAVE", "CLASE,DESDE", false})
PPTO_DEFINE_TABLE(VsyRecord, "VSY", PPTO_VSY_COLUMNS, false)
PPTO_DEFINE_TABLE(CpcRecord, "CPC", PPTO_CPC_COLUMNS, false,
                  {"CPCLLAVE", "COMPANIA,ANO,MES", false})
PPTO_DEFINE_TABLE(CprRecord, "CPR", PPTO_CPR_COLUMNS, false,
                  {"CPRLLAVE", "TIPO_NOM,CLASE_NOM,ANO,MES,PERIODO", false})
PPTO_DEFINE_TABLE(VpcRecord, "VPC", PPTO_VPC_COLUMNS, false,
                  {"VPCLLAVE", "CONCEPTO,VARIABLE", true})
PPTO_DEFINE_TABLE(VsvRecord, "VSV", PPTO_VSV_COLUMNS, false, {"VSVLLAVE", "NOMBRE", true})
PPTO_DEFINE_TABLE(FctRecord, "FCT", PPTO_FCT_COLUMNS, false, {"FCTLLAVE", "COD_FACTOR", true})
PPTO_DEFINE_TABLE(HpgRecord, "HPG", PPTO_HPG_COLUMNS, false,
                  {"HPGLLAVE", "EMPLEADO,CONCEPTO,F_PAGO", false})
PPTO_DEFINE_TABLE(AusRecord, "AUS", PPTO_AUS_COLUMNS, false,
                  {"AUSLLAVE", "EMPLEADO,F_INICIAL", false})
PPTO_DEFINE_TABLE(UsrRecord, "USR", PPTO_USR_COLUMNS, false, {"USRLLAVE", "USUARIO", true})
PPTO_DEFINE_TABLE(UsrsRecord, "USRS", PPTO_USRS_COLUMNS, false, {"USRSLLAVE", "HUELLA", true})
PPTO_DEFINE_TABLE(UsrtRecord, "USRT", PPTO_USRT_COLUMNS, false, {"USRTLLAVE", "HUELLA", true})
PPTO_DEFINE_TABLE(PtocRecord, "PTOC", PPTO_PTOC_COLUMNS, false)

const std::vector<const TableDef*>& AllTables() {
// Takes COLUMNS only because PPTO_ALL_TABLES passes two arguments to its macro.
#define PPTO_TABLE_PTR(Type, COLUMNS) &TableDefOf<Type>(),
  // The first call builds every definition, so a faulty key declaration in any table stops the
  // program here, even if that table is never used. The pointers stay valid because they refer to
  // function statics.
  static const std::vector<const TableDef*> all = {PPTO_ALL_TABLES(PPTO_TABLE_PTR)};
#undef PPTO_TABLE_PTR
  return all;
}

// Searches in creation order and also finds the scratch table WDUM. The result points to the
// shared static definition, so the caller must not free it, and two lookups of one table give the
// same address.
const TableDef* FindTable(std::string_view name) {
  for (const TableDef* t : AllTables()) {
    if (SameCode(t->name, name)) return t;
  }
  return nullptr;
}

}  // namespace ppto
