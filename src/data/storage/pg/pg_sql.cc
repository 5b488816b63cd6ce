/*
 * Adapts SQL text for PostgreSQL and answers simple questions about it by scanning characters and
 * words, with no real parser. OpaqueLength finds the comments and double-quoted names in which
 * nothing may be rewritten or matched. Tokenize builds on it, and the ORDER BY rewrite and the
 * single-table test work on its tokens, while placeholder numbering and the keyword lookup walk
 * the characters directly. Single-quoted literals are unknown to the scanner, so text is expected
 * with its literals already lifted out. PgStatements::Lookup runs the ORDER BY rewrite before
 * numbering the placeholders. SqliteRealText stands apart and formats a value instead of a
 * statement.
 */
#include "data/storage/pg/pg_sql.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <vector>

#include "data/values/text.h"

namespace ppto {
namespace {

// `$` counts as a word character, so `$1` stays one token. Bytes from 0x80 up count too, which
// keeps a UTF-8 name in one piece; the casts are needed because isalnum is undefined for negative
// char values.
bool IsWordChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_' || c == '$' ||
         static_cast<unsigned char>(c) >= 0x80;
}

// Length of the comment or double-quoted name starting at `i`, or 0.
std::size_t OpaqueLength(std::string_view t, std::size_t i) {
  // A doubled quote inside a name is an escaped quote, not its end: `"a""b"` is one run of 6
  // characters. An unterminated name runs to the end of the text.
  if (t[i] == '"') {
    std::size_t j = i + 1;
    while (j < t.size()) {
      if (t[j] == '"') {
        if (j + 1 < t.size() && t[j + 1] == '"') {
          j += 2;
          continue;
        }
        return j + 1 - i;
      }
      ++j;
    }
    return t.size() - i;
  }
  if (t[i] == '-' && i + 1 < t.size() && t[i + 1] == '-') {
    // The newline is left out of the run, so it becomes a blank of its own and still ends the
    // comment when the text is copied.
    const std::size_t end = t.find('\n', i);
    return (end == std::string_view::npos ? t.size() : end) - i;
  }
  if (t[i] == '/' && i + 1 < t.size() && t[i + 1] == '*') {
    const std::size_t end = t.find("*/", i + 2);
    return (end == std::string_view::npos ? t.size() : end + 2) - i;
  }
  return 0;
}

// A token of the scan: a word, a punctuation character, or an opaque run
// (comment, quoted name) that is copied as it is.
struct Token {
  enum Kind { kWord, kPunct, kOpaque, kSpace } kind;
  std::size_t begin;
  std::size_t end;
};

// The tokens cover the text without gaps or overlaps, so copying them all in order gives back the
// same text. They hold offsets into `t`, not characters, and mean something only together with
// that text. A number with a point becomes three tokens: `1.5` is `1`, `.` and `5`.
std::vector<Token> Tokenize(std::string_view t) {
  std::vector<Token> out;
  std::size_t i = 0;
  while (i < t.size()) {
    if (const std::size_t n = OpaqueLength(t, i)) {
      out.push_back({Token::kOpaque, i, i + n});
      i += n;
    } else if (std::isspace(static_cast<unsigned char>(t[i]))) {
      std::size_t j = i;
      while (j < t.size() && std::isspace(static_cast<unsigned char>(t[j]))) ++j;
      out.push_back({Token::kSpace, i, j});
      i = j;
    } else if (IsWordChar(t[i])) {
      std::size_t j = i;
      while (j < t.size() && IsWordChar(t[j])) ++j;
      out.push_back({Token::kWord, i, j});
      i = j;
    } else {
      out.push_back({Token::kPunct, i, i + 1});
      ++i;
    }
  }
  return out;
}

bool WordIs(std::string_view t, const Token& tok, std::string_view word) {
  return tok.kind == Token::kWord && SameCode(t.substr(tok.begin, tok.end - tok.begin), word);
}

// Matters only outside parentheses opened within the list; the caller checks the nesting before it
// asks.
bool EndsOrderList(std::string_view t, const Token& tok) {
  for (const char* w :
       {"LIMIT", "OFFSET", "FETCH", "FOR", "UNION", "INTERSECT", "EXCEPT", "WINDOW", "RETURNING"}) {
    if (WordIs(t, tok, w)) return true;
  }
  return false;
}

// The suffix an ORDER BY item made of tokens [first, last) needs.
std::string NullOrderSuffix(
    std::string_view t, const std::vector<Token>& toks, std::size_t first, std::size_t last,
    const std::function<bool(std::string_view, std::string_view)>& never_null) {
  std::vector<std::size_t> sig;  // indexes of tokens that are not blanks or comments
  for (std::size_t k = first; k < last; ++k) {
    if (toks[k].kind == Token::kWord || toks[k].kind == Token::kPunct) sig.push_back(k);
    // An item that already says where its nulls go is left alone, whatever else it contains.
    if (WordIs(t, toks[k], "NULLS")) return "";
    // A quoted name is part of the item, unlike a comment. It stays kOpaque, though, so it never
    // passes the column tests below and gets a suffix even if the column cannot be null.
    if (toks[k].kind == Token::kOpaque && t[toks[k].begin] == '"') sig.push_back(k);
  }
  if (sig.empty()) return "";
  bool descending = false;
  // `n` counts the tokens left once the direction is taken off: `T.A DESC` has 4, so `n` becomes 3
  // and the test for a qualified name applies.
  std::size_t n = sig.size();
  if (WordIs(t, toks[sig[n - 1]], "DESC")) {
    descending = true;
    --n;
  } else if (WordIs(t, toks[sig[n - 1]], "ASC")) {
    --n;
  }
  auto text_of = [&](std::size_t k) {
    return t.substr(toks[k].begin, toks[k].end - toks[k].begin);
  };
  // A plain column reference: name, or qualifier "." name.
  if (n == 1 && toks[sig[0]].kind == Token::kWord && never_null("", text_of(sig[0]))) return "";
  if (n == 3 && toks[sig[0]].kind == Token::kWord && text_of(sig[1]) == "." &&
      toks[sig[2]].kind == Token::kWord && never_null(text_of(sig[0]), text_of(sig[2]))) {
    return "";
  }
  // SQLite treats NULL as the smallest value, so it comes first ascending and last descending;
  // PostgreSQL's defaults are the reverse.
  return descending ? " NULLS LAST" : " NULLS FIRST";
}

}  // namespace

