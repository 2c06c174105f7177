/*
 * Tests the half of the envelope codec that opens answers, using a test peer that answers a
 * request this side has sealed. SetUp seals one request and has the peer open it as the service.
 * Each test then builds a PeerAnswer and may alter one header, plaintext member, nonce, key or
 * bound value. The peer seals it, and the wire form, headers and status go to codec_.open_response
 * together with that request's exchange. The tests check what is accepted and what is refused.
 * They also check that only an accepted answer uses up the exchange, that early refusals never
 * read the clock, and the size caps.
 */
#include <gtest/gtest.h>
#include <openssl/err.h>

#include <algorithm>
#include <cctype>

#include "app/domain/errors.h"
#include "tests/api/v3_codec_fixture.h"

namespace kovra {
namespace {

using testing::PeerAnswer;
using testing::SealedAnswer;

// Goes through headers.set, so a case overrides the one field. The "time twice" case uses
// headers.add instead, which puts in a second field.
void set_header(PeerAnswer& answer, std::string_view name, std::string value) {
  answer.headers.set(std::string(name), std::move(value));
}

void remove_header(PeerAnswer& answer, std::string_view name) { answer.headers.remove(name); }

class V3AnswerTest : public V3CodecTest {
 protected:
  // Each test gets its own sealed request. request_ keeps the peer's view of that request (keys,
  // nonce, bound data), and every answer in the test is built against it.
  void SetUp() override {
    sealed_.emplace(seal(Json{{"email", "user@example.com"}}));
    request_ = open_as_service(*sealed_);
  }

  // Statuses 200 to 299 carry a body payload and all others an error payload. For example,
  // good(404) binds {"code":"X"}, which opens as error() with no body(). The default time START_MS
  // sits at the centre of the allowed skew.
  PeerAnswer good(int status = 200, std::int64_t timestamp_ms = START_MS) {
    const Json payload = status >= 200 && status <= 299 ? Json{{"session_token", "tok"}} : Json{{"code", "X"}};
    return peer_.answer_to(request_, status, payload, timestamp_ms);
  }

  SealedAnswer sealed(const PeerAnswer& answer) { return peer_.seal_answer(request_, answer); }

  // Presents the status the peer bound, so the status and the bound data only disagree when a case
  // changes aad_status_code.
  OpenedResponse open(const PeerAnswer& answer) { return open(sealed(answer), answer.status_code); }

  // The raw text is parsed first, so a malformed wire form throws ProtocolError before
  // open_response runs.
  OpenedResponse open(const SealedAnswer& answer, int status_code) {
    return codec_.open_response(exchange(), status_code, answer.headers, codec_.parse_response_wire(answer.raw));
  }

  // The exchange must come from the same sealed request that request_ was opened from. Otherwise
  // every answer is foreign to it.
  V3EnvelopeExchange& exchange() { return sealed_->exchange(); }

