// Columns aligned for a terminal, widths counted in characters of UTF-8 text.
#pragma once

#include <cstddef>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace ppto {

// Characters of a UTF-8 text (bytes that do not continue a character).
std::size_t DisplayWidth(std::string_view utf8);

class TextTable {
 public:
  // Columns from `first_number` on hold numbers and are aligned right.
  void SetHeader(std::vector<std::string> header, std::size_t first_number);
  void AddRow(std::vector<std::string> cells);
  // A line of dashes before the next row.
  void AddRule();
  // Texts wider than this are cut (with "...").
  void set_max_text_width(std::size_t w) { max_text_ = w; }
  void Write(std::ostream& out) const;

 private:
  std::vector<std::string> header_;
  std::size_t first_number_ = 0;
  std::vector<std::vector<std::string>> rows_;  // an empty row is a rule
  std::size_t max_text_ = 32;
};

}  // namespace ppto
