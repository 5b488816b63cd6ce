/*
 * Declares the `serve` and `user` commands and runs them. Parsing fills an argument struct that
 * the command's callback shares; the callback's function then does the work, reports a failure
 * through Refuse and otherwise returns kExitOk. For `serve` the arguments become ServeOptions, a
 * WebServer is made from them, and the call blocks in Run until the server ends. The stop signals
 * have to be blocked before that server is made. The `user` commands each open a session on the
 * database, and adding a user also reads a password from the terminal or standard input.
 */
#include "web/commands.h"

#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <charconv>
#include <iostream>
#include <memory>
#include <thread>

#include "data/state/session.h"
#include "service/command_line.h"
#include "service/user_session.h"
#include "service/scenario.h"
#include "web/server.h"
#include "web/users.h"

namespace ppto {
namespace {

// The values here are what a run gets when an option is not given; AddWebCommands also prints the
// one of `listen` in its help.
struct ServeArgs {
  std::string db;
  std::string listen = "127.0.0.1:8080";
  std::string tls_cert;
  std::string tls_key;
  bool insecure_http = false;
  std::vector<std::string> server_names;
  std::vector<std::string> trusted_proxies;
  int busy_timeout_ms = 5000;
  // Empty means no range was given: ServeOptions then keeps its own raise_min and raise_max.
  std::string raise_range;
};

// "ADDR:PORT", "[v6]:PORT"; port 0 takes any free port (the address printed
// names it).
bool SplitListen(const std::string& text, std::string* host, int* port) {
  // The last colon separates the port, so "[::1]:8080" gives "[::1]" and "8080". A colon at the
  // very start, as in ":8080", is refused because it leaves no address.
  const std::size_t colon = text.rfind(':');
  if (colon == std::string::npos || colon == 0) return false;
  std::string h = text.substr(0, colon);
  if (h.size() > 2 && h.front() == '[' && h.back() == ']') h = h.substr(1, h.size() - 2);
  const std::string p = text.substr(colon + 1);
  int n = 0;
  const auto [ptr, ec] = std::from_chars(p.data(), p.data() + p.size(), n);
  // The whole text after the colon must be the number: "80x" stops early at the x, "-1" parses but
  // is below 0, and a number too long for an int sets `ec`. The outputs are written only once all
  // of this has passed.
  if (p.empty() || ec != std::errc() || ptr != p.data() + p.size() || n < 0 || n > 65535) {
    return false;
  }
  *host = h;
  *port = n;
  return true;
}

// Blocks for as long as the server runs. Everything that can be refused from the arguments alone
// is checked before signals are touched or a server is made.
int ServeCommand(const ServeArgs& a, UserCommandContext& ctx) {
  ServeOptions options;
  options.db = a.db;
  if (!SplitListen(a.listen, &options.host, &options.port)) {
    return Refuse(ctx, "--listen takes ADDRESS:PORT (a port from 0 to 65535), not '" + a.listen + "'");
  }
  options.tls_cert = a.tls_cert;
  options.tls_key = a.tls_key;
  options.insecure_http = a.insecure_http;
  options.server_names = a.server_names;
  options.trusted_proxies = a.trusted_proxies;
  options.busy_timeout_ms = a.busy_timeout_ms;
  if (!a.raise_range.empty()) {
    // Serves only to receive the parsed range; its two bounds are copied and the rest of the plan
    // is dropped.
    ScenarioPlan range;
    std::string error;
    if (!ParseRaiseRange(a.raise_range, &range, &error)) return Refuse(ctx, error);
    options.raise_min = range.raise_min;
    options.raise_max = range.raise_max;
  }
  // SIGINT and SIGTERM end the server from a thread of their own (the
  // server's threads never see them).
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  // A new thread inherits the signal mask of the one that starts it, so this must come before any
  // thread is started. sigwait below also needs the signals blocked, or their default action would
  // end the process.
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  std::string error;
  std::unique_ptr<WebServer> server = WebServer::Create(options, &error);
  if (!server) return Refuse(ctx, error);
  // Stop is called from an ordinary thread, not a signal handler, so it is not limited to the few
  // functions a handler may call.
  std::thread stopper([&] {
    int sig = 0;
    sigwait(&stop_signals, &sig);
    server->Stop();
  });
  // Not joined: without a signal sigwait does not return, and a join after Run had ended by itself
  // would hang.
  stopper.detach();
  // The token is shown here once, on the terminal, and written nowhere else.
  *ctx.out << "ppto serve: database " << ShownName(a.db) << " at " << server->BaseUrl() << "/\n";
  if (!server->token().empty()) {
    *ctx.out << "open this address in a browser on this machine (it lets you in as a planner):\n  "
             << server->TokenUrl() << "\n";
  }
  // Run blocks from here on; unflushed, the address could sit in the stream's buffer while the
  // server is already up.
  ctx.out->flush();
  if (!server->Run()) return Refuse(ctx, "the server stopped listening");
  return kExitOk;
}

// The password of `ppto user add`: read from the terminal without echo (twice),
// or as the first line of standard input. Never an argument, which other
// users of the machine could read.
bool ReadPassword(std::string* password, std::string* error) {
  const bool terminal = isatty(STDIN_FILENO) != 0;
  // Prompts and the line break go to standard error, which keeps standard output for the command's
  // result. The terminal's old settings are put back whether or not a line was read.
  auto read_line = [&](const char* prompt, std::string* out) {
    termios old {};
    if (terminal) {
      std::cerr << prompt << std::flush;
      tcgetattr(STDIN_FILENO, &old);
      termios quiet = old;
      quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
      tcsetattr(STDIN_FILENO, TCSANOW, &quiet);
    }
    const bool got = static_cast<bool>(std::getline(std::cin, *out));
    if (terminal) {
      tcsetattr(STDIN_FILENO, TCSANOW, &old);
      std::cerr << '\n';
    }
    // A line piped in with a CRLF ending would otherwise keep the carriage return as part of the
    // password.
    if (!out->empty() && out->back() == '\r') out->pop_back();
    return got;
  };
  if (!read_line("password: ", password) || password->empty()) {
    *error = "no password was given (type it, or give it as the first line of standard input)";
    return false;
  }
  // Typing is blind, so it is asked for twice; piped input is read once and needs no second line.
  if (terminal) {
    std::string again;
    if (!read_line("again: ", &again) || again != *password) {
      *error = "the two passwords differ";
      return false;
    }
  }
  return true;
}

// Shared by the three user commands: `remove` does not use the role, and `list` uses neither role
// nor name.
struct UserArgs {
  std::string db;
  std::string name;
  std::string role = "viewer";
  int busy_timeout_ms = 5000;
};

int UserAdd(const UserArgs& a, UserCommandContext& ctx) {
  const std::optional<Role> role = ParseRole(a.role);
  if (!role) return Refuse(ctx, "--role is viewer or planner");
  std::string error;
  // Opened before the password is asked for, so that an unusable database is refused before
  // anything is typed.
  std::unique_ptr<Session> s = OpenUserSession(a.db, false, a.busy_timeout_ms, &error);
  if (!s) return Refuse(ctx, error);
  std::string password;
  if (!ReadPassword(&password, &error)) return Refuse(ctx, error);
  bool replaced = false;
  const bool ok = AddUser(*s, a.name, *role, password, &replaced, &error);
  std::fill(password.begin(), password.end(), '\0');
  if (!ok) return Refuse(ctx, error);
  *ctx.out << "user " << a.name << (replaced ? " updated" : " added") << " (" << RoleName(*role)
           << ")\n";
  return kExitOk;
}

int UserRemove(const UserArgs& a, UserCommandContext& ctx) {
  std::string error;
  std::unique_ptr<Session> s = OpenUserSession(a.db, false, a.busy_timeout_ms, &error);
  if (!s) return Refuse(ctx, error);
  if (!RemoveUser(*s, a.name, &error)) return Refuse(ctx, error);
  *ctx.out << "user " << a.name << " removed\n";
  return kExitOk;
}

// Prints one tab-separated line for each user; with no users it prints nothing and still succeeds.
int UserList(const UserArgs& a, UserCommandContext& ctx) {
  std::string error;
  std::unique_ptr<Session> s = OpenUserSession(a.db, true, a.busy_timeout_ms, &error);
  if (!s) return Refuse(ctx, error);
  for (const UserEntry& u : ListUsers(*s)) {
    *ctx.out << u.name << '\t' << RoleName(u.role) << '\t' << u.created << '\n';
  }
  return kExitOk;
}

}  // namespace

// The options write into the argument structs and the callbacks run during parsing, after this
// function has returned. Each struct is therefore held by a shared_ptr that its callback copies,
// while `ctx` is kept by reference and must outlive the parse.
void AddWebCommands(CLI::App& app, UserCommandContext& ctx) {
  const std::string db_help = "SQLite file or PostgreSQL URI";
  auto serve_args = std::make_shared<ServeArgs>();
  CLI::App* serve = app.add_subcommand(
      "serve", "The analyst's web workspace: budgets, pivots, comparisons, runs and scenarios");
  AddDbOption(serve, &serve_args->db, db_help);
  serve->add_option("--listen", serve_args->listen,
                    "Address and port (default: " + serve_args->listen +
                        "; elsewhere than loopback needs users and TLS)")
      ->type_name("ADDR:PORT");
  serve->add_option("--tls-cert", serve_args->tls_cert, "TLS certificate (PEM)")->type_name("FILE");
  serve->add_option("--tls-key", serve_args->tls_key, "TLS private key (PEM)")->type_name("FILE");
  serve->add_flag("--insecure-http", serve_args->insecure_http,
                  "Serve plain HTTP on an address other than loopback (passwords and salaries "
                  "then cross the network unencrypted)");
  serve->add_option("--server-name", serve_args->server_names,
                    "A further name the Host header may give (the server's DNS name); repeatable")
      ->type_name("NAME");
  serve->add_option("--trusted-proxy", serve_args->trusted_proxies,
                    "The address of a reverse proxy in front of the server (as connections from it "
                    "show it): its X-Forwarded-For and X-Forwarded-Proto are believed; repeatable")
      ->type_name("ADDRESS");
  AddBusyTimeout(serve, &serve_args->busy_timeout_ms);
  AddRaiseRange(serve, &serve_args->raise_range);
  serve->footer(ExitStatusHelp(
      "bad arguments, a database that cannot be used, an address that cannot be listened on, "
      "or access rules not met",
      false));
  OnRun(serve, ctx, [serve_args, &ctx] { return ServeCommand(*serve_args, ctx); });

  CLI::App* user = app.add_subcommand("user", "The web workspace's users (table USR)");
  // `ppto user` alone, with none of its subcommands, is refused by the parser.
  user->require_subcommand(1);
  auto add_args = std::make_shared<UserArgs>();
  CLI::App* add = user->add_subcommand(
      "add", "Add a user, or give one a new password and role (the password is read from the "
             "terminal or the first line of standard input)");
  AddDbOption(add, &add_args->db, db_help);
  // The name's form is checked while parsing; `remove` has no such check and leaves the name to
  // RemoveUser.
  add->add_option("name", add_args->name, "User name")
      ->required()
      ->type_name("NAME")
      ->check(CodeArgument(kUserName));
  add->add_option("--role", add_args->role, "viewer (reads) or planner (also runs and scenarios)")
      ->check(CLI::IsMember({"viewer", "planner"}));
  AddBusyTimeout(add, &add_args->busy_timeout_ms);
  OnRun(add, ctx, [add_args, &ctx] { return UserAdd(*add_args, ctx); });
  auto remove_args = std::make_shared<UserArgs>();
  CLI::App* remove = user->add_subcommand("remove", "Remove a user");
  AddDbOption(remove, &remove_args->db, db_help);
  remove->add_option("name", remove_args->name, "User name")->required()->type_name("NAME");
  AddBusyTimeout(remove, &remove_args->busy_timeout_ms);
  OnRun(remove, ctx, [remove_args, &ctx] { return UserRemove(*remove_args, ctx); });
  auto list_args = std::make_shared<UserArgs>();
  CLI::App* list = user->add_subcommand("list", "List the users: name, role, created");
  AddDbOption(list, &list_args->db, db_help);
  AddBusyTimeout(list, &list_args->busy_timeout_ms);
  OnRun(list, ctx, [list_args, &ctx] { return UserList(*list_args, ctx); });
  for (CLI::App* sub : {add, remove, list}) {
    sub->footer(ExitStatusHelp("bad arguments, a database that cannot be used, or no such user",
                               false));
  }

}

}  // namespace ppto
