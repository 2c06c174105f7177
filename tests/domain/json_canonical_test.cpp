/*
 * Checks the canonical JSON writer in three ways: against nlohmann's dump of random documents,
 * against limits the caller supplies, and through the in-place wiping of text values. The
 * generator is seeded, so every run builds the same 500 documents and any failure reproduces.
 */
#include <gtest/gtest.h>

#include <random>

#include "app/domain/json.h"

namespace kovra {
namespace {

// Random documents of every admitted kind, with texts drawn from the
// characters whose writing differs between JSON writers.
class RandomDocument {
 public:
  // The seed fixes the whole sequence of draws, so documents depend only on it and on the order of
  // calls.
  explicit RandomDocument(unsigned seed) : random_(seed) {}

  Json value(int depth) {
    // At depth 4 and beyond only cases 0 to 4 can be drawn, all of them scalars, so containers
    // nest at most four deep; texts take two cases and come up twice as often.
    switch (pick(depth >= 4 ? 5 : 7)) {
      case 0:
        return nullptr;
      case 1:
        return pick(2) == 1;
      case 2:
        // Modulo 2000001 and then minus a million gives an integer from -1000000 to 1000000
        // inclusive.
        return static_cast<std::int64_t>(random_() % 2000001) - 1000000;
      case 3:
      case 4:
        return text();
      case 5: {
        Json array = Json::array();
        for (int i = pick(4); i > 0; --i) array.push_back(value(depth + 1));
        return array;
      }
      default: {
        Json object = Json::object();
        // Keys get at least one fragment; a key drawn twice overwrites, so an object can end with
        // fewer members than were drawn.
        for (int i = pick(5); i > 0; --i) object[text(1)] = value(depth + 1);
        return object;
      }
    }
  }

 private:
  // Returns a value in [0, bound); bound must be positive, since it is used as a divisor.
  int pick(int bound) { return static_cast<int>(random_() % static_cast<unsigned>(bound)); }

  std::string text(int minimum = 0) {
    static const std::vector<std::string> fragments{"a",
                                                    "B",
                                                    "z",
                                                    "\"",
                                                    "\\",
                                                    "/",
                                                    "\b",
                                                    "\f",
                                                    "\n",
                                                    "\r",
                                                    "\t",
                                                    std::string(1, '\0'),
                                                    "\x01",
                                                    "\x1f",
                                                    "\x7f",
                                                    "é",
                                                    "中",
                                                    "\xE2\x80\xA8",
                                                    "\xEF\xBC\x81",
                                                    "\xF0\x9F\x98\x80",
                                                    " "};
    std::string out;
    // Draws from minimum to minimum + 5 fragments, so with the default minimum of 0 a text may be
    // empty.
    for (int i = pick(6) + minimum; i > 0; --i)
      out += fragments[static_cast<std::size_t>(pick(static_cast<int>(fragments.size())))];
    return out;
  }

  std::mt19937 random_;
};

TEST(CanonicalJson, MatchesASortedMapWriterOnRandomDocuments) {
  // nlohmann::json keeps members in a std::map (byte order) and writes the
  // same escapes; it is an independent oracle for every admitted document.
  RandomDocument documents(20240601);
  for (int i = 0; i < 500; ++i) {
    const Json document = documents.value(0);
    // Dumping the document and parsing the result into nlohmann::json gives the oracle its own
    // copy, so expected comes from nlohmann's writer alone.
    const std::string expected = nlohmann::json::parse(document.dump()).dump();
    // The assert stops at the first mismatch and prints the expected text.
    ASSERT_EQ(json::write_canonical(document), expected) << expected;
  }
}

TEST(CanonicalJson, LimitsAreTheCallersChoice) {
  // Each limit sits exactly at the edge the accepted document reaches: 9 bytes for {"ab":99}, a
  // two-code-point key, magnitude 99 and depth 1.
  const json::CanonicalLimits small{
      .max_bytes = 9, .max_text_code_points = 3, .max_key_code_points = 2, .max_depth = 1, .max_integer_magnitude = 99};
  EXPECT_EQ(json::write_canonical(Json{{"ab", 99}}, small), R"({"ab":99})");
  const std::vector<Json> refused{
      Json{{"abc", 1}},             // key too long
      Json{{"a", 100}},             // integer too large
      Json("abcd"),                 // text too long
      Json{{"a", Json{1}}},         // too deep
      Json{{"a", "xy"}, {"b", 1}},  // 16 bytes
  };
  // Each refused document stays within the other limits, so its error comes from the one limit
  // named beside it.
  for (const Json& value : refused)
    EXPECT_THROW(json::write_canonical(value, small), CanonicalJsonError) << value.dump();
}

TEST(CanonicalJson, WipeStringsZeroesEveryTextValue) {
  Json document = json::parse_strict(R"({"token":"secret","list":["abc",{"k":"xyz"}],"n":5})");
  // Each string is overwritten in place with zero bytes of the same length, through nested arrays
  // and objects. Keys and numbers are left as they were, which is why lookups by name still work
  // below.
  json::wipe_strings(document);
  EXPECT_EQ(document["token"].get<std::string>(), std::string(6, '\0'));
  EXPECT_EQ(document["list"][0].get<std::string>(), std::string(3, '\0'));
  EXPECT_EQ(document["list"][1]["k"].get<std::string>(), std::string(3, '\0'));
  EXPECT_EQ(document["n"], 5);
}

}  // namespace
}  // namespace kovra
