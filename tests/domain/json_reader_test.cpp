// The strict reader against the library's own DOM reader on random texts,
// and its refusals named one by one.

#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>
#include <vector>

#include "app/domain/json.h"

namespace kovra {
namespace {

// "accepted", or the kind and message of the refusal.
std::string outcome(const std::function<Json()>& read) {
  // Maps a read to one outcome text. The depth error is caught first, so it is reported as depth
  // even if it is also a syntax error. Any other exception leaves outcome and fails the calling
  // test.
  try {
    read();
    return "accepted";
  } catch (const JsonDepthError& error) {
    return std::string("depth: ") + error.what();
  } catch (const JsonSyntaxError& error) {
    return std::string("syntax: ") + error.what();
  }
}

std::string strict_outcome(const std::string& text, std::size_t max_depth = json::DEFAULT_MAX_DEPTH) {
  // The lambda captures text and max_depth by reference, and outcome calls it before returning.
  return outcome([&] { return json::parse_strict(text, max_depth); });
}

std::string lenient_outcome(const std::string& text, std::size_t max_depth = json::DEFAULT_MAX_DEPTH) {
  return outcome([&] { return json::parse_last_member_wins(text, max_depth); });
}

// Builds levels copies of open, then a 1, then levels copies of close; for example, "[" with 3
// levels gives [[[1]]].
std::string nested(std::size_t levels, const std::string& open, const std::string& close) {
  std::string text;
  for (std::size_t i = 0; i < levels; ++i) text += open;
  text += "1";
  for (std::size_t i = 0; i < levels; ++i) text += close;
  return text;
}

TEST(StrictJsonReader, NamesEachRefusal) {
  struct Case {
    std::string text;
    std::string strict;
    std::string lenient;
  };
  const std::string malformed = "syntax: malformed JSON document";
  const std::string repeated = "syntax: repeated member name";
  const std::string bom = "syntax: byte-order mark before document";
  // The two readers give the same outcome except for repeats, which the lenient reader accepts.
  // The last row puts a NUL byte inside a string and is built with an explicit length of 6, so the
  // literal is not cut at it.
  const std::vector<Case> cases{
      {"\xEF\xBB\xBF[]", bom, bom},
      {R"({"a":1,"a":2})", repeated, "accepted"},
      // A repeat is refused where its name is read, before anything later.
      {R"({"a":1,"a":)", repeated, malformed},
      {R"({"a":1,"b":[{"c":1,"c":2}]} x)", repeated, malformed},
      {"[1] x", malformed, malformed},
      {"[1]\n\t ", "accepted", "accepted"},
      {"", malformed, malformed},
      {"  ", malformed, malformed},
      {"[1,]", malformed, malformed},
      {"[01]", malformed, malformed},
      {"[1e400]", malformed, malformed},
      {"[NaN]", malformed, malformed},
      {"{'a':1}", malformed, malformed},
      {"/* c */ 1", malformed, malformed},
      {"\"\xED\xA0\x80\"", malformed, malformed},   // an encoded surrogate
      {"\"\xC0\xAF\"", malformed, malformed},       // an overlong form
      {"\"\xF4\x90\x80\x80\"", malformed, malformed},  // above U+10FFFF
      {"\"a\tb\"", malformed, malformed},           // a raw control character
      {R"("\ud83d\ude00")", "accepted", "accepted"},
      {R"("\ude00\ud83d")", malformed, malformed},
      {"[\"\xE4\xB8\xAD\"]", "accepted", "accepted"},
      {std::string("[\"a\0\"]", 6), malformed, malformed},
  };
  for (const Case& c : cases) {
    // The text is printed on failure, raw bytes included.
    EXPECT_EQ(strict_outcome(c.text), c.strict) << c.text;
    EXPECT_EQ(lenient_outcome(c.text), c.lenient) << c.text;
  }
}

TEST(StrictJsonReader, DepthLimitCountsEveryOpenContainer) {
  const std::string depth = "depth: document nested too deeply";
  for (const auto& [open, close] : {std::pair{"[", "]"}, std::pair{"{\"a\":", "}"}, std::pair{"[{\"a\":", "}]"}}) {
    // The mixed pattern opens an array and an object per level, so each level counts two toward
    // the limit.
    const std::size_t per_level = std::string(open) == "[{\"a\":" ? 2 : 1;
    for (const std::size_t limit : {std::size_t{1}, std::size_t{3}, json::DEFAULT_MAX_DEPTH}) {
      // levels is the most the limit admits. For limit 3 and the mixed pattern, 3 / 2 = 1 level
      // (depth 2) passes and 2 levels (depth 4) fail; for limit 1, a bare 1 passes.
      const std::size_t levels = limit / per_level;
      EXPECT_EQ(strict_outcome(nested(levels, open, close), limit), "accepted") << open << " " << limit;
      EXPECT_EQ(strict_outcome(nested(levels + 1, open, close), limit), depth) << open << " " << limit;
      EXPECT_EQ(lenient_outcome(nested(levels + 1, open, close), limit), depth) << open << " " << limit;
    }
  }
  // Refused where the limit is passed, even if the text breaks off later.
  EXPECT_EQ(strict_outcome("[[[[", 3), depth);
  // Depth reaches 3, falls back to 1 at the comma, and is refused on the fourth open after it,
  // before the text breaks off.
  EXPECT_EQ(strict_outcome("[[[]],[[[", 3), depth);
  // Scalars do not count; a limit of zero admits only them.
  EXPECT_EQ(strict_outcome("1", 0), "accepted");
  // [] opens one container, which is already over a limit of zero.
  EXPECT_EQ(strict_outcome("[]", 0), depth);
}

TEST(StrictJsonReader, NumbersKeepTheirKinds) {
  // Non-negative integers read as unsigned and negative ones, including -0, as signed.
  // 18446744073709551616 is one past the unsigned range and becomes a float, as does any number
  // with a fraction or an exponent.
  const Json value = json::parse_strict(
      "[0,-0,1,-1,9223372036854775807,-9223372036854775808,18446744073709551615,18446744073709551616,"
      "1.0,1e2,-1E-2,0.5]");
  const std::vector<Json::value_t> kinds{
      Json::value_t::number_unsigned, Json::value_t::number_integer,  Json::value_t::number_unsigned,
      Json::value_t::number_integer,  Json::value_t::number_unsigned, Json::value_t::number_integer,
      Json::value_t::number_unsigned, Json::value_t::number_float,    Json::value_t::number_float,
      Json::value_t::number_float,    Json::value_t::number_float,    Json::value_t::number_float};
  ASSERT_EQ(value.size(), kinds.size());
  for (std::size_t i = 0; i < kinds.size(); ++i) EXPECT_EQ(value[i].type(), kinds[i]) << i;
  EXPECT_EQ(value[5].get<std::int64_t>(), INT64_MIN);
  EXPECT_EQ(value[6].get<std::uint64_t>(), UINT64_MAX);
}

TEST(StrictJsonReader, LargeObjectsFindRepeatsAndKeepOrder) {
  // Past the size where names are looked up through an index.
  for (const std::size_t size : {std::size_t{8}, std::size_t{9}, std::size_t{50}, std::size_t{2000}}) {
    std::string text = "{";
    // Every member is followed by a comma, so the text stays open for one more member to be
    // appended.
    for (std::size_t i = 0; i < size; ++i) text += "\"m" + std::to_string(i) + "\":" + std::to_string(i) + ",";
    // Repeats are tried at the first, middle and last name of the object.
    for (const std::size_t repeat : {std::size_t{0}, size / 2, size - 1}) {
      const std::string repeated = text + "\"m" + std::to_string(repeat) + "\":-1}";
      EXPECT_EQ(strict_outcome(repeated), "syntax: repeated member name") << size << " " << repeat;
      const Json lenient = json::parse_last_member_wins(repeated);
      // The lenient read still has size members: the repeat replaces the value of m{repeat} at its
      // first place instead of adding a member, so names stay in order m0 to m{size-1}.
      ASSERT_EQ(lenient.size(), size);
      EXPECT_EQ(lenient["m" + std::to_string(repeat)], -1);
      std::size_t position = 0;
      for (const auto& [name, member] : lenient.items()) EXPECT_EQ(name, "m" + std::to_string(position++));
    }
    // Without a repeat, the same prefix is accepted and the appended member comes last.
    const Json whole = json::parse_strict(text + "\"last\":true}");
    EXPECT_EQ(whole.size(), size + 1);
    EXPECT_EQ(whole.back(), true);
  }
}

// Random JSON texts with repeated names, deep nesting, every number form and
// escapes, and broken copies of them.
class RandomText {
 public:
  explicit RandomText(unsigned seed) : random_(seed) {}

