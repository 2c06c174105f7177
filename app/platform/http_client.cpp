/*
 * Checks each request, merges the client's default headers under the request's own, and passes the
 * result either to an in-process transport or to the libcurl session pool; either way the caller
 * gets an HttpResponse. The URL is split with libcurl's parser. A pinned address becomes a
 * CURLOPT_CONNECT_TO entry. Pooled exchanges are keyed by host, port and pinned address. The
 * options, the pool and a closed flag sit in one shared State; close sets the flag once and send
 * refuses afterwards. The cookie jar holds libcurl cookie-file lines, which set_cookie writes and
 * cookies parses back.
 */
#include "app/platform/http_client.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <string_view>

#include "app/domain/text.h"
#include "app/domain/value_errors.h"
#include "app/platform/curl_exchange.h"
#include "app/platform/curl_session_pool.h"

namespace kovra {
namespace {

// An answer made by an in-process handler: its body is re-buffered into the
// caller's pieces exactly like a network body.
class InProcessHttpAnswer final : public detail::HttpAnswer {
 public:
  // Without a body source the given body is the whole body, so the answer is ended at once. With a
  // source, the given body is delivered first and the source's pieces are appended after it.
  explicit InProcessHttpAnswer(InProcessAnswer answer) {
    status = answer.status;
    headers = std::move(answer.headers);
    peer = std::move(answer.peer);
    if (answer.body_source) {
      source_ = std::move(answer.body_source);
      body = std::move(answer.body);
    } else {
      body = std::move(answer.body);
      ended = true;
    }
  }

  // A piece may overshoot the wish: wanting 10 bytes with 4 buffered and a 100-byte piece leaves
  // 104. An empty piece marks the end and drops the source, so the source is never called again.
  void fill(std::size_t wanted) override {
    while (body.size() < wanted) {
      Bytes piece = source_();
      if (piece.empty()) {
        ended = true;
        source_ = nullptr;
        return;
      }
      body.insert(body.end(), piece.begin(), piece.end());
    }
  }

  void abandon() noexcept override { source_ = nullptr; }

