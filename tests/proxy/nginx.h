// Test support: Debian's nginx in front of web servers, as docs/web.md sets
// it up (the same snippet of directives), run in the foreground as a child of
// the test on a free loopback port, with a prefix folder of its own.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "report/report_fixture.h"

extern char** environ;

namespace ppto::testing {

// The nginx program, or "" when it is not installed.
inline std::string NginxProgram() {
  for (const char* path : {"/usr/sbin/nginx", "/usr/local/sbin/nginx", "/usr/bin/nginx"}) {
    if (::access(path, X_OK) == 0) return path;
  }
  return "";
}

// A loopback port no one listened on a moment ago.
inline int FreeLoopbackPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  int port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0) {
    port = ntohs(a.sin_port);
  }
  ::close(fd);
  return port;
}

inline bool Accepts(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return ok;
}

class Nginx {
 public:
  struct Options {
    std::vector<int> upstream_ports;  // the servers behind it, taken in turn
    std::string cert, key;            // TLS at nginx when given
    std::string bind;                 // nginx's own address towards the servers
    // TLS to the servers too, their certificate checked against this one
    // (for the name "localhost").
    std::string upstream_cert;
  };

  explicit Nginx(const Options& options) : dir_(ScratchDir()) {
    // Another process may take the port between the probe and nginx's bind:
    // then nginx ends at once, and another port is tried.
    for (int attempt = 0; attempt < 5 && port_ == 0; ++attempt) {
      const int port = FreeLoopbackPort();
      WriteFile(dir_ + "/nginx.conf", Config(options, port));
      if (Start(port)) port_ = port;
    }
    if (port_ == 0) ADD_FAILURE() << "nginx did not start:\n" << ReadFile(dir_ + "/error.log");
  }
  ~Nginx() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  Nginx(const Nginx&) = delete;
  Nginx& operator=(const Nginx&) = delete;

  int port() const { return port_; }
  std::string ErrorLog() const { return ReadFile(dir_ + "/error.log"); }

 private:
  std::string Config(const Options& o, int port) const {
    std::string upstream;
    for (int p : o.upstream_ports) upstream += "    server 127.0.0.1:" + std::to_string(p) + ";\n";
    const bool tls = !o.cert.empty();
    return "daemon off;\nmaster_process off;\nworker_processes 1;\n"
           "pid " + dir_ + "/nginx.pid;\nerror_log " + dir_ + "/error.log warn;\n"
           "events { worker_connections 512; }\n"
           "http {\n"
           "  access_log off;\n"
           "  client_body_temp_path " + dir_ + "/body;\n  proxy_temp_path " + dir_ + "/proxy;\n"
           "  fastcgi_temp_path " + dir_ + "/fastcgi;\n  uwsgi_temp_path " + dir_ + "/uwsgi;\n"
           "  scgi_temp_path " + dir_ + "/scgi;\n"
           "  upstream ppto {\n" + upstream +
           "    keepalive 8;\n    keepalive_timeout 4s;\n  }\n"
           "  server {\n"
           "    listen 127.0.0.1:" + std::to_string(port) + (tls ? " ssl http2" : "") + ";\n"
           "    server_name 127.0.0.1;\n" +
           (tls ? "    ssl_certificate " + o.cert + ";\n    ssl_certificate_key " + o.key + ";\n"
                : std::string()) +
           (o.bind.empty() ? std::string() : "    proxy_bind " + o.bind + ";\n") +
           "    include " PPTO_SOURCE_DIR "/docs/nginx/ppto-proxy.conf;\n" +
           (o.upstream_cert.empty()
                ? "    location / { proxy_pass http://ppto; }\n"
                : "    location / {\n      proxy_pass https://ppto;\n"
                  "      proxy_ssl_name localhost;\n      proxy_ssl_server_name on;\n"
                  "      proxy_ssl_verify on;\n      proxy_ssl_trusted_certificate " +
                      o.upstream_cert + ";\n    }\n") +
           "  }\n"
           "}\n";
  }

  bool Start(int port) {
    const std::string program = NginxProgram();
    std::vector<std::string> args = {program, "-e", dir_ + "/error.log", "-p", dir_ + "/",
                                     "-c", dir_ + "/nginx.conf"};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0) {
      return false;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      if (::waitpid(pid, &status, WNOHANG) == pid) return false;  // it ended: the port was taken
      if (Accepts(port)) {
        pid_ = pid;
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return false;
  }

  std::string dir_;
  pid_t pid_ = 0;
  int port_ = 0;
};

}  // namespace ppto::testing
