// The sealed-answer opener on hostile answers to one sealed request. The
// first byte picks the form of attack:
//   0  the input is the plaintext, sealed correctly for the request, so the
//      checks after decryption see it (seeds hold the valid plaintext);
//   1  the input is the answer body as it came off the wire;
//   2  a valid answer whose header fields are the input's lines
//      ("Name: value", one per line);
//   3  a valid answer whose body bytes are flipped where the input says
//      (pairs of position and mask).
// The second byte picks the status code. The opener must either return or
// refuse with ProtocolError.

#include "app/api/v3_envelope.h"
#include "app/domain/errors.h"
#include "devsupport/envelope_peer.h"
#include "devsupport/test_keys.h"
#include "fuzz/fuzz_input.h"

namespace {

using namespace kovra;

constexpr std::int64_t NOW_MS = 1700000000000;
constexpr const char* KEY_ID = "fuzz-current";
constexpr const char* PATH = "/api/downloader/v1/login";
constexpr const char* REQUEST_ID = "0f8fad5b-d9cb-469f-a165-70867728950e";
constexpr int STATUS_CODES[] = {200, 201, 204, 299, 400, 401, 403, 409, 429, 500, 503, 100, 302, 600};

// One sealed request and the service's view of it, made once: the request
// is sealed with fixed values, so its valid answer's plaintext is the same
// in every run.
struct Exchange {
  devsupport::EnvelopePeer peer{{{KEY_ID, devsupport::shared_rsa_key(0)}}};
  V3EnvelopeCodec codec{PublicKeyRing{{KEY_ID, devsupport::public_pem(devsupport::shared_rsa_key(0))}},
                        {.current_key_id = KEY_ID, .clock_ms = [] { return NOW_MS; }}};
  Json body = Json{{"email", "a@b.example"}, {"password", "secret"}, {"client_version", "2.3.0"}};
  SealedV3Request sealed =
      codec.seal_request({.operation = "login", .method = "POST", .path = PATH, .request_id = REQUEST_ID, .body = body});
  devsupport::PeerRequest request = peer.open_request(PATH, sealed);
};

Exchange& exchange() {
  static Exchange* made = new Exchange;
  return *made;
}

devsupport::PeerAnswer valid_answer(int status) {
  Json payload = status >= 200 && status <= 299 ? Json{{"session_token", "tok"}, {"expires_at", "2024-06-01T00:00:00Z"}}
                                                : Json{{"code", "INVALID_CREDENTIALS"}};
  return exchange().peer.answer_to(exchange().request, status, std::move(payload), NOW_MS);
}

void open(int status, const HttpHeaders& headers, std::string_view raw) {
  Exchange& made = exchange();
  const Json wire = made.codec.parse_response_wire(raw);
  made.codec.open_response(made.sealed.exchange(), status, headers, wire);
}

void attack(fuzzing::FuzzInput& input) {
  const std::uint8_t form = input.take_byte() % 4;
  const int status = STATUS_CODES[input.take_byte() % std::size(STATUS_CODES)];
  devsupport::PeerAnswer answer = valid_answer(status);
  switch (form) {
    case 0: {
      answer.plaintext_bytes = std::string(input.rest());
      const auto sealed = exchange().peer.seal_answer(exchange().request, answer);
      open(status, sealed.headers, sealed.raw);
      break;
    }
    case 1:
      open(status, answer.headers, input.rest());
      break;
    case 2: {
      const auto sealed = exchange().peer.seal_answer(exchange().request, answer);
      const HttpHeaders headers = fuzzing::header_lines(input.rest());
      open(status, headers, sealed.raw);
      break;
    }
    default: {
      std::string raw = exchange().peer.seal_answer(exchange().request, answer).raw;
      while (!input.empty() && !raw.empty()) {
        const std::size_t position = (std::size_t{input.take_byte()} << 8 | input.take_byte()) % raw.size();
        raw[position] = static_cast<char>(raw[position] ^ input.take_byte());
      }
      open(status, answer.headers, raw);
      break;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The harness reaches the opener's success: a correct answer opens.
  const auto sealed = exchange().peer.seal_answer(exchange().request, valid_answer(200));
  open(200, sealed.headers, sealed.raw);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzzing::FuzzInput input(data, size);
  try {
    attack(input);
  } catch (const ProtocolError&) {
  }
  return 0;
}
