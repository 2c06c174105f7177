/*
 * Checks how the rename engine forms new names. split_name divides a file name into stem and
 * extension. target_stem builds a new stem for each mode (uniform numbering, replace, affix, date)
 * from the path, options, batch index, an optional file stamp and a current time. Every case
 * builds its RenameOptions through rule, so each case reads as a difference from the defaults.
 * Passing NOW as the current time keeps date stems fixed; the modified-date test instead derives
 * its expectation from the local zone.
 */
#include "app/rename/target_names.h"

#include <gtest/gtest.h>

#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "app/rename/rename_errors.h"

namespace kovra::rename {
namespace {

// Fixed current moment handed to every target_stem call; date cases that leave the date source
// unset expect its fields, e.g. "%Y-%m-%d" gives 2024-01-31.
const DateTime NOW(2024, 1, 31, 12, 34, 56);

// Default-constructed options with one mutation applied, returned by value.
RenameOptions rule(const std::function<void(RenameOptions&)>& change) {
  RenameOptions options;
  change(options);
  return options;
}

// The extension starts at the last dot only when that dot is neither the first nor the last
// character: ".profile" and "notes." keep the whole name as stem, while "..a" splits at its second
// dot into "." and ".a".
TEST(TargetNamesTest, SplitsTheExtensionAtAnInnerLastDot) {
  const std::vector<std::tuple<std::string, std::string, std::string>> cases{
      {"photo.JPG", "photo", ".JPG"}, {"archive.tar.gz", "archive.tar", ".gz"}, {".profile", ".profile", ""},
      {"notes.", "notes.", ""},       {"README", "README", ""},                  {"..a", ".", ".a"},
  };
  for (const auto& [name, stem, extension] : cases) {
    const NameParts parts = split_name(name);
    EXPECT_EQ(parts.stem, stem) << name;
    EXPECT_EQ(parts.extension, extension) << name;
  }
}

TEST(TargetNamesTest, EveryModeFormsTheNewStem) {
  struct Case {
    std::string file;
    std::size_t index;
    RenameOptions options;
    std::string stem;
  };
  // The inner lambdas capture by reference; this holds because rule runs the change before it
  // returns.
  const auto uniform = [](std::function<void(RenameOptions&)> change) {
    return rule([&](RenameOptions& o) {
      o.name = "旅行";
      change(o);
    });
  };
  // Replace cases show matching on the stem only ("a.jpg" keeps "a"), left-to-right
  // non-overlapping hits ("aaa" with "aa"→"b" gives "ba"), case folding that covers "Ä", and a
  // replacement inserted literally, so "\\1$0" is not a back-reference.
  const auto replace = [](std::string find, std::string replacement, bool case_sensitive) {
    return rule([&](RenameOptions& o) {
      o.mode = "replace";
      o.find = find;
      o.replacement = replacement;
      o.case_sensitive = case_sensitive;
    });
  };
  // Date cases place the formatted date with the separator and position like uniform mode; a
  // custom date "0999-03-04" prints a four-digit year and a zero time.
  const auto dated = [](std::function<void(RenameOptions&)> change) {
    return rule([&](RenameOptions& o) {
      o.mode = "date";
      change(o);
    });
  };
  // Defaults implied by the uniform cases: separator "_", number after the name, start 1, step 1,
  // three-digit padding. So index 2 gives 1+2·1 = 3 → "003", and start 10, step 5 gives 10+2·5 =
  // 20. A number wider than the padding, like 12345, is not cut.
  const std::vector<Case> cases{
      {"/x/IMG_0001.JPG", 2, uniform([](RenameOptions&) {}), "旅行_003"},
      {"/x/IMG_0001.JPG", 2, uniform([](RenameOptions& o) { o.position = "before"; }), "003_旅行"},
      {"/x/IMG_0001.JPG", 2,
       uniform([](RenameOptions& o) { o.start = 10; o.step = 5; o.padding = 1; o.separator = "-"; }), "旅行-20"},
      {"/x/a.jpg", 0, uniform([](RenameOptions& o) { o.start = 12345; }), "旅行_12345"},
      {"/x/a.jpg", 0, uniform([](RenameOptions& o) { o.start = 999999999; o.padding = 1; }), "旅行_999999999"},
      {"/x/a.jpg", 0, uniform([](RenameOptions& o) { o.separator = ""; }), "旅行001"},
      {"/x/IMG_0001.JPG", 2, replace("img", "photo", false), "photo_0001"},
      {"/x/IMG_0001.JPG", 2, replace("img", "photo", true), "IMG_0001"},
      {"/x/aaa.txt", 0, replace("aa", "b", true), "ba"},
      {"/x/ABCabc.txt", 0, replace("abc", "-", false), "--"},
      {"/x/ÄrgerÄ.txt", 0, replace("ä", "ae", false), "aergerae"},
      {"/x/a1.txt", 0, replace("1", "\\1$0", true), "a\\1$0"},
      {"/x/abc.txt", 0, replace("abc", "", true), ""},
      {"/x/a.jpg", 0, replace("jpg", "png", true), "a"},
      {"/x/IMG_0001.JPG", 0, rule([](RenameOptions& o) { o.mode = "affix"; o.prefix = "A-"; o.suffix = "-B"; }),
       "A-IMG_0001-B"},
      {"/x/.profile", 0, rule([](RenameOptions& o) { o.mode = "affix"; o.prefix = "p"; o.suffix = "s"; }),
       "p.profiles"},
      {"/x/IMG_0001.JPG", 2,
       dated([](RenameOptions& o) { o.date_format = "%Y%m%d_%H%M%S"; o.separator = "-"; o.position = "before"; }),
       "20240131_123456-IMG_0001"},
      {"/x/a.jpg", 0, dated([](RenameOptions& o) { o.date_format = "%Y-%m-%d"; }), "a_2024-01-31"},
      {"/x/a.jpg", 0,
       dated([](RenameOptions& o) { o.date_source = "custom"; o.custom_date = "0999-03-04"; o.date_format = "%Y%m%d_%H%M%S"; }),
       "a_09990304_000000"},
  };
  // No case reads a modified time, so the stamp is empty; the index in the message names a failing
  // case.
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(target_stem(cases[i].file, cases[i].options, cases[i].index, std::nullopt, NOW), cases[i].stem) << i;
  }
}

// The expected stem is computed with localtime_r and strftime on the same whole second, so the
// test passes in any time zone. The stamp adds 999999999 nanoseconds, and the expectation still
// shows the earlier second, so the fraction is dropped, not rounded up.
TEST(TargetNamesTest, ModifiedDateIsTheLocalTimeOfTheStamp) {
  const std::int64_t seconds = 1700000000;  // 2023-11-14 22:13:20 UTC
  const FileStamp stamp{1, 2, 3, seconds * 1000000000 + 999999999};
  std::tm local{};
  const std::time_t moment = seconds;
  ::localtime_r(&moment, &local);
  char expected[32];
  std::strftime(expected, sizeof expected, "a_%Y%m%d_%H%M%S", &local);
  const RenameOptions options = rule([](RenameOptions& o) {
    o.mode = "date";
    o.date_source = "modified";
    o.date_format = "%Y%m%d_%H%M%S";
  });
  EXPECT_EQ(target_stem("/x/a.jpg", options, 0, stamp, NOW), expected);
}

// Start 999999999 fits at index 0. Index 1 would need 1000000000, so target_stem throws
// RenameValueError with the out-of-range message instead of returning a longer number.
TEST(TargetNamesTest, UniformNumbersStopAtTheLargestSequence) {
  const RenameOptions options = rule([](RenameOptions& o) {
    o.name = "n";
    o.start = 999999999;
  });
  EXPECT_EQ(target_stem("/x/a.jpg", options, 0, std::nullopt, NOW), "n_999999999");
  try {
    target_stem("/x/a.jpg", options, 1, std::nullopt, NOW);
    FAIL() << "no error past the largest number";
  } catch (const RenameValueError& error) {
    EXPECT_STREQ(error.what(), "编号超出范围，请调整起始编号或步长");
  }
}

}  // namespace
}  // namespace kovra::rename
