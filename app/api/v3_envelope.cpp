/*
 * Seals backend requests into version-3 envelopes and opens their answers. V3EnvelopeCodec checks
 * its key ring once at construction. Each seal_request then builds a canonical plaintext, encrypts
 * it under a fresh per-request key and returns headers, a wire body and a V3EnvelopeExchange. The
 * caller keeps the exchange and later passes it, with the answer's status, headers and wire object
 * (from parse_response_wire), to open_response. That call checks everything against the exchange
 * and records the answer's nonce in it. Plaintext copies are wiped on every exit path.
 */
#include "app/api/v3_envelope.h"

#include <algorithm>
#include <charconv>
#include <chrono>

#include "app/api/v3_envelope_fields.h"
#include "app/domain/errors.h"
#include "app/domain/text.h"

namespace kovra {

using namespace v3_envelope;

// The whole text must match, so "key 1" (a space) or a 65-character id is refused.
bool v3_envelope::is_key_id(std::string_view value) { return text::full_match(KEY_ID_PATTERN, value); }

namespace {

// Byte counts. The random master key only feeds HKDF. The salt travels in clear in the wire body.
constexpr std::size_t MASTER_KEY_SIZE = 32;
constexpr std::size_t SALT_SIZE = 32;

// Only a-z are changed, without any locale, so "post" and "Post" both become "POST" and other
// bytes stay as they are.
std::string ascii_upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

// The value of a header; repeated fields read as their values joined by
// ", ", as HTTP combines them, and so fail every comparison below.
std::optional<std::string> header_value(const HttpHeaders& headers, std::string_view name) {
  // An absent header gives nullopt. Every comparison against a string then fails, so a missing
  // header is refused.
  const std::vector<std::string> values = headers.get_all(name);
  if (values.empty()) return std::nullopt;
  std::string joined = values.front();
  for (std::size_t i = 1; i < values.size(); ++i) joined += ", " + values[i];
  return joined;
}

// The answer time: only the plain decimal form of an integer (an optional
// minus sign, no leading zeros, no sign, space or separator) reads back to
// the same text.
std::optional<std::int64_t> header_timestamp(const std::optional<std::string>& header) {
  if (!header || header->empty()) return std::nullopt;
  std::int64_t value = 0;
  const char* begin = header->data();
  const char* end = begin + header->size();
  const auto [ptr, error] = std::from_chars(begin, end, value);
  // Example: "0012" parses to 12, but to_string gives "12", so it is refused. "+5" and " 5" stop
  // from_chars at the first character and are refused as well.
  if (error != std::errc() || ptr != end || std::to_string(value) != *header) return std::nullopt;
  return value;
}

std::string media_type(const std::optional<std::string>& content_type) {
  if (!content_type) return {};
  const std::string_view value(*content_type);
  // Example: " Application/JSON ; charset=utf-8" reduces to "application/json". Parameters after
  // ";" are ignored.
  return text::ascii_lower(text::strip_white_space(value.substr(0, value.find(';'))));
}

bool within_skew(std::int64_t now, std::int64_t then, std::int64_t skew) {
  // Unsigned arithmetic: the true difference of two 64-bit values fits.
  const std::uint64_t difference = now >= then ? static_cast<std::uint64_t>(now) - static_cast<std::uint64_t>(then)
                                               : static_cast<std::uint64_t>(then) - static_cast<std::uint64_t>(now);
  // Example with a skew of 60000: now 1000000 and then 940000 differ by 60000 and pass; 939999
  // fails.
  return difference <= static_cast<std::uint64_t>(skew);
}

bool equals_text(const Json& value, std::string_view expected) {
  // A number or any other non-string value never equals expected text.
  return value.is_string() && value.get_ref<const std::string&>() == expected;
}

bool equals_integer(const Json& value, std::int64_t expected) {
  std::int64_t number = 0;
  // Only values that json::get_int64 reads as a 64-bit integer can match.
  return json::get_int64(value, number) && number == expected;
}

}  // namespace

std::int64_t system_clock_ms() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  // floor, not truncation, so an instant before the epoch rounds down to the earlier millisecond.
  return std::chrono::floor<std::chrono::milliseconds>(since_epoch).count();
}

// Streaming shows only the redacted repr, never the key or request fields.
std::ostream& operator<<(std::ostream& out, const V3EnvelopeExchange& exchange) { return out << exchange.repr(); }
std::ostream& operator<<(std::ostream& out, const SealedV3Request& sealed) { return out << sealed.repr(); }

