/*
 * Implements the rename's name checks as pure text tests that return an empty string on acceptance
 * or the message of the first broken rule, in a fixed order per check. validate_filename is the
 * single-component test, which options_error reuses for the uniform name. options_error first
 * checks the mode and collision choices, then only the fields the chosen mode uses.
 */
#include "app/rename/name_rules.h"

#include <algorithm>

#include "app/domain/datetime.h"
#include "app/domain/text.h"
#include "app/rename/path_identity.h"

namespace kovra::rename {
namespace {

constexpr std::string_view FORBIDDEN = "<>:\"/\\|?*";

// Device names Windows reserves, whatever the extension; "¹²³" count as digits there.
constexpr std::array<std::string_view, 30> RESERVED{
    "con",  "prn",  "aux",  "nul",  "conin$", "conout$", "com1", "com2", "com3", "com4",
    "com5", "com6", "com7", "com8", "com9",   "com¹",    "com²", "com³", "lpt1", "lpt2",
    "lpt3", "lpt4", "lpt5", "lpt6", "lpt7",   "lpt8",    "lpt9", "lpt¹", "lpt²", "lpt³",
};

constexpr std::size_t MAX_NAME_UNITS = 255;
constexpr std::size_t MAX_FRAGMENT_CHARACTERS = 255;

bool has_forbidden_or_control(std::string_view value) {
  return std::any_of(value.begin(), value.end(), [](char c) {
    // Bytes are compared unsigned, so UTF-8 bytes of 0x80 and above pass and only the C0 controls
    // and the listed characters are refused.
    return static_cast<unsigned char>(c) < 0x20 || FORBIDDEN.find(c) != std::string_view::npos;
  });
}

bool ends_with(std::string_view text, std::string_view tail) {
  return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

bool is_reserved_device(std::string_view name) {
  // Only the part before the first dot counts, with trailing spaces removed: "CON .txt" gives
  // "con" and is refused, while ".con" gives an empty base and passes.
  std::string_view base = name.substr(0, name.find('.'));
  while (!base.empty() && base.back() == ' ') base.remove_suffix(1);
  const std::string folded = fold_case(base);
  return std::find(RESERVED.begin(), RESERVED.end(), folded) != RESERVED.end();
}

bool is_ascii_digits(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Empty when `value` is "YYYY-MM-DD" naming a real day of years 1 to 9999.
std::string custom_date_error(std::string_view value) {
  // The shape is checked before any stoi, so each conversion sees only ASCII digits and cannot
  // throw.
  if (value.size() != 10 || value[4] != '-' || value[7] != '-' || !is_ascii_digits(value.substr(0, 4)) ||
      !is_ascii_digits(value.substr(5, 2)) || !is_ascii_digits(value.substr(8, 2))) {
    return "自定义日期须为 YYYY-MM-DD";
  }
  const int year = std::stoi(std::string(value.substr(0, 4)));
  const int month = std::stoi(std::string(value.substr(5, 2)));
  const int day = std::stoi(std::string(value.substr(8, 2)));
  // A well-formed but impossible date such as "2024-13-01" passes the shape check and fails here
  // on month 13; year "0000" fails here too.
  if (year < 1 || month < 1 || month > 12 || day < 1 || day > days_in_month(year, month)) {
    return "自定义日期不存在，请重新选择";
  }
  return {};
}

bool one_of(std::string_view value, std::initializer_list<std::string_view> choices) {
  return std::find(choices.begin(), choices.end(), value) != choices.end();
}

}  // namespace

std::string validate_filename(std::string_view name) {
  // The checks run in this order, so a name with both a slash and a trailing dot reports the
  // slash.
  if (name.empty() || name == "." || name == "..") return "文件名不能为空或仅为点号";
  if (has_forbidden_or_control(name)) return "文件名不能包含路径或特殊字符";
  if (name.back() == ' ' || name.back() == '.') return "文件名不能以空格或点号结尾";
  if (is_reserved_device(name)) return "文件名不能使用系统保留名称";
  if (!text::is_valid_utf8(name)) return "文件名包含无效字符";
  // Length counts UTF-16 units, so a character outside the Basic Multilingual Plane uses two of
  // the 255.
  if (text::utf16_length(name) > MAX_NAME_UNITS) return "文件名过长，请缩短名称";
  return {};
}

bool is_protected_name(std::string_view name) {
  const std::string lowered = fold_case(name);
  for (const std::string_view tail : {".part", ".tmp", ".checkpoint", ".checkpoint.json"}) {
    if (ends_with(lowered, tail)) return true;
  }
  // ".part." anywhere catches numbered pieces such as "video.part.3", which the tail test misses.
  return lowered.find(".part.") != std::string::npos || lowered.starts_with(".rororiz-rename-") ||
         lowered.starts_with(".rename-");
}

std::string fragment_error(std::string_view value) {
  if (has_forbidden_or_control(value)) return "命名内容不能包含路径或特殊字符";
  // An empty fragment is accepted.
  if (text::code_point_count(value) > MAX_FRAGMENT_CHARACTERS) return "命名内容过长，请缩短";
  return {};
}

std::string options_error(const RenameOptions& options) {
  if (!one_of(options.mode, {"uniform", "replace", "affix", "date"})) return "请选择有效的命名模式";
  if (!one_of(options.collision, {"skip", "number"})) return "请选择有效的重名处理方式";
  if (options.mode == "uniform" || options.mode == "date") {
    if (!one_of(options.position, {"before", "after"})) return "请选择有效的添加位置";
    if (std::string error = fragment_error(options.separator); !error.empty()) return error;
  }
  if (options.mode == "uniform") {
    if (std::string error = validate_filename(options.name); !error.empty()) return error;
    const auto in_sequence = [](std::int64_t value) { return value >= 1 && value <= MAX_SEQUENCE; };
    if (!in_sequence(options.start) || !in_sequence(options.step)) return "起始编号和步长须为 1 至 999999999 的整数";
    if (options.padding < 1 || options.padding > 8) return "编号位数须为 1 至 8";
    return {};
  }
  if (options.mode == "replace") {
    if (options.find.empty()) return "请输入要查找的文字";
    // The text to find is measured but not checked for special characters; only the replacement
    // must be fit for a name.
    if (text::code_point_count(options.find) > MAX_FRAGMENT_CHARACTERS) return "查找内容过长，请缩短";
    return fragment_error(options.replacement);
  }
  if (options.mode == "affix") {
    if (std::string error = fragment_error(options.prefix); !error.empty()) return error;
    return fragment_error(options.suffix);
  }
  // Any rule reaching this point has mode "date", the only mode left after the check at the top.
  if (!one_of(options.date_source, {"today", "modified", "custom"})) return "请选择有效的日期来源";
  if (std::find(DATE_FORMATS.begin(), DATE_FORMATS.end(), options.date_format) == DATE_FORMATS.end()) {
    return "请选择有效的日期格式";
  }
  if (options.date_source == "custom") return custom_date_error(options.custom_date);
  return {};
}

bool awaits_text(const RenameOptions& options) {
  if (options.mode == "uniform") return options.name.empty();
  if (options.mode == "replace") return options.find.empty();
  if (options.mode == "date") return options.date_source == "custom" && options.custom_date.empty();
  // Affix rules can be used with every fragment empty, so they never wait.
  return false;
}

}  // namespace kovra::rename
