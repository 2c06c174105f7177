/*
 * Serves HTTPS/1.1 for tests. The constructor loads the credentials into an SSL context, binds and
 * listens, and starts an accept thread. That thread waits on the listening socket and on an
 * eventfd, and starts one thread per connection. Each connection thread runs the TLS handshake,
 * parses requests framed only by Content-Length, calls the handler and writes the answer through
 * write_response, which picks fixed-length, chunked, streamed or raw output. stop() sets the
 * shared stopping flag, wakes the accept thread, shuts every open socket down and joins all
 * threads. The connection list and the socket numbers in it are guarded by mutex_.
 */
#include "devsupport/tls_test_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <stdexcept>

namespace kovra::devsupport {
namespace {

// Headers may not grow past this size before the blank line. The size is checked before each read,
// so the buffer can exceed it by at most one READ_PIECE.
constexpr std::size_t MAX_HEAD_BYTES = 64 * 1024;
constexpr std::size_t READ_PIECE = 16 * 1024;

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Compares names without regard to ASCII case, so "content-length" matches "Content-Length". Other
// bytes must be equal.
bool names_equal(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

// Returns the first match. Later duplicates are ignored, and a field that is missing gives "".
std::string find_header(const HeaderFields& fields, std::string_view name) {
  for (const auto& [field, value] : fields) {
    if (names_equal(field, name)) return value;
  }
  return {};
}

bool has_header(const HeaderFields& fields, std::string_view name) {
  return std::any_of(fields.begin(), fields.end(), [&](const auto& field) { return names_equal(field.first, name); });
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// Statuses not listed here still go out, with the generic phrase "Status".
const char* reason_phrase(int status) {
  switch (status) {
    case 200: return "OK";
    case 204: return "No Content";
    case 206: return "Partial Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 304: return "Not Modified";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 416: return "Range Not Satisfiable";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    default: return "Status";
  }
}

// SSL_write takes an int length, so each call sends at most 1 MiB. The loop also continues after a
// partial write. For example, 3 MiB goes out in three calls.
bool write_all(SSL* ssl, std::string_view bytes) {
  while (!bytes.empty()) {
    const int chunk = static_cast<int>(std::min<std::size_t>(bytes.size(), 1 << 20));
    const int written = SSL_write(ssl, bytes.data(), chunk);
    if (written <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

// Appends what arrives next; false when the peer closed or the read failed.
bool read_more(SSL* ssl, std::string& pending) {
  char piece[READ_PIECE];
  const int received = SSL_read(ssl, piece, sizeof piece);
  if (received <= 0) return false;
  pending.append(piece, static_cast<std::size_t>(received));
  return true;
}

// "GET /a?b=1 HTTP/1.1" gives method "GET" and target "/a?b=1". Whatever follows the second space
// is not checked. A line without two spaces, or any header line without a colon, fails the parse,
// and the caller then answers 400.
bool parse_head(std::string_view head, ServerRequest& request) {
  const auto line_end = head.find("\r\n");
  const std::string_view request_line = head.substr(0, line_end);
  const auto first_space = request_line.find(' ');
  const auto second_space = request_line.find(' ', first_space + 1);
  if (first_space == std::string_view::npos || second_space == std::string_view::npos) return false;
  request.method = std::string(request_line.substr(0, first_space));
  request.target = std::string(request_line.substr(first_space + 1, second_space - first_space - 1));
  std::string_view rest = line_end == std::string_view::npos ? std::string_view() : head.substr(line_end + 2);
  while (!rest.empty()) {
    const auto end = rest.find("\r\n");
    const std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 2);
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) return false;
    // Only values are trimmed of spaces and tabs. Names are kept as sent.
    request.headers.emplace_back(std::string(line.substr(0, colon)), std::string(trim(line.substr(colon + 1))));
  }
  return true;
}

bool parse_length(const std::string& text, std::size_t& length) {
  // Eighteen digits at most keeps std::stoull within unsigned long long (about 1.8e19, 20 digits),
  // so it cannot throw or overflow. Signs, spaces and an empty text are refused.
  if (text.empty() || text.size() > 18 || !std::all_of(text.begin(), text.end(), ::isdigit)) return false;
  length = std::stoull(text);
  return true;
}

SSL_CTX* make_context(const TlsServerOptions& options) {
  SSL_CTX* context = SSL_CTX_new(TLS_server_method());
  if (!context) throw std::runtime_error("TLS test server: no context");
  // The minimum and maximum are set to one version, so exactly one protocol version is offered.
  const int version = options.protocols == TlsProtocols::TLS_1_3_ONLY ? TLS1_3_VERSION : TLS1_2_VERSION;
  const bool ok = SSL_CTX_set_min_proto_version(context, version) == 1 &&
                  SSL_CTX_set_max_proto_version(context, version) == 1 &&
                  SSL_CTX_use_certificate_chain_file(context, options.certificate_file.c_str()) == 1 &&
                  SSL_CTX_use_PrivateKey_file(context, options.private_key_file.c_str(), SSL_FILETYPE_PEM) == 1 &&
                  SSL_CTX_check_private_key(context) == 1;
  if (!ok) {
    SSL_CTX_free(context);
    ERR_clear_error();
    throw std::runtime_error("TLS test server: credentials refused");
  }
  return context;
}

}  // namespace

std::string ServerRequest::header(std::string_view name) const { return find_header(headers, name); }

bool ResponseStream::write(std::string_view bytes) {
  if (failed_ || server_.stopping()) return false;
  auto* ssl = static_cast<SSL*>(ssl_);
  bool ok = true;
  if (chunked_) {
    // A chunk of size zero is the end marker of a chunked body, so an empty write sends nothing.
    if (bytes.empty()) return true;  // an empty chunk would end the body
    char size_line[32];
    // A 300-byte write goes out as "12c\r\n", then the bytes, then "\r\n". written_ counts only
    // the 300 payload bytes.
    std::snprintf(size_line, sizeof size_line, "%zx\r\n", bytes.size());
    ok = write_all(ssl, size_line) && write_all(ssl, bytes) && write_all(ssl, "\r\n");
  } else {
    ok = write_all(ssl, bytes);
  }
  if (!ok) {
    failed_ = true;
    return false;
  }
  written_ += bytes.size();
  return true;
}

bool ResponseStream::wait_for_stop(std::chrono::milliseconds limit) { return server_.wait_for_stop(limit); }

TlsTestServer::TlsTestServer(TlsServerOptions options, RequestHandler handler)
    : options_(std::move(options)), handler_(std::move(handler)) {
  // SIGPIPE is ignored before any socket exists, so a write to a client that has left returns an
  // error instead of killing the process.
  std::signal(SIGPIPE, SIG_IGN);
  context_ = make_context(options_);

  const bool ipv6 = options_.bind_address.find(':') != std::string::npos;
  listen_fd_ = ::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int on = 1;
  ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_storage address{};
  socklen_t length = 0;
  if (ipv6) {
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&address);
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(options_.port);
    if (inet_pton(AF_INET6, options_.bind_address.c_str(), &v6->sin6_addr) != 1) listen_fd_ = -1;
    length = sizeof *v6;
  } else {
    auto* v4 = reinterpret_cast<sockaddr_in*>(&address);
    v4->sin_family = AF_INET;
    v4->sin_port = htons(options_.port);
    if (inet_pton(AF_INET, options_.bind_address.c_str(), &v4->sin_addr) != 1) listen_fd_ = -1;
    length = sizeof *v4;
  }
  // getsockname reads the address back after bind. With port 0 this is where the port the system
  // actually picked is learned.
  if (listen_fd_ < 0 || ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
      ::listen(listen_fd_, 64) != 0 || ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    if (listen_fd_ >= 0) ::close(listen_fd_);
    SSL_CTX_free(static_cast<SSL_CTX*>(context_));
    throw std::runtime_error("TLS test server: cannot listen on " + options_.bind_address);
  }
  port_ = ntohs(ipv6 ? reinterpret_cast<sockaddr_in6*>(&address)->sin6_port
                     : reinterpret_cast<sockaddr_in*>(&address)->sin_port);
  wake_fd_ = ::eventfd(0, EFD_CLOEXEC);
  acceptor_ = std::thread([this] { accept_loop(); });
}

TlsTestServer::~TlsTestServer() { stop(); }

bool TlsTestServer::wait_for_stop(std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  return stop_signal_.wait_for(lock, limit, [this] { return stopping_.load(); });
}

void TlsTestServer::stop() {
  {
    std::lock_guard lock(mutex_);
    // The flag is set while holding mutex_, so a waiter in wait_for_stop either sees it before it
    // sleeps or is woken by notify_all. Only the first call goes on to tear down.
    if (stopping_.exchange(true)) return;
  }
  stop_signal_.notify_all();
  const std::uint64_t one = 1;
  // Writing a count to the eventfd makes the accept thread's poll return, even with no incoming
  // connection.
  [[maybe_unused]] const auto woken = ::write(wake_fd_, &one, sizeof one);
  // The acceptor is joined first, so no new connection can be added while the list is walked and
  // joined below.
  acceptor_.join();
  {
    std::lock_guard lock(mutex_);
    for (auto& connection : connections_) {
      // shutdown rather than close: this unblocks an SSL_read in the serve thread, and the fd
      // number stays owned by that thread, which closes it. An fd of -1 marks a connection that
      // has already closed its socket.
      if (connection.fd >= 0) ::shutdown(connection.fd, SHUT_RDWR);
    }
  }
  // The joins run without mutex_, because each serve thread takes mutex_ before it finishes.
  for (auto& connection : connections_) connection.thread.join();
  connections_.clear();
  ::close(listen_fd_);
  ::close(wake_fd_);
  SSL_CTX_free(static_cast<SSL_CTX*>(context_));
}

void TlsTestServer::reap_finished_connections() {
  std::lock_guard lock(mutex_);
  for (auto it = connections_.begin(); it != connections_.end();) {
    // done is set after the thread's last use of mutex_, so join returns quickly, and joining
    // under the lock cannot deadlock.
    if (it->done) {
      it->thread.join();
      it = connections_.erase(it);
    } else {
      ++it;
    }
  }
}

void TlsTestServer::accept_loop() {
  while (!stopping_) {
    pollfd watched[2] = {{listen_fd_, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
    // With no timeout, only the listening socket or the eventfd ends the wait. A poll interrupted
    // by a signal goes round again.
    if (::poll(watched, 2, -1) < 0 && errno != EINTR) break;
    if (stopping_) break;
    if (!(watched[0].revents & POLLIN)) continue;
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    reap_finished_connections();
    std::lock_guard lock(mutex_);
    auto& connection = connections_.emplace_back();
    connection.fd = fd;
    const std::size_t number = ++connections_accepted_;
    // std::list keeps element addresses stable when other elements are added or erased, so the
    // thread can hold a reference to its Connection. The first accepted connection gets number 1.
    connection.thread = std::thread([this, &connection, number] { serve(connection, number); });
  }
}

void TlsTestServer::serve(Connection& connection, std::size_t number) {
  SSL* ssl = SSL_new(static_cast<SSL_CTX*>(context_));
  SSL_set_fd(ssl, connection.fd);
  bool cut = false;
  if (ssl && SSL_accept(ssl) == 1) {
    std::string pending;
    while (!stopping_) {
      std::size_t head_end;
      // Reads until the blank line that ends the headers. A closed peer, a failed read or
      // oversized headers leave head_end at npos, and the connection ends.
      while ((head_end = pending.find("\r\n\r\n")) == std::string::npos) {
        if (pending.size() > MAX_HEAD_BYTES || !read_more(ssl, pending)) break;
      }
      if (head_end == std::string::npos) break;
      ServerRequest request;
      request.connection_number = number;
      std::size_t body_length = 0;
      // Only bodies framed by Content-Length are supported. Any Transfer-Encoding, or a
      // Content-Length that is not plain digits, gets a 400 and the connection closes.
      if (!parse_head(std::string_view(pending).substr(0, head_end), request) ||
          has_header(request.headers, "Transfer-Encoding") ||
          (has_header(request.headers, "Content-Length") &&
           !parse_length(request.header("Content-Length"), body_length))) {
        write_all(ssl, "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        break;
      }
      // Bytes after this body stay in `pending` and begin the next pipelined request.
      pending.erase(0, head_end + 4);
      if (options_.ignore_request_bodies && body_length > 0) {
        // The body stays unread until the server stops, so a client sending a large body fills its
        // buffers and stalls.
        wait_for_stop(std::chrono::hours(1));
        break;
      }
      while (pending.size() < body_length && read_more(ssl, pending)) {
      }
      if (pending.size() < body_length) break;
      request.body = pending.substr(0, body_length);
      pending.erase(0, body_length);

      ServerResponse response;
      try {
        response = handler_(request);
      } catch (...) {
        // A handler that throws gets a bodiless 500 answer, and the connection closes.
        response = ServerResponse{.status = 500, .close_connection = true};
      }
      ++requests_handled_;
      cut = response.cut_without_close_notify;
      if (!write_response(ssl, request, response) || cut) break;
    }
  }
  if (ssl) {
    // A stopping server has shut the socket down; there is no one to tell.
    // A cut connection ends without a word.
    if (!stopping_ && !cut) SSL_shutdown(ssl);
    SSL_free(ssl);
  }
  ERR_clear_error();
  {
    std::lock_guard lock(mutex_);
    ::close(connection.fd);
    connection.fd = -1;
  }
  connection.done = true;
}

bool TlsTestServer::write_response(void* ssl_pointer, const ServerRequest& request, ServerResponse& response) {
  auto* ssl = static_cast<SSL*>(ssl_pointer);
  if (!response.raw.empty()) {
    write_all(ssl, response.raw);
    return false;
  }
  if (response.raw_stream) {
    ResponseStream stream(*this, ssl, false);
    response.raw_stream(stream);
    return false;
  }
  // 1xx, 204 and 304 answers carry no body, so no Content-Length or chunking is added to them.
  const bool bodiless_status = response.status / 100 == 1 || response.status == 204 || response.status == 304;
  const bool send_body = request.method != "HEAD" && !bodiless_status;
  HeaderFields headers = response.headers;
  const bool declared_length = has_header(headers, "Content-Length");
  const bool chunked = response.stream && !declared_length && !bodiless_status;
  if (!response.stream && !declared_length && !bodiless_status) {
    // For a plain answer with a 5-byte body, "Content-Length: 5" is added. A length the handler
    // sets itself is left as it is.
    headers.emplace_back("Content-Length", std::to_string(response.body.size()));
  }
  if (chunked) headers.emplace_back("Transfer-Encoding", "chunked");
  const bool close = response.close_connection || names_equal(request.header("Connection"), "close");
  if (close && !has_header(headers, "Connection")) headers.emplace_back("Connection", "close");

  std::string head = "HTTP/1.1 " + std::to_string(response.status) + " " + reason_phrase(response.status) + "\r\n";
  for (const auto& [name, value] : headers) head += name + ": " + value + "\r\n";
  head += "\r\n";
  if (!write_all(ssl, head)) return false;
  // A HEAD request gets the full head, with the length the body would have, but neither the body
  // nor the stream function is used.
  if (!send_body) return !close;

  if (response.stream) {
    ResponseStream stream(*this, ssl, chunked);
    response.stream(stream);
    if (stream.failed_ || stopping_) return false;
    if (chunked) return write_all(ssl, "0\r\n\r\n") && !close;
    std::size_t length = 0;
    parse_length(find_header(headers, "Content-Length"), length);
    // If the headers declare 100 bytes and the stream writes only 60, the lengths differ, so false
    // is returned and the connection closes after the partial body.
    return stream.written_ == length && !close;
  }
  return write_all(ssl, response.body) && !close;
}

}  // namespace kovra::devsupport
