// What a read by key came to: a row, no row, or a failure.
//
// "No row" and "the read failed" call for different answers (a 404 against a
// failure with the database's message; a default value against a run that
// must stop), so a read by key says which, and the caller picks.
#pragma once

#include <cstdint>

namespace ppto {

class [[nodiscard]] ReadStatus {
 public:
  enum Kind : uint8_t {
    kFound,     // the row is in the buffer
    kNotFound,  // no row matches (LastError is ok); the buffer is unchanged
    kFailed,    // the read failed (LastError says why); the buffer is unchanged
  };
  constexpr ReadStatus(Kind kind) : kind_(kind) {}  // NOLINT(google-explicit-constructor)

  constexpr bool found() const { return kind_ == kFound; }
  constexpr bool not_found() const { return kind_ == kNotFound; }
  constexpr bool failed() const { return kind_ == kFailed; }
  constexpr Kind kind() const { return kind_; }

 private:
  Kind kind_;
};

}  // namespace ppto
