/*
 * Tests the half of the envelope codec that seals requests, and checks that codec construction
 * validates its key ring. Most tests seal through codec_ or a codec built with its own ring and
 * options. They check the headers and their order, the wire body members and their encoded
 * lengths, and what the test peer recovers when it opens the request as the service. Further tests
 * cover argument rules, the single clock reading and its bounds, fresh randomness for each seal,
 * separate request and response keys, rotation to the next key, room left in the plaintext,
 * sealing from several threads, and redacted text forms.
 */
#include <gtest/gtest.h>
#include <openssl/err.h>

#include <sstream>
#include <thread>

#include "app/domain/errors.h"
#include "tests/api/v3_codec_fixture.h"

namespace kovra {
namespace {

using testing::peer_base64_decode;

// The escaped quote and non-ASCII text make the round trip go through JSON escaping and UTF-8.
const Json LOGIN_BODY = {{"email", "user@example.com"}, {"password", "pa\"ss 中"}, {"client_version", "V2.3"}};

// Returns the first field whose name matches exactly, case included. The "<missing>" result makes
// a failed lookup show up in the assertion message instead of throwing.
std::string header(const SealedV3Request& sealed, std::string_view name) {
  for (const auto& [field, value] : sealed.headers()) {
    if (field == name) return value;
  }
  return "<missing>";
}

TEST_F(V3CodecTest, SealedRequestOpensOnTheServiceSideAndItsAnswerOpensHere) {
  const std::string request_id = text::new_uuid4();
  // The method is passed in lower case, yet the plaintext and the exchange carry "POST", so
  // sealing upper-cases the method before binding it.
  SealedV3Request sealed = codec_.seal_request(
      {.operation = "login", .method = "post", .path = LOGIN_PATH, .request_id = request_id, .body = LOGIN_BODY});

  std::vector<std::string> names;
  for (const auto& [field, value] : sealed.headers()) names.push_back(field);
  // The header order is checked too, not just the set of headers.
  EXPECT_EQ(names, (std::vector<std::string>{"X-Encrypted", "X-Key-Id", "X-Request-Id", "X-Timestamp-Ms",
                                             "X-Session-Key", "Content-Type"}));
  EXPECT_EQ(header(sealed, "X-Encrypted"), "3");
  EXPECT_EQ(header(sealed, "X-Key-Id"), CURRENT_KEY_ID);
  EXPECT_EQ(header(sealed, "X-Request-Id"), request_id);
  EXPECT_EQ(header(sealed, "X-Timestamp-Ms"), "1700000000000");
  EXPECT_EQ(header(sealed, "X-Session-Key").size(), 512u);
  EXPECT_EQ(header(sealed, "Content-Type"), "application/json");

  std::vector<std::string> members;
  for (const auto& [name, value] : sealed.wire_body().items()) members.push_back(name);
  EXPECT_EQ(members, (std::vector<std::string>{"salt", "nonce", "ciphertext", "tag"}));
  // These are base64 lengths: 44 characters decode to 32 bytes of salt, 16 to a 12-byte nonce and
  // 24 to a 16-byte tag.
  EXPECT_EQ(sealed.wire_body()["salt"].get<std::string>().size(), 44u);
  EXPECT_EQ(sealed.wire_body()["nonce"].get<std::string>().size(), 16u);
  EXPECT_EQ(sealed.wire_body()["tag"].get<std::string>().size(), 24u);
  // items() keeps the insertion order salt, nonce, ciphertext, tag. The canonical form sorts
  // members, so it starts with "ciphertext".
  EXPECT_TRUE(canonical_json_bytes(sealed.wire_body()).starts_with(R"({"ciphertext":")"));

  const testing::PeerRequest request = open_as_service(sealed);
  // The ciphertext is exactly as long as the plaintext, with the tag carried separately, and no
  // padding is added.
  EXPECT_EQ(peer_base64_decode(sealed.wire_body()["ciphertext"].get<std::string>()).size(),
            request.plaintext_bytes.size());
  const Json& plaintext = request.plaintext;
  EXPECT_EQ(plaintext["protocol"], 3);
  EXPECT_EQ(plaintext["product_code"], "rudadazivuzireduv");
  EXPECT_EQ(plaintext["key_id"], CURRENT_KEY_ID);
  EXPECT_EQ(plaintext["operation"], "login");
  EXPECT_EQ(plaintext["request_id"], request_id);
  EXPECT_EQ(plaintext["method"], "POST");
  EXPECT_EQ(plaintext["path"], LOGIN_PATH);
  EXPECT_EQ(plaintext["timestamp_ms"], START_MS);
  // A request binds status_code 0. Only answers carry a real status.
  EXPECT_EQ(plaintext["status_code"], 0);
  EXPECT_EQ(plaintext["request_digest"], stable_body_digest(LOGIN_BODY));
  // Comparing after a reparse of both dumps ignores differences in member order and number form.
  EXPECT_EQ(nlohmann::json::parse(plaintext["body"].dump()), nlohmann::json::parse(LOGIN_BODY.dump()));
  EXPECT_EQ(sealed.exchange().method(), "POST");
  EXPECT_EQ(sealed.exchange().request_digest(), stable_body_digest(LOGIN_BODY));

  const Json answer_body = {{"session_token", "tok"}, {"expires_at", "2030-01-01T00:00:00Z"}};
  // An answer 5 ms after the request is well inside the skew, and its time comes back through
  // timestamp_ms().
  const auto answer = peer_.seal_answer(request, peer_.answer_to(request, 200, answer_body, START_MS + 5));
  const OpenedResponse opened =
      codec_.open_response(sealed.exchange(), 200, answer.headers, codec_.parse_response_wire(answer.raw));
  EXPECT_EQ(opened.body(), answer_body);
  EXPECT_FALSE(opened.error().has_value());
  EXPECT_EQ(opened.timestamp_ms(), START_MS + 5);
}

TEST_F(V3CodecTest, RefusesArgumentsBeforeSealing) {
  // The defaults form an accepted request, and each case changes one field. Operations need a
  // lower-case letter first and are at most 64 characters ("a" plus 63 passes, plus 64 fails). The
  // method must be exactly "POST". The path needs a non-empty lower-case tail of at most 128
  // characters under the v1 prefix, with no empty segment. The request id must be a lower-case
  // hyphenated version-4 UUID, so "169f" is refused. The body must be an object with no fractional
  // numbers.
  struct Case {
    std::string operation = "login";
    std::string method = "POST";
    std::string path = LOGIN_PATH;
    std::string request_id = "0f8fad5b-d9cb-469f-a165-70867728950e";
    Json body = Json::object();
    bool accepted = false;
  };
  const std::string path_prefix = "/api/downloader/v1/";
  const std::vector<Case> cases{
      {.accepted = true},
      {.operation = "a", .accepted = true},
      {.operation = "a" + std::string(63, 'b'), .accepted = true},
      {.operation = ""},
      {.operation = "a" + std::string(64, 'b')},
      {.operation = "Login"},
      {.operation = "1login"},
      {.operation = "_login"},
      {.operation = "login\n"},
      {.method = "GET"},
      {.method = "POST "},
      {.path = path_prefix},
      {.path = path_prefix + "a//b"},
      {.path = path_prefix + "a" + std::string(127, 'b'), .accepted = true},
      {.path = path_prefix + "a" + std::string(128, 'b')},
      {.path = path_prefix + "Login"},
      {.path = "/api/downloader/v2/login"},
      {.request_id = "0F8FAD5B-D9CB-469F-A165-70867728950E"},
      {.request_id = "0f8fad5bd9cb469fa16570867728950e"},
      {.request_id = "{0f8fad5b-d9cb-469f-a165-70867728950e}"},
      {.request_id = "0f8fad5b-d9cb-169f-a165-70867728950e"},
      {.body = Json::array()},
      {.body = Json(nullptr)},
      {.body = Json{{"a", 0.5}}},
  };
  for (const Case& c : cases) {
    const auto attempt = [&] {
      return codec_.seal_request(
          {.operation = c.operation, .method = c.method, .path = c.path, .request_id = c.request_id, .body = c.body});
    };
    // The label names every field, so a failing case can be identified.
    const std::string label = c.operation + " " + c.method + " " + c.path + " " + c.request_id + " " + c.body.dump();
    if (c.accepted) {
      EXPECT_NO_THROW(attempt()) << label;
    } else {
      EXPECT_THROW(attempt(), ProtocolError) << label;
    }
  }
}

TEST_F(V3CodecTest, TakesTheTimestampFromOneClockReading) {
  // Accepted times run from 1 to 9007199254740991, which is 2^53 - 1, the largest integer a double
  // holds exactly. Zero, negative values and 2^53 are refused.
  for (const std::int64_t refused : {std::int64_t{0}, std::int64_t{-1}, std::int64_t{9007199254740992}}) {
    now_ = refused;
    EXPECT_THROW(seal(Json::object()), ProtocolError) << refused;
  }
  for (const std::int64_t accepted : {std::int64_t{1}, std::int64_t{9007199254740991}}) {
    now_ = accepted;
    clock_reads_ = 0;
    const SealedV3Request sealed = seal(Json::object());
    // Exactly one reading feeds both the header and the bound plaintext, so the two cannot differ.
    EXPECT_EQ(clock_reads_.load(), 1);
    EXPECT_EQ(header(sealed, "X-Timestamp-Ms"), std::to_string(accepted));
    const auto request = open_as_service(sealed);  // its associated data carries the same time
    EXPECT_EQ(request.plaintext["timestamp_ms"], accepted);
  }
  // A clock that throws makes sealing fail with ProtocolError rather than the clock's own
  // exception type.
  const V3EnvelopeCodec failing_clock(
      test_ring({{CURRENT_KEY_ID, 0}}),
      {.current_key_id = CURRENT_KEY_ID, .clock_ms = []() -> std::int64_t { throw std::runtime_error("clock"); }});
  EXPECT_THROW(failing_clock.seal_request({.operation = "login",
                                           .method = "POST",
                                           .path = LOGIN_PATH,
                                           .request_id = text::new_uuid4(),
                                           .body = Json::object()}),
               ProtocolError);
}

TEST_F(V3CodecTest, WithoutAClockFollowsTheWallClock) {
  const V3EnvelopeCodec codec(test_ring({{CURRENT_KEY_ID, 0}}), {.current_key_id = CURRENT_KEY_ID});
  // Without clock_ms, the stamp must fall between two wall-clock readings taken around the seal.
  const std::int64_t before = system_clock_ms();
  const SealedV3Request sealed = codec.seal_request({.operation = "login",
                                                     .method = "POST",
                                                     .path = LOGIN_PATH,
                                                     .request_id = text::new_uuid4(),
                                                     .body = Json::object()});
  const std::int64_t stamped = std::stoll(header(sealed, "X-Timestamp-Ms"));
  EXPECT_GE(stamped, before);
  EXPECT_LE(stamped, system_clock_ms());
}

TEST_F(V3CodecTest, EverySealDrawsFreshKeysSaltAndNonce) {
  const std::string request_id = text::new_uuid4();
  // The id, the body and the fixture clock are fixed, so both seals produce identical plaintext
  // bytes. Any difference in the wire members, the session key header or the master key comes from
  // fresh random draws.
  const auto seal_once = [&] {
    return codec_.seal_request(
        {.operation = "login", .method = "POST", .path = LOGIN_PATH, .request_id = request_id, .body = LOGIN_BODY});
  };
  const SealedV3Request first = seal_once();
  const SealedV3Request second = seal_once();
  const auto first_request = open_as_service(first);
  const auto second_request = open_as_service(second);
  EXPECT_EQ(first_request.plaintext_bytes, second_request.plaintext_bytes);
  EXPECT_EQ(first.exchange().request_digest(), second.exchange().request_digest());
  for (const char* member : {"salt", "nonce", "ciphertext", "tag"}) {
    EXPECT_NE(first.wire_body()[member], second.wire_body()[member]) << member;
  }
  EXPECT_NE(header(first, "X-Session-Key"), header(second, "X-Session-Key"));
  EXPECT_NE(first_request.master_key, second_request.master_key);
}

TEST_F(V3CodecTest, RequestAndResponseKeysDiffer) {
  const SealedV3Request sealed = seal(LOGIN_BODY);
  const auto request = open_as_service(sealed);
  // Decrypting the request under the response key must fail authentication. This shows the two
  // directions use separate keys, not one shared key.
  EXPECT_NE(request.request_key, request.response_key);
  const Bytes ciphertext = peer_base64_decode(sealed.wire_body()["ciphertext"].get<std::string>());
  const Bytes tag = peer_base64_decode(sealed.wire_body()["tag"].get<std::string>());
  EXPECT_THROW(testing::peer_gcm_decrypt(request.response_key, request.request_nonce, ciphertext, tag, request.aad),
               testing::PeerRefusal);
}

TEST_F(V3CodecTest, TheNextKeySealsWhenItIsCurrent) {
  // Both keys are in the ring and NEXT_KEY_ID is current. A peer that holds only the next key can
  // open the request, so the current key alone decides the sealing key.
  const V3EnvelopeCodec codec(test_ring({{CURRENT_KEY_ID, 0}, {NEXT_KEY_ID, 1}}), {.current_key_id = NEXT_KEY_ID});
  const SealedV3Request sealed = codec.seal_request({.operation = "login",
                                                     .method = "POST",
                                                     .path = LOGIN_PATH,
                                                     .request_id = text::new_uuid4(),
                                                     .body = Json::object()});
  EXPECT_EQ(header(sealed, "X-Key-Id"), NEXT_KEY_ID);
  const testing::EnvelopePeer next_only({{NEXT_KEY_ID, testing::shared_rsa_key(1)}});
  EXPECT_NO_THROW(next_only.open_request(LOGIN_PATH, sealed));
}

TEST_F(V3CodecTest, BodiesThatLeaveNoRoomInThePlaintextAreRefused) {
  // Admitted on their own, but one level deeper or ten members longer inside the plaintext.
  Json deep = Json::array();
  // Starting from an empty array, 19 wraps give an array 20 levels deep, and {"a": ...} makes 21.
  // This is accepted on its own but is one level too many once it sits under "body" in the
  // plaintext.
  for (int i = 1; i < 20; ++i) deep = Json::array({deep});
  const Json deepest_body = {{"a", deep}};
  EXPECT_NO_THROW(canonical_json_bytes(deepest_body));
  EXPECT_THROW(seal(deepest_body), ProtocolError);

  // Six characters before the string and two after, plus 1048568 'x' characters, make exactly
  // 1048576 bytes. That is admitted alone but leaves no room for the plaintext's other members.
  const Json largest_body = {{"a", std::string(1048568, 'x')}};
  EXPECT_EQ(canonical_json_bytes(largest_body).size(), 1048576u);
  EXPECT_THROW(seal(largest_body), ProtocolError);
}

TEST_F(V3CodecTest, SealsFromSeveralThreadsAtOnce) {
  // One codec serves the window's calls and every task worker.
  std::vector<std::vector<SealedV3Request>> sealed(4);
  std::vector<std::thread> threads;
  for (auto& mine : sealed) {
    threads.emplace_back([&] {
      for (int i = 0; i < 5; ++i) mine.push_back(seal(LOGIN_BODY));
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (const auto& mine : sealed) {
    ASSERT_EQ(mine.size(), 5u);
    for (const SealedV3Request& request : mine) EXPECT_NO_THROW(open_as_service(request));
  }
}

TEST_F(V3CodecTest, TextFormsShowNothing) {
  SealedV3Request sealed = seal(LOGIN_BODY);
  // Neither repr() nor operator<< shows any field contents.
  EXPECT_EQ(sealed.repr(), "SealedV3Request(<redacted>)");
  EXPECT_EQ(sealed.exchange().repr(), "V3EnvelopeExchange(<redacted>)");
  std::ostringstream printed;
  printed << sealed << " " << sealed.exchange();
  EXPECT_EQ(printed.str(), "SealedV3Request(<redacted>) V3EnvelopeExchange(<redacted>)");
}

TEST(V3CodecConstruction, ChecksTheRingOnce) {
  using testing::public_pem;
  // Expected results for the cases below: a ring must hold one or two keys, with the current id
  // among them and no id repeated. An id may be up to 64 characters, with no dot or space. Each
  // entry must be a public RSA PEM that is not 2048-bit and contains no "PRIVATE" text anywhere.
  // The same key may not appear under two ids. The skew must be exactly 60000 ms and the wire cap
  // at least 1024 bytes. Every refusal is a ConfigurationError.
  const std::string key0 = public_pem(testing::shared_rsa_key(0));
  const std::string key1 = public_pem(testing::shared_rsa_key(1));
  const std::string rsa_2048 = public_pem(testing::generate_rsa_key(2048));
  const std::string ec = public_pem(testing::generate_ec_key());
  const std::string private_key = testing::private_pem(testing::shared_rsa_key(0));
  const std::string commented = "PRIVATE comment\n" + key0;

  struct Case {
    const char* name;
    PublicKeyRing ring;
    bool accepted = false;
    std::string current = CURRENT_KEY_ID;
    std::int64_t skew = 60000;
    // Each case carries its own skew and wire cap, so a single field can be pushed just past its
    // limit.
    std::int64_t wire = 2097152;
  };
  const std::vector<Case> cases{
      {"one key", {{CURRENT_KEY_ID, key0}}, true},
      {"two keys", {{CURRENT_KEY_ID, key0}, {NEXT_KEY_ID, key1}}, true},
      {"smallest wire cap", {{CURRENT_KEY_ID, key0}}, true, CURRENT_KEY_ID, 60000, 1024},
      {"empty ring", {}},
      {"three keys", {{CURRENT_KEY_ID, key0}, {NEXT_KEY_ID, key1}, {"third", rsa_2048}}},
      {"current not in ring", {{NEXT_KEY_ID, key1}}},
      {"empty current id", {{"", key0}}, false, ""},
      {"65-character current id", {{std::string(65, 'k'), key0}}, false, std::string(65, 'k')},
      {"current id with a dot", {{"key.1", key0}}, false, "key.1"},
      {"ring id breaks the pattern", {{CURRENT_KEY_ID, key0}, {"next key", key1}}},
      {"one id twice", {{CURRENT_KEY_ID, key0}, {CURRENT_KEY_ID, key1}}},
      {"private key", {{CURRENT_KEY_ID, private_key}}},
      {"PRIVATE in a comment", {{CURRENT_KEY_ID, commented}}},
      {"not a PEM", {{CURRENT_KEY_ID, "-----BEGIN PUBLIC KEY-----\nAAAA\n-----END PUBLIC KEY-----\n"}}},
      {"EC key", {{CURRENT_KEY_ID, ec}}},
      {"RSA 2048", {{CURRENT_KEY_ID, rsa_2048}}},
      {"one key under two ids", {{CURRENT_KEY_ID, key0}, {NEXT_KEY_ID, key0}}},
      {"skew 59999", {{CURRENT_KEY_ID, key0}}, false, CURRENT_KEY_ID, 59999},
      {"skew 60001", {{CURRENT_KEY_ID, key0}}, false, CURRENT_KEY_ID, 60001},
      {"wire cap 1023", {{CURRENT_KEY_ID, key0}}, false, CURRENT_KEY_ID, 60000, 1023},
  };
  for (const Case& c : cases) {
    const auto build = [&] {
      return V3EnvelopeCodec(c.ring,
                             {.current_key_id = c.current, .max_clock_skew_ms = c.skew, .max_wire_bytes = c.wire});
    };
    if (c.accepted) {
      EXPECT_NO_THROW(build()) << c.name;
    } else {
      EXPECT_THROW(build(), ConfigurationError) << c.name;
    }
    // No failure leaves an error behind on this thread for a later check to trip over.
    EXPECT_EQ(ERR_peek_error(), 0u) << c.name;
  }
}

}  // namespace
}  // namespace kovra
