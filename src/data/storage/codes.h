// Codes as the engine names them: one code, one meaning.
//
// A code reaches the engine from outside (a command's argument, a client's
// request, a caller of the C interface) in UTF-8, and from the database as a
// stored text. Either way it is held in a column of a fixed width, in
// Windows-1252, compared without its trailing blanks and without regard to
// letter case. A code that cannot be held exactly would be changed on the
// way in (cut to the width, '?' for a character the code page lacks) and so
// name another code in some statements and not in others: such codes are
// refused where they come in, and stored ones are listed here.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "data/schema/table.h"

namespace ppto {

class Database;

// A kind of code a person or a client names: its words in a message and the
// width of the columns that hold it.
struct CodeKind {
  std::string_view what;
  std::size_t width;
};

inline constexpr CodeKind kBudgetCode{"budget code", 20};      // PTO.PRESUPUESTO
inline constexpr CodeKind kEmployeeCode{"employee code", 20};  // EMP.EMPLEADO
inline constexpr CodeKind kOfficeCode{"office code", 20};      // OFI.OFICIO
inline constexpr CodeKind kConceptCode{"concept code", 4};     // CPT.CONCEPTO
inline constexpr CodeKind kCompanyCode{"company code", 4};     // PTO.COMPANIA
inline constexpr CodeKind kItemCode{"item code", 20};          // PTOI.CODIGO
inline constexpr CodeKind kUserName{"user name", 40};          // USR.USUARIO
inline constexpr CodeKind kGroupingCode{"concept grouping", 20}; // CAD.AGRUPACION

// CodeFromUtf8 (text.h) for a code of `kind`.
inline bool CodeFromUtf8(std::string_view utf8, CodeKind kind, std::string* code,
                         std::string* error) {
  return CodeFromUtf8(utf8, kind.width, kind.what, code, error);
}
inline std::string CodeProblem(std::string_view utf8, CodeKind kind) {
  return CodeProblem(utf8, kind.width, kind.what);
}

// One way a code is stored.
struct StoredSpelling {
  std::string table;  // "HSL"
  std::string stored;  // the text as stored, UTF-8, trailing blanks kept
  StoredTextFault fault = StoredTextFault::kNone;
};

// The stored spellings of one code of a key column, when they differ by
// trailing blanks or letter case, or when one of them cannot be held as
// stored: the engine reads them all as `code`, while a statement compares
// them as stored, so they select different rows in different statements.
struct CodeSpellings {
  std::string column;  // "EMPLEADO": the same column name in every table listed
  std::string code;    // as the engine holds it (UTF-8, trimmed)
  std::vector<StoredSpelling> spellings;  // ordered by table, then stored text
};

// The codes of the key columns of every table (the text columns any of its
// keys is made of), grouped by column name across tables, that are stored in
// more than one spelling differing only by trailing blanks or letter case,
// or in a spelling the engine cannot hold as it stands (trailing blanks,
// too long, a character outside Windows-1252). Ordered by column, then code.
// False with `error` set when a table could not be read.
bool ListCodeSpellings(Database& db, std::vector<CodeSpellings>* out, std::string* error);

}  // namespace ppto
