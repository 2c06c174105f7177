/*
 * Sends each backend operation as a sealed envelope over one HTTP client. Each public operation
 * checks its arguments, builds a JSON body with secrets revealed from their holder types, and
 * hands it to post_authenticated. That method adds the version members, seals the body with the
 * codec, posts it, opens the answer and turns refusals into errors. Two pieces of state are shared
 * across calls under schema_mutex_: the quota schema version pinned by the first quota answer, and
 * the error-policy opt-in that bootstrap sets. Analyze, resume and release ask for error policies
 * according to what the last bootstrap left.
 */
#include "app/api/kovra_client.h"

#include <chrono>
#include <limits>

#include "app/api/announcement.h"
#include "app/api/contracts.h"
#include "app/api/remote_errors.h"
#include "app/domain/enum_text.h"
#include "app/domain/errors.h"
#include "app/domain/text.h"
#include "app/domain/value_errors.h"

namespace kovra {
namespace {

// A letter or digit, then up to 63 letters, digits, ".", "_", "+" or "-", so 1 to 64 characters in
// all; "1.4.2+b7" passes, "-beta" does not.
constexpr std::string_view VERSION_PATTERN = "[A-Za-z0-9][A-Za-z0-9._+-]{0,63}";
// Any UUID version, lower-case, in its one canonical written form.
constexpr std::string_view CANONICAL_UUID_PATTERN = "[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}";
constexpr std::int64_t SCHEDULING_VERSION = 2;
constexpr std::int64_t ERROR_POLICY_VERSION = 1;
// The one platform the backend knows clients by, whatever system this is.
constexpr std::string_view BOOTSTRAP_PLATFORM = "windows";
constexpr std::string_view RELAY_DELIVERY_MODE = "relay_original";

// These limits are counted in code points, not bytes, by is_bounded_text; the email minimum of 3
// admits the shortest form "a@b".
constexpr std::size_t MAX_EMAIL_CHARS = 255;
constexpr std::size_t MIN_EMAIL_CHARS = 3;
constexpr std::size_t MAX_PASSWORD_CHARS = 128;
constexpr std::size_t MAX_MATERIAL_CHARS = 20000;
constexpr std::size_t MAX_RELEASE_ID_CHARS = 64;
constexpr std::size_t MAX_TICKET_CHARS = 8192;
constexpr std::size_t MAX_CANDIDATE_ID_CHARS = 128;

// A bad argument is reported as ProtocolError, the same kind as a bad answer, and is raised before
// anything is sealed or sent.
void require_argument(bool ok) {
  if (!ok) throw ProtocolError();
}

// A text of `minimum` to `maximum` characters without NUL.
bool is_bounded_text(std::string_view value, std::size_t minimum, std::size_t maximum) {
  const std::size_t length = text::code_point_count(value);
  return length >= minimum && length <= maximum && !text::contains_nul(value);
}

void validate_version(const std::string& client_version) {
  require_argument(text::full_match(VERSION_PATTERN, client_version));
}

// Rounds up to whole milliseconds, so a fraction never shrinks a limit: 2.0001 s becomes 2001 ms
// and 0.0004 s becomes 1 ms.
std::chrono::milliseconds limit_of(double seconds) {
  return std::chrono::ceil<std::chrono::milliseconds>(std::chrono::duration<double>(seconds));
}

// Transport failures that mean the host could not be reached or the bytes
// could not be moved are worth another try; anything else the HTTP client
// reports (an address it will not request, a local TLS fault, a failure it
// cannot name) is not the network's doing.
[[noreturn]] void raise_transport_failure(HttpFailureKind kind) {
  switch (kind) {
    case HttpFailureKind::NAME_RESOLUTION:
    case HttpFailureKind::CONNECT_FAILED:
    case HttpFailureKind::CONNECT_TIMEOUT:
    case HttpFailureKind::WRITE_TIMEOUT:
    case HttpFailureKind::READ_TIMEOUT:
    case HttpFailureKind::POOL_TIMEOUT:
    case HttpFailureKind::TLS_HANDSHAKE:
    case HttpFailureKind::CERTIFICATE_VERIFICATION:
    case HttpFailureKind::CONNECTION_CLOSED:
    case HttpFailureKind::PROTOCOL:
    case HttpFailureKind::CONTENT_DECODING:
      throw ClientError(ErrorCode::NETWORK_UNSTABLE);
    case HttpFailureKind::TLS_CONFIGURATION:
    case HttpFailureKind::UNSUPPORTED_URL:
    case HttpFailureKind::CANCELLED:
    case HttpFailureKind::OTHER:
      break;
  }
  // Reached by the four kinds listed above and by any value that is none of the enumerators.
  throw ProtocolError();
}

// Twice the answer cap, the most raw bytes an answer may hold.
std::size_t raw_answer_limit(std::int64_t max_response_bytes) {
  // Doubling saturates at the largest 64-bit value instead of wrapping, then is clamped to size_t;
  // a cap of 1048576 gives 2097152.
  const auto cap = static_cast<std::uint64_t>(max_response_bytes);
  const std::uint64_t limit =
      cap > std::numeric_limits<std::uint64_t>::max() / 2 ? std::numeric_limits<std::uint64_t>::max() : 2 * cap;
  return static_cast<std::size_t>(std::min<std::uint64_t>(limit, std::numeric_limits<std::size_t>::max()));
}

// The codec enforces the response cap itself, on the bytes the transport read up to twice that
// cap; it is given settings_ and clock_ms_, so both must be set up before codec_.
V3EnvelopeCodec make_codec(const ApiSettings& settings, const MillisecondClock& clock_ms) {
  return V3EnvelopeCodec(settings.load_public_key_ring(), {.current_key_id = settings.current_key_id(),
                                                           .clock_ms = clock_ms,
                                                           .max_clock_skew_ms = settings.max_clock_skew_ms(),
                                                           .max_wire_bytes = settings.max_response_bytes()});
}

std::unique_ptr<HttpClient> make_http_client(const ApiSettings& settings, std::optional<InProcessTransport> transport) {
  // The context proves the bundle usable and the TLS library limitable to
  // TLS 1.3; the HTTP client applies the same settings to its own sessions.
  settings.create_tls_context();
  try {
    return std::make_unique<HttpClient>(HttpClientOptions{
        .tls = settings.tls_settings(),
        .timeouts = HttpTimeouts::all(limit_of(settings.timeout_seconds())),
        .reuse_connections = true,
        .decode_content = true,
        .default_headers = {{"Accept", "application/json"}},
        .transport = std::move(transport),
    });
  } catch (...) {
    throw ConfigurationError();
  }
}

// The answer's verified time stamp as the UTC instant a grant is judged by.
DateTime answer_instant(const OpenedResponse& answer) {
  if (!answer.timestamp_ms()) throw ProtocolError();
  return utc_instant_from_unix_ms(*answer.timestamp_ms());
}

// Wipes the texts of a request body (passwords, tokens, tickets) however the
// exchange ends.
class BodyWiper {
 public:
  explicit BodyWiper(Json& body) : body_(body) {}
  ~BodyWiper() { json::wipe_strings(body_); }
  BodyWiper(const BodyWiper&) = delete;
  BodyWiper& operator=(const BodyWiper&) = delete;