// Numbers run from 1 in the order of the text: `A = ? AND "b?" = ?` becomes `A = $1 AND "b?" =
// $2`. Parameters must therefore be bound in the order of their question marks.
std::string NumberPlaceholders(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 16);
  int n = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    if (const std::size_t len = OpaqueLength(text, i)) {
      out.append(text.substr(i, len));
      i += len;
    } else if (text[i] == '?') {
      out += '$';
      out += std::to_string(++n);
      ++i;
    } else {
      out += text[i++];
    }
  }
  return out;
}

std::string AddSqliteNullOrder(
    std::string_view text,
    const std::function<bool(std::string_view, std::string_view)>& never_null) {
  if (text.find('\'') != std::string_view::npos) return std::string(text);
  const std::vector<Token> toks = Tokenize(text);
  std::string out;
  out.reserve(text.size() + 32);
  std::size_t k = 0;
  auto copy = [&](std::size_t from, std::size_t to) {
    for (std::size_t m = from; m < to; ++m)
      out.append(text.substr(toks[m].begin, toks[m].end - toks[m].begin));
  };
  while (k < toks.size()) {
    if (!WordIs(text, toks[k], "ORDER")) {
      copy(k, k + 1);
      ++k;
      continue;
    }
    // Blanks and comments may stand between ORDER and BY. Without a BY, ORDER is copied as an
    // ordinary word and the scan resumes right after it.
    std::size_t by = k + 1;
    while (by < toks.size() && (toks[by].kind == Token::kSpace || toks[by].kind == Token::kOpaque))
      ++by;
    if (by >= toks.size() || !WordIs(text, toks[by], "BY")) {
      copy(k, k + 1);
      ++k;
      continue;
    }
    copy(k, by + 1);
    // The list of items runs to a closing parenthesis of the enclosing level,
    // a clause that ends it, a semicolon or the end of the text.
    std::size_t item = by + 1;
    std::size_t m = item;
    // Depth of the parentheses opened inside the current list. The comma in `COALESCE(A, B), C` is
    // at depth 1 and splits nothing, while the one before `C` ends an item. A `)` at depth 0
    // belongs to the surrounding text, as in a subquery, and ends the list.
    int inner = 0;
    bool done = false;
    while (!done) {
      bool end_item = m >= toks.size();
      bool end_list = end_item;
      if (!end_item) {
        const Token& t = toks[m];
        const char c = t.kind == Token::kPunct ? text[t.begin] : '\0';
        if (c == '(') {
          ++inner;
        } else if (c == ')') {
          if (inner == 0)
            end_item = end_list = true;
          else
            --inner;
        } else if (inner == 0 && (c == ',' || c == ';')) {
          end_item = true;
          end_list = c == ';';
        } else if (inner == 0 && EndsOrderList(text, t)) {
          end_item = end_list = true;
        }
      }
      if (!end_item) {
        ++m;
        continue;
      }
      // Trailing blanks of the item stay after the suffix.
      std::size_t item_end = m;
      while (item_end > item && toks[item_end - 1].kind == Token::kSpace) --item_end;
      copy(item, item_end);
      out += NullOrderSuffix(text, toks, item, item_end, never_null);
      copy(item_end, m);
      if (end_list) {
        done = true;
      } else {
        copy(m, m + 1);  // the comma
        item = m + 1;
        m = item;
      }
    }
    // The token that ended the list has not been copied yet; the outer loop picks it up from here.
    k = m;
  }
  return out;
}

