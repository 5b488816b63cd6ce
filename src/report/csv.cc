/*
 * Turns CSV text into records in one forward pass, and turns fields back into CSV text. The
 * constructor settles the delimiter, then each call of Next consumes one record from the position
 * pos_ and keeps line_ in step with the line breaks it passes, inside quotes as well as between
 * records. CsvLine builds a line from CsvField, whose quoting Next undoes.
 */
#include "report/csv.h"

#include <utility>

namespace ppto {

CsvReader::CsvReader(std::string_view text, char delimiter) : text_(text) {
  if (text_.substr(0, 3) == "\xEF\xBB\xBF") pos_ = 3;
  if (delimiter != 0) {
    delimiter_ = delimiter;
    return;
  }
  const std::size_t end = text_.find_first_of("\r\n", pos_);
  const std::string_view first =
      text_.substr(pos_, end == std::string_view::npos ? end : end - pos_);
  delimiter_ =
      first.find(';') != std::string_view::npos && first.find(',') == std::string_view::npos ? ';'
                                                                                             : ',';
}

bool CsvReader::Fail(int line, std::string why) {
  error_ = std::move(why);
  error_line_ = line;
  // With the position at the end, every later Next returns false while error_ stays set, so a loop
  // on Next stops and can still tell a fault from the end.
  pos_ = text_.size();
  return false;
}

bool CsvReader::Next(CsvRecord* record) {
  record->fields.clear();
  record->line = line_;
  // A line break at the very end therefore starts no extra record: "a\n" gives one.
  if (pos_ >= text_.size()) return false;

  std::string field;
  // A record ends at a line break outside quotes, or at the end of the text.
  while (true) {
    field.clear();
    if (pos_ < text_.size() && text_[pos_] == '"') {
      // line_ moves on with breaks inside the field, so the opening line is kept for the error.
      const int opened = line_;
      ++pos_;
      while (true) {
        if (pos_ >= text_.size()) {
          return Fail(opened,
                      "quoted field opened on line " + std::to_string(opened) + " is not closed");
        }
        const char c = text_[pos_++];
        if (c == '"') {
          if (pos_ < text_.size() && text_[pos_] == '"') {
            field += '"';
            ++pos_;
            continue;
          }
          break;
        }
        if (c == '\n') ++line_;
        if (c == '\r') {
          // CRLF inside a field counts as one line break; a lone CR too.
          if (pos_ >= text_.size() || text_[pos_] != '\n') ++line_;
        }
        field += c;
      }
      if (pos_ < text_.size() && text_[pos_] != delimiter_ && text_[pos_] != '\r' &&
          text_[pos_] != '\n') {
        return Fail(line_, std::string("unexpected character '") + text_[pos_] +
                               "' after a closing quote (a quote inside a quoted field must be "
                               "doubled)");
      }
    } else {
      // Unquoted: up to the delimiter or the line end. A quote here is taken
      // as it stands.
      while (pos_ < text_.size()) {
        const char c = text_[pos_];
        if (c == delimiter_ || c == '\r' || c == '\n') break;
        field += c;
        ++pos_;
      }
    }
    record->fields.push_back(std::move(field));
    field = std::string();
    // Tested before the delimiter is consumed, so "a," goes round once more and yields two fields,
    // the second empty.
    if (pos_ >= text_.size()) return true;
    const char c = text_[pos_++];
    if (c == delimiter_) continue;
    if (c == '\r' && pos_ < text_.size() && text_[pos_] == '\n') ++pos_;
    ++line_;
    return true;
  }
}

bool IsBlankRecord(const CsvRecord& record) {
  // A line holding only "" parses to the same single empty field and counts as blank too.
  return record.fields.size() == 1 && record.fields[0].empty();
}

std::string CsvField(std::string_view value, char delimiter) {
  bool quote = !value.empty() && (value.front() == ' ' || value.back() == ' ');
  for (char c : value) {
    if (c == delimiter || c == '"' || c == '\r' || c == '\n') {
      quote = true;
      break;
    }
  }
  if (!quote) return std::string(value);
  std::string out = "\"";
  for (char c : value) {
    // The value a"b comes out as "a""b".
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  return out;
}

std::string CsvLine(const std::vector<std::string>& fields, char delimiter) {
  std::string out;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) out += delimiter;
    out += CsvField(fields[i], delimiter);
  }
  out += '\n';
  return out;
}

}  // namespace ppto
