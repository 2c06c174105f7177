#include "app/platform/curl_exchange.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <exception>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/domain/text.h"
#include "app/platform/tls_close_notify.h"

namespace kovra::curl {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Body bytes buffered ahead before the caller asks for its first piece.
constexpr std::size_t PREFETCH_BYTES = 64 * 1024;
// libcurl's receive buffer: the largest single delivery into the body buffer.
constexpr long RECEIVE_BUFFER_BYTES = 128 * 1024;
// Longest sleep in the pump when nothing else bounds it; libcurl's own timers
// (connect limit) wake it earlier.
constexpr milliseconds MAX_POLL_WAIT{1000};
constexpr milliseconds CANCEL_POLL_INTERVAL{50};

HttpFailureKind failure_kind(CURLcode code, bool connected) {
  switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return HttpFailureKind::NAME_RESOLUTION;
    case CURLE_COULDNT_CONNECT:
      return HttpFailureKind::CONNECT_FAILED;
    case CURLE_OPERATION_TIMEDOUT:
      // Only the connect limit is left to libcurl; the others are timed here.
      return connected ? HttpFailureKind::READ_TIMEOUT : HttpFailureKind::CONNECT_TIMEOUT;
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
      return HttpFailureKind::CERTIFICATE_VERIFICATION;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_USE_SSL_FAILED:
    case CURLE_SSL_CLIENTCERT:
      return HttpFailureKind::TLS_HANDSHAKE;
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CRL_BADFILE:
      return HttpFailureKind::TLS_CONFIGURATION;
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
      return HttpFailureKind::CONNECTION_CLOSED;
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_HTTP_RETURNED_ERROR:
    case CURLE_RANGE_ERROR:
    case CURLE_TOO_MANY_REDIRECTS:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
    case CURLE_FILESIZE_EXCEEDED:
    case CURLE_UNSUPPORTED_PROTOCOL:
      // An unsupported protocol here can only be the server's answer
      // (https URLs are checked before sending).
      return HttpFailureKind::PROTOCOL;
    case CURLE_BAD_CONTENT_ENCODING:
      return HttpFailureKind::CONTENT_DECODING;
    case CURLE_URL_MALFORMAT:
      return HttpFailureKind::UNSUPPORTED_URL;
    default:
      return HttpFailureKind::OTHER;
  }
}

