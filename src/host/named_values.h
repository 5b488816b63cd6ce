// Globals and buffer columns by the names a host program knows them by:
// "GLO:CONVENIO", "SYF:PROCESO_WEB", ... and "TABLE.COLUMN" ("EMP.EMPLEADO").
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace ppto {

class Session;

// Sets the global or column `name` (case-insensitive) from `value`, given in
// UTF-8 (dates 'YYYY-MM-DD' or empty for no date, numbers in plain decimal
// form). Texts longer than their width are cut, as every assignment of a text
// is. Returns false with a reason for an unknown name or a value of the wrong
// kind.
bool SetNamedValue(Session& s, std::string_view name, std::string_view value, std::string* why);

// The value of the global or column `name` in UTF-8 (texts without trailing
// blanks), or nullopt for an unknown name.
std::optional<std::string> GetNamedValue(Session& s, std::string_view name);

}  // namespace ppto