  // A well-formed text; `repeats` tells whether some object repeats a name.
  std::string document(bool& repeats, int& depth) {
    repeats = false;
    depth = 0;
    std::string out;
    value(out, 0, repeats, depth);
    // Both out-parameters are reset first; the value is wrapped in optional whitespace, which both
    // readers must skip.
    return space() + out + space();
  }

  // A copy with one byte removed, replaced or added.
  std::string broken(std::string text) {
    // at ranges over text.size() + 1 positions, so an insertion can land after the last byte. An
    // erase or replace at that end position does nothing, leaving the copy unchanged.
    const std::size_t at = static_cast<std::size_t>(random_() % (text.size() + 1));
    static const std::string bytes = "{}[],:\"\\0aeE-+. \x80\xC3\xFF";
    const char byte = bytes[random_() % bytes.size()];
    // The three edits are chosen with equal chance, and each uses the same drawn position and
    // byte.
    switch (pick(3)) {
      case 0:
        if (at < text.size()) text.erase(at, 1);
        break;
      case 1:
        if (at < text.size()) text[at] = byte;
        break;
      default:
        text.insert(at, 1, byte);
    }
    return text;
  }

 private:
  int pick(int bound) { return static_cast<int>(random_() % static_cast<unsigned>(bound)); }

  std::string space() {
    static const std::vector<std::string> spaces{"", "", " ", "\n", "\t", "\r\n  "};
    return spaces[static_cast<std::size_t>(pick(static_cast<int>(spaces.size())))];
  }