V3EnvelopeCodec::V3EnvelopeCodec(const PublicKeyRing& public_keys, Options options) {
  try {
    // The ring must hold one or two entries.
    if (public_keys.empty() || public_keys.size() > 2) throw ConfigurationError();
    const auto names_current = [&](const PublicKeyRingEntry& entry) { return entry.key_id == options.current_key_id; };
    // The current id must be well formed and must name an entry of the ring; this is why
    // current_key_ is always set below.
    if (!is_key_id(options.current_key_id) ||
        std::find_if(public_keys.begin(), public_keys.end(), names_current) == public_keys.end()) {
      throw ConfigurationError();
    }
    // The skew cannot be tuned: any value other than the default is refused.
    if (options.max_clock_skew_ms != DEFAULT_MAX_CLOCK_SKEW_MS) throw ConfigurationError();
    if (options.max_wire_bytes < MIN_WIRE_BYTES) throw ConfigurationError();

    // Holds each key's SubjectPublicKeyInfo, so the same key under two ids is refused.
    std::set<Bytes> fingerprints;
    for (const auto& [key_id, pem] : public_keys) {
      if (!is_key_id(key_id)) throw ConfigurationError();
      for (const auto& [checked_id, key] : public_keys_) {
        if (checked_id == key_id) throw ConfigurationError();  // one id, two keys
      }
      // PEM text labelled as a private key is refused before any parsing.
      if (pem.find("PRIVATE") != std::string::npos) throw ConfigurationError();
      crypto::PublicKey key = crypto::load_public_key_pem(pem);
      if (!crypto::is_rsa(key) || crypto::key_bits(key) < MIN_RSA_BITS) throw ConfigurationError();
      if (!fingerprints.insert(crypto::subject_public_key_info(key)).second) throw ConfigurationError();
      if (key_id == options.current_key_id) current_key_ = key;
      public_keys_.emplace_back(key_id, std::move(key));
    }
    current_key_id_ = std::move(options.current_key_id);
    // An empty clock falls back to the wall clock.
    clock_ms_ = options.clock_ms ? std::move(options.clock_ms) : MillisecondClock(system_clock_ms);
    max_clock_skew_ms_ = options.max_clock_skew_ms;
    max_wire_bytes_ = options.max_wire_bytes;
  } catch (...) {
    // Every fault, including failures inside the crypto loader, reaches callers as one bare
    // ConfigurationError.
    throw ConfigurationError();
  }
}

