/*
 * Collects HTTP requests on one epoll thread and gives a connection to a worker only once its
 * request has arrived whole, so slow clients do not occupy workers. An accepted socket passes
 * through Admit into `incoming_`; Loop moves it to `waiting_`, OnReadable gathers its bytes and
 * Frame judges them. A whole request goes to `ready_`, where Work lets cpp-httplib answer it from
 * memory and then returns the connection to `incoming_` or closes it. Bad or late requests are
 * answered by Refuse and drained for a short while. `waiting_` belongs to the loop thread alone,
 * while `incoming_`, `ready_` and `stopping_` are guarded by `mu_`.
 */
#include "web/gate.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <string_view>

namespace ppto {
namespace {

using Clock = std::chrono::steady_clock;

// cpp-httplib hands each accepted socket to its task queue; this one runs the
// task at once on the accepting thread, where the socket is only handed on.
class InlineQueue : public httplib::TaskQueue {
 public:
  void enqueue(std::function<void()> fn) override { fn(); }
  void shutdown() override {}
};

// A connection cut off for being slow may still be sending: its answer is
// written, its sending side closed, and what it still sends read and thrown
// away for this long, so that the client reads the answer instead of a reset.
constexpr std::chrono::milliseconds kLinger{2000};
// Deadlines are checked this often (besides on every event).
constexpr int kTickMs = 50;

// Covers the statuses Frame and Loop refuse with; a new one needs its own case or goes out as
// "Error".
const char* ReasonPhrase(int status) {
  switch (status) {
    case 400:
      return "Bad Request";
    case 408:
      return "Request Timeout";
    case 411:
      return "Length Required";
    case 413:
      return "Payload Too Large";
    case 431:
      return "Request Header Fields Too Large";
    default:
      return "Error";
  }
}

bool SameNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           // The cast matters: tolower is undefined for the negative values a plain char can hold.
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

std::string_view Trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Never negative, because poll takes a negative timeout as "wait for ever": a deadline 30 ms past
// gives 0, not -30.
int MillisLeft(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return static_cast<int>(std::max<int64_t>(0, left.count()));
}

// Waits until `fd` is ready for `events` or `deadline` passes.
bool WaitFor(int fd, short events, Clock::time_point deadline) {
  pollfd p{fd, events, 0};
  for (;;) {
    // The time left is worked out again on each round, so interruptions by signals do not lengthen
    // the wait. A hang-up or socket error also counts as ready; the read or write that follows
    // then reports it.
    const int r = ::poll(&p, 1, MillisLeft(deadline));
    if (r > 0) return true;
    if (r == 0) return false;
    if (errno != EINTR) return false;
  }
}

void AddressOf(int fd, bool peer, std::string& ip, int& port) {
  sockaddr_storage addr{};
  socklen_t len = sizeof(addr);
  const int r = peer ? ::getpeername(fd, reinterpret_cast<sockaddr*>(&addr), &len)
                     : ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ip.clear();
  port = 0;
  // On failure the caller gets an empty address and port 0.
  if (r != 0) return;
  char text[INET6_ADDRSTRLEN] = {};
  if (addr.ss_family == AF_INET) {
    const auto* a = reinterpret_cast<const sockaddr_in*>(&addr);
    ::inet_ntop(AF_INET, &a->sin_addr, text, sizeof(text));
    port = ntohs(a->sin_port);
  } else if (addr.ss_family == AF_INET6) {
    const auto* a = reinterpret_cast<const sockaddr_in6*>(&addr);
    ::inet_ntop(AF_INET6, &a->sin6_addr, text, sizeof(text));
    port = ntohs(a->sin6_port);
  }
  ip = text;
}

}  // namespace

// One connection, owned by one unique_ptr that moves between the lists and the threads, so a
// single thread works on it at a time. It has no destructor that frees the socket or the TLS
// state: whoever drops one must call CloseSocket first.
struct GatedServer::Conn {
  int fd = -1;
#ifdef CPPHTTPLIB_OPENSSL_SUPPORT
  SSL* ssl = nullptr;
  bool handshaken = false;
#endif
  std::string in;         // received and not yet answered
  bool started = false;   // a byte of the next request (or a handshake) has come
  bool draining = false;  // answered with a refusal; what comes is thrown away
  // Set at the client's end of sending and also on a read error; nothing more can be read after
  // it.
  bool eof = false;
  Clock::time_point since;     // when it began to wait (for the oldest to go first)
  // Its length depends on the state: the idle timeout between requests, the request timeout once
  // one has begun, kLinger while draining.
  Clock::time_point deadline;  // when waiting ends
  bool tls() const {
#ifdef CPPHTTPLIB_OPENSSL_SUPPORT
    return ssl != nullptr;
#else
    return false;
#endif
  }

