// A small sample company and budget, so that a fresh checkout has something to
// run: a few employees, a monthly company calendar for one year and two
// salary-based items.
#pragma once

#include <string>

namespace ppto {

class Session;

inline constexpr const char* kSampleBudget = "MUESTRA2025";
inline constexpr const char* kSampleCompany = "01";
inline constexpr int kSampleYear = 2025;
// Active employees of the sample (one more has left the company).
inline constexpr int kSampleActiveEmployees = 4;

// Writes the sample into the session's database (whose tables exist), in one
// transaction of its own. Always the same rows. Returns false with `error` set
// when a row cannot be written, or when the sample budget is already there
// (then nothing is written and `already` is set).
bool CreateSample(Session& s, std::string* error, bool* already = nullptr);

}  // namespace ppto
