// The web application's page, script and stylesheet, compiled into the
// program: the login page to anyone, the workspace to a session.
#include "web/assets.h"
#include "web/routes.h"

namespace ppto::web {
namespace {

void Asset(const WebHost& host, Response& res, const std::string& name) {
  const WebAsset* a = FindWebAsset(name);
  if (a == nullptr) {
    host.Refuse(res, Refusal::kNotFound, "not found");
    return;
  }
  const std::string type = name.ends_with(".js")    ? "text/javascript; charset=utf-8"
                           : name.ends_with(".css") ? "text/css; charset=utf-8"
                                                    : "text/html; charset=utf-8";
  res.set_content(std::string(a->body), type.c_str());
}

}  // namespace

void ServeHome(WebHost& host, const Request& req, Response& res) {
  Asset(host, res, host.SessionOf(req) ? "index.html" : "login.html");
}

void ServeStatic(WebHost& host, const Request& req, Response& res) {
  Asset(host, res, req.matches[1]);
}

// Shown where the loopback token is wrong or missing (routes_access.cc).
void ServeLoginPage(WebHost& host, Response& res) { Asset(host, res, "login.html"); }

}  // namespace ppto::web