SealedV3Request V3EnvelopeCodec::seal_request(const V3Request& request) const {
  // Declared outside the try so that both catch blocks can wipe them.
  std::string safe_body_bytes;
  std::string plaintext;
  Json plaintext_document;
  const auto wipe_copies = [&] {
    wipe(safe_body_bytes);
    wipe(plaintext);
    json::wipe_strings(plaintext_document);
  };
  try {
    const std::string method = ascii_upper(request.method);
    // The clock is read first, but every argument check below runs before any random value is
    // drawn.
    const std::int64_t timestamp_ms = clock_ms_();

    if (!text::full_match(OPERATION_PATTERN, request.operation)) throw ProtocolError();
    if (method != "POST") throw ProtocolError();
    // The pattern allows "/", so doubled slashes are refused separately. Example:
    // "/api/downloader/v1/a//b" matches the pattern but is refused.
    if (!text::full_match(PATH_PATTERN, request.path) || request.path.find("//") != std::string_view::npos) {
      throw ProtocolError();
    }
    if (!text::is_canonical_uuid4(request.request_id)) throw ProtocolError();
    if (timestamp_ms < 1 || timestamp_ms > MAX_SAFE_INTEGER) throw ProtocolError();
    if (!request.body.is_object()) throw ProtocolError();

    // Digest and plaintext come from a plain copy read back from the
    // canonical form, never from the caller's objects.
    safe_body_bytes = canonical_json_bytes(request.body);
    Json safe_body = json::parse_strict(safe_body_bytes);
    const std::string request_digest = stable_body_digest(safe_body);
    const std::string request_id(request.request_id);
    const std::string path(request.path);
    const std::string operation(request.operation);

    plaintext_document = Json::object();
    plaintext_document["protocol"] = PROTOCOL_VERSION;
    plaintext_document["product_code"] = PRODUCT_CODE;
    plaintext_document["key_id"] = current_key_id_;
    plaintext_document["operation"] = operation;
    plaintext_document["request_id"] = request_id;
    plaintext_document["request_digest"] = request_digest;
    plaintext_document["method"] = method;
    plaintext_document["path"] = path;
    plaintext_document["timestamp_ms"] = timestamp_ms;
    plaintext_document["status_code"] = REQUEST_STATUS_CODE;
    plaintext_document["body"] = std::move(safe_body);
    plaintext = canonical_json_bytes(plaintext_document);

    // One master key and salt yield two keys that differ only in HKDF info. The service,
    // unwrapping the master key, can derive the same response key.
    const SecureBytes master_key = crypto::random_secret(MASTER_KEY_SIZE);
    const Bytes salt = crypto::random_bytes(SALT_SIZE);
    const Bytes request_nonce = crypto::random_bytes(crypto::GCM_NONCE_SIZE);
    const SecureBytes request_key = crypto::hkdf_sha256(master_key, salt, REQUEST_INFO, crypto::AES256_KEY_SIZE);
    SecureBytes response_key = crypto::hkdf_sha256(master_key, salt, RESPONSE_INFO, crypto::AES256_KEY_SIZE);
    // The AAD binds direction, ids, method, path, time and status code 0. The service must rebuild
    // it exactly, or the GCM tag fails.
    const Bytes aad = v3_envelope::encode_v3_aad({.direction = "request",
                                                  .version = PROTOCOL_VERSION,
                                                  .product_code = PRODUCT_CODE,
                                                  .key_id = current_key_id_,
                                                  .request_id = request_id,
                                                  .method = method,
                                                  .path = path,
                                                  .timestamp_ms = timestamp_ms,
                                                  .status_code = REQUEST_STATUS_CODE});
    const Bytes encrypted = crypto::aes256gcm_seal(request_key, request_nonce, plaintext, aad);
    // Only the current key wraps the master key. Other ring entries are checked but not used here.
    const Bytes wrapped = crypto::rsa_oaep_sha256_encrypt(current_key_, master_key);
    // Plaintext copies are wiped as soon as encryption is done, before the wire objects are built.
    wipe_copies();

    // The sealed output is the ciphertext followed by a GCM_TAG_SIZE tag. The split gives
    // ciphertext and tag their own wire members.
    const std::size_t ciphertext_size = encrypted.size() - crypto::GCM_TAG_SIZE;
    // The timestamp header is the plain decimal form that header_timestamp accepts on the answer.
    HttpHeaders headers{
        {"X-Encrypted", "3"},
        {"X-Key-Id", current_key_id_},
        {"X-Request-Id", request_id},
        {"X-Timestamp-Ms", std::to_string(timestamp_ms)},
        {"X-Session-Key", crypto::base64_encode(wrapped)},
        {"Content-Type", "application/json"},
    };
    Json wire_body = Json::object();
    wire_body["salt"] = crypto::base64_encode(salt);
    wire_body["nonce"] = crypto::base64_encode(request_nonce);
    wire_body["ciphertext"] = crypto::base64_encode(encrypted.data(), ciphertext_size);
    wire_body["tag"] = crypto::base64_encode(encrypted.data() + ciphertext_size, crypto::GCM_TAG_SIZE);

    // The exchange keeps only what opening needs: the response key, the request nonce, the clock,
    // the skew and the fields the answer must echo.
    V3EnvelopeExchange exchange({.response_key = std::move(response_key),
                                 .request_nonce = request_nonce,
                                 .clock_ms = clock_ms_,
                                 .max_clock_skew_ms = max_clock_skew_ms_,
                                 .key_id = current_key_id_,
                                 .operation = operation,
                                 .request_id = request_id,
                                 .request_digest = request_digest,
                                 .method = method,
                                 .path = path});
    return SealedV3Request(std::move(headers), std::move(wire_body), std::move(exchange));
  } catch (const ProtocolError&) {
    wipe_copies();
    // A ProtocolError passes through unchanged. Any other exception becomes a bare ProtocolError
    // below.
    throw;
  } catch (...) {
    wipe_copies();
    throw ProtocolError();
  }
}

Json V3EnvelopeCodec::parse_response_wire(std::string_view raw) const {
  // The raw text may be at most twice the ciphertext cap. With the default 2097152 that is 4194304
  // characters, leaving room for base64 growth. Doubling in 64-bit unsigned keeps the product from
  // overflowing.
  if (raw.size() > 2 * static_cast<std::uint64_t>(max_wire_bytes_)) throw ProtocolError();
  Json wire = v3_envelope::strict_object(raw);
  // Answers carry no salt; the response key comes from the request's salt.
  if (!json::has_exact_members(wire, {"nonce", "tag", "ciphertext"})) throw ProtocolError();
  return wire;
}

