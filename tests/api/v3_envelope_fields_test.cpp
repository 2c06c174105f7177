/*
 * Checks the building blocks of v3 envelopes. encode_v3_aad lays out the authenticated fields as
 * length-prefixed strings and refuses any field out of range. strict_b64 and strict_object each
 * admit only one exact spelling of base64 and of JSON, and text::is_canonical_uuid4 admits one
 * spelling of a UUID.
 */
#include "app/api/v3_envelope_fields.h"

#include <gtest/gtest.h>

#include "app/domain/errors.h"
#include "app/domain/text.h"

namespace kovra::v3_envelope {
namespace {

const std::string REQUEST_ID = "0f8fad5b-d9cb-469f-a165-70867728950e";

// A valid request's fields; a status_code of 0 is written as "0" in the encoding.
AadFields request_fields() {
  return {.direction = "request",
          .version = 3,
          .product_code = "rudadazivuzireduv",
          .key_id = "downloader-v3-202609-current",
          .request_id = REQUEST_ID,
          .method = "POST",
          .path = "/api/downloader/v1/login",
          .timestamp_ms = 1700000000000,
          .status_code = 0};
}

// Encodes one field the way the test expects: a 4-byte big-endian length, then the bytes. For
// example, "POST" becomes 0,0,0,4 then P,O,S,T.
Bytes field(std::string_view text) {
  const auto size = static_cast<std::uint32_t>(text.size());
  Bytes out{static_cast<std::uint8_t>(size >> 24), static_cast<std::uint8_t>(size >> 16),
            static_cast<std::uint8_t>(size >> 8), static_cast<std::uint8_t>(size)};
  out.insert(out.end(), text.begin(), text.end());
  return out;
}

// The field order is version, product code, key id, request id, method, path, timestamp, status
// and finally direction, with the numbers written as decimal text.
TEST(V3Aad, LaysOutNineLengthPrefixedFields) {
  Bytes expected;
  for (std::string_view text : {"3", "rudadazivuzireduv", "downloader-v3-202609-current", REQUEST_ID.c_str(), "POST",
                                "/api/downloader/v1/login", "1700000000000", "0", "request"}) {
    const Bytes part = field(text);
    expected.insert(expected.end(), part.begin(), part.end());
  }
  const Bytes aad = encode_v3_aad(request_fields());
  EXPECT_EQ(aad, expected);
  // Fixed prefix of every envelope and fixed tail of every request.
  const Bytes prefix{0, 0, 0, 1, '3', 0, 0, 0, 17};
  EXPECT_TRUE(std::equal(prefix.begin(), prefix.end(), aad.begin()));
  const Bytes tail{0, 0, 0, 1, '0', 0, 0, 0, 7, 'r', 'e', 'q', 'u', 'e', 's', 't'};
  EXPECT_TRUE(std::equal(tail.rbegin(), tail.rend(), aad.rbegin()));

  AadFields response = request_fields();
  response.direction = "response";
  response.status_code = 200;
  const Bytes answer = encode_v3_aad(response);
  // A response writes status 200 as the three bytes "200" and direction "response" with length 8.
  const Bytes answer_tail{0, 0, 0, 3, '2', '0', '0', 0, 0, 0, 8, 'r', 'e', 's', 'p', 'o', 'n', 's', 'e'};
  EXPECT_TRUE(std::equal(answer_tail.rbegin(), answer_tail.rend(), answer.rbegin()));
}

// The cases mark the bounds. The version is 1 to 9, the direction lower case, and the path at most
// 512 bytes counted as bytes, so 256 two-byte characters fit. The key id must be non-empty, the
// text free of NUL and ill-formed UTF-8, the timestamp 1 to 2^53-1, and the status 0 to 599.
TEST(V3Aad, RefusesEachBadField) {
  const std::string path_512 = "/" + std::string(511, 'p');
  std::string two_byte_256;
  // Each é takes two bytes in UTF-8, so 256 of them make exactly 512 bytes.
  for (int i = 0; i < 256; ++i) two_byte_256 += "é";
  const std::string nul_method("PO\0ST", 5);

  struct Case {
    const char* name;
    std::function<void(AadFields&)> change;
    bool accepted;
  };
  const std::vector<Case> cases{
      {"version 9", [](AadFields& f) { f.version = 9; }, true},
      {"version 0", [](AadFields& f) { f.version = 0; }, false},
      {"version 10", [](AadFields& f) { f.version = 10; }, false},
      {"direction Response", [](AadFields& f) { f.direction = "Response"; }, false},
      {"path of 512 bytes", [&](AadFields& f) { f.path = path_512; }, true},
      {"path of 513 bytes", [&](AadFields& f) { f.path = path_512 + "q"; }, false},
      {"256 two-byte characters", [&](AadFields& f) { f.path = two_byte_256; }, true},
      {"257 two-byte characters", [&](AadFields& f) { f.path = two_byte_256 + "é"; }, false},
      {"empty key id", [](AadFields& f) { f.key_id = ""; }, false},
      {"method with NUL", [&](AadFields& f) { f.method = nul_method; }, false},
      {"ill-formed UTF-8", [](AadFields& f) { f.method = "\xC3\x28"; }, false},
      {"timestamp 0", [](AadFields& f) { f.timestamp_ms = 0; }, false},
      {"timestamp 1", [](AadFields& f) { f.timestamp_ms = 1; }, true},
      {"timestamp 2^53-1", [](AadFields& f) { f.timestamp_ms = 9007199254740991; }, true},
      {"timestamp 2^53", [](AadFields& f) { f.timestamp_ms = 9007199254740992; }, false},
      {"status 599", [](AadFields& f) { f.status_code = 599; }, true},
      {"status 600", [](AadFields& f) { f.status_code = 600; }, false},
      {"status -1", [](AadFields& f) { f.status_code = -1; }, false},
  };
  for (const Case& c : cases) {
    AadFields fields = request_fields();
    c.change(fields);
    if (c.accepted) {
      EXPECT_NO_THROW(encode_v3_aad(fields)) << c.name;
    } else {
      EXPECT_THROW(encode_v3_aad(fields), ProtocolError) << c.name;
    }
  }
  // Zero is allowed only when the integer is a status; otherwise aad_integer refuses it, as it
  // refuses a timestamp of 0.
  EXPECT_EQ(aad_integer(0, /*status=*/true), "0");
  EXPECT_THROW(aad_integer(0), ProtocolError);
  // aad_string passes control characters and non-ASCII text through unchanged when they are
  // well-formed UTF-8.
  EXPECT_EQ(aad_string("\x01 中"), "\x01 中");
}

// Only padded standard-alphabet base64 whose unused bits are zero is accepted. The optional second
// argument demands an exact decoded length, so 2 passes for "+/8=" and 3 fails.
TEST(StrictBase64, AcceptsOnlyThePaddedStandardForm) {
  EXPECT_EQ(strict_b64(Json("AAEC")), (Bytes{0, 1, 2}));
  EXPECT_EQ(strict_b64(Json("+/8=")), (Bytes{0xFB, 0xFF}));
  EXPECT_EQ(strict_b64(Json("+/8="), 2), (Bytes{0xFB, 0xFF}));
  EXPECT_THROW(strict_b64(Json("+/8="), 3), ProtocolError);
  EXPECT_EQ(strict_b64(Json("AA==")), Bytes{0});
  const std::vector<Json> refused{
      Json(""),     Json("+/8"),  Json("+/8=\n"),   Json("+/8= "), Json(" +/8="), Json("-_8="),  Json("+/9="),
      Json("AB=="),  // stray bits in the last data character
      Json("A==="), Json("AA=A"), Json("+/8=AAAA"), Json("é+8="),  Json(42),      Json(nullptr), Json::array(),
  };
  for (const Json& value : refused) EXPECT_THROW(strict_b64(value), ProtocolError) << value.dump();
  // Too long: refused before decoding, although every character is valid.
  EXPECT_THROW(strict_b64(Json(std::string(3000004, 'A'))), ProtocolError);
  // Four characters decode to three bytes, so 3000000 characters give 2250000 bytes, and the
  // length limit lies between 3000000 and 3000004 characters.
  EXPECT_EQ(strict_b64(Json(std::string(3000000, 'A'))).size(), 2250000u);
}

// strict_object reads exactly one JSON object, with only whitespace around it, and turns -0 into
// the integer 0. It refuses duplicate keys at any depth, a BOM, trailing text, non-integer
// numbers, integers from 2^53 up, lone surrogates, an empty key, raw control characters,
// ill-formed UTF-8, and nesting one array level deeper than the accepted case.
TEST(StrictObject, ReadsOneAdmittedObject) {
  EXPECT_EQ(strict_object("{}"), Json::object());
  EXPECT_EQ(strict_object(" {\"a\": -0}\n")["a"], 0);
  EXPECT_TRUE(strict_object(R"({"a":-0})")["a"].is_number_integer());
  const std::vector<std::string> refused{
      R"({"a":1,"a":1})",
      R"({"x":{"a":1,"a":2}})",
      "[]",
      "null",
      "{} x",
      "{}}",
      "\xEF\xBB\xBF{}",
      R"({"a":1.0})",
      R"({"a":1e2})",
      R"({"a":NaN})",
      R"({"a":"\ud800"})",
      R"({"a":9007199254740992})",
      R"({"":1})",
      "{\"a\":\"\x01\"}",
      "{\"a\":\"\xC3\x28\"}",
      R"({"a":[[[[[[[[[[[[[[[[[[[[[]]]]]]]]]]]]]]]]]]]]]})",
  };
  for (const std::string& raw : refused) EXPECT_THROW(strict_object(raw), ProtocolError) << raw;
  EXPECT_NO_THROW(strict_object(R"({"a":[[[[[[[[[[[[[[[[[[[[]]]]]]]]]]]]]]]]]]]]})"));
}

// Only the lower-case, hyphenated form with version digit 4 counts as canonical. Braces, a urn
// prefix, missing hyphens, upper case and a version-1 digit are all refused.
TEST(CanonicalUuid4, RefusesEveryOtherSpelling) {
  EXPECT_TRUE(text::is_canonical_uuid4(REQUEST_ID));
  for (const std::string& other :
       {std::string("{") + REQUEST_ID + "}", "urn:uuid:" + REQUEST_ID, std::string("0f8fad5bd9cb469fa16570867728950e"),
        std::string("0F8FAD5B-D9CB-469F-A165-70867728950E"), std::string("0f8fad5b-d9cb-169f-a165-70867728950e")}) {
    EXPECT_FALSE(text::is_canonical_uuid4(other)) << other;
  }
}

}  // namespace
}  // namespace kovra::v3_envelope