  // Reads what has arrived, without waiting: the count, 0 at the end, -1
  // when nothing is there now (or on an error, with `eof` set).
  ssize_t ReadSome(char* buf, std::size_t size) {
#ifdef CPPHTTPLIB_OPENSSL_SUPPORT
    if (ssl != nullptr) {
      const int n = SSL_read(ssl, buf, static_cast<int>(size));
      if (n > 0) return n;
      const int err = SSL_get_error(ssl, n);
      // TLS may have to write before it can read on, so both cases mean "nothing yet" and not a
      // failure.
      if (err == SSL_ERROR_WANT_READ || err == SSL_ERROR_WANT_WRITE) return -1;
      eof = true;
      return 0;
    }
#endif
    const ssize_t n = ::recv(fd, buf, size, 0);
    if (n > 0) return n;
    // An interrupted call may count as "nothing yet" because epoll is level-triggered here and
    // reports the same bytes again, and GateStream polls and retries.
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return -1;
    eof = true;
    return 0;
  }

  // Writes all of `data` by `deadline`; false when the client would not take it.
  bool WriteAll(const char* data, std::size_t size, Clock::time_point deadline) {
    std::size_t done = 0;
    // Partial writes are normal on a non-blocking socket: if 60,000 of 100,000 bytes are taken,
    // the next round sends from offset 60,000.
    while (done < size) {
      short wait = POLLOUT;
#ifdef CPPHTTPLIB_OPENSSL_SUPPORT
      if (ssl != nullptr) {
        // After a "want" result `done` is unchanged, so the call is repeated with the same buffer
        // and length, as OpenSSL requires by default.
        const int n = SSL_write(ssl, data + done, static_cast<int>(size - done));
        if (n > 0) {
          done += static_cast<std::size_t>(n);
          continue;
        }
        const int err = SSL_get_error(ssl, n);
        // TLS can need a record from the client before it can write; waiting for POLLOUT would
        // then return at once and spin.
        if (err == SSL_ERROR_WANT_READ) {
          wait = POLLIN;
        } else if (err != SSL_ERROR_WANT_WRITE) {
          return false;
        }
        if (!WaitFor(fd, wait, deadline)) return false;
        continue;
      }
#endif
      // MSG_NOSIGNAL makes a client that has gone show up as an error here instead of raising
      // SIGPIPE, which by default ends the process.
      const ssize_t n = ::send(fd, data + done, size - done, MSG_NOSIGNAL);
      if (n > 0) {
        done += static_cast<std::size_t>(n);
      } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
        if (!WaitFor(fd, wait, deadline)) return false;
      } else {
        return false;
      }
    }
    return true;
  }

  // May be called twice: the second call finds neither a TLS object nor a descriptor.
  void CloseSocket() {
#ifdef CPPHTTPLIB_OPENSSL_SUPPORT
    if (ssl != nullptr) {
      if (handshaken && !eof) SSL_shutdown(ssl);  // best effort, never waited for
      SSL_free(ssl);
      ssl = nullptr;
    }
#endif
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
};

namespace {

// What cpp-httplib reads a request from and writes its answer to: first the
// bytes the gate already holds, then (should it ask for more) the socket, with
// the deadlines of the gate.
class GateStream : public httplib::Stream {
 public:
  GateStream(std::string& in, int fd, std::function<ssize_t(char*, std::size_t)> read_some,
             std::function<bool(const char*, std::size_t, Clock::time_point)> write_all,
             Clock::time_point read_deadline, std::chrono::milliseconds write_timeout)
      : in_(in),
        fd_(fd),
        read_some_(std::move(read_some)),
        write_all_(std::move(write_all)),
        read_deadline_(read_deadline),
        write_timeout_(write_timeout) {}

  // How much of the held bytes cpp-httplib took; Work erases exactly that much.
  std::size_t consumed() const { return used_; }

