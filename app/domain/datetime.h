#pragma once
// A calendar date-time that keeps the UTC offset it was given, or none.
// "Must be UTC" means the offset is present and exactly zero: nothing is ever
// converted to UTC behind the caller's back.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace kovra {

class DateTime {
 public:
  // Checked construction: refuses out-of-range fields with InvalidValue.
  DateTime(int year, int month, int day, int hour = 0, int minute = 0, int second = 0, int microsecond = 0,
           std::optional<int> offset_seconds = std::nullopt);

  // Checked construction for an offset with a sub-second part (ISO 8601 texts
  // may carry one); |offset_microseconds| must stay below 24 hours.
  static DateTime with_exact_offset(int year, int month, int day, int hour, int minute, int second, int microsecond,
                                    std::int64_t offset_microseconds);

  // The instant `unix_ms` (milliseconds since the epoch) seen at `offset_seconds`.
  static DateTime from_unix_ms(std::int64_t unix_ms, int offset_seconds = 0);
  // Current time, UTC (offset zero).
  static DateTime now_utc();
  // Current local wall-clock time without an offset.
  static DateTime now_local();

  int year() const { return year_; }
  int month() const { return month_; }
  int day() const { return day_; }
  int hour() const { return hour_; }
  int minute() const { return minute_; }
  int second() const { return second_; }
  int microsecond() const { return microsecond_; }
  // Whole seconds of the offset (a sub-second part is cut off toward zero).
  std::optional<int> offset_seconds() const { return has_offset_ ? std::optional<int>(offset_seconds_) : std::nullopt; }
  // The whole offset, sub-second part included.
  std::optional<std::int64_t> offset_microseconds() const;

  bool has_offset() const { return has_offset_; }
  bool is_utc() const { return has_offset_ && offset_seconds_ == 0 && offset_fraction_us_ == 0; }

  // Microseconds since the epoch of the instant; only for values with an offset.
  std::int64_t unix_us() const;
  // unix_us, with a value without an offset read as UTC at the same clock
  // reading (for ordering records that may lack an offset).
  std::int64_t unix_us_naive_as_utc() const;
  // Whole milliseconds since the epoch (rounded toward negative infinity).
  std::int64_t unix_ms() const;

  // The same instant at another offset.
  DateTime with_offset(int offset_seconds) const;
  DateTime plus_microseconds(std::int64_t microseconds) const;

  // ISO 8601 text: "YYYY-MM-DDTHH:MM:SS[.ffffff][+HH:MM]" (microseconds only
  // when not zero; "+00:00" for UTC, no suffix without an offset; offset
  // seconds and their fraction only when not zero).
  std::string iso_text() const;
  // "%H:%M:%S".
  std::string clock_text() const;

  // Field-wise equality: the same instant at different offsets differs.
  bool operator==(const DateTime&) const = default;

 private:
  // Packed into 20 bytes: every task record carries two, and a long history
  // holds many records.
  std::int32_t microsecond_;
  std::int32_t offset_seconds_;           // 0 without an offset
  std::int32_t offset_fraction_us_ = 0;  // sub-second part of the offset, same sign as the offset
  std::int16_t year_;
  std::int8_t month_, day_, hour_, minute_, second_;
  bool has_offset_;
};

// Days since 1970-01-01 of a proleptic Gregorian date.
std::int64_t days_from_civil(int year, int month, int day);
bool is_leap_year(int year);
int days_in_month(int year, int month);

// An injectable source of the current UTC time.
using UtcClock = std::function<DateTime()>;

}  // namespace kovra

template <>
struct std::hash<kovra::DateTime> {
  std::size_t operator()(const kovra::DateTime& value) const noexcept;
};