  void value(std::string& out, int level, bool& repeats, int& depth) {
    // depth is the deepest level any value sits at. A value at level L has L containers open
    // around it, so a reader limit of depth - 1 falls short of the text.
    depth = std::max(depth, level);
    // From level 7 on, only literals, numbers and texts (cases 0 to 3) are drawn, which bounds the
    // nesting.
    switch (pick(level >= 7 ? 4 : 6)) {
      case 0: {
        static const std::vector<std::string> literals{"null", "true", "false"};
        out += literals[static_cast<std::size_t>(pick(3))];
        break;
      }
      case 1: {
        // Covers both ends of the signed and unsigned ranges and one past each, along with
        // fractions and exponents.
        static const std::vector<std::string> numbers{
            "0", "-0", "7", "-12", "3.25", "-0.5e-3", "1E+2", "9223372036854775807", "-9223372036854775808",
            "18446744073709551615", "18446744073709551616", "-9223372036854775809", "1e308", "123456789012"};
        out += numbers[static_cast<std::size_t>(pick(static_cast<int>(numbers.size())))];
        break;
      }
      case 2:
      case 3:
        text(out);
        break;
      case 4: {
        out += "[" + space();
        for (int i = pick(5); i > 0; --i) {
          value(out, level + 1, repeats, depth);
          // The i > 1 test puts commas only between elements, never after the last.
          if (i > 1) out += space() + "," + space();
        }
        out += "]";
        break;
      }
      default: {
        out += "{" + space();
        std::vector<std::string> names;
        // Now and then an object large enough for the reader's name index.
        const int members = pick(8) == 0 ? 9 + pick(20) : pick(5);
        for (int i = members; i > 0; --i) {
          std::string name;
          // Large objects draw names from all 12 fragments, so their repeats are rare; small ones
          // use only the first 3, so repeats are common.
          text(name, members > 8 ? 12 : 3);
          // Compared as read, since an escape and its character are one name.
          const std::string read = Json::parse(name).get<std::string>();
          // Names are compared only within this one object, because the same name may appear in
          // different objects.
          if (std::find(names.begin(), names.end(), read) != names.end()) repeats = true;
          names.push_back(read);
          out += name + space() + ":" + space();
          value(out, level + 1, repeats, depth);
          if (i > 1) out += "," + space();
        }
        out += space() + "}";
      }
    }
  }

