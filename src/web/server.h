// `ppto serve`: the analyst's web workspace. One HTTP(S) server with the web
// application (compiled in) and its JSON API; every request works on an
// engine session of its own, every run on a session and thread of its own.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "web/access.h"
#include "web/gate.h"

namespace ppto {

class JobManager;
namespace web {
struct WebHost;
}

struct ServeOptions {
  std::string db;
  std::string host = "127.0.0.1";
  // Further names the Host header may give (the server's DNS names).
  std::vector<std::string> server_names;
  int port = 8080;  // 0: any free port (the tests)
  std::string tls_cert;
  std::string tls_key;
  // Elsewhere than on the loopback address, plain HTTP must be asked for.
  bool insecure_http = false;
  // Addresses of reverse proxies in front of this server. A request whose
  // connection comes from one is taken as the proxy forwards it: the client
  // is the last address of X-Forwarded-For, it came over TLS when
  // X-Forwarded-Proto is "https", and its Host may name a server name
  // without a port (the proxy's port is not this server's).
  std::vector<std::string> trusted_proxies;
  int busy_timeout_ms = 5000;
  // A scenario's plausible raise (percent): outside it, refused unless forced.
  double raise_min = -50;
  double raise_max = 100;
  // Connections, deadlines and sizes (bodies beyond `max_body` get 413).
  GateLimits limits;
  // Progress streams open at once; beyond, 503 (the page polls instead), and
  // how long one lasts before it ends (an event source then reconnects).
  std::size_t max_streams = 8;
  std::chrono::seconds stream_lifetime{30};
  std::chrono::minutes session_lifetime{8 * 60};
  // With several instances on one database whose writers overlap, how long
  // an instance trusts a session it has read: a logout through another
  // instance ends the session here at most this much later.
  std::chrono::milliseconds session_cache{1000};
  // Failed logins of one account from one address before the next must wait.
  LoginThrottle::Limits login_limits;
  // The clock of sessions and login delays (the tests move it).
  SteadyNow now = [] { return std::chrono::steady_clock::now(); };
};

// True for 127.0.0.0/8, ::1 and "localhost".
bool IsLoopback(const std::string& host);

class WebServer {
 public:
  // Checks the access rules (users and TLS off the loopback address), opens
  // the database once to see it can be used, and binds the address. Returns
  // nullptr with a one-line reason.
  static std::unique_ptr<WebServer> Create(const ServeOptions& options, std::string* error);
  ~WebServer();

  int port() const { return port_; }
  // The loopback token and the URL that carries it (empty off the loopback
  // address, where people log in).
  const std::string& token() const;
  std::string TokenUrl() const;
  std::string BaseUrl() const;

  // Serves until Stop; returns false when listening failed.
  bool Run();
  void Stop();
  JobManager& jobs();

 private:
  WebServer(std::unique_ptr<web::WebHost> host, bool loopback);
  // What every request passes before a room.
  void Gate();
  // What every answer carries after, and the answers no room gave.
  void AfterRouting();
  // The rooms, one handler per resource (web/routes.h).
  void Routes();

  // What the rooms share: declared before http_, so that the server, whose
  // workers call the rooms, is gone before it.
  std::unique_ptr<web::WebHost> host_;
  bool loopback_ = false;
  int port_ = 0;
  std::unique_ptr<GatedServer> http_;
};

}  // namespace ppto