std::string FirstKeyword(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    // A leading quoted name is not skipped: it falls through to the last branch, which finds no
    // word characters and returns an empty string.
    if (const std::size_t len = OpaqueLength(text, i); len && text[i] != '"') {
      i += len;
    } else if (std::isspace(static_cast<unsigned char>(text[i]))) {
      ++i;
    } else if (text[i] == '(') {
      return "(";
    } else {
      std::size_t j = i;
      while (j < text.size() && IsWordChar(text[j])) ++j;
      return Upper(text.substr(i, j - i));
    }
  }
  return "";
}

// Refuses whatever it does not recognise, since callers rely on a non-empty answer: Lookup derives
// the table read and the required equalities from it. A SELECT without FROM also gives an empty
// string.
std::string SingleTableRead(std::string_view text) {
  if (text.find('\'') != std::string_view::npos) return "";
  const std::vector<Token> toks = Tokenize(text);
  std::vector<std::size_t> sig;
  for (std::size_t k = 0; k < toks.size(); ++k) {
    if (toks[k].kind == Token::kOpaque) return "";  // comments, quoted names
    if (toks[k].kind != Token::kSpace) sig.push_back(k);
  }
  auto word = [&](std::size_t i) {
    return Upper(text.substr(toks[sig[i]].begin, toks[sig[i]].end - toks[sig[i]].begin));
  };
  if (sig.empty() || word(0) != "SELECT") return "";
  std::string table;
  for (std::size_t i = 0; i < sig.size(); ++i) {
    const Token& t = toks[sig[i]];
    if (t.kind == Token::kPunct) {
      if (text[t.begin] == ';' && i + 1 != sig.size()) return "";
      // A word before `(` is a call unless it is listed here. `COUNT(` and `IN (` pass and
      // `COALESCE(` does not; a subquery after `IN (` is caught by the test for a second SELECT.
      if (text[t.begin] == '(' && i > 0 && toks[sig[i - 1]].kind == Token::kWord) {
        const std::string f = word(i - 1);
        if (f != "IN" && f != "AND" && f != "OR" && f != "NOT" && f != "WHERE" && f != "COUNT" &&
            f != "SUM" && f != "MIN" && f != "MAX" && f != "AVG") {
          return "";
        }
      }
      continue;
    }
    const std::string w = word(i);
    if (w == "SELECT" && i > 0) return "";
    if (w == "JOIN" || w == "UNION" || w == "INTERSECT" || w == "EXCEPT" || w == "FOR" ||
        w == "WITH" || w == "INTO") {
      return "";
    }
    if (w == "FROM") {
      // A second FROM is refused as well, even inside an expression.
      if (!table.empty() || i + 1 >= sig.size() || toks[sig[i + 1]].kind != Token::kWord) return "";
      table = word(i + 1);
      // One table: what follows it is a clause, not another table.
      if (i + 2 < sig.size()) {
        const Token& next = toks[sig[i + 2]];
        // Rules out a comma list (`FROM T, U`) and a schema-qualified name (`FROM S.T`). The
        // keyword test below likewise refuses an alias, as in `FROM T X`.
        if (next.kind == Token::kPunct && text[next.begin] != ';') return "";
        if (next.kind == Token::kWord) {
          const std::string n = word(i + 2);
          if (n != "WHERE" && n != "ORDER" && n != "GROUP" && n != "LIMIT") return "";
        }
      }
    }
  }
  return table;
}

std::string SqliteRealText(double v) {
  if (std::isnan(v)) return "";
  if (std::isinf(v)) return v > 0 ? "Inf" : "-Inf";
  // Also catches negative zero, which printf would write as `-0`.
  if (v == 0) return "0.0";
  char buf[40];
  std::snprintf(buf, sizeof buf, "%.15g", v);
  std::string s = buf;
  // `%.15g` drops the point from whole numbers, so it is put back before the exponent if there is
  // one: 42 gives `42.0`, and 1e15 is printed as `1e+15` and becomes `1.0e+15`. A text such as
  // `2.5e+20` already has its point and stays.
  if (s.find('.') == std::string::npos) {
    const std::size_t e = s.find('e');
    if (e == std::string::npos)
      s += ".0";
    else
      s.insert(e, ".0");
  }
  return s;
}

}  // namespace ppto
