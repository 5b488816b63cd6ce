// The connections of the web workspace, kept without a thread each.
//
// cpp-httplib gives every connection a worker thread from accept to close:
// a client that sends its headers a byte a second, or keeps an idle
// connection open, holds a worker all that time, and some sixty such clients
// left no worker for anyone else. Here one thread watches every connection
// (epoll) until it has delivered a whole request (headers and body, within
// their limits and a deadline) and only then hands it to a worker, which
// answers that one request through cpp-httplib's routing and gives the
// connection back. Waiting for a request costs a socket and its buffer, not a
// thread; a worker is held only while a request is answered.
#pragma once

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#ifdef CPPHTTPLIB_OPENSSL_SUPPORT
#include <openssl/ssl.h>
#endif

namespace ppto {

struct GateLimits {
  // Threads that answer requests (a request reaches one only when it has
  // arrived whole).
  std::size_t workers = 32;
  // Connections open at once; a new one past this closes the connection
  // that has waited longest.
  std::size_t max_connections = 4096;
  // From the first byte of a request (or the start of a TLS handshake) to
  // its last: a client slower than this is cut off.
  std::chrono::milliseconds request_timeout{10000};
  // How long a connection may stay open without starting a request.
  std::chrono::milliseconds idle_timeout{5000};
  // For writing one answer (a client that does not read it is cut off).
  std::chrono::milliseconds write_timeout{10000};
  // The request line and headers together.
  std::size_t max_header = 16 * 1024;
  // A body longer than this gets 413 before any of it is kept.
  std::size_t max_body = 64 * 1024;
};

// A cpp-httplib server whose connections wait in the gate. Routes and
// handlers are set as on any httplib::Server, and bind_to_port and
// listen_after_bind used as usual. Shutdown ends listening, the gate and the
// workers (waiting for the requests being answered).
class GatedServer : public httplib::Server {
 public:
  // `tls_context`, when given, is owned by the server: connections are TLS.
  explicit GatedServer(const GateLimits& limits, void* tls_context = nullptr);
  ~GatedServer() override;
  GatedServer(const GatedServer&) = delete;
  GatedServer& operator=(const GatedServer&) = delete;

  // After binding: lets the kernel hold many connections not yet accepted.
  // cpp-httplib listens with a backlog of 5, so under a burst of connections
  // the kernel dropped the rest, and each dropped client waited a second or
  // more to try again.
  void WidenBacklog();

  // Stops listening and closes every connection; idempotent.
  void Shutdown();

  // A minimal answer written by the gate itself (413, 411, 431, 400): the
  // same security headers as every routed answer; set by the server.
  using CannedHeaders = std::vector<std::pair<std::string, std::string>>;
  void set_canned_headers(CannedHeaders headers) { canned_headers_ = std::move(headers); }

 private:
  struct Conn;
  bool process_and_close_socket(socket_t sock) override;
  void Loop();
  void Work();
  void Admit(int fd);
  void OnReadable(Conn* c);
  // What the buffered bytes of `c` hold: a whole request, not yet, or
  // something to refuse (with `*status`).
  enum class Framing { kWhole, kPartial, kRefuse };
  Framing Frame(const Conn& c, int* status, std::string* reason) const;
  void Refuse(Conn* c, int status, const std::string& reason);
  void Close(Conn* c);
  void Watch(Conn* c, bool write);
  void EvictOldest();
  void Wake();

  GateLimits limits_;
#ifdef CPPHTTPLIB_OPENSSL_SUPPORT
  SSL_CTX* tls_ = nullptr;
#endif
  CannedHeaders canned_headers_;
  int epoll_ = -1;
  int wake_ = -1;  // eventfd: new or returned connections, stop
  std::thread loop_;
  std::vector<std::thread> workers_;

  mutable std::mutex mu_;
  std::condition_variable work_ready_;
  bool stopping_ = false;
  bool shut_down_ = false;
  std::deque<std::unique_ptr<Conn>> incoming_;  // from accept and from workers
  std::deque<std::unique_ptr<Conn>> ready_;     // whole requests for the workers
  std::mutex shutdown_mu_;

  // Only the loop thread touches these.
  std::map<int, std::unique_ptr<Conn>> waiting_;
};

}  // namespace ppto
