#include "app/api/iso_datetime.h"

#include <cstdint>
#include <string>

#include "app/domain/text.h"
#include "app/domain/value_errors.h"

namespace kovra {
namespace {

using Chars = std::u32string_view;

constexpr std::int64_t kMicrosPerSecond = 1'000'000;
constexpr std::int64_t kMillisPerDay = 86'400'000;

bool is_digit(char32_t c) { return c >= U'0' && c <= U'9'; }

// The number written by exactly `count` ASCII digits at `at`.
std::optional<int> read_digits(Chars text, std::size_t at, std::size_t count) {
  if (at + count > text.size()) return std::nullopt;
  int value = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    if (!is_digit(text[i])) return std::nullopt;
    value = value * 10 + static_cast<int>(text[i] - U'0');
  }
  return value;
}

struct CivilDate {
  int year = 0;
  int month = 0;
  int day = 0;
};

struct ClockTime {
  int hour = 0;
  int minute = 0;
  int second = 0;
  int microsecond = 0;
};

// Where the date ends and the separator sits. With "any character" allowed
// as the separator, the date's own length is what tells where it stops:
// 10 for "YYYY-MM-DD" and "YYYY-Www-D", 8 for "YYYYMMDD", "YYYY-Www" and
// "YYYYWwwD", 7 for "YYYYWww". When a week date is followed by a digit or "-"
// separator the length is ambiguous; the rules below settle it the one way
// and the date is then read strictly at that length.
std::optional<std::size_t> date_length(Chars text) {
  if (text.size() < 7) return std::nullopt;
  if (text.size() == 7) return 7;
  if (text[4] == U'-') {
    if (text[5] != U'W') return 10;
    if (text.size() > 8 && text[8] == U'-') {
      if (text.size() == 9) return std::nullopt;
      // "YYYY-Www-" then a digit: rather a week without day and "-" as the
      // separator than a day followed by a digit separator.
      if (text.size() > 10 && is_digit(text[10])) return 8;
      return 10;
    }
    return 8;
  }
  if (text[4] == U'W') {
    std::size_t end = 7;
    while (end < text.size() && is_digit(text[end])) ++end;
    if (end < 9) return end;
    return end % 2 == 0 ? 7 : 8;
  }
  return 8;
}

// Monday of ISO week 1 of `year`, as days since 1970-01-01: the week holding 4 January.
std::int64_t first_iso_monday(int year) {
  const std::int64_t january_4 = days_from_civil(year, 1, 4);
  const std::int64_t weekday = ((january_4 % 7) + 7 + 3) % 7;  // 0 = Monday; 1970-01-01 was a Thursday
  return january_4 - weekday;
}

// A year has 53 ISO weeks when it starts on a Thursday, or is a leap year starting on a Wednesday.
bool has_week_53(int year) {
  const std::int64_t january_1 = days_from_civil(year, 1, 1);
  const std::int64_t weekday = ((january_1 % 7) + 7 + 3) % 7;  // 0 = Monday
  return weekday == 3 || (weekday == 2 && is_leap_year(year));
}

std::optional<CivilDate> week_date(int year, int week, int weekday) {
  const int last_week = has_week_53(year) ? 53 : 52;
  if (week < 1 || week > last_week || weekday < 1 || weekday > 7) return std::nullopt;
  const std::int64_t days = first_iso_monday(year) + static_cast<std::int64_t>(week - 1) * 7 + (weekday - 1);
  try {
    // The week may fall into the neighbouring year, and beyond 1 to 9999.
    const DateTime date = DateTime::from_unix_ms(days * kMillisPerDay);
    return CivilDate{date.year(), date.month(), date.day()};
  } catch (const InvalidValue&) {
    return std::nullopt;
  }
}

std::optional<CivilDate> parse_date(Chars date) {
  const auto year = read_digits(date, 0, 4);
  if (!year || *year < 1) return std::nullopt;
  std::size_t at = 4;
  const bool extended = at < date.size() && date[at] == U'-';
  if (extended) ++at;

  if (at < date.size() && date[at] == U'W') {
    const auto week = read_digits(date, at + 1, 2);
    if (!week) return std::nullopt;
    at += 3;
    int weekday = 1;
    if (at < date.size()) {
      if (extended) {
        if (date[at] != U'-') return std::nullopt;
        ++at;
      }
      const auto day = read_digits(date, at, 1);
      if (!day) return std::nullopt;
      weekday = *day;
      ++at;
    }
    if (at != date.size()) return std::nullopt;
    return week_date(*year, *week, weekday);
  }

  const auto month = read_digits(date, at, 2);
  if (!month) return std::nullopt;
  at += 2;
  if (extended) {
    if (at >= date.size() || date[at] != U'-') return std::nullopt;
    ++at;
  }
  const auto day = read_digits(date, at, 2);
  if (!day || at + 2 != date.size()) return std::nullopt;
  if (*month < 1 || *month > 12 || *day < 1 || *day > days_in_month(*year, *month)) return std::nullopt;
  return CivilDate{*year, *month, *day};
}

// "hh", "hh:mm", "hh:mm:ss" or "hhmm", "hhmmss", the last form of each with
// an optional fraction. The first separator decides the form.
std::optional<ClockTime> parse_clock(Chars text) {
  ClockTime clock;
  const auto hour = read_digits(text, 0, 2);
  if (!hour) return std::nullopt;
  clock.hour = *hour;
  std::size_t at = 2;
  const bool extended = at < text.size() && text[at] == U':';

  int* const later_fields[] = {&clock.minute, &clock.second};
  for (int* field : later_fields) {
    if (at == text.size()) break;
    if (extended) {
      if (text[at] != U':') return std::nullopt;
      ++at;
    }
    const auto value = read_digits(text, at, 2);
    if (!value) return std::nullopt;
    *field = *value;
    at += 2;
  }

  const bool has_seconds = at == 6 + (extended ? 2u : 0u);
  if (at < text.size()) {
    if (!has_seconds || (text[at] != U'.' && text[at] != U',')) return std::nullopt;
    ++at;
    if (at == text.size()) return std::nullopt;
    int scale = 100'000;
    for (; at < text.size(); ++at) {
      if (!is_digit(text[at])) return std::nullopt;
      clock.microsecond += static_cast<int>(text[at] - U'0') * scale;  // past the sixth digit scale is 0
      scale /= 10;
    }
  }
  if (clock.hour > 23 || clock.minute > 59 || clock.second > 59) return std::nullopt;
  return clock;
}

}  // namespace

