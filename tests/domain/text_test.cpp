/*
 * Checks the text helpers the domain code relies on. It covers counting UTF-8 by code point and by
 * UTF-16 unit, and refusing malformed UTF-8 in both the validator and the decoder. It also covers
 * the white-space class and stripping, splitting that keeps empty pieces, ASCII-only lowercasing,
 * regex matching anchored at the true end of input, and random version-4 UUIDs held to a strict
 * lowercase form.
 */
#include "app/domain/text.h"

#include <gtest/gtest.h>

namespace kovra {
namespace {

TEST(Text, CodePointsNotBytesOrUtf16Units) {
  // 'a' and 中 are one unit either way; the expected counts make the trailing four bytes one code
  // point that takes two UTF-16 units, hence 3 against 4.
  EXPECT_EQ(text::code_point_count("a中\xF0\x9F\x98\x80"), 3u);
  EXPECT_EQ(text::utf16_length("a中\xF0\x9F\x98\x80"), 4u);
}

TEST(Text, Utf8Validity) {
  EXPECT_TRUE(text::is_valid_utf8("中文 ok"));
  // Overlong forms of "/" in two, three and four bytes: the lead byte alone
  // refuses only the first; the others need the smallest-value check.
  for (const char* bad : {"\xC0\xAF", "\xE0\x80\xAF", "\xF0\x80\x80\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80",
                          "\xE4\xB8", "\x80"}) {
    // Every case must be refused by both the validity check and the decoder, so the two agree on
    // what is well formed.
    EXPECT_FALSE(text::is_valid_utf8(bad)) << bad;
    EXPECT_FALSE(text::decode_utf8(bad)) << bad;
  }
}

TEST(Text, WhiteSpaceClass) {
  // Zs, and bidirectional classes WS, B and S.
  for (char32_t space : {U' ', U'\t', U'\n', U'\r', U'\v', U'\f', U'\x1c', U'\x1f', U'\x85', U'\u00a0', U'\u3000',
                         U'\u2028', U'\u2029', U'\u2000'}) {
    EXPECT_TRUE(text::is_white_space(space)) << static_cast<int>(space);
  }
  for (char32_t other : {U'a', U'\u200b', U'\ufeff', U'\u180e', U'\0'}) {
    EXPECT_FALSE(text::is_white_space(other)) << static_cast<int>(other);
  }
  EXPECT_EQ(text::strip_white_space("\u3000 a b \n"), "a b");
}

TEST(Text, SplitKeepsEmptyPieces) {
  using Pieces = std::vector<std::string_view>;
  EXPECT_EQ(text::split("a;b", ';'), (Pieces{"a", "b"}));
  // n separators always give n+1 pieces: three separators here, four pieces, three of them empty.
  EXPECT_EQ(text::split(";a;;", ';'), (Pieces{"", "a", "", ""}));
  EXPECT_EQ(text::split("", ';'), (Pieces{""}));
  EXPECT_EQ(text::split("no separator", '\t'), (Pieces{"no separator"}));
}

TEST(Text, AsciiLowerLeavesOtherBytesAlone) {
  EXPECT_EQ(text::ascii_lower("HTTPS://Ex.AMPLE/Ä"), "https://ex.ample/Ä");
  EXPECT_EQ(text::ascii_lower("\u212A"), "\u212A");  // the Kelvin sign is not an ASCII K
}

TEST(Text, FullMatchAnchorsAtTheTrueEnd) {
  EXPECT_TRUE(text::full_match("[a-z]+", "abc"));
  EXPECT_FALSE(text::full_match("[a-z]+", "abc\n"));
  EXPECT_FALSE(text::full_match("[a-z]+", "abc1"));
  EXPECT_TRUE(text::search("b\\.[a-z]{2,}", "a b.cd e"));
}

TEST(Text, Uuid4) {
  const std::string id = text::new_uuid4();
  EXPECT_TRUE(text::is_canonical_uuid4(id)) << id;
  EXPECT_NE(id, text::new_uuid4());
  EXPECT_FALSE(text::is_canonical_uuid4("0F8FAD5B-D9CB-469F-A165-70867728950E"));
  // The version nibble here is 1, not 4; the next case keeps version 4 but puts c where the
  // variant nibble must be 8, 9, a or b.
  EXPECT_FALSE(text::is_canonical_uuid4("0f8fad5b-d9cb-169f-a165-70867728950e"));
  EXPECT_FALSE(text::is_canonical_uuid4("0f8fad5b-d9cb-469f-c165-70867728950e"));
}

}  // namespace
}  // namespace kovra
