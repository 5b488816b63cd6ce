// The people the web workspace lets in, kept in table USR: a name, a role and
// an Argon2id hash of the password (libsodium). No password is stored or
// returned.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ppto {

class Session;

enum class Role { kViewer, kPlanner };

std::optional<Role> ParseRole(std::string_view name);
std::string_view RoleName(Role r);

struct UserEntry {
  std::string name;
  Role role = Role::kViewer;
  std::string created;  // "YYYY-MM-DD HH:MM:SS"
};

// Starts libsodium once; false when it cannot be used.
bool SodiumReady();

// `bytes` random bytes as lower-case hexadecimal.
std::string RandomHex(std::size_t bytes);

// Adds user `name` (or gives an existing one a new password and role).
// Returns false with a reason (a blank or over-long name, an empty password,
// a database failure).
bool AddUser(Session& s, std::string_view name, Role role, std::string_view password,
             bool* replaced, std::string* error);
// False with a reason when `name` is not a user.
bool RemoveUser(Session& s, std::string_view name, std::string* error);
std::vector<UserEntry> ListUsers(Session& s);
// How many users there are (0 also when USR cannot be read).
int64_t UserCount(Session& s);

// The user's role when `password` is theirs. The hash is checked even for a
// name that is not a user, so that the answer takes as long either way.
std::optional<Role> CheckPassword(Session& s, std::string_view name, std::string_view password);

}  // namespace ppto
