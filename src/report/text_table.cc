/*
 * Collects rows and lays them out only in Write, because a column's width depends on its widest
 * cell. Write goes over the rows twice, first to measure and then to print, and both passes
 * shorten cells through the same function so that the widths agree.
 */
#include "report/text_table.h"

#include <algorithm>

namespace ppto {
namespace {

// The first `n` characters of a UTF-8 text.
std::string CutTo(std::string_view s, std::size_t n) {
  std::size_t chars = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    // Bytes of the form 10xxxxxx continue a character, so a cut falls only where one starts: "año"
    // cut to 2 stops at byte 3 and keeps "añ" whole.
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) {
      if (chars == n) return std::string(s.substr(0, i));
      ++chars;
    }
  }
  return std::string(s);
}

}  // namespace

std::size_t DisplayWidth(std::string_view utf8) {
  return static_cast<std::size_t>(std::count_if(utf8.begin(), utf8.end(), [](char c) {
    return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  }));
}

void TextTable::SetHeader(std::vector<std::string> header, std::size_t first_number) {
  header_ = std::move(header);
  first_number_ = first_number;
}

void TextTable::AddRow(std::vector<std::string> cells) { rows_.push_back(std::move(cells)); }

void TextTable::AddRule() { rows_.emplace_back(); }

void TextTable::Write(std::ostream& out) const {
  auto shown = [&](const std::string& cell, std::size_t col) {
    // Numbers are never cut. With the default 32, a 40-character text keeps 29 characters plus the
    // dots.
    if (col >= first_number_ || DisplayWidth(cell) <= max_text_) return cell;
    return CutTo(cell, max_text_ - 3) + "...";
  };
  std::vector<std::size_t> width(header_.size(), 0);
  auto measure = [&](const std::vector<std::string>& row) {
    // Cells beyond the header's columns are neither measured nor printed.
    for (std::size_t i = 0; i < row.size() && i < width.size(); ++i) {
      width[i] = std::max(width[i], DisplayWidth(shown(row[i], i)));
    }
  };
  measure(header_);
  for (const auto& r : rows_) measure(r);
  std::size_t total = 0;
  for (std::size_t w : width) total += w + 2;
  auto line = [&](const std::vector<std::string>& row) {
    std::string text;
    for (std::size_t i = 0; i < width.size(); ++i) {
      const std::string cell = i < row.size() ? shown(row[i], i) : std::string();
      const std::string pad(width[i] - DisplayWidth(cell), ' ');
      if (i > 0) text += "  ";
      text += i >= first_number_ ? pad + cell : cell + pad;
    }
    while (!text.empty() && text.back() == ' ') text.pop_back();
    out << text << '\n';
  };
  line(header_);
  // The last column has no gap after it: widths 5 and 8 give a total of 17 and a rule of 15.
  const std::string rule(total > 2 ? total - 2 : 0, '-');
  out << rule << '\n';
  // Starts true because the header's rule was just printed, so a rule added before the first row
  // adds no second line.
  bool after_rule = true;  // two rules in a row show as one
  for (const auto& r : rows_) {
    if (r.empty()) {
      if (!after_rule) out << rule << '\n';
      after_rule = true;
    } else {
      line(r);
      after_rule = false;
    }
  }
}

}  // namespace ppto