  bool is_readable() const override {
    return used_ < in_.size() || WaitFor(fd_, POLLIN, read_deadline_);
  }
  bool is_writable() const override {
    return WaitFor(fd_, POLLOUT, Clock::now() + write_timeout_);
  }
  ssize_t read(char* ptr, size_t size) override {
    // Returns what is held even when it is less than asked for: with 300 bytes left, a read of
    // 4,096 gives 300 and the next one turns to the socket.
    if (used_ < in_.size()) {
      const std::size_t n = std::min(size, in_.size() - used_);
      std::memcpy(ptr, in_.data() + used_, n);
      used_ += n;
      return static_cast<ssize_t>(n);
    }
    for (;;) {
      const ssize_t n = read_some_(ptr, size);
      if (n >= 0) return n;
      if (!WaitFor(fd_, POLLIN, read_deadline_)) return -1;
    }
  }
  // All or nothing. Each write gets a fresh write_timeout, whereas reads share the one fixed
  // deadline.
  ssize_t write(const char* ptr, size_t size) override {
    return write_all_(ptr, size, Clock::now() + write_timeout_) ? static_cast<ssize_t>(size) : -1;
  }
  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    AddressOf(fd_, true, ip, port);
  }
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    AddressOf(fd_, false, ip, port);
  }
  socket_t socket() const override { return fd_; }

 private:
  // A reference to the connection's own buffer, which must not change while a request is
  // processed, since `used_` is an offset into it.
  std::string& in_;
  int fd_;
  std::size_t used_ = 0;
  std::function<ssize_t(char*, std::size_t)> read_some_;
  std::function<bool(const char*, std::size_t, Clock::time_point)> write_all_;
  Clock::time_point read_deadline_;
  std::chrono::milliseconds write_timeout_;
};

}  // namespace

GatedServer::GatedServer(const GateLimits& limits, void* tls_context) : limits_(limits) {
#ifdef CPPHTTPLIB_OPENSSL_SUPPORT
  // Takes over the caller's context: the destructor frees it.
  tls_ = static_cast<SSL_CTX*>(tls_context);
#else
  (void)tls_context;
#endif
  new_task_queue = [] { return new InlineQueue; };
  set_payload_max_length(limits.max_body);
  // Whole seconds, and at least one: 2,500 ms becomes 2 and 500 ms becomes 1.
  set_keep_alive_timeout(std::max<time_t>(1, limits.idle_timeout.count() / 1000));
  epoll_ = ::epoll_create1(EPOLL_CLOEXEC);
  wake_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.fd = wake_;
  ::epoll_ctl(epoll_, EPOLL_CTL_ADD, wake_, &ev);
  // The threads start last because they use the descriptors and limits set above at once. A limit
  // of zero workers still gives one.
  loop_ = std::thread([this] { Loop(); });
  for (std::size_t i = 0; i < std::max<std::size_t>(1, limits.workers); ++i) {
    workers_.emplace_back([this] { Work(); });
  }
}

GatedServer::~GatedServer() {
  // Joins the threads before the descriptors they wait on are closed.
  Shutdown();
  ::close(epoll_);
  ::close(wake_);
#ifdef CPPHTTPLIB_OPENSSL_SUPPORT
  if (tls_ != nullptr) SSL_CTX_free(tls_);
#endif
}

void GatedServer::Shutdown() {
  // Held to the end, so a second caller returns only when the first has finished shutting down.
  std::lock_guard<std::mutex> once(shutdown_mu_);
  if (shut_down_) return;
  shut_down_ = true;
  // The order matters: accepting ends first, then the flag is set, then both kinds of thread are
  // woken to see it, and only then are they joined.
  stop();
  {
    // Set under the lock so that a worker between testing its condition and going to sleep cannot
    // miss the notification.
    std::lock_guard<std::mutex> lock(mu_);
    stopping_ = true;
  }
  work_ready_.notify_all();
  Wake();
  if (loop_.joinable()) loop_.join();
  for (std::thread& t : workers_) t.join();
  // What was handed on but never taken up.
  for (auto* list : {&incoming_, &ready_}) {
    // A worker that read the flag just before it was set can still hand a connection back, so the
    // lists are emptied only after the joins.
    for (auto& c : *list) c->CloseSocket();
    list->clear();
  }
}

void GatedServer::WidenBacklog() {
  const socket_t sock = svr_sock_;
  // Calling listen again on a listening socket only changes the length of its queue.
  if (sock != INVALID_SOCKET) ::listen(sock, SOMAXCONN);
}

void GatedServer::Wake() {
  const uint64_t one = 1;
  // The eventfd adds up its writes, so several wakes may merge into one. A write fails for
  // overflow only when the counter is already readable, so the result can be ignored.
  [[maybe_unused]] const ssize_t n = ::write(wake_, &one, sizeof(one));
}

