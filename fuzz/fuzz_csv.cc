// Fuzz target: the CSV reader and the conversion of its fields into a table's
// columns, as `ppto import` does them, on any input however malformed.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "data/schema/tables.h"
#include "data/values/text.h"
#include "report/csv.h"

// Reads the input as CSV: the first record names the columns, and later ones each fill a fresh
// employee record through the table description. Aborts, which the fuzzer reports as a crash, when
// a record or an error has no positive line number or a refused value comes without a reason.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  ppto::CsvReader reader(input);
  ppto::CsvRecord record;
  const ppto::TableDef& def = ppto::TableDefOf<ppto::EmpRecord>();
  std::vector<int> columns;
  bool header = true;
  int records = 0;
  while (reader.Next(&record)) {
    // The header counts too, so at most 9999 data records are converted.
    if (++records > 10000) break;
    if (record.line <= 0) std::abort();
    if (header) {
      for (const std::string& name : record.fields) columns.push_back(def.ColumnIndex(name));
      header = false;
      continue;
    }
    ppto::EmpRecord rec;
    const ppto::TableRef ref = ppto::Ref(rec);
    // Rows may differ in length from the header: under 3 columns, a fourth field is ignored.
    for (std::size_t i = 0; i < record.fields.size() && i < columns.size(); ++i) {
      if (columns[i] < 0) continue;
      const ppto::ColumnDesc& c = def.columns[static_cast<std::size_t>(columns[i])];
      std::string why;
      const std::string text = ppto::Utf8ToCp1252(record.fields[i]);
      if (!ppto::SetColumnFromText(ref, c, text, &why) && why.empty()) std::abort();
      (void)ppto::ColumnAsText(ref, c);
    }
  }
  if (!reader.error().empty() && reader.error_line() <= 0) std::abort();
  return 0;
}
