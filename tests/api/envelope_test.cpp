/*
 * Checks the canonical JSON encoder and the digest built on it. canonical_json_bytes must sort
 * keys, escape only what JSON requires, and raise ProtocolError for anything outside its bounds on
 * numbers, keys, depth, text and size. stable_body_digest must hash exactly those bytes.
 * OpenedResponse must compare by value but print nothing of its body. Every test calls the library
 * directly and shares no state with the others.
 */
#include "app/api/envelope.h"

#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <cmath>
#include <sstream>

#include "app/domain/errors.h"
#include "app/domain/text.h"

namespace kovra {
namespace {

// Parsed inputs let the tests feed forms such as 1e2 or an unsigned value above the signed range,
// so the encoder is checked on parsed numbers as well as on values built in code.
Json parse(std::string_view text) { return json::parse_strict(text); }

// Nested arrays, `depth` deep, the innermost holding `inner`.
Json nested_arrays(int depth, std::optional<Json> inner = std::nullopt) {
  // Depth counts array levels. With depth 3 and no inner value the result is [[[]]]; with inner 0
  // it is [[[0]]], which puts the scalar one level below the innermost array.
  Json value = Json::array();
  if (inner) value.push_back(*inner);
  for (int i = 1; i < depth; ++i) value = Json::array({value});
  return value;
}

// Builds raw bytes from integer codes, so the expected output can be written byte for byte
// whatever the source file's encoding.
std::string bytes_of(std::initializer_list<int> values) {
  std::string out;
  for (int v : values) out.push_back(static_cast<char>(v));
  return out;
}

TEST(CanonicalJsonBytes, WritesTheOneCanonicalForm) {
  EXPECT_EQ(canonical_json_bytes(parse(R"({"b":1,"a":[true,null,"x"]})")), R"({"a":[true,null,"x"],"b":1})");
  // Keys sort by code point, not alphabetically: uppercase B comes before a, and é, above ASCII,
  // comes last.
  EXPECT_EQ(canonical_json_bytes(parse(R"({"a":1,"B":2,"z":3,"é":4})")), R"({"B":2,"a":1,"z":3,"é":4})");
  // Code point order: U+FF01 before U+1F600, which UTF-16 order would reverse.
  EXPECT_EQ(canonical_json_bytes(parse(R"({"😀":1,"！":2})")), R"({"！":2,"😀":1})");
  EXPECT_EQ(canonical_json_bytes(Json{{"t", "中"}}),
            bytes_of({0x7B, 0x22, 0x74, 0x22, 0x3A, 0x22, 0xE4, 0xB8, 0xAD, 0x22, 0x7D}));
  EXPECT_EQ(canonical_json_bytes(Json::object()), "{}");
  EXPECT_EQ(canonical_json_bytes(Json::array()), "[]");
  EXPECT_EQ(canonical_json_bytes(nullptr), "null");
  EXPECT_EQ(canonical_json_bytes(0), "0");
  EXPECT_EQ(canonical_json_bytes(Json::array({false, true})), "[false,true]");
  EXPECT_EQ(canonical_json_bytes(parse(R"({"pa":1,"p":2})")), R"({"p":2,"pa":1})");  // a prefix comes first
}

TEST(CanonicalJsonBytes, EscapesOnlyWhatJsonRequires) {
  // The input mixes characters JSON must escape with ones it may leave raw, including one above
  // ASCII; the expected bytes keep the latter unescaped.
  const std::string text = bytes_of({0x22, 0x5C, 0x08, 0x0C, 0x0A, 0x0D, 0x09, 0x01, 0x1F, 0x7F, 0x2F}) + "\u2028";
  EXPECT_EQ(
      canonical_json_bytes(Json(text)),
      bytes_of({0x22, 0x5C, 0x22, 0x5C, 0x5C, 0x5C, 0x62, 0x5C, 0x66, 0x5C, 0x6E, 0x5C, 0x72, 0x5C, 0x74, 0x5C, 0x75,
                0x30, 0x30, 0x30, 0x31, 0x5C, 0x75, 0x30, 0x30, 0x31, 0x66, 0x7F, 0x2F, 0xE2, 0x80, 0xA8, 0x22}));
}

// The bound is ±(2^53 − 1); one step beyond it on either side is refused.
TEST(CanonicalJsonBytes, AdmitsIntegersWithinTwoToThe53) {
  EXPECT_EQ(canonical_json_bytes(Json(9007199254740991)), "9007199254740991");
  EXPECT_EQ(canonical_json_bytes(Json(-9007199254740991)), "-9007199254740991");
  EXPECT_EQ(canonical_json_bytes(parse("9007199254740991")), "9007199254740991");
  // Any floating value is refused even when it is integral, so 1.0 and 1e2 fail, and NaN fails
  // too.
  for (const Json& refused : {Json(9007199254740992), Json(-9007199254740992), parse("18446744073709551615"), Json(1.0),
                              parse("1.0"), parse("1e2"), Json(std::nan(""))}) {
    EXPECT_THROW(canonical_json_bytes(refused), ProtocolError) << refused.dump();
  }
}

TEST(CanonicalJsonBytes, BoundsKeysDepthAndText) {
  const auto key_of = [](int count, std::string_view unit) {
    std::string key;
    for (int i = 0; i < count; ++i) key += unit;
    return key;
  };
  // Key length is counted in code points: 128 pass whether each takes one byte or two, 129 fail,
  // and an empty key fails.
  EXPECT_NO_THROW(canonical_json_bytes(Json{{key_of(128, "a"), 1}}));
  EXPECT_NO_THROW(canonical_json_bytes(Json{{key_of(128, "é"), 1}}));  // 256 bytes, 128 code points
  EXPECT_THROW(canonical_json_bytes(Json{{key_of(129, "a"), 1}}), ProtocolError);
  EXPECT_THROW(canonical_json_bytes(Json{{"", 1}}), ProtocolError);

  // Twenty-one nested empty arrays pass. A twenty-second level fails whether it is another array
  // or a scalar inside the innermost one.
  EXPECT_NO_THROW(canonical_json_bytes(nested_arrays(21)));
  EXPECT_THROW(canonical_json_bytes(nested_arrays(22)), ProtocolError);
  EXPECT_THROW(canonical_json_bytes(nested_arrays(21, Json(0))), ProtocolError);
  EXPECT_THROW(canonical_json_bytes(nested_arrays(21, Json::array())), ProtocolError);

  // Ill-formed UTF-8 and encoded surrogates are not Unicode scalar values.
  for (const std::string& bad : {std::string("\xC3\x28"), std::string("\xED\xA0\x80"), std::string("\xFF")}) {
    EXPECT_THROW(canonical_json_bytes(Json(bad)), ProtocolError);
    EXPECT_THROW(canonical_json_bytes(Json{{bad, 1}}), ProtocolError);
  }
  EXPECT_THROW(canonical_json_bytes(Json::binary({1, 2})), ProtocolError);
}

TEST(CanonicalJsonBytes, AdmitsExactlyOneMebibyte) {
  // The limit applies to the output: 1048574 characters plus two quotes make exactly 1048576
  // bytes, while 1048575 characters make 1048577 bytes and fail.
  const std::string admitted = canonical_json_bytes(Json(std::string(1048574, 'a')));
  EXPECT_EQ(admitted.size(), 1048576u);
  EXPECT_THROW(canonical_json_bytes(Json(std::string(1048575, 'a'))), ProtocolError);
  EXPECT_THROW(canonical_json_bytes(Json(std::string(1048577, 'a'))), ProtocolError);
  // Escapes count: 524288 quotation marks alone take 1 MiB once escaped.
  EXPECT_THROW(canonical_json_bytes(Json::array({std::string(524288, '"')})), ProtocolError);
}

TEST(StableBodyDigest, IsTheSha256OfTheCanonicalBytes) {
  // The expected digest is computed separately with OpenSSL over the two bytes of the empty
  // object, then also pinned as a literal.
  unsigned char expected[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>("{}"), 2, expected);
  EXPECT_EQ(stable_body_digest(Json::object()), text::lower_hex(expected, sizeof expected));
  EXPECT_EQ(stable_body_digest(Json::object()), "44136fa355b3678a1146ad16f7e8649e94fb4fc21fe77e8310c060f61caaff8a");
  // Key order in the input leaves the digest unchanged, because hashing follows canonicalisation.
  EXPECT_EQ(stable_body_digest(parse(R"({"a":1,"b":2})")), stable_body_digest(parse(R"({"b":2,"a":1})")));
  EXPECT_NE(stable_body_digest(parse(R"({"a":1})")), stable_body_digest(parse(R"({"a":2})")));
  // Only objects are digested; an array, or a body holding a non-integer number, raises
  // ProtocolError.
  EXPECT_THROW(stable_body_digest(Json::array()), ProtocolError);
  EXPECT_THROW(stable_body_digest(Json{{"a", 1.5}}), ProtocolError);
}

TEST(OpenedResponseRecord, ComparesByValueAndNeverPrintsItsBody) {
  // The body holds a token to show that neither repr nor stream output exposes it, while equality
  // still compares body and timestamp.
  const OpenedResponse opened(Json{{"session_token", "tok-secret"}}, std::nullopt, 1700000000000);
  EXPECT_EQ(opened, OpenedResponse(Json{{"session_token", "tok-secret"}}, std::nullopt, 1700000000000));
  EXPECT_NE(opened, OpenedResponse(Json{{"session_token", "other"}}, std::nullopt, 1700000000000));
  EXPECT_EQ(opened.repr(), "OpenedResponse(<redacted>)");
  std::ostringstream printed;
  printed << opened;
  EXPECT_EQ(printed.str(), "OpenedResponse(<redacted>)");
  // A response built from two arguments carries no timestamp.
  EXPECT_FALSE(OpenedResponse(std::nullopt, Json::object()).timestamp_ms().has_value());
}

}  // namespace
}  // namespace kovra