// Called by cpp-httplib for an accepted socket. Despite the name it neither answers nor closes:
// the socket now belongs to the gate.
bool GatedServer::process_and_close_socket(socket_t sock) {
  Admit(sock);
  return true;
}

void GatedServer::Admit(int fd) {
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  // cpp-httplib writes an answer's headers and body apart: without this the
  // body waits for the client's delayed acknowledgement (40 ms).
  const int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
  auto c = std::make_unique<Conn>();
  c->fd = fd;
  c->since = Clock::now();
  c->deadline = c->since + limits_.idle_timeout;
#ifdef CPPHTTPLIB_OPENSSL_SUPPORT
  if (tls_ != nullptr) {
    c->ssl = SSL_new(tls_);
    if (c->ssl == nullptr) {
      c->CloseSocket();
      return;
    }
    SSL_set_fd(c->ssl, fd);
    // Only sets the server's side of the handshake; OnReadable carries it out as bytes arrive, so
    // the accepting thread does not wait for it.
    SSL_set_accept_state(c->ssl);
    // The handshake is part of the first request's time.
    c->started = true;
    c->deadline = c->since + limits_.request_timeout;
  }
#endif
  {
    std::lock_guard<std::mutex> lock(mu_);
    // Checked under the same lock as the push, so nothing is added here once Shutdown has set the
    // flag.
    if (stopping_) {
      c->CloseSocket();
      return;
    }
    incoming_.push_back(std::move(c));
  }
  Wake();
}

void GatedServer::Watch(Conn* c, bool write) {
  epoll_event ev{};
  ev.events = write ? EPOLLOUT : EPOLLIN;
  ev.data.fd = c->fd;
  // Changing fails for a descriptor not yet registered, new or handed back by a worker, and it is
  // then added.
  if (::epoll_ctl(epoll_, EPOLL_CTL_MOD, c->fd, &ev) != 0) {
    ::epoll_ctl(epoll_, EPOLL_CTL_ADD, c->fd, &ev);
  }
}

// `c` is gone when this returns, so callers must not touch it again. The descriptor is copied
// first because CloseSocket resets it and the map is keyed by it.
void GatedServer::Close(Conn* c) {
  const int fd = c->fd;
  ::epoll_ctl(epoll_, EPOLL_CTL_DEL, fd, nullptr);
  c->CloseSocket();
  waiting_.erase(fd);  // destroys *c
}

// Makes room by closing the connection whose present wait began first, without an answer, even if
// it is partway through a request.
void GatedServer::EvictOldest() {
  auto oldest = waiting_.end();
  for (auto it = waiting_.begin(); it != waiting_.end(); ++it) {
    if (oldest == waiting_.end() || it->second->since < oldest->second->since) oldest = it;
  }
  if (oldest != waiting_.end()) Close(oldest->second.get());
}

