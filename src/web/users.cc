#include "web/users.h"

#include <sodium.h>

#include <algorithm>

#include "data/storage/codes.h"
#include "data/state/library.h"
#include "data/state/session.h"
#include "data/values/text.h"
#include "service/budget.h"

namespace ppto {
namespace {

// A hash made once with the same parameters, checked when the name is not a
// user, so that a wrong name is not told apart from a wrong password by time.
const std::string& DecoyHash() {
  static const std::string hash = [] {
    char out[crypto_pwhash_STRBYTES];
    const std::string pw = RandomHex(16);
    if (crypto_pwhash_str(out, pw.data(), pw.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                          crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0) {
      return std::string();
    }
    return std::string(out);
  }();
  return hash;
}

}  // namespace

std::optional<Role> ParseRole(std::string_view name) {
  if (name == "viewer") return Role::kViewer;
  if (name == "planner") return Role::kPlanner;
  return std::nullopt;
}

std::string_view RoleName(Role r) { return r == Role::kPlanner ? "planner" : "viewer"; }

bool SodiumReady() {
  static const bool ready = sodium_init() >= 0;
  return ready;
}

std::string RandomHex(std::size_t bytes) {
  std::string raw(bytes, '\0');
  randombytes_buf(raw.data(), raw.size());
  std::string hex(bytes * 2 + 1, '\0');
  sodium_bin2hex(hex.data(), hex.size(), reinterpret_cast<const unsigned char*>(raw.data()),
                 raw.size());
  hex.pop_back();
  sodium_memzero(raw.data(), raw.size());
  return hex;
}

bool AddUser(Session& s, std::string_view name, Role role, std::string_view password,
             bool* replaced, std::string* error) {
  if (!SodiumReady()) {
    *error = "the password library cannot be started";
    return false;
  }
  std::string code;
  if (!CodeFromUtf8(name, kUserName, &code, error)) return false;
  if (IsBlank(code) || code.size() > 40 || code != TrimRight(code) || code.front() == ' ') {
    *error = "a user name is 1 to 40 characters without blanks around it";
    return false;
  }
  if (password.empty()) {
    *error = "the password is empty";
    return false;
  }
  char hash[crypto_pwhash_STRBYTES];
  if (crypto_pwhash_str(hash, password.data(), password.size(),
                        crypto_pwhash_OPSLIMIT_INTERACTIVE,
                        crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0) {
    *error = "the password could not be hashed (out of memory)";
    return false;
  }
  if (!s.db().Begin()) {
    *error = "cannot start a transaction: " + s.db().LastError().message;
    return false;
  }
  s.usr.Clear();
  s.usr.usuario = code;
  *replaced = s.Get(s.usr, "USRLLAVE").found();
  bool ok = s.db().Execute("DELETE FROM USR WHERE USUARIO = " + FNSQLFMT(code)) >= 0;
  s.usr.Clear();
  s.usr.usuario = code;
  s.usr.rol = RoleName(role);
  s.usr.clave = std::string_view(hash);
  s.usr.creado = StartTime(s);
  ok = ok && s.Insert(s.usr) && s.db().Commit();
  sodium_memzero(hash, sizeof hash);
  s.usr.Clear();
  if (!ok) {
    *error = "the user could not be stored: " + s.db().LastError().message;
    s.db().Rollback();
    return false;
  }
  return true;
}

bool RemoveUser(Session& s, std::string_view name, std::string* error) {
  const int64_t n =
      s.db().Execute("DELETE FROM USR WHERE USUARIO = " + FNSQLFMT(Utf8ToCp1252(name)));
  if (n < 0) {
    *error = "the user could not be removed: " + s.db().LastError().message;
    return false;
  }
  if (n == 0) {
    *error = "no user is called '" + std::string(name) + "'";
    return false;
  }
  return true;
}

std::vector<UserEntry> ListUsers(Session& s) {
  std::vector<UserEntry> out;
  if (!s.Send(s.usr, "SELECT * FROM USR ORDER BY USR.USUARIO")) return out;
  while (s.Fetch(s.usr)) {
    UserEntry e;
    e.name = Cp1252ToUtf8(s.usr.usuario.Trimmed());
    e.role = ParseRole(s.usr.rol.Trimmed()).value_or(Role::kViewer);
    e.created = Cp1252ToUtf8(s.usr.creado.Trimmed());
    out.push_back(std::move(e));
  }
  s.usr.Clear();
  return out;
}

int64_t UserCount(Session& s) { return std::max<int64_t>(0, s.Count<UsrRecord>()); }

std::optional<Role> CheckPassword(Session& s, std::string_view name, std::string_view password) {
  if (!SodiumReady()) return std::nullopt;
  s.usr.Clear();
  s.usr.usuario = Utf8ToCp1252(name);
  const bool found = !name.empty() && s.Get(s.usr, "USRLLAVE").found();
  const std::string hash = found ? std::string(s.usr.clave.Trimmed()) : DecoyHash();
  const std::optional<Role> role = ParseRole(s.usr.rol.Trimmed());
  s.usr.Clear();
  if (hash.empty()) return std::nullopt;
  const bool match =
      crypto_pwhash_str_verify(hash.c_str(), password.data(), password.size()) == 0;
  if (!found || !match || !role) return std::nullopt;
  return role;
}

}  // namespace ppto