 private:
  std::function<Bytes()> source_;
};

struct ParsedUrl {
  std::string host;
  std::string port;
};

// Splits the URL with libcurl's own parser, so that what is checked here is
// what libcurl will request. Anything but an absolute https URL is refused.
ParsedUrl parse_https_url(const std::string& url) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> handle(curl_url(), &curl_url_cleanup);
  if (!handle) throw std::bad_alloc();
  if (curl_url_set(handle.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) {
    throw HttpTransportError(HttpFailureKind::UNSUPPORTED_URL);
  }
  auto part = [&](CURLUPart which, unsigned flags) -> std::string {
    char* value = nullptr;
    if (curl_url_get(handle.get(), which, &value, flags) != CURLUE_OK || !value) return {};
    std::string text(value);
    curl_free(value);
    return text;
  };
  if (part(CURLUPART_SCHEME, 0) != "https") throw HttpTransportError(HttpFailureKind::UNSUPPORTED_URL);
  ParsedUrl parsed{part(CURLUPART_HOST, 0), part(CURLUPART_PORT, CURLU_DEFAULT_PORT)};
  if (parsed.host.empty() || parsed.port.empty()) throw HttpTransportError(HttpFailureKind::UNSUPPORTED_URL);
  return parsed;
}

bool is_method_token(std::string_view method) {
  // Only upper-case ASCII letters pass, so both "get" and "M-SEARCH" are refused.
  return !method.empty() && std::all_of(method.begin(), method.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
}

// The CURLOPT_CONNECT_TO entry that sends any host of this exchange to the
// pinned address on the URL's port.
std::string connect_to_entry(const std::string& address, const std::string& port) {
  unsigned char buffer[sizeof(in6_addr)];
  if (inet_pton(AF_INET, address.c_str(), buffer) == 1) return "::" + address + ":" + port;
  if (inet_pton(AF_INET6, address.c_str(), buffer) == 1) return "::[" + address + "]:" + port;
  throw InvalidValue("pinned address must be an IPv4 or IPv6 address");
}

// The bundle must be readable and hold at least one certificate; otherwise
// every exchange would fail later with a less telling error.
void check_ca_bundle(const std::filesystem::path& bundle) {
  std::unique_ptr<BIO, decltype(&BIO_free)> file(BIO_new_file(bundle.c_str(), "r"), &BIO_free);
  if (!file) throw HttpTransportError(HttpFailureKind::TLS_CONFIGURATION);
  X509* certificate = PEM_read_bio_X509(file.get(), nullptr, nullptr, nullptr);
  if (!certificate) throw HttpTransportError(HttpFailureKind::TLS_CONFIGURATION);
  X509_free(certificate);
}

int rank(TlsVersion version) { return version == TlsVersion::TLS_1_3 ? 3 : 2; }

}  // namespace

struct HttpClient::State {
  HttpClientOptions options;
  std::shared_ptr<curl::SessionPool> pool;
  std::atomic<bool> closed{false};
};

HttpClient::HttpClient(HttpClientOptions options) : state_(std::make_shared<State>()) {
  // TLS 1.3 ranks 3 and TLS 1.2 ranks 2, so a minimum of 1.3 with a maximum of 1.2 compares 3 > 2
  // and is refused.
  if (rank(options.tls.min_version) > rank(options.tls.max_version)) {
    throw InvalidValue("TLS minimum version above the maximum");
  }
  if (!options.user_agent.empty() && !HttpHeaders::is_valid_field("User-Agent", options.user_agent)) {
    throw InvalidValue("invalid User-Agent");
  }
  // No TLS is used with an in-process transport, so the bundle is not read in that case.
  if (!options.transport) check_ca_bundle(options.tls.ca_bundle);
  state_->pool = std::make_shared<curl::SessionPool>(options.pool, options.reuse_connections);
  state_->options = std::move(options);
}

HttpClient::~HttpClient() { close(); }

HttpResponse HttpClient::send(HttpRequest request) {
  if (state_->closed) throw HttpClientClosed();
  const auto& options = state_->options;

  if (!is_method_token(request.method)) throw InvalidValue("invalid HTTP method");
  if ((request.method == "GET" || request.method == "HEAD") && !request.body.empty()) {
    throw InvalidValue("GET and HEAD requests carry no body");
  }
  const ParsedUrl url = parse_https_url(request.url);
  std::string connect_to;
  // This runs before the transport is chosen, so a malformed pinned address is refused with
  // InvalidValue on the in-process path too.
  if (request.pinned_address) connect_to = connect_to_entry(*request.pinned_address, url.port);

  // The request's own fields win over the client's defaults of the same name.
  HttpHeaders headers;
  for (const auto& [name, value] : options.default_headers) {
    // Names compare without regard to case, so a request field "user-agent" suppresses a default
    // "User-Agent".
    if (!request.headers.contains(name)) headers.add(name, value);
  }
  for (const auto& [name, value] : request.headers) headers.add(name, value);
  if (!options.user_agent.empty() && !headers.contains("User-Agent")) headers.add("User-Agent", options.user_agent);
  const std::string& encodings = curl::supported_content_encodings();
  if (options.decode_content && !headers.contains("Accept-Encoding")) headers.add("Accept-Encoding", encodings);
  request.headers = std::move(headers);

  if (options.transport) {
    return HttpResponse(std::make_unique<InProcessHttpAnswer>(options.transport->answer(request)));
  }

  curl::ExchangeSettings settings{
      .tls = options.tls,
      .timeouts = request.timeouts ? *request.timeouts : options.timeouts,
      .decode_content = options.decode_content,
      .accept_encoding = encodings,
      .connect_to = std::move(connect_to),
  };
  const std::string origin = url.host + ":" + url.port + "|" + request.pinned_address.value_or("");
  return HttpResponse(curl::send(state_->pool, origin, std::move(request), settings));
}

namespace {

bool has_line_breaking_text(const HttpCookie& cookie) {
  // A tab separates cookie-file fields, and CR, LF or NUL would break the line. The explicit
  // length 4 is what keeps NUL in the set.
  for (const std::string* field : {&cookie.domain, &cookie.path, &cookie.name, &cookie.value}) {
    if (field->find_first_of(std::string_view("\t\r\n\0", 4)) != std::string::npos) return true;
  }
  return false;
}

}  // namespace

void HttpClient::set_cookie(const HttpCookie& cookie) {
  // libcurl's cookie-file lines split on tabs and skip empty fields, so a
  // cookie without a name or domain cannot be stored faithfully.
  if (cookie.domain.empty() || cookie.domain.front() == '.' || cookie.name.empty() || !cookie.path.starts_with("/") ||
      has_line_breaking_text(cookie)) {
    // A leading dot in the domain is refused because the written line uses that dot to mark
    // include_subdomains.
    throw InvalidValue("cookie cannot be stored");
  }
  std::string line;
  // The fields follow libcurl's cookie-file order: domain, subdomain flag, path, secure flag,
  // expiry, name and value. With the defaults, "sid"="42" on example.org becomes
  // "example.org\tFALSE\t/\tFALSE\t0\tsid\t42".
  line.append(cookie.include_subdomains ? "." : "").append(cookie.domain);
  line.append(cookie.include_subdomains ? "\tTRUE\t" : "\tFALSE\t");
  line.append(cookie.path).append(cookie.secure ? "\tTRUE\t" : "\tFALSE\t");
  line.append("0\t").append(cookie.name).append("\t").append(cookie.value);
  state_->pool->add_cookie_line(line);
}

std::vector<HttpCookie> HttpClient::cookies() const {
  std::vector<HttpCookie> cookies;
  for (const std::string& line : state_->pool->cookie_lines()) {
    const std::vector<std::string_view> fields = text::split(line, '\t');
    // Lines with fewer than six fields are skipped. A missing seventh field gives an empty value.
    if (fields.size() < 6) continue;
    std::string_view domain = fields[0];
    // libcurl marks HttpOnly cookies with this 10-character prefix. It is stripped here, and the
    // HttpOnly mark is not carried into HttpCookie.
    if (domain.starts_with("#HttpOnly_")) domain.remove_prefix(10);
    while (domain.starts_with(".")) domain.remove_prefix(1);
    cookies.push_back(HttpCookie{
        .domain = std::string(domain),
        .include_subdomains = fields[1] == "TRUE",
        .path = std::string(fields[2]),
        .secure = fields[3] == "TRUE",
        .name = std::string(fields[5]),
        .value = fields.size() > 6 ? std::string(fields[6]) : std::string(),
    });
  }
  return cookies;
}

void HttpClient::clear_cookies() { state_->pool->clear_cookies(); }

void HttpClient::close() {
  // exchange returns the earlier value, so only the first of repeated or concurrent calls closes
  // the pool.
  if (state_->closed.exchange(true)) return;
  state_->pool->close();
}

bool HttpClient::closed() const { return state_->closed; }

}  // namespace kovra