  // A quoted text from a few fragments; names draw from fewer, so repeats
  // happen.
  void text(std::string& out, int fragments_in_use = 12) {
    // Fragments are JSON source, so each escape is written as it appears in the text. pick(3)
    // gives 0 to 2 fragments, so texts and names may be empty.
    static const std::vector<std::string> fragments{
        "a", "b", "\\u00e9", "é", "\\\"", "\\\\", "\\n", "\\/", "中", "\\ud83d\\ude00", "\xF0\x9F\x98\x80", "\\u0000"};
    out += '"';
    for (int i = pick(3); i > 0; --i) out += fragments[static_cast<std::size_t>(pick(fragments_in_use))];
    out += '"';
  }

  std::mt19937 random_;
};

TEST(StrictJsonReader, AgreesWithTheLibrarysReaderOnRandomTexts) {
  // The library's plain DOM reader keeps a repeated name's last value at its
  // first place, which is the lenient reader's rule.
  const unsigned seed = std::random_device{}();
  RandomText texts(seed);
  for (int i = 0; i < 3000; ++i) {
    bool repeats = false;
    int depth = 0;
    const std::string text = texts.document(repeats, depth);
    // The library's parse is the reference for well-formed texts, including texts with repeats,
    // where the lenient reader must match it.
    const Json expected = Json::parse(text);
    SCOPED_TRACE("seed " + std::to_string(seed) + ", text " + text);
    ASSERT_EQ(json::parse_last_member_wins(text), expected);
    if (repeats) {
      ASSERT_EQ(strict_outcome(text), "syntax: repeated member name");
    } else {
      ASSERT_EQ(json::parse_strict(text), expected);
    }
    // A limit below the text's depth refuses it, whatever else it holds.
    if (depth > 0) {
      ASSERT_EQ(lenient_outcome(text, static_cast<std::size_t>(depth) - 1), "depth: document nested too deeply");
    }

    // The edit may leave the copy well-formed, so every verdict below is judged against the
    // library's accept, not assumed.
    const std::string broken = texts.broken(text);
    SCOPED_TRACE("broken " + broken);
    // Texts that start with a byte-order mark are counted as refused, because both readers refuse
    // them.
    const bool library_accepts = Json::accept(broken) && !broken.starts_with("\xEF\xBB\xBF");
    const std::string lenient = lenient_outcome(broken);
    ASSERT_EQ(lenient == "accepted", library_accepts);
    if (library_accepts) {
      ASSERT_EQ(json::parse_last_member_wins(broken), Json::parse(broken));
    }
    // The strict reader accepts a subset, and reads it alike.
    const std::string strict = strict_outcome(broken);
    if (strict == "accepted") {
      ASSERT_EQ(json::parse_strict(broken), Json::parse(broken));
    }
    if (lenient != "accepted") {
      // A text the lenient reader refuses, the strict reader refuses too.
      ASSERT_NE(strict, "accepted");
    }
    // Apart from repeats, the strict reader refuses for the same reason and with the same message
    // as the lenient one.
    if (strict != "accepted" && strict != "syntax: repeated member name") {
      ASSERT_EQ(strict, lenient);
    }
  }
}

// What a full read keeps of `value` under the limits, `matched` names of
// each limit's path matched down to it (nothing: off the path).
Json trimmed(const Json& value, const std::vector<json::ArrayLimit>& limits,
             const std::vector<std::optional<std::size_t>>& matched) {
  // For an array, the first listed limit whose path is fully matched applies; later limits with
  // the same path are passed over.
  if (value.is_array()) {
    const json::ArrayLimit* limit = nullptr;
    for (std::size_t i = 0; i < limits.size() && !limit; ++i) {
      if (matched[i] == limits[i].path.size()) limit = &limits[i];
    }
    std::size_t from = 0;
    std::size_t to = value.size();
    // A keep at or above the size keeps everything. Otherwise, for size 5 and keep 2, keep_last
    // keeps elements 3 and 4 and plain keep keeps 0 and 1.
    if (limit && limit->keep < value.size()) {
      if (limit->keep_last) {
        from = value.size() - limit->keep;
      } else {
        to = limit->keep;
      }
    }
    Json out = Json::array();
    // Elements get the same matched vector, so arrays neither advance nor reset a path. A limit
    // matched at an array therefore also applies to arrays that are its direct elements.
    for (std::size_t i = from; i < to; ++i) out.push_back(trimmed(value[i], limits, matched));
    return out;
  }
  if (value.is_object()) {
    Json out = Json::object();
    for (const auto& [name, member] : value.items()) {
      std::vector<std::optional<std::size_t>> next;
      for (std::size_t i = 0; i < limits.size(); ++i) {
        const auto& path = limits[i].path;
        // A member name advances a limit only while the limit is on its path and the name is the
        // next on that path. A limit that is off its path, or already fully matched, becomes
        // nullopt for this member.
        const bool further = matched[i] && *matched[i] < path.size() && path[*matched[i]] == name;
        next.push_back(further ? std::optional(*matched[i] + 1) : std::nullopt);
      }
      out[name] = trimmed(member, limits, next);
    }
    return out;
  }
  return value;
}

TEST(StrictJsonReader, ArrayLimitsKeepWhatAFullReadWouldKeep) {
  // The sets cover the empty path (the top-level array), nested paths, two limits on one path
  // where the first listed wins, a keep of 0, and a non-ASCII name.
  const std::vector<std::vector<json::ArrayLimit>> limit_sets{
      {{.path = {}, .keep = 2, .keep_last = true}},
      {{.path = {"a"}, .keep = 1}, {.path = {"a", "b"}, .keep = 2, .keep_last = true}},
      {{.path = {"b", "é"}, .keep = 0}, {.path = {"b"}, .keep = 3, .keep_last = true}, {.path = {"b"}, .keep = 1}},
      {{.path = {"a"}, .keep = 0, .keep_last = true}, {.path = {"é", "a"}, .keep = 1, .keep_last = true}},
  };
  const unsigned seed = std::random_device{}();
  RandomText texts(seed);
  for (int i = 0; i < 2000; ++i) {
    bool repeats = false;
    int depth = 0;
    const std::string text = texts.document(repeats, depth);
    SCOPED_TRACE("seed " + std::to_string(seed) + ", text " + text);
    const Json whole = Json::parse(text);
    for (const auto& limits : limit_sets) {
      // All matched counts start at 0, which puts every limit on its path at the root.
      ASSERT_EQ(json::parse_last_member_wins(text, limits),
                trimmed(whole, limits, std::vector<std::optional<std::size_t>>(limits.size(), 0)));
    }
  }
  // What is dropped is still read: its syntax and its depth count.
  const std::vector<json::ArrayLimit> none_kept{{.path = {"a"}, .keep = 0}};
  EXPECT_EQ(json::parse_last_member_wins(R"({"a":[1,[2,{"x":3}]],"b":[1]})", none_kept),
            Json::parse(R"({"a":[],"b":[1]})"));
  EXPECT_EQ(lenient_outcome(R"({"a":[1,[2,}]]})"), "syntax: malformed JSON document");
  EXPECT_THROW(json::parse_last_member_wins(R"({"a":[1,[2,}]]})", none_kept), JsonSyntaxError);
  // The four nested arrays, together with the object, make depth 5, over the limit of 4, even
  // though every element is dropped.
  EXPECT_THROW(json::parse_last_member_wins(R"({"a":[[[[1]]]]})", none_kept, 4), JsonDepthError);
}

// An array whose limit hands its elements on keeps none: it gives each
// element a full read would keep, as that read keeps it, in order, and
// starts again for a repeated member, whose last value counts.
TEST(StrictJsonReader, AnArrayThatHandsOnItsElementsGivesWhatAFullReadKeeps) {
  const unsigned seed = std::random_device{}();
  RandomText texts(seed);
  std::vector<std::vector<Json>> handed;  // per array begun
  const std::vector<json::ArrayLimit> plain{{.path = {"a"}, .keep = 2}, {.path = {"a", "b"}, .keep = 1}};
  // These match the plain limits but add callbacks: opened starts a new list and each appends a
  // delivered element, so handed holds one list per array begun at a.
  const std::vector<json::ArrayLimit> handing{
      {.path = {"a"},
       .keep = 2,
       .opened = [&handed] { handed.emplace_back(); },
       .each = [&handed](Json&& element) { handed.back().push_back(std::move(element)); }},
      {.path = {"a", "b"}, .keep = 1}};
  int arrays_handed = 0;
  for (int i = 0; i < 2000; ++i) {
    bool repeats = false;
    int depth = 0;
    // Two random documents become the values of a and z, so a may or may not be an array; the
    // repeats and depth written by these calls are not used.
    const std::string text = "{\"a\":" + texts.document(repeats, depth) + ",\"z\":" + texts.document(repeats, depth) +
                             "}";
    SCOPED_TRACE("seed " + std::to_string(seed) + ", text " + text);
    handed.clear();
    // The plain read's value of a is the reference: the handed elements must equal it, and the
    // handing read must return a as an empty array.
    Json expected = json::parse_last_member_wins(text, plain);
    const Json read = json::parse_last_member_wins(text, handing);
    if (expected["a"].is_array()) {
      // A single list shows that arrays inside a's elements do not begin lists of their own.
      ASSERT_EQ(handed.size(), 1u);
      EXPECT_EQ(Json(handed.back()), expected["a"]);
      expected["a"] = Json::array();
      ++arrays_handed;
    }
    EXPECT_EQ(read, expected);
  }
  // More than 100 of the 2000 texts must reach the handing branch, so the check above cannot pass
  // with it never taken.
  EXPECT_GT(arrays_handed, 100);

  handed.clear();
  // The first a hands 1 and 2 (keep 2). The repeat starts a new list holding its one object, with
  // b cut to [4] by the nested limit. a is read as [] and c is left as it was.
  const Json repeated = json::parse_last_member_wins(R"({"a":[1,2,3],"a":[{"b":[4,5]}],"c":[6]})", handing);
  EXPECT_EQ(repeated, Json::parse(R"({"a":[],"c":[6]})"));
  ASSERT_EQ(handed.size(), 2u);
  EXPECT_EQ(Json(handed[0]), Json::parse("[1,2]"));
  EXPECT_EQ(Json(handed[1]), Json::parse(R"([{"b":[4]}])"));
  // A syntax error inside an array being handed on still fails the whole read.
  EXPECT_THROW(json::parse_last_member_wins(R"({"a":[1,[2,}]]})", handing), JsonSyntaxError);
}

}  // namespace
}  // namespace kovra
