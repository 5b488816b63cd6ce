// Comma-separated values as spreadsheets write them (RFC 4180): fields
// separated by a delimiter, records by CRLF or LF, fields that hold the
// delimiter, quotes or line breaks enclosed in double quotes with inner quotes
// doubled.
//
// The reader works on bytes and knows nothing of tables or encodings, so that
// any input, however malformed, can be fed to it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace ppto {

struct CsvRecord {
  std::vector<std::string> fields;
  int line = 0;  // 1-based line on which the record starts
};

class CsvReader {
 public:
  // Reads `text`, which must outlive the reader. A UTF-8 byte-order mark at the
  // start is skipped. `delimiter` 0 picks it from the first line: ';' when that
  // line holds a semicolon and no comma (as spreadsheets set to a decimal
  // comma write), otherwise ','.
  explicit CsvReader(std::string_view text, char delimiter = 0);

  // Reads the next record into `record`. Returns false at the end of the text
  // and on a malformed record; error() is empty in the first case only.
  bool Next(CsvRecord* record);

  // Why the last Next failed, and the line where the fault lies; empty / 0
  // when nothing failed.
  const std::string& error() const { return error_; }
  int error_line() const { return error_line_; }

  char delimiter() const { return delimiter_; }

 private:
  bool Fail(int line, std::string why);

  std::string_view text_;
  std::size_t pos_ = 0;
  int line_ = 1;
  char delimiter_ = ',';
  std::string error_;
  int error_line_ = 0;
};

// True when the record is a blank line (one empty field).
bool IsBlankRecord(const CsvRecord& record);

// `value` as one CSV field: quoted when it holds the delimiter, a quote, a
// line break or a leading or trailing blank; inner quotes doubled.
std::string CsvField(std::string_view value, char delimiter = ',');

// The fields joined by the delimiter and ended by "\n".
std::string CsvLine(const std::vector<std::string>& fields, char delimiter = ',');

}  // namespace ppto
