// Statement text helpers of the PostgreSQL backend: what it changes in the
// engine's portable statements so that they mean on PostgreSQL what they mean
// on SQLite. They work on statements whose literals were already lifted out
// (LiftLiterals), so no value ever passes through them.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace ppto {

// Replaces each `?` placeholder by $1, $2, ... in order. Placeholders inside
// double-quoted names and comments are not placeholders and stay.
std::string NumberPlaceholders(std::string_view text);

// SQLite orders NULL before every value; PostgreSQL after. Appends NULLS FIRST
// to every ascending ORDER BY item and NULLS LAST to every descending one that
// does not say already, except items that are plain column references for
// which `never_null(qualifier, column)` holds (the qualifier may be empty).
// Statements with an unterminated literal are returned unchanged.
std::string AddSqliteNullOrder(
    std::string_view text,
    const std::function<bool(std::string_view qualifier, std::string_view column)>& never_null);

// The first keyword of a statement, upper-cased, past blanks, comments and
// opening parentheses ("SELECT", "WITH", "DELETE", ...). "(" counts as a query.
std::string FirstKeyword(std::string_view text);

// The table a statement reads when it is a plain read of one table
// ("SELECT ... FROM T [WHERE ...] [ORDER BY ...]": no join, no subquery, no
// function but the aggregates), upper-cased; empty otherwise. Such a read
// gives the same rows for the same values while nobody writes to T.
std::string SingleTableRead(std::string_view text);

// A REAL value as SQLite writes it as text: 15 significant digits, always
// with a decimal point ("1000.0", "0.333333333333333", "1.0e+20").
std::string SqliteRealText(double v);

}  // namespace ppto