 private:
  Json& body_;
};

}  // namespace

// Without injected ones, the clock is system_clock_ms and request ids come from new_uuid4.
// Analysis requests get the longer analysis timeout for reading only; connecting, writing and
// waiting for the pool keep the general timeout.
KovraApiClient::KovraApiClient(ApiSettings settings, Options options)
    : settings_(std::move(settings)),
      clock_ms_(options.clock_ms ? std::move(options.clock_ms) : MillisecondClock(system_clock_ms)),
      codec_(make_codec(settings_, clock_ms_)),
      request_id_factory_(options.request_id_factory ? std::move(options.request_id_factory)
                                                     : RequestIdFactory(text::new_uuid4)),
      announcement_url_(settings_.web_base_url() + std::string(ANNOUNCEMENT_PATH)),
      analysis_timeouts_{.connect = limit_of(settings_.timeout_seconds()),
                         .read = limit_of(settings_.analysis_timeout_seconds()),
                         .write = limit_of(settings_.timeout_seconds()),
                         .pool = limit_of(settings_.timeout_seconds())},
      http_(make_http_client(settings_, std::move(options.transport))),
      reachability_(std::move(options.reachability)) {}

// Closing goes no further than the HTTP client's connections.
KovraApiClient::~KovraApiClient() { close(); }

// Shows only the API host; no token or key appears.
std::string KovraApiClient::repr() const { return "KovraApiClient(host='" + settings_.api_host() + "')"; }

std::ostream& operator<<(std::ostream& out, const KovraApiClient& client) { return out << client.repr(); }

void KovraApiClient::close() { http_->close(); }

// Read under the mutex because bootstrap and quota answers may update these while other requests
// run.
std::optional<int> KovraApiClient::quota_schema_version() const {
  std::lock_guard lock(schema_mutex_);
  return quota_schema_version_;
}

bool KovraApiClient::error_policy_enabled() const {
  std::lock_guard lock(schema_mutex_);
  return error_policy_enabled_;
}

// --- the sealed exchange ---------------------------------------------------

OpenedResponse KovraApiClient::post_authenticated(ApiOperation operation, Json body,
                                                  std::optional<std::string_view> request_id) {
  // Made first so that every exit, including a throw from sealing or the network, wipes this copy
  // of the body together with the version members added below.
  BodyWiper wiper(body);
  const ApiEndpoint& endpoint = api_endpoint(operation);
  const bool analysis = operation == ApiOperation::ANALYZE || operation == ApiOperation::RESUME;

  // What this request asks for is fixed here; a bootstrap that completes
  // meanwhile does not change what its answer may carry.
  bool policy_requested = operation == ApiOperation::BOOTSTRAP;
  // Bootstrap always asks for error policies, analyze, resume and release ask only when opted in,
  // and the other operations never ask.
  if (analysis || operation == ApiOperation::RELEASE) policy_requested = error_policy_enabled();
  if (policy_requested) body["error_policy_version"] = ERROR_POLICY_VERSION;
  const bool scheduling_requested = analysis;
  if (scheduling_requested) body["scheduling_version"] = SCHEDULING_VERSION;
  // The member is sent when the pinned schema, or 3 while none is pinned, equals
  // APPLICATION_SCHEMA_VERSION; once a different version has been pinned, quota requests carry no
  // schema_version.
  if (is_quota_operation(operation) && quota_schema_version().value_or(3) == APPLICATION_SCHEMA_VERSION) {
    body["schema_version"] = APPLICATION_SCHEMA_VERSION;
  }

  std::string binding_id;
  // Analyze and release bind the envelope to the caller's id; every other call draws a fresh id,
  // and any failure of the factory becomes ProtocolError.
  if (request_id) {
    binding_id = std::string(*request_id);
  } else {
    try {
      binding_id = request_id_factory_();
    } catch (...) {
      throw ProtocolError();
    }
  }
  SealedV3Request sealed = codec_.seal_request(
      {.operation = endpoint.name, .method = "POST", .path = endpoint.path, .request_id = binding_id, .body = body});

  // Declared outside the try so the status, headers and bytes outlive the response object.
  int status_code = 0;
  HttpHeaders headers;
  Bytes raw;
  try {
    HttpResponse response = http_->send(HttpRequest{
        .method = "POST",
        .url = settings_.base_url() + std::string(endpoint.path),
        .headers = sealed.headers(),
        .body = to_bytes(canonical_json_bytes(sealed.wire_body())),
        .timeouts = analysis ? std::optional<HttpTimeouts>(analysis_timeouts_) : std::nullopt,
    });
    status_code = response.status();
    // Recorded as soon as any status arrives; if reading the body then fails, a failure is
    // recorded as well.
    if (reachability_) reachability_->record_answer();
    headers = response.headers();
    // A body over the raw limit raises HttpBodyTooLarge, which becomes ProtocolError.
    raw = response.read_all(raw_answer_limit(settings_.max_response_bytes()));
  } catch (const HttpTransportError& failure) {
    if (reachability_) reachability_->record_failure(failure.kind());
    raise_transport_failure(failure.kind());
  } catch (const HttpBodyTooLarge&) {
    throw ProtocolError();
  }

  const std::string_view raw_text(reinterpret_cast<const char*>(raw.data()), raw.size());
  // Judged on the raw bytes before the codec parses anything.
  raise_if_plain_gateway_failure(status_code, headers, raw_text);
  const Json wire = codec_.parse_response_wire(raw_text);
  // The sealed exchange ties the answer to this very request.
  OpenedResponse answer = codec_.open_response(sealed.exchange(), status_code, headers, wire);

  const bool succeeded = status_code >= 200 && status_code < 300;
  // A 2xx answer must carry a body and no error, and any other status an error and no body; a 200
  // with an error, or a 409 with a body, is refused.
  if (succeeded != answer.body().has_value() || succeeded == answer.error().has_value()) throw ProtocolError();

  std::optional<int> response_schema;
  if (is_quota_operation(operation)) {
    // Pinned also when the answer is a refusal, and before its refusal is judged.
    response_schema = accept_quota_schema(answer.body() ? *answer.body() : *answer.error());
  }

  if (answer.error()) {
    // The refusal is judged against what this request actually asked for and the schema just
    // pinned.
    raise_remote_error(*answer.error(), {.schema_version = response_schema,
                                         .scheduling_requested = scheduling_requested,
                                         .policy_requested = policy_requested,
                                         .request_id = binding_id});
  }

  // Only a bootstrap that asked for policies may confirm the opt-in, and only
  // with the integer 1.
  const auto confirmation = answer.body()->find("error_policy_version");
  if (confirmation != answer.body()->end()) {
    const bool confirmed = operation == ApiOperation::BOOTSTRAP && policy_requested &&
                           json::is_integer(*confirmation) && *confirmation == ERROR_POLICY_VERSION;
    // A stray confirmation is refused: on any other operation, on a bootstrap that did not ask, or
    // with a value such as "1" or 1.5.
    if (!confirmed) throw ProtocolError();
  }
  return answer;
}

Json KovraApiClient::post(ApiOperation operation, Json body, std::optional<std::string_view> request_id) {
  // Returns a copy of the body; the record then wipes its own texts, so callers whose answers hold
  // secrets wrap the copy in a BodyWiper.
  OpenedResponse answer = post_authenticated(operation, std::move(body), request_id);
  return *answer.body();
}

// The first quota answer pins the version it reports, and later answers must repeat it: after a 3,
// a 2 raises ProtocolError and the pin stays 3.
int KovraApiClient::accept_quota_schema(const Json& payload) {
  const int version = reported_quota_schema(payload);
  std::lock_guard lock(schema_mutex_);
  if (quota_schema_version_ && *quota_schema_version_ != version) throw ProtocolError();
  quota_schema_version_ = version;
  return version;
}

// --- account operations ----------------------------------------------------

LoginSession KovraApiClient::login(const std::string& email, const std::string& password,
                                   const std::string& client_version) {
  // Email: 3 to 255 code points, no NUL, and at least one "@".
  require_argument(is_bounded_text(email, MIN_EMAIL_CHARS, MAX_EMAIL_CHARS) && email.find('@') != std::string::npos);
  require_argument(is_bounded_text(password, 1, MAX_PASSWORD_CHARS));
  validate_version(client_version);
  Json body = Json::object();
  body["email"] = email;
  body["password"] = password;
  body["client_version"] = client_version;
  Json answer = post(ApiOperation::LOGIN, std::move(body));
  BodyWiper wiper(answer);
  return parse_login(answer);
}

void KovraApiClient::logout(const SessionCredential& credential) {
  Json body = Json::object();
  body["session_token"] = credential.reveal();
  // parse_logout is called only for the checks it makes on the answer.
  parse_logout(post(ApiOperation::LOGOUT, std::move(body)));
}

WebSessionTicket KovraApiClient::web_session_ticket(const SessionCredential& credential) {
  Json body = Json::object();
  body["session_token"] = credential.reveal();
  Json answer = post(ApiOperation::WEB_SESSION, std::move(body));
  BodyWiper wiper(answer);
  return parse_web_session_ticket(answer);
}

AccountSnapshot KovraApiClient::bootstrap(const MachineDigest& machine_digest, const std::string& client_version,
                                          const SessionCredential* credential) {
  validate_version(client_version);
  Json body = Json::object();
  body["machine_digest"] = machine_digest.reveal();
  body["client_version"] = client_version;
  body["platform"] = std::string(BOOTSTRAP_PLATFORM);
  if (credential) body["session_token"] = credential->reveal();

  Json answer = post(ApiOperation::BOOTSTRAP, std::move(body));
  BodyWiper wiper(answer);
  // The exchange has already made sure the member can only be the integer 1.
  const bool opted_in = answer.erase("error_policy_version") > 0;
  AccountSnapshot snapshot = parse_bootstrap(answer, credential != nullptr, settings_.web_host());
  // Stored only after parsing succeeds, so a refused bootstrap leaves the earlier opt-in in place.
  std::lock_guard lock(schema_mutex_);
  error_policy_enabled_ = opted_in;
  return snapshot;
}

// --- analysis operations ---------------------------------------------------

AnalysisResult KovraApiClient::analyze(const std::string& request_id, const MachineDigest& machine_digest,
                                       const std::string& material, const std::string& client_version,
                                       const SessionCredential* credential) {
  validate_version(client_version);
  // Material: 1 to 20000 code points.
  require_argument(is_bounded_text(material, 1, MAX_MATERIAL_CHARS));
  Json body = Json::object();
  body["request_id"] = request_id;
  body["machine_digest"] = machine_digest.reveal();
  body["material"] = material;
  body["client_version"] = client_version;
  if (credential) body["session_token"] = credential->reveal();
  // The analysis request id is the envelope's too; sealing refuses any text
  // that is not a canonical version-4 UUID before anything is sent.
  Json answer = post(ApiOperation::ANALYZE, std::move(body), request_id);
  BodyWiper wiper(answer);
  return parse_analysis(answer, request_id, credential != nullptr);
}

AnalysisRelease KovraApiClient::release(const std::string& request_id, const MachineDigest& machine_digest,
                                        const AnalysisReceipt& analysis_receipt, const SessionCredential* credential) {
  // 1 to 64 code points; the same text also becomes the envelope's id.
  require_argument(is_bounded_text(request_id, 1, MAX_RELEASE_ID_CHARS));
  Json body = Json::object();
  body["request_id"] = request_id;
  body["machine_digest"] = machine_digest.reveal();
  body["analysis_receipt"] = analysis_receipt.reveal();
  if (credential) body["session_token"] = credential->reveal();
  return parse_release(post(ApiOperation::RELEASE, std::move(body), request_id), credential != nullptr);
}

AnalysisResult KovraApiClient::resume(const std::string& request_id, const MachineDigest& machine_digest,
                                      const TransferTicket& recovery_ticket, const std::string& client_version,
                                      const SessionCredential* credential) {
  validate_version(client_version);
  // Accepts a lower-case canonical UUID of any version, while exchange_grant requires a version-4
  // UUID.
  require_argument(text::full_match(CANONICAL_UUID_PATTERN, request_id));
  require_argument(is_bounded_text(recovery_ticket.reveal(), 1, MAX_TICKET_CHARS));
  Json body = Json::object();
  body["analysis_request_id"] = request_id;
  body["machine_digest"] = machine_digest.reveal();
  body["recovery_ticket"] = recovery_ticket.reveal();
  body["client_version"] = client_version;
  if (credential) body["session_token"] = credential->reveal();
  // A fresh envelope id: the answer must still name the analysis request id.
  Json answer = post(ApiOperation::RESUME, std::move(body));
  BodyWiper wiper(answer);
  return parse_analysis(answer, request_id, credential != nullptr);
}

// --- transfer and relay grants ---------------------------------------------

TransferGrant KovraApiClient::exchange_transfer(const std::string& analysis_request_id, const std::string& candidate_id,
                                                const TransferTicket& handle, const MachineDigest& machine_digest,
                                                const SessionCredential* credential) {
  const OpenedResponse answer =
      exchange_grant(analysis_request_id, candidate_id, handle, machine_digest, credential, std::nullopt);
  // The client's own clock, read once now that the answer is here, bounds
  // the grant's lifetime at both ends.
  std::optional<DateTime> now;
  try {
    // A clock that throws, or gives an instant that cannot be represented, becomes ProtocolError.
    now = utc_instant_from_unix_ms(clock_ms_());
  } catch (...) {
    throw ProtocolError();
  }
  return parse_transfer_grant(*answer.body(), now);
}

RelayGrant KovraApiClient::exchange_relay(const std::string& analysis_request_id, const std::string& candidate_id,
                                          const TransferTicket& handle, const MachineDigest& machine_digest,
                                          MediaFailureReason failure_reason, const SessionCredential* credential) {
  // Refuses a reason cast from an integer that names no member, before anything is sent.
  require_argument(is_member(failure_reason));
  const OpenedResponse answer =
      exchange_grant(analysis_request_id, candidate_id, handle, machine_digest, credential, failure_reason);
  // Judged by the answer's verified time stamp, not the local clock, and against the relay target
  // from settings.
  return parse_relay_grant(*answer.body(), answer_instant(answer), settings_.relay_target_url());
}

OpenedResponse KovraApiClient::exchange_grant(const std::string& analysis_request_id, const std::string& candidate_id,
                                              const TransferTicket& handle, const MachineDigest& machine_digest,
                                              const SessionCredential* credential,
                                              std::optional<MediaFailureReason> failure_reason) {
  require_argument(text::is_canonical_uuid4(analysis_request_id));
  require_argument(is_bounded_text(candidate_id, 1, MAX_CANDIDATE_ID_CHARS));
  require_argument(is_bounded_text(handle.reveal(), 1, MAX_TICKET_CHARS));
  Json body = Json::object();
  body["analysis_request_id"] = analysis_request_id;
  body["candidate_id"] = candidate_id;
  body["transfer_handle"] = handle.reveal();
  body["machine_digest"] = machine_digest.reveal();
  if (credential) body["session_token"] = credential->reveal();
  // Only relay exchanges carry a delivery mode and a failure reason; transfer exchanges pass no
  // reason.
  if (failure_reason) {
    body["delivery_mode"] = std::string(RELAY_DELIVERY_MODE);
    body["failure_reason"] = std::string(to_text(*failure_reason));
  }
  // Every exchange travels under a fresh envelope id, also a repeated one
  // for the same candidate.
  return post_authenticated(ApiOperation::TRANSFER_EXCHANGE, std::move(body));
}

// --- announcement ----------------------------------------------------------

std::string KovraApiClient::announcement() {
  // A plain GET to the web host: not sealed, and not recorded for reachability.
  Bytes raw;
  try {
    HttpResponse response = http_->send(HttpRequest{.method = "GET", .url = announcement_url_});
    // Tested before the media type: a refusal or a redirect (never
    // followed) is the network's failure, whatever it is labelled.
    if (response.status() != 200) throw ClientError(ErrorCode::NETWORK_UNSTABLE);
    const std::string content_type = response.headers().value_or("Content-Type", "");
    // Takes the part before ";", trims it and lower-cases it, so "Application/JSON; charset=utf-8"
    // yields "application/json".
    const std::string media_type =
        text::ascii_lower(text::strip_white_space(std::string_view(content_type).substr(0, content_type.find(';'))));
    if (media_type != "application/json") throw ProtocolError();
    // A body over MAX_ANNOUNCEMENT_BYTES raises HttpBodyTooLarge, which becomes ProtocolError.
    raw = response.read_all(MAX_ANNOUNCEMENT_BYTES);
  } catch (const HttpTransportError&) {
    throw ClientError(ErrorCode::NETWORK_UNSTABLE);
  } catch (const HttpBodyTooLarge&) {
    throw ProtocolError();
  }
  const Json document =
      strict_announcement_json(std::string_view(reinterpret_cast<const char*>(raw.data()), raw.size()));
  return announcement_text(document);
}

}  // namespace kovra
