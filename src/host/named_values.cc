/*
 * Reads and writes single values of a session by name, as UTF-8 text. A name is looked up first
 * among a fixed table of globals, which yields a typed pointer into the session's Globals, and
 * then as a table buffer's column. Setting goes through checks that depend on the target's type,
 * and a refused global keeps its old value; getting formats the value back to text. The pointers
 * are used within one call and are not kept, so nothing here outlives the session.
 */
#include "host/named_values.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <variant>

#include "data/storage/codes.h"
#include "data/state/run_log.h"
#include "data/state/session.h"
#include "data/schema/table.h"
#include "data/values/text.h"

namespace ppto {
namespace {

// A view of a fixed-width text inside Globals. It owns nothing and has no terminating zero, so
// reading and writing must go by `width`.
struct TextField {
  char* data;
  std::size_t width;
};

using Field = std::variant<std::monostate, TextField, Day*, double*, uint8_t*, int32_t*>;

// Erases the width N from the type into a runtime number, so that one branch of SetField and one
// of FieldText serve texts of every length.
template <std::size_t N>
Field F(Text<N>& t) {
  return TextField{t.data(), N};
}
Field F(Day& d) { return &d; }
Field F(double& d) { return &d; }
Field F(uint8_t& b) { return &b; }
Field F(int32_t& w) { return &w; }

// The globals a host sets before a run or reads after one.
Field GlobalField(Globals& g, std::string_view name) {
  struct Entry {
    const char* name;
    Field (*get)(Globals&);
  };
  // The lambdas capture nothing and so convert to plain function pointers; the table is built once
  // and holds no address of a particular session. A new global needs a row here and a type that
  // one of the F overloads takes.
  static const Entry kGlobals[] = {
      {"GLO:CONVENIO", [](Globals& g) { return F(g.convenio); }},
      {"GLO:TIPPRC", [](Globals& g) { return F(g.tipprc); }},
      {"GLO:TIPNMN", [](Globals& g) { return F(g.tipnmn); }},
      {"GLO:E_D", [](Globals& g) { return F(g.e_d); }},
      {"GLO:TRCINDICECIA", [](Globals& g) { return F(g.trcindicecia); }},
      {"GLO:CIAUSR", [](Globals& g) { return F(g.ciausr); }},
      {"GLO:F_INICIAL", [](Globals& g) { return F(g.f_inicial); }},
      {"GLO:F_FINAL", [](Globals& g) { return F(g.f_final); }},
      {"GLO:MDLDEBUG", [](Globals& g) { return F(g.mdldebug); }},
      {"SYF:PROCESO_WEB", [](Globals& g) { return F(g.proceso_web); }},
      {"GLO:TP_ITEM", [](Globals& g) { return F(g.tp_item); }},
      {"GLO:W_VLR_LIQ", [](Globals& g) { return F(g.w_vlr_liq); }},
      {"GLO:W_HRS_LIQ", [](Globals& g) { return F(g.w_hrs_liq); }},
      {"GLO:TASA", [](Globals& g) { return F(g.tasa); }},
      {"GLO:MONEDA", [](Globals& g) { return F(g.moneda); }},
      {"GLO:NMBEMP", [](Globals& g) { return F(g.nmbemp); }},
      {"GLO:DSCCPT", [](Globals& g) { return F(g.dsccpt); }},
      {"GLO:TAB_C", [](Globals& g) { return F(g.tab_c.concepto); }},
      {"GLO:TREG", [](Globals& g) { return F(g.treg); }},
      {"GLO:N_CPT", [](Globals& g) { return F(g.n_cpt); }},
  };
  for (const Entry& e : kGlobals) {
    if (SameCode(e.name, name)) return e.get(g);
  }
  // The empty alternative means "not a global", which sends both public functions on to the column
  // lookup.
  return std::monostate{};
}

std::string_view TrimBoth(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Blank text counts as 0, not as an error. On failure `*out` is left untouched, which lets
// SetField pass the global itself as the target.
bool ParseReal(std::string_view text, double* out) {
  const std::string_view v = TrimBoth(text);
  if (v.empty()) {
    *out = 0;
    return true;
  }
  double d = 0;
  auto [ptr, ec] = std::from_chars(v.data(), v.data() + v.size(), d);
  // The whole text must be consumed: "12x" parses as 12 but stops before the end and is refused.
  // from_chars also accepts "inf" and "nan", hence the test for a finite number.
  if (ec != std::errc() || ptr != v.data() + v.size() || !std::isfinite(d)) return false;
  *out = d;
  return true;
}

// The bounds are inclusive. A blank gives 0 without looking at them, so a caller's range should
// contain 0, as both ranges used below do.
bool ParseWhole(std::string_view text, int64_t min, int64_t max, int64_t* out) {
  const std::string_view v = TrimBoth(text);
  if (v.empty()) {
    *out = 0;
    return true;
  }
  int64_t n = 0;
  auto [ptr, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
  if (ec != std::errc() || ptr != v.data() + v.size() || n < min || n > max) return false;
  *out = n;
  return true;
}

// Tries each alternative of the variant in turn and falls through to "unknown name" for the empty
// one. `why` may be null on the paths that use `fail`.
bool SetField(const Field& field, std::string_view utf8, std::string* why) {
  auto fail = [&](const char* reason) {
    if (why) *why = reason;
    return false;
  };
  if (const auto* t = std::get_if<TextField>(&field)) {
    // A text cut or changed to fit is another value (a code naming another
    // budget): it is refused.
    std::string text;
    if (!CodeFromUtf8(utf8, t->width, "the value", &text, why)) return false;
    const std::size_t n = text.size() < t->width ? text.size() : t->width;
    // Fills the full width, padding with blanks, so no tail of a longer earlier value stays: "AB"
    // in a width of 4 becomes "AB" and two blanks.
    for (std::size_t i = 0; i < t->width; ++i) t->data[i] = i < n ? text[i] : ' ';
    return true;
  }
  if (const auto* d = std::get_if<Day*>(&field)) {
    const std::string_view v = TrimBoth(utf8);
    // Blank text clears the date; FieldText gives an unset date back as an empty string, so the
    // two agree.
    if (v.empty()) {
      **d = Day();
      return true;
    }
    const auto day = ParseIsoDate(v);
    if (!day) return fail("not a date (YYYY-MM-DD)");
    **d = *day;
    return true;
  }
  if (const auto* r = std::get_if<double*>(&field)) {
    if (!ParseReal(utf8, *r)) return fail("not a number");
    return true;
  }
  // Whole numbers are parsed in 64 bits and checked against the target's range before the cast, so
  // 256 for a byte is refused rather than wrapping to 0.
  int64_t n = 0;
  if (const auto* b = std::get_if<uint8_t*>(&field)) {
    if (!ParseWhole(utf8, 0, 255, &n)) return fail("not a whole number from 0 to 255");
    **b = static_cast<uint8_t>(n);
    return true;
  }
  if (const auto* w = std::get_if<int32_t*>(&field)) {
    if (!ParseWhole(utf8, INT32_MIN, INT32_MAX, &n)) return fail("not a 32-bit whole number");
    **w = static_cast<int32_t>(n);
    return true;
  }
  return fail("unknown name");
}

// The inverse of SetField: text comes back as UTF-8 without its padding, and numbers in plain
// text. The empty alternative would give an empty string, but GetNamedValue rules it out before
// calling.
std::string FieldText(const Field& field) {
  if (const auto* t = std::get_if<TextField>(&field)) {
    return Cp1252ToUtf8(TrimRight(std::string_view(t->data, t->width)));
  }
  if (const auto* d = std::get_if<Day*>(&field)) {
    return (*d)->IsSet() ? FormatIsoDate(**d) : std::string();
  }
  if (const auto* r = std::get_if<double*>(&field)) return Num(**r);
  if (const auto* b = std::get_if<uint8_t*>(&field)) return std::to_string(**b);
  if (const auto* w = std::get_if<int32_t*>(&field)) return std::to_string(**w);
  return std::string();
}

// "TABLE.COLUMN" as the buffer and the column it names.
bool FindColumn(Session& s, std::string_view name, TableRef* ref, const ColumnDesc** column) {
  // Splits at the first dot: "EMP.EMPLEADO" gives the table "EMP" and the column "EMPLEADO". A
  // name without a dot cannot be a column. `*ref` may already be changed when the column turns out
  // to be unknown, so callers use it only after a true result.
  const std::size_t dot = name.find('.');
  if (dot == std::string_view::npos) return false;
  *ref = s.Buffer(name.substr(0, dot));
  if (ref->def == nullptr) return false;
  const int index = ref->def->ColumnIndex(name.substr(dot + 1));
  if (index < 0) return false;
  *column = &ref->def->columns[static_cast<std::size_t>(index)];
  return true;
}

}  // namespace

bool SetNamedValue(Session& s, std::string_view name, std::string_view value, std::string* why) {
  const Field global = GlobalField(s.glo, name);
  if (!std::holds_alternative<std::monostate>(global)) return SetField(global, value, why);
  TableRef ref{};
  const ColumnDesc* column = nullptr;
  if (!FindColumn(s, name, &ref, &column)) {
    if (why) *why = "unknown name";
    return false;
  }
  std::string text;
  // Text columns get the same width check as the text globals. For other kinds only the encoding
  // is converted here, and SetColumnFromText judges the value.
  if (column->kind == ColumnKind::kText) {
    if (!CodeFromUtf8(value, static_cast<std::size_t>(column->width), "the value", &text, why))
      return false;
  } else {
    text = Utf8ToCp1252(value);
  }
  return SetColumnFromText(ref, *column, text, why);
}

// An empty string and nullopt differ: the first is a known name whose value is blank, the second a
// name found neither as a global nor as a column.
std::optional<std::string> GetNamedValue(Session& s, std::string_view name) {
  const Field global = GlobalField(s.glo, name);
  if (!std::holds_alternative<std::monostate>(global)) return FieldText(global);
  TableRef ref{};
  const ColumnDesc* column = nullptr;
  if (!FindColumn(s, name, &ref, &column)) return std::nullopt;
  return Cp1252ToUtf8(ColumnAsText(ref, *column));
}

}  // namespace ppto
