/*
 * Tests the name rules: validating a finished filename, spotting protected download and recovery
 * names, checking typed fragments, validating RenameOptions by mode, and telling whether the
 * options still wait for text. Each check returns an error message, or "" when the value passes.
 * Only the first broken rule is reported, so several cases break two rules to show which one wins.
 * Whole names are limited in UTF-16 units, fragments in characters.
 */
#include "app/rename/name_rules.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kovra::rename {
namespace {

// One input and the message it should produce; "" means accepted.
struct Case {
  std::string value;
  std::string expected;
};

// Builds multibyte strings of an exact character count for the length cases.
std::string repeated(const std::string& piece, std::size_t count) {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) out += piece;
  return out;
}

TEST(NameRulesTest, ValidateFilenameAppliesTheFirstBrokenRule) {
  // Cases such as "nul." and "con:" show the trailing and special-character rules are applied
  // before the reserved-name rule, and "bad\xff." shows the trailing rule is applied before the
  // invalid-byte rule.
  const std::string empty_or_dot = "文件名不能为空或仅为点号";
  const std::string special = "文件名不能包含路径或特殊字符";
  const std::string trailing = "文件名不能以空格或点号结尾";
  const std::string reserved = "文件名不能使用系统保留名称";
  const std::string invalid = "文件名包含无效字符";
  const std::string too_long = "文件名过长，请缩短名称";
  // Only "", "." and ".." count as dot-only; "..." fails as trailing. A tab is special but a DEL
  // byte passes. Reserved names match without regard to case, on the part before the first dot
  // with trailing spaces dropped, so "Con .tar.gz" is reserved while " con.txt", ".con", "com0",
  // "com10" and "console.txt" pass. 255 ASCII bytes pass and 256 fail; 255 "中" are 765 bytes yet
  // pass, since each is one UTF-16 unit, while a four-byte UTF-8 sequence counts as two: 127 × 2 +
  // 1 = 255.
  const std::vector<Case> cases{
      {"", empty_or_dot},
      {".", empty_or_dot},
      {"..", empty_or_dot},
      {"...", trailing},
      {"a.", trailing},
      {"a ", trailing},
      {" a", ""},
      {".profile", ""},
      {"a:b", special},
      {"a/b", special},
      {"a\\b", special},
      {"a?b", special},
      {"a\tb", special},
      {"a\x7f" "b", ""},
      {"CON", reserved},
      {"con.txt", reserved},
      {"Con .tar.gz", reserved},
      {"LPT9.log", reserved},
      {"com¹", reserved},
      {"NUL", reserved},
      {"conout$.x", reserved},
      {"com0", ""},
      {"com10", ""},
      {"console.txt", ""},
      {" con.txt", ""},
      {".con", ""},
      {"nul.", trailing},
      {"con:", special},
      {"bad\xff" "name", invalid},
      {"\xed\xa0\x80" "x", invalid},  // an unpaired surrogate, as a byte-level name holds it
      {"bad\xff.", trailing},          // an earlier rule wins
      {std::string(255, 'a'), ""},
      {std::string(256, 'a'), too_long},
      {repeated("\xF0\x9F\x98\x80", 127) + "a", ""},      // 255 UTF-16 units
      {repeated("\xF0\x9F\x98\x80", 128), too_long},      // 256 UTF-16 units
      {repeated("中", 255), ""},
  };
  for (const Case& c : cases) EXPECT_EQ(validate_filename(c.value), c.expected) << c.value;
}

TEST(NameRulesTest, ProtectedNamesAreDownloadAndRecoveryForms) {
  for (const char* name : {"clip.mp4.part", "CLIP.PART", "a.tmp", "a.checkpoint", "a.checkpoint.json", "a.part.mp4",
                           "report.part.2.docx", ".rororiz-rename-1", ".Rename-x", "A.TMP"}) {
    EXPECT_TRUE(is_protected_name(name)) << name;
  }
  for (const char* name : {"partial.mp4", "apart.txt", "a.tmp.txt", "report.part2.txt", "rename-x", "clip.mp4"}) {
    EXPECT_FALSE(is_protected_name(name)) << name;
  }
}

