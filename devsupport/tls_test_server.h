#pragma once
// A small threaded HTTPS/1.1 server over OpenSSL for tests and development
// programs: it listens on a loopback address (an ephemeral port by default),
// speaks TLS 1.3 only (or TLS 1.2 only), keeps connections alive and hands
// each request to a callback. Stopping it closes every connection and joins
// every thread.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace kovra::devsupport {

using HeaderFields = std::vector<std::pair<std::string, std::string>>;

struct ServerRequest {
  std::string method;
  std::string target;  // path and query as sent
  HeaderFields headers;
  std::string body;
  std::size_t connection_number = 0;  // 1 for the first connection the server accepted, and so on

  // The first field of this name (ASCII case ignored), or "".
  std::string header(std::string_view name) const;
};

class TlsTestServer;

// The writer of a streamed answer body.
class ResponseStream {
 public:
  // Sends the bytes (chunk-framed when the answer is chunked); false once the
  // client has gone or the server is stopping.
  bool write(std::string_view bytes);
  // Blocks until the server stops or `limit` passes; true when it is
  // stopping. For handlers that stall on purpose without sleeping blindly.
  bool wait_for_stop(std::chrono::milliseconds limit);

 private:
  friend class TlsTestServer;
  ResponseStream(TlsTestServer& server, void* ssl, bool chunked) : server_(server), ssl_(ssl), chunked_(chunked) {}
  TlsTestServer& server_;
  void* ssl_;
  bool chunked_;
  std::uint64_t written_ = 0;
  bool failed_ = false;
};

struct ServerResponse {
  int status = 200;
  HeaderFields headers;
  std::string body;
  // When set, the body is written by this function instead of `body`: with
  // the Content-Length the headers name, or chunked when they name none. A
  // declared length that the function does not fill closes the connection
  // after what it wrote, as a server that died mid-answer would.
  std::function<void(ResponseStream&)> stream;
  // When non-empty, these bytes go out in place of a formed answer and the
  // connection is then closed (malformed answers, cut-off answers).
  std::string raw;
  // When set, writes the whole answer itself (status line, header lines and
  // body, unframed), at the pace it likes; the connection then closes. For
  // slow and hostile senders.
  std::function<void(ResponseStream&)> raw_stream;
  bool close_connection = false;
  // The connection closes after this answer without the TLS close_notify
  // alert, as a connection cut by the network or by an attacker ends.
  bool cut_without_close_notify = false;
};

using RequestHandler = std::function<ServerResponse(const ServerRequest&)>;

enum class TlsProtocols { TLS_1_3_ONLY, TLS_1_2_ONLY };

struct TlsServerOptions {
  std::filesystem::path certificate_file;  // PEM, leaf first
  std::filesystem::path private_key_file;  // PEM
  TlsProtocols protocols = TlsProtocols::TLS_1_3_ONLY;
  std::string bind_address = "127.0.0.1";  // IPv4 or IPv6 address text
  std::uint16_t port = 0;                  // 0 picks a free port
  // Leaves request bodies unread: the connection waits until the server
  // stops, so a client with a large body runs into its write limit.
  bool ignore_request_bodies = false;
};

class TlsTestServer {
 public:
  // Binds, listens and starts accepting; throws std::runtime_error when the
  // credentials cannot be loaded or the address cannot be bound. The process
  // ignores SIGPIPE from then on (a client that goes away must not end it).
  TlsTestServer(TlsServerOptions options, RequestHandler handler);
  ~TlsTestServer();
  TlsTestServer(const TlsTestServer&) = delete;
  TlsTestServer& operator=(const TlsTestServer&) = delete;

  std::uint16_t port() const { return port_; }
  // Stops accepting, closes every connection (a stalled handler sees
  // wait_for_stop return true) and joins every thread. Idempotent.
  void stop();

  std::size_t connections_accepted() const { return connections_accepted_; }
  std::size_t requests_handled() const { return requests_handled_; }

  bool stopping() const { return stopping_; }
  // Blocks until stop() is called or `limit` passes; true when stopping.
  bool wait_for_stop(std::chrono::milliseconds limit);

 private:
  struct Connection {
    int fd = -1;
    std::thread thread;
    std::atomic<bool> done{false};
  };

  void accept_loop();
  void serve(Connection& connection, std::size_t number);
  // Sends one answer; false when the connection must close afterwards.
  bool write_response(void* ssl, const ServerRequest& request, ServerResponse& response);
  void reap_finished_connections();

  TlsServerOptions options_;
  RequestHandler handler_;
  void* context_ = nullptr;  // SSL_CTX
  int listen_fd_ = -1;
  int wake_fd_ = -1;  // eventfd that ends the accept loop
  std::uint16_t port_ = 0;
  std::thread acceptor_;

  std::atomic<bool> stopping_{false};
  std::atomic<std::size_t> connections_accepted_{0};
  std::atomic<std::size_t> requests_handled_{0};

  std::mutex mutex_;
  std::condition_variable stop_signal_;
  std::list<Connection> connections_;
};

}  // namespace kovra::devsupport