  std::optional<SealedV3Request> sealed_;
  testing::PeerRequest request_;
};

TEST_F(V3AnswerTest, OpensAnAnswerOnceAndItsNonceOnlyWhenAccepted) {
  const PeerAnswer answer = good();
  const SealedAnswer wire = sealed(answer);
  // A refused presentation (another status) does not use up the nonce...
  EXPECT_THROW(open(wire, 201), ProtocolError);
  // The 201 refusal left the exchange usable, so the same wire now opens under the status it was
  // sealed for.
  const OpenedResponse opened = open(wire, 200);
  EXPECT_EQ(opened.body(), (Json{{"session_token", "tok"}}));
  EXPECT_FALSE(opened.error().has_value());
  EXPECT_EQ(opened.timestamp_ms(), START_MS);
  // ...but an accepted one does: the same answer again is a replay.
  EXPECT_THROW(open(wire, 200), ProtocolError);

  // A 404 is inside the accepted 100 to 599 range, and its error payload comes back through
  // error().
  const OpenedResponse refusal = open(good(404));
  EXPECT_FALSE(refusal.body().has_value());
  EXPECT_EQ(refusal.error(), (Json{{"code", "X"}}));
}

TEST_F(V3AnswerTest, AcceptsTheEdgesOfStatusTimeAndMediaType) {
  // Exactly 60000 ms either side of START_MS passes. The next test refuses 60001 ms, so the
  // allowance is inclusive. Statuses 100 and 599 are the extremes, and 99 and 600 are refused
  // later.
  for (const std::int64_t offset : {-60000, 60000}) EXPECT_NO_THROW(open(good(200, START_MS + offset))) << offset;
  for (const int status : {100, 599}) EXPECT_NO_THROW(open(good(status))) << status;

  PeerAnswer mixed_case = good();
  // Shows that the media type is compared without regard to case, with surrounding spaces and a
  // parameter ignored. A longer type such as "application/jsonx" is still refused below.
  set_header(mixed_case, "Content-Type", " Application/JSON ; charset=UTF-8");
  EXPECT_NO_THROW(open(mixed_case));
  PeerAnswer lower_names = good();
  HttpHeaders lowered;
  // Rebuilds every header under a lower-case name, so header names must be matched without regard
  // to case.
  for (const auto& [field, value] : lower_names.headers) {
    std::string name = field;
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
    lowered.add(name, value);
  }
  lower_names.headers = lowered;
  EXPECT_NO_THROW(open(lower_names));
}

// Each case starts from good() and makes one change. The open must throw ProtocolError and leave
// nothing on the OpenSSL error queue. The final open of a fresh answer shows that none of these
// refusals used up the exchange.
TEST_F(V3AnswerTest, RefusesEveryBrokenAnswerAndKeepsTheExchange) {
  struct Case {
    const char* name;
    std::function<void(PeerAnswer&)> change;
  };
  // Both helpers copy their arguments into the lambda. member_case changes the plaintext before
  // the peer seals it, so authentication still passes and only the content checks can refuse it.
  const auto header_case = [](const char* name, const char* header, std::string value) {
    return Case{name, [=](PeerAnswer& a) { set_header(a, header, value); }};
  };
  const auto member_case = [](const char* name, const char* member, Json value) {
    return Case{name, [=](PeerAnswer& a) { a.plaintext[member] = value; }};
  };
  // The timestamp header must be this exact decimal text. Leading zeros, signs, spaces,
  // separators, full-width digits and an empty value are refused. A 1 ms change is refused too,
  // even though it is inside the skew, because the header must equal the time the answer bound.
  const std::string time = std::to_string(START_MS);
  const std::vector<Case> cases{
      // Time
      {"60001 ms early", [this](PeerAnswer& a) { a = good(200, START_MS - 60001); }},
      {"60001 ms late", [this](PeerAnswer& a) { a = good(200, START_MS + 60001); }},
      {"negative time", [this](PeerAnswer& a) { a = good(200, -5); }},
      header_case("leading zero", "X-Timestamp-Ms", "0" + time),
      header_case("plus sign", "X-Timestamp-Ms", "+" + time),
      header_case("leading space", "X-Timestamp-Ms", " " + time),
      header_case("trailing space", "X-Timestamp-Ms", time + " "),
      header_case("digit separator", "X-Timestamp-Ms", "1_700_000_000_000"),
      header_case("full-width digits", "X-Timestamp-Ms", "１７００００００００００００"),
      header_case("empty time", "X-Timestamp-Ms", ""),
      {"time twice", [=](PeerAnswer& a) { a.headers.add("X-Timestamp-Ms", time); }},
      {"time missing", [](PeerAnswer& a) { remove_header(a, "X-Timestamp-Ms"); }},
      {"time changed within the allowance",
       [](PeerAnswer& a) { set_header(a, "X-Timestamp-Ms", std::to_string(START_MS + 1)); }},
      // Other headers
      header_case("X-Encrypted 03", "X-Encrypted", "03"),
      {"X-Key-Id missing", [](PeerAnswer& a) { remove_header(a, "X-Key-Id"); }},
      header_case("other key id", "X-Key-Id", NEXT_KEY_ID),
      {"request id in upper case",
       [](PeerAnswer& a) {
         // The request id is compared byte for byte, so upper-casing the echoed id is enough to
         // refuse it.
         std::string id = *a.headers.get("X-Request-Id");
         std::transform(id.begin(), id.end(), id.begin(), ::toupper);
         set_header(a, "X-Request-Id", id);
       }},
      header_case("media type prefix", "Content-Type", "application/jsonx"),
      header_case("other JSON media type", "Content-Type", "application/problem+json"),
      {"media type missing", [](PeerAnswer& a) { remove_header(a, "Content-Type"); }},
      // Nonce, key and associated data
      {"nonce of 11 bytes", [](PeerAnswer& a) { a.nonce.resize(11); }},
      {"nonce of 13 bytes", [](PeerAnswer& a) { a.nonce.resize(13); }},
      {"request nonce reused", [this](PeerAnswer& a) { a.nonce = request_.request_nonce; }},
      {"status bound differently", [](PeerAnswer& a) { a.aad_status_code = 201; }},
      {"time bound differently", [](PeerAnswer& a) { a.aad_timestamp_ms = START_MS + 1; }},
      {"another key", [](PeerAnswer& a) { a.key = Bytes(32, 7); }},
      // Plaintext
      {"body and error", [](PeerAnswer& a) { a.plaintext["error"] = Json::object(); }},
      {"neither body nor error", [](PeerAnswer& a) { a.plaintext.erase("body"); }},
      member_case("body null", "body", nullptr),
      member_case("body array", "body", Json::array()),
      member_case("extra member", "extra", 1),
      member_case("protocol as text", "protocol", "3"),
      member_case("protocol 4", "protocol", 4),
      member_case("other product", "product_code", "rudadazivuzireduw"),
      member_case("other key id", "key_id", NEXT_KEY_ID),
      member_case("other operation", "operation", "logout"),
      member_case("other request id", "request_id", "0f8fad5b-d9cb-469f-a165-70867728950e"),
      member_case("other digest", "request_digest", std::string(64, '0')),
      member_case("method in lower case", "method", "post"),
      member_case("other path", "path", "/api/downloader/v1/logout"),
      member_case("other time", "timestamp_ms", START_MS + 1),
      member_case("time as text", "timestamp_ms", std::to_string(START_MS)),
      member_case("other status", "status_code", 201),
      member_case("status as boolean", "status_code", true),
      member_case("fraction", "timestamp_ms", static_cast<double>(START_MS)),
      {"repeated member",
       [](PeerAnswer& a) {
         // Inserts a second "protocol" member just after the opening brace. Setting the bytes
         // directly is needed because a Json object cannot hold the same key twice. The opener
         // must refuse duplicate members rather than keep either copy.
         std::string text = a.plaintext.dump();
         text.insert(1, R"("protocol":3,)");
         a.plaintext_bytes = text;
       }},
      {"not JSON", [](PeerAnswer& a) { a.plaintext_bytes = "{\"protocol\":"; }},
      {"top-level array", [](PeerAnswer& a) { a.plaintext_bytes = "[]"; }},
  };
  // A fresh good() for each case keeps the changes independent. Checking ERR_peek_error after each
  // one shows that no failure path leaves OpenSSL errors on this thread.
  for (const Case& c : cases) {
    PeerAnswer answer = good();
    c.change(answer);
    EXPECT_THROW(open(answer), ProtocolError) << c.name;
    EXPECT_EQ(ERR_peek_error(), 0u) << c.name;
  }
  EXPECT_NO_THROW(open(good()));
}

TEST_F(V3AnswerTest, RefusesWrongShapesAndForeignExchanges) {
  const PeerAnswer answer = good();
  const SealedAnswer wire = sealed(answer);
  // A status outside 100 to 599 is refused before the clock is read, so clock_reads_ must stay 0.
  for (const int status : {99, 600}) {
    clock_reads_ = 0;
    EXPECT_THROW(codec_.open_response(exchange(), status, wire.headers, wire.wire), ProtocolError) << status;
    EXPECT_EQ(clock_reads_.load(), 0);
  }
  // The clock is read only once every other header has passed.
  PeerAnswer wrong_key = answer;
  set_header(wrong_key, "X-Key-Id", NEXT_KEY_ID);
  clock_reads_ = 0;
  EXPECT_THROW(open(wrong_key), ProtocolError);
  EXPECT_EQ(clock_reads_.load(), 0);

  // An answer's wire form takes no "salt" member, unlike a request's. The extra member is refused
  // both by parse_response_wire and by open_response on an already parsed object.
  Json with_salt = wire.wire;
  with_salt["salt"] = "AAAA";
  EXPECT_THROW(codec_.parse_response_wire(with_salt.dump()), ProtocolError);
  EXPECT_THROW(codec_.open_response(exchange(), 200, wire.headers, with_salt), ProtocolError);
  Json short_tag = wire.wire;
  // Fifteen bytes is one short of the 16-byte tag that a request carries (24 base64 characters),
  // and it is refused.
  short_tag["tag"] = testing::peer_base64_encode(Bytes(15, 1));
  EXPECT_THROW(codec_.open_response(exchange(), 200, wire.headers, short_tag), ProtocolError);
  // Empty nonce and tag, with no ciphertext member, are refused already at parsing.
  EXPECT_THROW(codec_.parse_response_wire(R"({"nonce":"","tag":""})"), ProtocolError);

  // A second sealed request has its own exchange, which refuses this answer. The original exchange
  // still opens it afterwards.
  SealedV3Request other = seal(Json{{"email", "user@example.com"}});
  EXPECT_THROW(codec_.open_response(other.exchange(), 200, wire.headers, wire.wire), ProtocolError);
  EXPECT_NO_THROW(open(wire, 200));
}

TEST_F(V3AnswerTest, BoundsTheRawAnswerAndItsCiphertext) {
  // With this codec the raw answer may be 2048 bytes. Trailing spaces are JSON whitespace, so
  // padding changes only the length, and one more byte is refused.
  const V3EnvelopeCodec small = make_codec(1024);
  const SealedAnswer wire = sealed(good());
  std::string raw = wire.raw;
  ASSERT_LT(raw.size(), 2048u);
  raw.append(2048 - raw.size(), ' ');
  EXPECT_NO_THROW(small.parse_response_wire(raw));
  EXPECT_THROW(small.parse_response_wire(raw + " "), ProtocolError);

  // 1024 bytes of ciphertext pass the cap, 1025 do not.
  const auto with_ciphertext_of = [&](std::size_t size) {
    PeerAnswer answer = good();
    answer.plaintext["body"] = Json{{"pad", ""}};
    const std::size_t base = answer.plaintext.dump().size();
    answer.plaintext["body"]["pad"] = std::string(size - base, 'x');
    return sealed(answer);
  };
  const SealedAnswer at_cap = with_ciphertext_of(1024);
  EXPECT_NO_THROW(small.open_response(exchange(), 200, at_cap.headers, at_cap.wire));
  const SealedAnswer over_cap = with_ciphertext_of(1025);
  EXPECT_THROW(small.open_response(exchange(), 200, over_cap.headers, over_cap.wire), ProtocolError);
}

}  // namespace
}  // namespace kovra
