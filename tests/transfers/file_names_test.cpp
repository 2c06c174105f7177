/*
 * Checks the finalizer's name helpers against fixed expectations, with no files or network
 * involved. safe_filename turns a title stem and an extension into a name that fits a limit
 * counted in UTF-16 units. numbered_stem adds a full-width bracketed index that still fits that
 * limit. component_limit derives the limit from the folder path's length, and
 * extension_for_content_type maps a media type to an extension, falling back by kind. On Linux,
 * one more test also holds the names to 255 bytes per name.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/domain/text.h"
#include "app/transfers/file_finalizer.h"

namespace kovra::transfers {
namespace {

// Gives `unit` joined `count` times; a count of zero or below gives the empty string.
std::string repeat(const std::string& unit, int count) {
  std::string out;
  for (int i = 0; i < count; ++i) out += unit;
  return out;
}

const std::string EMOJI = "\xF0\x9F\x98\x80";           // U+1F600, two UTF-16 units
const std::string IDEOGRAPHIC_SPACE = "\xE3\x80\x80";   // U+3000
const std::string HAN = "\xE4\xB8\xAD";                 // 中

TEST(SafeFilename, GoldenTable) {
  struct Case {
    std::string stem;
    std::string extension;
    std::int64_t max_length;
    std::string expected;
  };
  // Each row is stem, extension, limit and expected name. Reserved device names are replaced whole
  // by the fallback stem, even with a suffix as in "con.backup", while COM0, COM10 and CON_x pass.
  // Path and shell characters become underscores, and edge spaces and dots are stripped. With a
  // limit of 180, the four units of ".mp4" leave 176 for the stem. With a limit of 7, two emoji
  // need four units, but only three remain, so one emoji is kept. "ab. cd" at a limit of 8 is cut
  // to "ab. " and then stripped to "ab".
  const std::vector<Case> cases{
      {"", ".mp4", 180, "download.mp4"},
      {"CON", "mp4", 180, "download.mp4"},
      {"con.backup", ".MP4", 180, "download.mp4"},
      {"lpt9", ".mp4", 180, "download.mp4"},
      {"COM10", ".mp4", 180, "COM10.mp4"},
      {"COM0", ".mp4", 180, "COM0.mp4"},
      {"CON_x", ".mp4", 180, "CON_x.mp4"},
      {"a/b:c", ".mp4", 180, "a_b_c.mp4"},
      {"x<>\"|*\\y", ".mp4", 180, "x______y.mp4"},
      {" name. ", ".mp4", 180, "name.mp4"},
      {"???", ".jpg", 180, "download.jpg"},
      {"_x_", ".jpg", 180, "_x.jpg"},
      {".hidden", ".mp4", 180, ".hidden.mp4"},
      {".", ".mp4", 180, "download.mp4"},
      {"..", ".mp4", 180, "download.mp4"},
      {"a\tb", ".mp4", 180, "a_b.mp4"},
      {"a\x7f" "b", ".mp4", 180, "a\x7f" "b.mp4"},
      {"a\xEF\xBC\x8F" "b", ".mp4", 180, "a\xEF\xBC\x8F" "b.mp4"},  // full-width solidus passes
      {IDEOGRAPHIC_SPACE + HAN + HAN + IDEOGRAPHIC_SPACE, ".mp4", 180, HAN + HAN + ".mp4"},
      {repeat("x", 200), ".mp4", 180, repeat("x", 176) + ".mp4"},
      {EMOJI + EMOJI, ".mp4", 7, EMOJI + ".mp4"},
      {"abc", "", 180, "abc."},
      {"abcdef", ".mp4", 5, "a.mp4"},
      {"", ".mp4", 7, "dow.mp4"},
      {"CONSOLE", ".mp4", 7, "download.mp4"},
      {"ab. cd", ".mp4", 8, "ab.mp4"},
      {"a_b", ".mp4", 6, "a_.mp4"},
      {"..x", "." + repeat("e", 17), 10, "download." + repeat("e", 17)},
  };
  // The message names the row, since one loop runs every case.
  for (const Case& c : cases) {
    EXPECT_EQ(safe_filename(c.stem, c.extension, c.max_length), c.expected)
        << "stem '" << c.stem << "' extension '" << c.extension << "' limit " << c.max_length;
  }
}

TEST(SafeFilename, CountsAndCutsInUtf16Units) {
  EXPECT_EQ(utf16_units(""), 0u);
  // One unit for the ASCII letter, two for the emoji and one for the Han character: 4.
  EXPECT_EQ(utf16_units("a" + EMOJI + HAN), 4u);
  EXPECT_EQ(truncate_utf16("abc", 0), "");
  // A negative limit is treated like zero.
  EXPECT_EQ(truncate_utf16("abc", -3), "");
  EXPECT_EQ(truncate_utf16("abc", 10), "abc");
  // A character that needs two units is never split, and the walk stops there.
  EXPECT_EQ(truncate_utf16("a" + EMOJI + "b", 2), "a");
}

TEST(NumberedStem, KeepsTheNumberWithinTheLimit) {
  const std::string stem = repeat("s", 60);
  EXPECT_EQ(safe_filename(stem, ".mp4", 40), repeat("s", 36) + ".mp4");
  // The limit of 40 leaves 36 units for the stem. The suffix "（1）" takes three units, leaving 33
  // s; "（10）" takes four, leaving 32.
  EXPECT_EQ(numbered_stem(stem, 1, ".mp4", 40), repeat("s", 33) + "（1）");
  EXPECT_EQ(numbered_stem(stem, 10, ".mp4", 40), repeat("s", 32) + "（10）");
  // Passing the extension without its dot still keeps the whole number and ".mp4" within the 40
  // units.
  for (int index : {1, 9, 10, 99, 100}) {
    const std::string name = safe_filename(numbered_stem(stem, index, "mp4", 40), "mp4", 40);
    EXPECT_LE(utf16_units(name), 40u) << name;
    EXPECT_NE(name.find("（" + std::to_string(index) + "）.mp4"), std::string::npos) << name;
  }
  // An index of zero or below is numbered 1.
  EXPECT_EQ(numbered_stem("video", 0, ".mp4", 180), "video（1）");
  EXPECT_EQ(numbered_stem("video", -4, ".mp4", 180), "video（1）");
  // A stem that cleans to nothing takes the fallback stem before the number.
  EXPECT_EQ(numbered_stem("???", 2, ".mp4", 180), "download（2）");
}

TEST(ComponentLimit, FollowsTheFolderPathAsWritten) {
  const auto folder_of = [](std::size_t units) { return "/" + repeat("d", static_cast<int>(units) - 1); };
  // The expectations fit 239 minus the folder's units, held between 40 and 180: 100 units give
  // 139, and 400 units give the floor of 40.
  EXPECT_EQ(component_limit(folder_of(19)), 180);
  EXPECT_EQ(component_limit(folder_of(59)), 180);
  EXPECT_EQ(component_limit(folder_of(60)), 179);
  EXPECT_EQ(component_limit(folder_of(100)), 139);
  EXPECT_EQ(component_limit(folder_of(198)), 41);
  EXPECT_EQ(component_limit(folder_of(199)), 40);
  EXPECT_EQ(component_limit(folder_of(400)), 40);
  // Doubled and trailing separators and "." segments do not count; ".." does.
  EXPECT_EQ(component_limit("/" + repeat("d", 59) + "//./"), 179);
  // The 57 units of the first segment plus "/.." make 60.
  EXPECT_EQ(component_limit("/" + repeat("d", 56) + "/.."), 179);
  // A character above U+FFFF counts two units.
  EXPECT_EQ(component_limit("/" + repeat(EMOJI, 30)), 178);
}

// The type is trimmed, lower-cased and cut at ';'. The kind decides the fallback only when it is
// exactly "image", so "Image" falls back to ".mp4".
TEST(ExtensionForContentType, TableAndFallbacks) {
  EXPECT_EQ(extension_for_content_type("video/mp4; codecs=\"avc1\"", "video"), ".mp4");
  EXPECT_EQ(extension_for_content_type("  IMAGE/PNG ", "video"), ".png");
  EXPECT_EQ(extension_for_content_type("video/quicktime", "video"), ".mov");
  EXPECT_EQ(extension_for_content_type("video/webm", "video"), ".webm");
  EXPECT_EQ(extension_for_content_type("", "image"), ".jpg");
  EXPECT_EQ(extension_for_content_type("application/octet-stream", "image"), ".jpg");
  EXPECT_EQ(extension_for_content_type("application/octet-stream", "Image"), ".mp4");
  EXPECT_EQ(extension_for_content_type("", "video"), ".mp4");
}

#if defined(__linux__)
// Linux allows 255 bytes per name: a long Chinese title is cut on whole
// characters until even the record's temporary name fits.
TEST(SafeFilename, LongChineseTitlesFitLinuxNameBytes) {
  // Each Han character is three UTF-8 bytes, so 85 of them make 255 bytes before the extension.
  const std::string title = repeat(HAN, 85);
  const std::string name = safe_filename(title, ".mp4");
  // 67 characters are 201 bytes, which with ".mp4" and the derived-name extra stay within 255.
  EXPECT_EQ(name, repeat(HAN, 67) + ".mp4");
  EXPECT_LE(name.size() + LONGEST_DERIVED_NAME_EXTRA_BYTES, 255u);
  EXPECT_TRUE(text::is_valid_utf8(name));

  const std::string numbered = safe_filename(numbered_stem(title, 12, ".mp4", 180), ".mp4");
  // The full-width brackets take three bytes each, so two fewer characters of the title are kept.
  EXPECT_EQ(numbered, repeat(HAN, 65) + "（12）.mp4");
  EXPECT_LE(numbered.size() + LONGEST_DERIVED_NAME_EXTRA_BYTES, 255u);

  // The trailing strips apply after the byte cut too.
  const std::string spaced = repeat(HAN, 67) + " ." + repeat(HAN, 20);
  EXPECT_EQ(safe_filename(spaced, ".mp4"), repeat(HAN, 67) + ".mp4");

  // ASCII names within the unit budget are untouched.
  EXPECT_EQ(safe_filename(repeat("x", 200), ".mp4"), repeat("x", 176) + ".mp4");
}
#endif

}  // namespace
}  // namespace kovra::transfers
