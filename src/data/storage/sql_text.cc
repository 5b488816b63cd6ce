/*
 * Walks a statement once, left to right, moving quoted literals into a list, so that statements
 * differing only in their literals end up with the same text.
 */
#include "data/storage/sql_text.h"

namespace ppto {

ParameterizedSql LiftLiterals(std::string_view sql) {
  ParameterizedSql out;
  out.text.reserve(sql.size());
  std::size_t i = 0;
  while (i < sql.size()) {
    const char c = sql[i];
    if (c != '\'') {
      out.text.push_back(c);
      ++i;
      continue;
    }
    std::string value;
    std::size_t j = i + 1;
    bool closed = false;
    while (j < sql.size()) {
      if (sql[j] == '\'') {
        // A doubled quote belongs to the value and does not end it: 'a''b' is lifted as a'b.
        if (j + 1 < sql.size() && sql[j + 1] == '\'') {
          value.push_back('\'');
          j += 2;
          continue;
        }
        closed = true;
        break;
      }
      value.push_back(sql[j]);
      ++j;
    }
    if (!closed) {
      out.text.append(sql.substr(i));
      break;
    }
    out.text.push_back('?');
    out.values.push_back(std::move(value));
    i = j + 1;
  }
  return out;
}

}  // namespace ppto