OpenedResponse V3EnvelopeCodec::open_response(V3EnvelopeExchange& exchange, int status_code, const HttpHeaders& headers,
                                              const Json& wire_body) const {
  // A reference into the exchange; its fields are read and never changed here.
  const V3EnvelopeExchange::Fields& expected = exchange.fields_;
  Json plaintext;
  try {
    // Cheap checks first: shape, then headers; the clock only once every
    // other header has passed; decoding and decryption last.
    if (status_code < 100 || status_code > 599) throw ProtocolError();
    if (!json::has_exact_members(wire_body, {"nonce", "tag", "ciphertext"})) throw ProtocolError();

    const std::optional<std::string> timestamp_header = header_value(headers, "X-Timestamp-Ms");
    const std::optional<std::int64_t> timestamp_ms = header_timestamp(timestamp_header);
    if (!timestamp_ms) throw ProtocolError();
    const std::string content_type = media_type(header_value(headers, "Content-Type"));

    // Absent or repeated headers fail these equalities.
    if (header_value(headers, "X-Encrypted") != "3") throw ProtocolError();
    if (header_value(headers, "X-Key-Id") != expected.key_id) throw ProtocolError();
    if (header_value(headers, "X-Request-Id") != expected.request_id) throw ProtocolError();
    if (content_type != "application/json") throw ProtocolError();
    // The exchange's clock is read only here, after every header has passed.
    if (!within_skew(expected.clock_ms(), *timestamp_ms, expected.max_clock_skew_ms)) throw ProtocolError();

    // Nonce and tag must decode to their fixed sizes; the ciphertext may have any length up to the
    // cap.
    const Bytes nonce = v3_envelope::strict_b64(wire_body.at("nonce"), crypto::GCM_NONCE_SIZE);
    const Bytes ciphertext = v3_envelope::strict_b64(wire_body.at("ciphertext"));
    const Bytes tag = v3_envelope::strict_b64(wire_body.at("tag"), crypto::GCM_TAG_SIZE);

    if (ciphertext.size() > static_cast<std::uint64_t>(max_wire_bytes_)) throw ProtocolError();
    // An answer that reuses the request's nonce is refused.
    if (nonce == expected.request_nonce) throw ProtocolError();
    // An answer whose nonce this exchange has already accepted is refused, so a replayed answer
    // fails even though it would decrypt.
    if (exchange.seen_response_nonces_.contains(nonce)) throw ProtocolError();

    // The header timestamp and the real HTTP status enter the AAD. Changing either in transit
    // makes decryption fail.
    const Bytes aad = v3_envelope::encode_v3_aad({.direction = "response",
                                                  .version = PROTOCOL_VERSION,
                                                  .product_code = PRODUCT_CODE,
                                                  .key_id = expected.key_id,
                                                  .request_id = expected.request_id,
                                                  .method = expected.method,
                                                  .path = expected.path,
                                                  .timestamp_ms = *timestamp_ms,
                                                  .status_code = status_code});
    const SecureBytes decrypted = crypto::aes256gcm_open(expected.response_key, nonce, ciphertext, tag, aad);
    plaintext = v3_envelope::strict_object(decrypted.view());

    const bool has_body = plaintext.contains("body");
    const bool has_error = plaintext.contains("error");
    // Exactly one of "body" and "error" must be present; both or neither is refused.
    if (has_body == has_error) throw ProtocolError();
    if (!json::has_exact_members(
            plaintext, {"protocol", "product_code", "key_id", "operation", "request_id", "request_digest", "method",
                        "path", "timestamp_ms", "status_code", has_body ? "body" : "error"})) {
      throw ProtocolError();
    }
    // The plaintext must repeat the request and agree with the header timestamp and the HTTP
    // status.
    const bool echoes_request = equals_integer(plaintext.at("protocol"), PROTOCOL_VERSION) &&
                                equals_text(plaintext.at("product_code"), PRODUCT_CODE) &&
                                equals_text(plaintext.at("key_id"), expected.key_id) &&
                                equals_text(plaintext.at("operation"), expected.operation) &&
                                equals_text(plaintext.at("request_id"), expected.request_id) &&
                                equals_text(plaintext.at("request_digest"), expected.request_digest) &&
                                equals_text(plaintext.at("method"), expected.method) &&
                                equals_text(plaintext.at("path"), expected.path) &&
                                equals_integer(plaintext.at("timestamp_ms"), *timestamp_ms) &&
                                equals_integer(plaintext.at("status_code"), status_code);
    if (!echoes_request) throw ProtocolError();
    Json& member = plaintext.at(has_body ? "body" : "error");
    if (!member.is_object()) throw ProtocolError();

    // The nonce is recorded only after every check has passed, so a refused answer leaves the
    // exchange as it was.
    exchange.seen_response_nonces_.insert(nonce);
    std::optional<Json> body;
    std::optional<Json> error;
    (has_body ? body : error) = std::move(member);
    // The chosen member has already been moved out; only the remaining echoed strings are wiped.
    json::wipe_strings(plaintext);
    return OpenedResponse(std::move(body), std::move(error), *timestamp_ms);
  } catch (const ProtocolError&) {
    json::wipe_strings(plaintext);
    throw;
  } catch (...) {
    json::wipe_strings(plaintext);
    throw ProtocolError();
  }
}

}  // namespace kovra