std::optional<DateTime> parse_iso_date_time(std::string_view text) {
  const auto decoded = text::decode_utf8(text);
  if (!decoded) return std::nullopt;
  const Chars chars(*decoded);

  const auto length = date_length(chars);
  if (!length || *length >= chars.size()) return std::nullopt;  // a date alone is not enough
  const auto date = parse_date(chars.substr(0, *length));
  if (!date) return std::nullopt;

  const Chars time = chars.substr(*length + 1);  // one separator character of any kind
  const std::size_t sign_at = time.find_first_of(U"+-");
  const auto clock = parse_clock(time.substr(0, sign_at));
  if (!clock) return std::nullopt;

  try {
    if (sign_at == Chars::npos) {
      return DateTime(date->year, date->month, date->day, clock->hour, clock->minute, clock->second,
                      clock->microsecond);
    }
    const auto offset = parse_clock(time.substr(sign_at + 1));
    if (!offset) return std::nullopt;
    const std::int64_t magnitude =
        (static_cast<std::int64_t>(offset->hour) * 3600 + offset->minute * 60 + offset->second) * kMicrosPerSecond +
        offset->microsecond;
    return DateTime::with_exact_offset(date->year, date->month, date->day, clock->hour, clock->minute, clock->second,
                                       clock->microsecond, time[sign_at] == U'-' ? -magnitude : magnitude);
  } catch (const InvalidValue&) {
    return std::nullopt;
  }
}

}  // namespace kovra