// Judges the bytes held so far without changing them, and starts from the beginning each time.
// `status` and `reason` are set only with kRefuse.
GatedServer::Framing GatedServer::Frame(const Conn& c, int* status, std::string* reason) const {
  const std::string_view data(c.in);
  if (data.empty()) return Framing::kPartial;
  const std::size_t end = data.find("\r\n\r\n");
  // With a limit of 8,192, headers ending at byte 8,200 are refused. Without a blank line yet,
  // 8,192 bytes may still be partial but 8,193 are refused.
  if (end == std::string_view::npos || end + 4 > limits_.max_header) {
    if (end == std::string_view::npos && data.size() <= limits_.max_header) {
      return Framing::kPartial;
    }
    *status = 431;
    *reason = "the request's headers are too large";
    return Framing::kRefuse;
  }
  std::size_t length = 0;
  bool has_length = false;
  std::size_t at = data.find("\r\n") + 2;  // past the request line
  // The last header's line end is the first half of the blank line, hence the 2. In "GET /
  // HTTP/1.1", "A: b" and a blank line, `at` starts at 16 and `end` is 20; after the one header
  // `at` is 22 and the loop stops. Without headers it does not run.
  while (at < end + 2) {
    const std::size_t eol = data.find("\r\n", at);
    const std::string_view line = data.substr(at, eol - at);
    at = eol + 2;
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    const std::string_view name = Trimmed(line.substr(0, colon));
    const std::string_view value = Trimmed(line.substr(colon + 1));
    if (SameNoCase(name, "Transfer-Encoding")) {
      // Browsers send every body with its length; a body sent in chunks
      // would have to be read before its size is known.
      *status = 411;
      *reason = "a request body must be sent with its Content-Length";
      return Framing::kRefuse;
    }
    if (SameNoCase(name, "Content-Length")) {
      std::size_t n = 0;
      const auto [p, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
      // A number too large to hold is still a length, so it becomes the largest value and is
      // refused below as 413, not 400.
      if (ec == std::errc::result_out_of_range) {
        n = static_cast<std::size_t>(-1);
      } else if (ec != std::errc() || p != value.data() + value.size() || value.empty() ||
                 (has_length && n != length)) {
        *status = 400;
        *reason = "the request's Content-Length is not a length";
        return Framing::kRefuse;
      }
      length = n;
      has_length = true;
    }
  }
  if (length > limits_.max_body) {
    *status = 413;
    *reason = "the request body is too large";
    return Framing::kRefuse;
  }
  // Bytes beyond the body do not matter here; they stay in the buffer as the start of the next
  // request. With headers of 100 bytes and a length of 20, any 120 bytes or more are whole.
  return data.size() - (end + 4) >= length ? Framing::kWhole : Framing::kPartial;
}

// `reason` goes into the JSON unescaped, so it must hold no quotes, backslashes or control
// characters. The connection stays in `waiting_` afterwards, until the client ends it, kLinger
// passes or it is evicted.
void GatedServer::Refuse(Conn* c, int status, const std::string& reason) {
  const std::string body = "{\"error\":\"" + reason + "\"}";
  std::string answer = "HTTP/1.1 " + std::to_string(status) + " " + ReasonPhrase(status) +
                       "\r\nContent-Type: application/json\r\nContent-Length: " +
                       std::to_string(body.size()) + "\r\nConnection: close\r\n";
  for (const auto& [name, value] : canned_headers_) answer += name + ": " + value + "\r\n";
  answer += "\r\n" + body;
  // Small enough for the socket's buffer: never waited for.
  c->WriteAll(answer.data(), answer.size(), Clock::now());
  if (!c->tls()) ::shutdown(c->fd, SHUT_WR);
  c->in.clear();
  c->in.shrink_to_fit();
  c->draining = true;
  c->deadline = Clock::now() + kLinger;
  Watch(c, false);
}

// May destroy `c` or pass it to a worker, so callers must not use it afterwards.
void GatedServer::OnReadable(Conn* c) {
#ifdef CPPHTTPLIB_OPENSSL_SUPPORT
  if (c->ssl != nullptr && !c->handshaken) {
    const int r = SSL_do_handshake(c->ssl);
    if (r != 1) {
      const int err = SSL_get_error(c->ssl, r);
      if (err == SSL_ERROR_WANT_READ || err == SSL_ERROR_WANT_WRITE) {
        // Waits in the direction the handshake asked for; watching for input while it needs to
        // write would stall it.
        Watch(c, err == SSL_ERROR_WANT_WRITE);
      } else {
        c->eof = true;
        Close(c);
      }
      return;
    }
    // The handshake's time is over and the idle timeout applies. Control goes on to reading,
    // because the first request may already sit inside the TLS object, where epoll would not
    // report it.
    c->handshaken = true;
    c->started = false;
    c->since = Clock::now();
    c->deadline = c->since + limits_.idle_timeout;
    Watch(c, false);
  }
#endif
  // Enough to tell a whole request of the largest allowed size from one
  // that is too large.
  const std::size_t enough = limits_.max_header + limits_.max_body + 1;
  char buf[16 * 1024];
  bool arrived = false;
  for (;;) {
    // At this size Frame can no longer answer kPartial: the headers are either complete or too
    // large, and a body within its limit has fully arrived. Draining has no such bound, as its
    // bytes are not stored.
    if (!c->draining && c->in.size() >= enough) break;
    const ssize_t n = c->ReadSome(buf, sizeof(buf));
    if (n <= 0) break;
    arrived = true;
    if (!c->draining) c->in.append(buf, static_cast<std::size_t>(n));
  }
  if (c->draining) {
    if (c->eof) Close(c);
    return;
  }
  // The clock starts at the first byte and later bytes do not extend it, so a request sent one
  // byte at a time still has to be whole within request_timeout.
  if (arrived && !c->started) {
    c->started = true;
    c->since = Clock::now();
    c->deadline = c->since + limits_.request_timeout;
  }
  int status = 0;
  std::string reason;
  switch (Frame(*c, &status, &reason)) {
    case Framing::kWhole: {
      const int fd = c->fd;
      ::epoll_ctl(epoll_, EPOLL_CTL_DEL, fd, nullptr);
      // Takes the connection out of the map without destroying it. Once it is in `ready_` and the
      // lock is released a worker may own it, so `c` must not be used again.
      auto node = waiting_.extract(fd);
      {
        std::lock_guard<std::mutex> lock(mu_);
        ready_.push_back(std::move(node.mapped()));
      }
      work_ready_.notify_one();
      return;
    }
    case Framing::kRefuse:
      Refuse(c, status, reason);
      return;
    case Framing::kPartial:
      // A request cut short can never become whole. A whole one followed by the end is still
      // answered, and Work closes the connection afterwards.
      if (c->eof) Close(c);
      return;
  }
}

void GatedServer::Loop() {
  std::vector<epoll_event> events(256);
  Clock::time_point last_sweep = Clock::now();
  for (;;) {
    const int n = ::epoll_wait(epoll_, events.data(), static_cast<int>(events.size()), kTickMs);
    for (int i = 0; i < n; ++i) {
      const int fd = events[i].data.fd;
      if (fd == wake_) {
        uint64_t count;
        // Resets the counter; left unread, it would make each epoll_wait return at once.
        [[maybe_unused]] const ssize_t r = ::read(wake_, &count, sizeof(count));
        continue;
      }
      // An earlier event of this batch may have closed or handed off the connection; its stale
      // event then finds nothing. New connections are added after the batch, so a reused
      // descriptor cannot be mistaken for the old one.
      auto it = waiting_.find(fd);
      if (it != waiting_.end()) OnReadable(it->second.get());
    }
    std::deque<std::unique_ptr<Conn>> arrived;
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (stopping_) break;
      // The whole list is taken at once, so the reads and evictions below run without the lock.
      arrived.swap(incoming_);
    }
    for (auto& c : arrived) {
      while (waiting_.size() >= limits_.max_connections) EvictOldest();
      Conn* raw = c.get();
      waiting_[raw->fd] = std::move(c);
      Watch(raw, false);
      // A connection handed back may already hold its next request.
      OnReadable(raw);
    }
    const Clock::time_point now = Clock::now();
    // Under steady traffic epoll_wait returns far more often than each tick; this keeps the walk
    // over all connections to one per tick.
    if (now - last_sweep >= std::chrono::milliseconds(kTickMs)) {
      last_sweep = now;
      // Collected first because Close erases from the map being walked.
      std::vector<Conn*> late;
      for (auto& [fd, c] : waiting_) {
        if (c->deadline <= now) late.push_back(c.get());
      }
      for (Conn* c : late) {
        // Only a request that has partly arrived gets an answer. Idle connections, unfinished
        // handshakes and drained refusals are just closed.
        if (c->started && !c->draining && !c->in.empty()) {
          Refuse(c, 408, "the request took too long to arrive");
        } else {
          Close(c);
        }
      }
    }
  }
  for (auto& [fd, c] : waiting_) c->CloseSocket();
  waiting_.clear();
}