// Fragments are checked only for length and special characters, so "." and "con" pass here; the
// finished name is judged later. The limit is 255 characters: 256 'a' fail, while 255 four-byte
// characters pass.
TEST(NameRulesTest, FragmentsAreMeasuredInCharacters) {
  const std::vector<Case> cases{
      {"", ""},
      {std::string(255, 'a'), ""},
      {std::string(256, 'a'), "命名内容过长，请缩短"},
      {repeated("\xF0\x9F\x98\x80", 255), ""},  // 510 UTF-16 units: the plan judges the finished name
      {"a/b", "命名内容不能包含路径或特殊字符"},
      {"a\nb", "命名内容不能包含路径或特殊字符"},
      {".", ""},
      {"con", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(fragment_error(c.value), c.expected) << c.value;
}

// Starts from default options and applies one change, so each case states only what differs.
RenameOptions with(const std::function<void(RenameOptions&)>& change) {
  RenameOptions options;
  change(options);
  return options;
}

TEST(NameRulesTest, OptionsErrorChecksTheFieldsItsModeReads) {
  struct OptionsCase {
    RenameOptions options;
    std::string expected;
  };
  // Default options fail as an empty filename, so this helper supplies a valid name and keeps the
  // default mode.
  const auto uniform = [](std::function<void(RenameOptions&)> change) {
    return with([&](RenameOptions& o) {
      o.name = "旅行";
      change(o);
    });
  };
  const auto replace = [](std::function<void(RenameOptions&)> change) {
    return with([&](RenameOptions& o) {
      o.mode = "replace";
      o.find = "img";
      change(o);
    });
  };
  // Default date options pass as they are, so a case only adds the field under test.
  const auto date = [](std::function<void(RenameOptions&)> change) {
    return with([&](RenameOptions& o) {
      o.mode = "date";
      change(o);
    });
  };
  const std::string sequence = "起始编号和步长须为 1 至 999999999 的整数";
  const std::string padding = "编号位数须为 1 至 8";
  const std::string form = "自定义日期须为 YYYY-MM-DD";
  const std::string no_day = "自定义日期不存在，请重新选择";
  // Options are checked in a fixed order: an invalid mode is reported before an invalid collision,
  // and a bad position before the empty name. Replace mode ignores name and position and does not
  // check find for special characters, only for emptiness and length. Affix mode ignores the
  // separator but checks the suffix. A custom date is ignored unless the date source is custom.
  // Sequence values run from 1 to 999999999 and padding from 1 to 8.
  const std::vector<OptionsCase> cases{
      {RenameOptions{}, "文件名不能为空或仅为点号"},
      {with([](RenameOptions& o) { o.mode = "x"; o.collision = "y"; }), "请选择有效的命名模式"},
      {uniform([](RenameOptions& o) { o.collision = "replace"; }), "请选择有效的重名处理方式"},
      {with([](RenameOptions& o) { o.position = "middle"; }), "请选择有效的添加位置"},
      {uniform([](RenameOptions& o) { o.separator = "/"; }), "命名内容不能包含路径或特殊字符"},
      {uniform([](RenameOptions& o) { o.name = "a:b"; }), "文件名不能包含路径或特殊字符"},
      {uniform([](RenameOptions& o) { o.start = 0; }), sequence},
      {uniform([](RenameOptions& o) { o.step = 0; }), sequence},
      {uniform([](RenameOptions& o) { o.start = 1000000000; }), sequence},
      {uniform([](RenameOptions& o) { o.start = 999999999; }), ""},
      {uniform([](RenameOptions& o) { o.padding = 0; }), padding},
      {uniform([](RenameOptions& o) { o.padding = 9; }), padding},
      {uniform([](RenameOptions& o) { o.padding = 1; }), ""},
      {uniform([](RenameOptions& o) { o.padding = 8; }), ""},
      {replace([](RenameOptions& o) { o.find = ""; }), "请输入要查找的文字"},
      {replace([](RenameOptions& o) { o.find = std::string(256, 'a'); }), "查找内容过长，请缩短"},
      {replace([](RenameOptions& o) { o.find = "a/b"; o.name = "ignored:"; o.position = "x"; }), ""},
      {replace([](RenameOptions& o) { o.replacement = "a:b"; }), "命名内容不能包含路径或特殊字符"},
      {with([](RenameOptions& o) { o.mode = "affix"; o.separator = "/"; }), ""},
      {with([](RenameOptions& o) { o.mode = "affix"; o.suffix = "|"; }), "命名内容不能包含路径或特殊字符"},
      {date([](RenameOptions& o) { o.separator = ""; }), ""},
      {date([](RenameOptions& o) { o.date_source = "yesterday"; }), "请选择有效的日期来源"},
      {date([](RenameOptions& o) { o.date_format = "%y%m%d"; }), "请选择有效的日期格式"},
      {date([](RenameOptions& o) { o.custom_date = "nonsense"; }), ""},
  };
  // The index marks which case failed, since options have no printable form.
  for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(options_error(cases[i].options), cases[i].expected) << i;

  // The form must be exactly four, two and two ASCII digits with no surrounding spaces; full-width
  // digits fail the form. Well-formed dates are then checked against the calendar: 2024-02-29 is a
  // leap day and passes, 2023-02-29 fails, and month 00 or 13 and year 0000 are reported as
  // nonexistent rather than malformed.
  const std::vector<Case> custom_dates{
      {"2024-2-3", form},         {" 2024-02-03", form},    {"2024-02-03 ", form},   {"２０２４-02-03", form},
      {"2024-02-30", no_day},     {"2023-02-29", no_day},   {"2024-13-01", no_day},  {"2024-00-10", no_day},
      {"0000-01-01", no_day},     {"2024-02-29", ""},       {"9999-12-31", ""},
  };
  for (const Case& c : custom_dates) {
    EXPECT_EQ(options_error(date([&](RenameOptions& o) {
                o.date_source = "custom";
                o.custom_date = c.value;
              })),
              c.expected)
        << c.value;
  }
}

// Uniform mode waits while the name is empty, and a single space already counts as text. Replace
// waits on an empty find whatever the replacement holds. Affix never waits. Date waits only with a
// custom source and an empty date; a nonexistent but non-empty date no longer waits.
TEST(NameRulesTest, AwaitsTextOnlyWhileTheTextItsModeNeedsIsEmpty) {
  const auto rule = [](const char* mode, auto change) {
    RenameOptions options;
    options.mode = mode;
    change(options);
    return options;
  };
  const auto none = [](RenameOptions&) {};
  EXPECT_TRUE(awaits_text(rule("uniform", none)));
  EXPECT_FALSE(awaits_text(rule("uniform", [](RenameOptions& o) { o.name = " "; })));
  EXPECT_TRUE(awaits_text(rule("replace", [](RenameOptions& o) { o.replacement = "x"; })));
  EXPECT_FALSE(awaits_text(rule("replace", [](RenameOptions& o) { o.find = "IMG"; })));
  EXPECT_FALSE(awaits_text(rule("affix", none)));
  EXPECT_FALSE(awaits_text(rule("date", none)));
  EXPECT_TRUE(awaits_text(rule("date", [](RenameOptions& o) { o.date_source = "custom"; })));
  EXPECT_FALSE(awaits_text(rule("date", [](RenameOptions& o) {
    o.date_source = "custom";
    o.custom_date = "2024-02-30";
  })));
}

}  // namespace
}  // namespace kovra::rename
