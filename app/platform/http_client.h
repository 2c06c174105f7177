#pragma once
// The HTTP client every component talks to the outside world through:
// HTTP/1.1 over TLS only, streamed answers, four separate time limits, no
// automatic redirects, no settings from the environment (proxies, netrc, CA
// paths), connections pinned to a chosen address, an in-memory cookie jar,
// optional content decoding and a connection pool. It never logs and its
// errors carry no URL or library text.
//
// One client may be shared by any number of threads; each answer belongs to
// the thread that reads it.

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/platform/http_errors.h"
#include "app/platform/http_headers.h"
#include "app/platform/http_request.h"
#include "app/platform/http_response.h"
#include "app/platform/in_process_transport.h"

namespace kovra {

enum class TlsVersion { TLS_1_2, TLS_1_3 };

// Trust and protocol settings. Peer and host-name verification are always on;
// the CA bundle is the only source of trust (the system's certificate folder
// is not consulted).
struct TlsSettings {
  std::filesystem::path ca_bundle;  // PEM file of trusted CA certificates
  TlsVersion min_version = TlsVersion::TLS_1_3;
  TlsVersion max_version = TlsVersion::TLS_1_3;
};

struct HttpPoolLimits {
  std::size_t max_connections = 100;  // connections open at once; more senders wait (pool timeout)
  std::size_t max_idle_connections = 20;
  std::chrono::milliseconds idle_expiry{5000};  // an idle connection older than this is closed
};

struct HttpClientOptions {
  TlsSettings tls;
  HttpTimeouts timeouts;
  HttpPoolLimits pool;
  // Off: every exchange opens a fresh connection and closes it afterwards.
  bool reuse_connections = true;
  // On: offer gzip, deflate and zstd and hand out the decoded body. Off: the
  // body comes as it travelled, whatever its Content-Encoding.
  bool decode_content = false;
  // Sent with every request unless the request has a field of the same name.
  HttpHeaders default_headers;
  std::string user_agent = "Kovra";
  // Answers every request in-process instead of the network.
  std::optional<InProcessTransport> transport;
};

// A cookie of the in-memory jar. It never expires and is never written to disk.
struct HttpCookie {
  std::string domain;               // host name, without a leading "."
  bool include_subdomains = false;  // also sent to every host below `domain`
  std::string path = "/";
  bool secure = false;  // sent over https only (every request is https)
  std::string name;
  std::string value;
  bool operator==(const HttpCookie&) const = default;
};

class HttpClient {
 public:
  // Refuses unusable TLS settings with HttpTransportError(TLS_CONFIGURATION)
  // (a CA bundle that cannot be read or holds no certificate) and a minimum
  // version above the maximum with InvalidValue. Opens no connection.
  explicit HttpClient(HttpClientOptions options);
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // Sends the request and returns once the answer's status and headers have
  // arrived; a redirect comes back as it is. Throws HttpTransportError
  // (UNSUPPORTED_URL for anything but an https URL), InvalidValue for a
  // malformed method, body or pinned address, HttpClientClosed after close.
  HttpResponse send(HttpRequest request);

  // The cookie jar: answers' Set-Cookie fields go into it and matching
  // cookies go out with every request.
  void set_cookie(const HttpCookie& cookie);
  std::vector<HttpCookie> cookies() const;
  void clear_cookies();

  // Closes idle connections and refuses every later send; answers still open
  // stay readable. A second call does nothing.
  void close();
  bool closed() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace kovra
