// The table reference lists every column of every table, in the
// declared order and with its kind, so that it cannot drift from the
// declarations.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <sstream>

#include "data/schema/tables.h"
#include "report_fixture.h"

namespace ppto {
namespace {

std::string KindText(const ColumnDesc& c) {
  switch (c.kind) {
    case ColumnKind::kText:
      return "text " + std::to_string(c.width);
    case ColumnKind::kWhole:
      return "whole number";
    case ColumnKind::kByte:
      return "byte";
    case ColumnKind::kReal:
      return "number";
    case ColumnKind::kDate:
      return "date";
    case ColumnKind::kSerial:
      return "number (assigned)";
  }
  return "";
}

// Reads the layout sections ("### TABLE: ...", then a table whose first two
// cells are the column and its kind) of `text` into `listed`, up to the policy
// variables. A "## " heading ends a section.
void ReadLayout(const std::string& text,
                std::map<std::string, std::vector<std::string>>* listed) {
  std::istringstream in(text);
  std::string line, table;
  while (std::getline(in, line)) {
    if (line.rfind("## Policy variables", 0) == 0) break;  // the layout ends there
    if (line.rfind("## ", 0) == 0) table.clear();
    if (line.rfind("### ", 0) == 0) {
      table = line.substr(4, line.find(':') - 4);
      continue;
    }
    if (table.empty() || line.rfind("| ", 0) != 0 || line.rfind("| Column ", 0) == 0) continue;
    std::vector<std::string> cells;
    std::size_t at = 1;
    while (true) {
      const std::size_t next = line.find(" | ", at);
      if (next == std::string::npos) break;
      cells.push_back(line.substr(at + 1, next - at - 1));
      at = next + 2;
    }
    if (cells.size() >= 2) (*listed)[table].push_back(cells[0] + "|" + cells[1]);
  }
}

// The tables' guide, and the web workspace's guide for the table of its users.
TEST(UserGuide, TableLayoutMatchesTheDeclarations) {
  const std::filesystem::path here = std::filesystem::path(__FILE__).parent_path();
  std::map<std::string, std::vector<std::string>> listed;  // table -> "COLUMN|kind"
  for (const char* guide : {"../../docs/tables.md", "../../docs/web.md"}) {
    const std::string text = testing::ReadFile((here / guide).string());
    ASSERT_FALSE(text.empty()) << guide;
    ReadLayout(text, &listed);
  }
  for (const TableDef* def : AllTables()) {
    if (def->positional) continue;  // WDUM: the engine's scratch table
    std::vector<std::string> want;
    for (const ColumnDesc& c : def->columns) want.push_back(c.name + "|" + KindText(c));
    EXPECT_EQ(listed[def->name], want) << def->name;
    listed.erase(def->name);
  }
  for (const auto& [name, columns] : listed) ADD_FAILURE() << "a section for no table: " << name;
}

}  // namespace
}  // namespace ppto