void GatedServer::Work() {
  for (;;) {
    std::unique_ptr<Conn> c;
    {
      std::unique_lock<std::mutex> lock(mu_);
      work_ready_.wait(lock, [this] { return stopping_ || !ready_.empty(); });
      // Requests still queued at shutdown are not answered; Shutdown closes them.
      if (stopping_) return;
      c = std::move(ready_.front());
      ready_.pop_front();
    }
    Conn* raw = c.get();
    GateStream strm(
        c->in, c->fd, [raw](char* p, std::size_t n) { return raw->ReadSome(p, n); },
        [raw](const char* p, std::size_t n, Clock::time_point d) { return raw->WriteAll(p, n, d); },
        c->deadline, limits_.write_timeout);
    bool closed = false;
    bool ok = false;
    try {
      ok = process_request(strm, false, closed, nullptr);
    } catch (...) {
      ok = false;  // the exception handler answers what routing throws
    }
    // Whatever cpp-httplib did not take belongs to the next request and stays for Loop to look at.
    c->in.erase(0, strm.consumed());
    bool stopping;
    {
      std::lock_guard<std::mutex> lock(mu_);
      stopping = stopping_;
    }
    if (!ok || closed || c->eof || stopping) {
      c->CloseSocket();
      continue;
    }
    // Reset before the push: once the connection is in `incoming_` and the lock is released, the
    // loop thread may already be using it.
    c->started = false;
    c->since = Clock::now();
    c->deadline = c->since + limits_.idle_timeout;
    {
      std::lock_guard<std::mutex> lock(mu_);
      incoming_.push_back(std::move(c));
    }
    Wake();
  }
}

}  // namespace ppto
