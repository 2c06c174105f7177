/*
 * Forms a file's new stem under a naming mode: text replaced (exact or caseless), a prefix and
 * suffix added, a uniform name with a sequence number, or, for any other mode, a date added.
 * target_stem strips the extension with split_name and dispatches on the mode; selected_date picks
 * the calendar time, date_text formats it, and joined places the addition before or after the stem
 * with the separator.
 */
#include "app/rename/target_names.h"

#include <ctime>
#include <string>

#include "app/domain/text.h"
#include "app/rename/name_rules.h"
#include "app/rename/path_identity.h"
#include "app/rename/rename_errors.h"

namespace kovra::rename {
namespace {

struct CalendarTime {
  int year, month, day, hour, minute, second;
};

// Left-pads with zeros to at least `digits` characters but never truncates: padded(7, 3) gives
// "007", while padded(12345, 4) stays "12345".
std::string padded(std::int64_t value, std::size_t digits) {
  std::string text = std::to_string(value);
  if (text.size() < digits) text.insert(0, digits - text.size(), '0');
  return text;
}

// Every match of `find` replaced, left to right without overlap.
std::string replace_exact(std::string_view stem, std::string_view find, std::string_view replacement) {
  std::string out;
  std::size_t position = 0;
  while (true) {
    const std::size_t match = stem.find(find, position);
    if (match == std::string_view::npos) break;
    out.append(stem.substr(position, match - position));
    out.append(replacement);
    position = match + find.size();
  }
  out.append(stem.substr(position));
  return out;
}

// As replace_exact, letters matching one character against one character
// regardless of case (simple case folding).
std::string replace_caseless(std::string_view stem, std::string_view find, std::string_view replacement) {
  const auto stem_points = text::decode_utf8(stem);
  const auto find_points = text::decode_utf8(find);
  // Text that is not valid UTF-8, or an empty search, leaves the stem unchanged.
  if (!stem_points || !find_points || find_points->empty()) return std::string(stem);
  std::u32string folded_stem = *stem_points;
  std::u32string folded_find = *find_points;
  // Simple folding maps one code point to one, so folded_stem is as long as stem_points and a
  // match position found in it indexes the original; unmatched stretches are copied from the
  // original, keeping their case.
  for (char32_t& c : folded_stem) c = fold_case_simple(c);
  for (char32_t& c : folded_find) c = fold_case_simple(c);

  std::string out;
  std::size_t position = 0;
  while (true) {
    const std::size_t match = folded_stem.find(folded_find, position);
    if (match == std::u32string::npos) break;
    out.append(*text::encode_utf8(std::u32string_view(*stem_points).substr(position, match - position)));
    out.append(replacement);
    position = match + folded_find.size();
  }
  out.append(*text::encode_utf8(std::u32string_view(*stem_points).substr(position)));
  return out;
}

CalendarTime local_time_of(std::int64_t mtime_ns) {
  // Whole seconds toward negative infinity, as a fractional time would floor.
  std::int64_t seconds = mtime_ns / 1000000000;
  // Integer division truncates toward zero, so a negative time with a remainder steps back one
  // more second: -1 ns gives -1 s, not 0.
  if (mtime_ns % 1000000000 < 0) --seconds;
  const auto moment = static_cast<std::time_t>(seconds);
  std::tm local {};
  // Refuses a second count that time_t cannot hold, a time the C library cannot convert, and a
  // local year outside 1 to 9999, which four digits could not show.
  if (static_cast<std::int64_t>(moment) != seconds || ::localtime_r(&moment, &local) == nullptr ||
      local.tm_year + 1900 < 1 || local.tm_year + 1900 > 9999) {
    throw RenameValueError("文件修改时间超出可用的日期范围");
  }
  return {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec};
}

std::string date_text(const CalendarTime& time, std::string_view format) {
  const std::string date = padded(time.year, 4) + padded(time.month, 2) + padded(time.day, 2);
  if (format == "%Y-%m-%d") return padded(time.year, 4) + "-" + padded(time.month, 2) + "-" + padded(time.day, 2);
  if (format == "%Y%m%d_%H%M%S") return date + "_" + padded(time.hour, 2) + padded(time.minute, 2) + padded(time.second, 2);
  // Any format other than the two above gives year, month and day run together in eight digits.
  return date;
}

CalendarTime selected_date(const RenameOptions& options, const std::optional<FileStamp>& stamp, const DateTime& now) {
  if (options.date_source == "modified") {
    if (!stamp) throw RenameValueError("文件信息缺失，请重新预览");
    return local_time_of(stamp->mtime_ns);
  }
  if (options.date_source == "custom") {
    const std::string& value = options.custom_date;
    // Reads fixed positions, characters 0 to 3, 5 to 6 and 8 to 9, so the value is taken to be
    // year, month and day with one separator between each; the time of day is midnight.
    return {std::stoi(value.substr(0, 4)), std::stoi(value.substr(5, 2)), std::stoi(value.substr(8, 2)), 0, 0, 0};
  }
  return {now.year(), now.month(), now.day(), now.hour(), now.minute(), now.second()};
}

std::string joined(const RenameOptions& options, const std::string& stem, const std::string& addition) {
  if (options.position == "before") return addition + options.separator + stem;
  return stem + options.separator + addition;
}

}  // namespace

NameParts split_name(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0 || dot + 1 == name.size()) return {std::string(name), {}};
  return {std::string(name.substr(0, dot)), std::string(name.substr(dot))};
}

std::string target_stem(const std::filesystem::path& source, const RenameOptions& options, std::size_t index,
                        const std::optional<FileStamp>& stamp, const DateTime& now) {
  // Only the final name's stem is rewritten; the extension is dropped here.
  const std::string stem = split_name(final_name(pure_text(source.native()))).stem;
  if (options.mode == "replace") {
    return options.case_sensitive ? replace_exact(stem, options.find, options.replacement)
                                  : replace_caseless(stem, options.find, options.replacement);
  }
  if (options.mode == "affix") return options.prefix + stem + options.suffix;
  if (options.mode == "uniform") {
    // start and step are at least 1, so an index past MAX_SEQUENCE is out of range.
    if (index >= static_cast<std::size_t>(MAX_SEQUENCE)) throw RenameValueError("编号超出范围，请调整起始编号或步长");
    // Checking the index first keeps the multiplication from overflowing; for example start 1,
    // step 2 and index 3 give 7, and with padding 3, separator "_" and a position after the name,
    // "photo" becomes "photo_007".
    const std::int64_t number = options.start + static_cast<std::int64_t>(index) * options.step;
    if (number > MAX_SEQUENCE) throw RenameValueError("编号超出范围，请调整起始编号或步长");
    return joined(options, options.name, padded(number, static_cast<std::size_t>(options.padding)));
  }
  return joined(options, stem, date_text(selected_date(options, stamp, now), options.date_format));
}

}  // namespace kovra::rename