std::string_view trim_ows(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// A libcurl string list with one owner, freed with it. An exchange's lists
// must outlive every use of them by the handle they are set on.
class CurlList {
 public:
  CurlList() = default;
  ~CurlList() { curl_slist_free_all(head_); }
  CurlList(const CurlList&) = delete;
  CurlList& operator=(const CurlList&) = delete;

  void append(const std::string& line) {
    // On failure libcurl leaves the list as it was.
    curl_slist* list = curl_slist_append(head_, line.c_str());
    if (!list) throw std::bad_alloc();
    head_ = list;
  }
  curl_slist* get() const { return head_; }

 private:
  curl_slist* head_ = nullptr;
};

class CurlAnswer final : public detail::HttpAnswer {
 public:
  CurlAnswer(std::shared_ptr<SessionPool> pool, std::unique_ptr<Session> session, HttpRequest request,
             ExchangeSettings settings)
      : pool_(std::move(pool)), session_(std::move(session)), request_(std::move(request)),
        settings_(std::move(settings)) {}

  // The lists are freed after this, once the handle has forgotten them.
  ~CurlAnswer() override { finish_session(); }

  void start() {
    configure();
    if (curl_multi_add_handle(session_->multi(), session_->easy()) != CURLM_OK) fail(HttpFailureKind::OTHER);
    in_multi_ = true;
    drive([&] { return headers_done_; });
    if (!headers_done_) fail(HttpFailureKind::PROTOCOL);
    if (finished_ && !late_failure_) end_body();
  }

  void fill(std::size_t wanted) override {
    if (late_failure_) throw HttpTransportError(*late_failure_);
    wanted_ = std::max(wanted, PREFETCH_BYTES);
    if (paused_) {
      paused_ = false;
      // Delivers the piece libcurl held back when it was paused.
      const CURLcode resumed = curl_easy_pause(session_->easy(), CURLPAUSE_CONT);
      rethrow_callback_failure();
      if (resumed != CURLE_OK) fail(failure_kind(resumed, connected_));
    }
    drive([&] { return body.size() >= wanted; });
    if (late_failure_) {
      if (body.size() < wanted) throw HttpTransportError(*late_failure_);
    } else if (finished_) {
      end_body();
    }
  }

  void abandon() noexcept override { finish_session(); }

 private:
  template <typename T>
  void set(CURLoption option, T value) {
    if (curl_easy_setopt(session_->easy(), option, value) != CURLE_OK) fail(HttpFailureKind::OTHER);
  }

  void configure() {
    session_->reset_options();
    set(CURLOPT_SHARE, pool_->share());
    set(CURLOPT_NOSIGNAL, 1L);
    set(CURLOPT_URL, request_.url.c_str());
    set(CURLOPT_PROTOCOLS_STR, "https");
    set(CURLOPT_REDIR_PROTOCOLS_STR, "https");
    set(CURLOPT_FOLLOWLOCATION, 0L);
    // Proxies and stored credentials of the environment never apply.
    set(CURLOPT_PROXY, "");
    set(CURLOPT_NOPROXY, "*");
    set(CURLOPT_NETRC, static_cast<long>(CURL_NETRC_IGNORED));
    set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));

    const long min_version = settings_.tls.min_version == TlsVersion::TLS_1_3 ? CURL_SSLVERSION_TLSv1_3
                                                                               : CURL_SSLVERSION_TLSv1_2;
    const long max_version = settings_.tls.max_version == TlsVersion::TLS_1_3 ? CURL_SSLVERSION_MAX_TLSv1_3
                                                                               : CURL_SSLVERSION_MAX_TLSv1_2;
    set(CURLOPT_SSLVERSION, min_version | max_version);
    set(CURLOPT_SSL_VERIFYPEER, 1L);
    set(CURLOPT_SSL_VERIFYHOST, 2L);
    set(CURLOPT_CAINFO, settings_.tls.ca_bundle.c_str());
    // The distribution's libcurl also trusts a built-in certificate folder;
    // only the given bundle may be trusted.
    set(CURLOPT_CAPATH, static_cast<const char*>(nullptr));
    set(CURLOPT_SSL_CTX_FUNCTION, &watch_close_notify);
    set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(std::max<long long>(1, settings_.timeouts.connect.count())));

    // Enables the cookie engine on the shared in-memory jar; reads no file.
    set(CURLOPT_COOKIEFILE, "");

    if (!settings_.connect_to.empty()) {
      connect_to_list_.append(settings_.connect_to);
      set(CURLOPT_CONNECT_TO, connect_to_list_.get());
    }

    build_header_list();
    set(CURLOPT_HTTPHEADER, header_list_.get());

    if (settings_.decode_content) {
      set(CURLOPT_ACCEPT_ENCODING, settings_.accept_encoding.c_str());
      set(CURLOPT_HTTP_CONTENT_DECODING, 1L);
    } else {
      set(CURLOPT_HTTP_CONTENT_DECODING, 0L);
    }

    if (pool_->reuse_connections()) {
      const auto seconds = std::max<long long>(1, (pool_->idle_expiry().count() + 999) / 1000);
      set(CURLOPT_MAXAGE_CONN, static_cast<long>(seconds));
    } else {
      set(CURLOPT_FORBID_REUSE, 1L);
      set(CURLOPT_FRESH_CONNECT, 1L);
      set(CURLOPT_SSL_SESSIONID_CACHE, 0L);
    }
    set(CURLOPT_BUFFERSIZE, RECEIVE_BUFFER_BYTES);

    set(CURLOPT_HEADERFUNCTION, &CurlAnswer::on_header);
    set(CURLOPT_HEADERDATA, this);
    set(CURLOPT_WRITEFUNCTION, &CurlAnswer::on_body);
    set(CURLOPT_WRITEDATA, this);
    set(CURLOPT_PREREQFUNCTION, &CurlAnswer::on_connected);
    set(CURLOPT_PREREQDATA, this);

    const std::string& method = request_.method;
    if (method == "GET") {
      set(CURLOPT_HTTPGET, 1L);
    } else if (method == "HEAD") {
      set(CURLOPT_NOBODY, 1L);
    } else {
      if (method == "POST") {
        set(CURLOPT_POST, 1L);
      } else {
        set(CURLOPT_CUSTOMREQUEST, method.c_str());
      }
      if (method == "POST" || !request_.body.empty()) {
        set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request_.body.size()));
        static const char EMPTY[] = "";
        set(CURLOPT_POSTFIELDS, request_.body.empty() ? EMPTY : reinterpret_cast<const char*>(request_.body.data()));
      }
    }
  }

  void build_header_list() {
    for (const auto& [name, value] : request_.headers) {
      // "Name;" is libcurl's way of sending a field with an empty value.
      header_list_.append(value.empty() ? name + ";" : name + ": " + value);
    }
    // "Name:" removes a field libcurl would add by itself: no 100-continue
    // round trip before a large body, and no form content type on a body
    // whose type the caller did not name.
    if (!request_.headers.contains("Expect")) header_list_.append("Expect:");
    const bool has_body = request_.method != "GET" && request_.method != "HEAD";
    if (has_body && !request_.headers.contains("Content-Type")) header_list_.append("Content-Type:");
  }

  // Pumps the transfer until `done` holds or the transfer ends, timing the
  // read and write inactivity limits and polling the cancel check.
  template <typename Done>
  void drive(Done done) {
    auto last_activity = Clock::now();
    std::uint64_t last_progress = progress();
    // The floor's window runs from the connection on.
    std::optional<Clock::time_point> window_start;
    std::uint64_t window_base = 0;
    while (true) {
      int running = 0;
      const CURLMcode performed = curl_multi_perform(session_->multi(), &running);
      rethrow_callback_failure();
      if (performed != CURLM_OK) fail(HttpFailureKind::OTHER);
      collect_done();
      if (headers_done_ && !peer_read_) read_peer();
      if (const auto failure = ending_failure()) {
        if (!headers_done_) fail(*failure);
        // The answer is already out: its buffered bytes stay readable and
        // the read that needs more than they hold raises the failure.
        late_failure_ = failure;
        finish_session();
        return;
      }
      if (done() || finished_ || paused_) return;

      const auto now = Clock::now();
      if (const auto current = progress(); current != last_progress) {
        last_progress = current;
        last_activity = now;
      }
      milliseconds wait = MAX_POLL_WAIT;
      if (connected_) {
        const bool writing = uploaded() < request_.body.size();
        const milliseconds limit = writing ? settings_.timeouts.write : settings_.timeouts.read;
        const auto idle = std::chrono::duration_cast<milliseconds>(now - last_activity);
        const HttpFailureKind timeout = writing ? HttpFailureKind::WRITE_TIMEOUT : HttpFailureKind::READ_TIMEOUT;
        if (idle >= limit) fail(timeout);
        wait = std::min(wait, limit - idle);
        if (settings_.timeouts.floor_bytes > 0) {
          const milliseconds window =
              std::max(settings_.timeouts.floor_window.value_or(settings_.timeouts.read), milliseconds(1));
          if (!window_start) {
            window_start = now;
            window_base = progress();
          }
          const auto elapsed = std::chrono::duration_cast<milliseconds>(now - *window_start);
          if (elapsed >= window) {
            if (progress() - window_base < settings_.timeouts.floor_bytes) fail(timeout);
            window_start = now;
            window_base = progress();
          } else {
            wait = std::min(wait, window - elapsed);
          }
        }
      }
      if (request_.cancel_requested) {
        if (request_.cancel_requested()) fail(HttpFailureKind::CANCELLED);
        wait = std::min(wait, CANCEL_POLL_INTERVAL);
      }
      wait = std::max(wait, milliseconds(1));
      if (curl_multi_poll(session_->multi(), nullptr, 0, static_cast<int>(wait.count()), nullptr) != CURLM_OK) {
        fail(HttpFailureKind::OTHER);
      }
    }
  }

  // How a finished transfer failed, if it did. A body that runs until the
  // connection closes has ended only when the server said so with TLS
  // close_notify; a connection that just stops may have lost its tail.
  std::optional<HttpFailureKind> ending_failure() const {
    if (!finished_) return std::nullopt;
    if (result_ != CURLE_OK) return failure_kind(result_, connected_);
    if (close_delimited_ && !(close_notify_ && close_notify_->received)) return HttpFailureKind::CONNECTION_CLOSED;
    return std::nullopt;
  }

  // Whether the answer's body has no declared end but the connection's close.
  // A Content-Range declares the range's length, which its reader checks.
  bool body_runs_until_close() const {
    if (request_.method == "HEAD" || status == 204 || status == 304) return false;
    if (headers.contains("Content-Length") || headers.contains("Content-Range")) return false;
    // A chunked body ends with its last chunk; any other coding runs to the close.
    const auto codings = headers.get_all("Transfer-Encoding");
    return codings.empty() || !text::ascii_lower(trim_ows(codings.back())).ends_with("chunked");
  }

  std::uint64_t progress() const { return received_bytes_ + uploaded(); }

  std::uint64_t uploaded() const {
    curl_off_t sent = 0;
    curl_easy_getinfo(session_->easy(), CURLINFO_SIZE_UPLOAD_T, &sent);
    return static_cast<std::uint64_t>(std::max<curl_off_t>(0, sent));
  }

  void collect_done() {
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(session_->multi(), &left)) {
      if (message->msg == CURLMSG_DONE) {
        finished_ = true;
        result_ = message->data.result;
      }
    }
  }

  void read_peer() {
    peer_read_ = true;
    const char* address = nullptr;
    long port = 0;
    if (curl_easy_getinfo(session_->easy(), CURLINFO_PRIMARY_IP, &address) == CURLE_OK && address && *address &&
        curl_easy_getinfo(session_->easy(), CURLINFO_PRIMARY_PORT, &port) == CURLE_OK) {
      peer = PeerAddress{address, static_cast<int>(port)};
    }
  }

  void end_body() {
    ended = true;
    finish_session();
  }

  // Takes the handle out of its multi handle (which closes a connection whose
  // answer was not read to the end) and gives the session back to the pool.
  void finish_session() noexcept {
    if (!session_) return;
    if (in_multi_) curl_multi_remove_handle(session_->multi(), session_->easy());
    in_multi_ = false;
    // Forget the pointers into this exchange before the session is reused.
    session_->reset_options();
    pool_->release(std::move(session_));
  }

  [[noreturn]] void fail(HttpFailureKind kind) {
    finish_session();
    throw HttpTransportError(kind);
  }

  void rethrow_callback_failure() {
    if (callback_error_) {
      finish_session();
      std::rethrow_exception(std::exchange(callback_error_, nullptr));
    }
    if (malformed_) fail(HttpFailureKind::PROTOCOL);
  }

  // Header lines of every answer block arrive here; a 1xx block is dropped
  // when the next status line starts.
  static size_t on_header(char* data, size_t size, size_t count, void* self_pointer) noexcept {
    auto* self = static_cast<CurlAnswer*>(self_pointer);
    const size_t length = size * count;
    try {
      self->received_bytes_ += length;
      if (self->headers_done_) return length;  // trailers are not kept
      std::string_view line(data, length);
      while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
      if (line.starts_with("HTTP/")) {
        const auto space = line.find(' ');
        int code = 0;
        if (space != std::string_view::npos && line.size() >= space + 4) {
          for (char c : line.substr(space + 1, 3)) code = (c >= '0' && c <= '9') ? code * 10 + (c - '0') : -1000;
        }
        if (code < 100 || code > 999) {
          self->malformed_ = true;
          return 0;
        }
        self->pending_status_ = code;
        self->pending_fields_.clear();
      } else if (line.empty()) {
        if (self->pending_status_ >= 200) {
          self->status = self->pending_status_;
          for (auto& [name, value] : self->pending_fields_) {
            if (HttpHeaders::is_valid_field(name, value)) self->headers.add(std::move(name), std::move(value));
          }
          self->pending_fields_.clear();
          self->headers_done_ = true;
          self->close_delimited_ = self->body_runs_until_close();
          // Taken now, while the connection is surely open.
          if (self->close_delimited_) self->close_notify_ = close_notify_record(self->session_->easy());
        }
      } else if (line.front() == ' ' || line.front() == '\t') {
        // An obsolete folded continuation belongs to the previous field.
        if (!self->pending_fields_.empty()) {
          self->pending_fields_.back().second.append(" ").append(trim_ows(line));
        }
      } else if (const auto colon = line.find(':'); colon != std::string_view::npos) {
        self->pending_fields_.emplace_back(std::string(line.substr(0, colon)),
                                           std::string(trim_ows(line.substr(colon + 1))));
      }
      return length;
    } catch (...) {
      self->callback_error_ = std::current_exception();
      return 0;
    }
  }

  // Body bytes go straight into the answer's buffer; once it holds what the
  // reader wants, the transfer pauses and libcurl keeps the piece it offered.
  static size_t on_body(char* data, size_t size, size_t count, void* self_pointer) noexcept {
    auto* self = static_cast<CurlAnswer*>(self_pointer);
    const size_t length = size * count;
    try {
      if (self->body.size() >= self->wanted_) {
        self->paused_ = true;
        return CURL_WRITEFUNC_PAUSE;
      }
      if (self->body.capacity() < self->wanted_ + static_cast<std::size_t>(RECEIVE_BUFFER_BYTES)) {
        self->body.reserve(self->wanted_ + static_cast<std::size_t>(RECEIVE_BUFFER_BYTES));
      }
      // As bytes, so the insert is one block copy rather than a conversion per character.
      const auto* bytes = reinterpret_cast<const std::uint8_t*>(data);
      self->body.insert(self->body.end(), bytes, bytes + length);
      self->received_bytes_ += length;
      return length;
    } catch (...) {
      self->callback_error_ = std::current_exception();
      return 0;
    }
  }

  static int on_connected(void* self_pointer, char*, char*, int, int) noexcept {
    static_cast<CurlAnswer*>(self_pointer)->connected_ = true;
    return CURL_PREREQFUNC_OK;
  }

  std::shared_ptr<SessionPool> pool_;
  // Declared before the session, so that they outlive its handle's use of them.
  CurlList header_list_;
  CurlList connect_to_list_;
  std::unique_ptr<Session> session_;
  HttpRequest request_;  // owns the body libcurl sends from
  ExchangeSettings settings_;

  bool in_multi_ = false;
  bool connected_ = false;
  bool headers_done_ = false;
  bool finished_ = false;
  bool paused_ = false;
  bool malformed_ = false;
  bool peer_read_ = false;
  bool close_delimited_ = false;
  std::shared_ptr<const CloseNotifyRecord> close_notify_;
  std::optional<HttpFailureKind> late_failure_;  // a failure after the headers were out
  CURLcode result_ = CURLE_OK;
  int pending_status_ = 0;
  std::vector<HttpHeaders::Field> pending_fields_;  // of the header block being received
  std::size_t wanted_ = PREFETCH_BYTES;
  std::uint64_t received_bytes_ = 0;
  std::exception_ptr callback_error_;
};

}  // namespace

std::unique_ptr<detail::HttpAnswer> send(const std::shared_ptr<SessionPool>& pool, const std::string& origin,
                                         HttpRequest request, const ExchangeSettings& settings) {
  auto session = pool->acquire(origin, settings.timeouts.pool);
  session->origin = origin;
  auto answer = std::make_unique<CurlAnswer>(pool, std::move(session), std::move(request), settings);
  answer->start();
  return answer;
}

const std::string& supported_content_encodings() {
  static const std::string encodings = [] {
    ensure_global_init();
    const auto* info = curl_version_info(CURLVERSION_NOW);
    std::string offered = "gzip, deflate";
    if (info->features & CURL_VERSION_ZSTD) offered += ", zstd";
    return offered;
  }();
  return encodings;
}

}  // namespace kovra::curl
