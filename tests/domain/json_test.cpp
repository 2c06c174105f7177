/*
 * Checks the strict reader's refusals, its keeping apart of integer and float kinds, its member
 * order and its default depth cap. Also checks the two-space indented writer, and the
 * last-member-wins reader and ASCII-escaping compact writer meant for files. Malformed UTF-8 makes
 * each writer throw InvalidValue.
 */
#include "app/domain/json.h"

#include <gtest/gtest.h>

namespace kovra {
namespace {

TEST(StrictJson, RefusesWhatALenientReaderWouldAccept) {
  const std::vector<std::string> refused{
      "\xEF\xBB\xBF{}",                 // byte-order mark
      R"({"a":1,"a":2})",               // repeated member
      R"({"x":{"a":1,"a":2}})",         // repeated member deeper down
      R"([{"k":1,"k":1}])",             // inside an array
      R"({"x":{"y":1},"x":2})",         // repeated after a nested object closed
      "{} x",                           // trailing content
      "{}{}",                           // two documents
      "\"\xC3\x28\"",                   // malformed UTF-8
      R"("\ud800")",                    // lone high surrogate
      R"("\udc00")",                    // lone low surrogate
      "",                               // nothing
      "{\"a\":1,}",                     // trailing comma
      "// c\n{}",                       // comment
  };
  for (const std::string& text : refused) {
    // Every refusal surfaces as JsonSyntaxError, whatever its cause.
    EXPECT_THROW(json::parse_strict(text), JsonSyntaxError) << text;
  }
}

TEST(StrictJson, KeepsKindsApartAndOrder) {
  const Json value = json::parse_strict(R"({"z":1,"a":1.0,"b":true,"n":null,"s":"\ud83d\ude00"})");
  // 1 counts as an integer, but 1.0 and a boolean do not.
  EXPECT_TRUE(json::is_integer(value["z"]));
  EXPECT_FALSE(json::is_integer(value["a"]));
  EXPECT_FALSE(json::is_integer(value["b"]));
  EXPECT_TRUE(value["n"].is_null());
  EXPECT_EQ(value["s"].get<std::string>(), "\xF0\x9F\x98\x80");
  // begin() yields z first, so members keep document order instead of being sorted.
  EXPECT_EQ(value.begin().key(), "z");
  // The same name may repeat in different objects.
  EXPECT_NO_THROW(json::parse_strict(R"({"a":{"a":1},"b":{"a":2}})"));
}

TEST(StrictJson, DepthIsCapped) {
  // 300 nested arrays exceed the default cap and are refused, here as JsonSyntaxError, while 50
  // are read.
  std::string deep(300, '[');
  deep += std::string(300, ']');
  EXPECT_THROW(json::parse_strict(deep), JsonSyntaxError);
  EXPECT_NO_THROW(json::parse_strict(std::string(50, '[') + std::string(50, ']')));
}

TEST(IndentedJson, TwoSpacesAndRawNonAscii) {
  Json value;
  value["b"] = 1;
  value["a"] = "中文";
  value["e"] = Json::array();
  // Members come out in insertion order b, a, e; non-ASCII text stays raw, and an empty array is
  // written as [].
  EXPECT_EQ(json::write_indented(value), "{\n  \"b\": 1,\n  \"a\": \"中文\",\n  \"e\": []\n}");
  EXPECT_THROW(json::write_indented(Json("\xC3\x28")), InvalidValue);
}

}  // namespace
}  // namespace kovra

namespace kovra {
namespace {

TEST(JsonForFiles, LastMemberWinsReaderAndAsciiWriter) {
  // Repeats keep their last value, both at the top level and inside nested objects.
  const Json value = json::parse_last_member_wins(R"({"a":1,"b":{"c":1,"c":2},"a":3})");
  EXPECT_EQ(value["a"], 3);
  EXPECT_EQ(value["b"]["c"], 2);
  EXPECT_THROW(json::parse_last_member_wins("{} x"), JsonSyntaxError);
  EXPECT_THROW(json::parse_last_member_wins("\xEF\xBB\xBF{}"), JsonSyntaxError);

  Json record = Json::object();
  record["k"] = "a/\"\x7f\xC3\xA9\xF0\x9F\x98\x80\n";
  record["n"] = 5;
  EXPECT_EQ(json::write_compact_ascii(record), R"({"k":"a/\"\u007f\u00e9\ud83d\ude00\n","n":5})");
  EXPECT_THROW(json::write_compact_ascii(Json("\xC3\x28")), InvalidValue);
}

}  // namespace
}  // namespace kovra
