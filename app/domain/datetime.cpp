/*
 * Implements DateTime on a count of microseconds of the clock reading: naive_us turns the fields
 * into such a count, and from_naive_us turns a count back into checked fields through
 * days_from_civil and civil_from_days. Conversions to an instant subtract the offset from that
 * count and conversions from one add it, so arithmetic and offset changes all go through this one
 * pair. floor_div keeps times before 1970 on the right side of each second and day.
 */
#include "app/domain/datetime.h"

#include <chrono>
#include <cstdio>
#include <ctime>

#include "app/domain/value_errors.h"

namespace kovra {
namespace {

constexpr std::int64_t kMicrosPerSecond = 1'000'000;
constexpr std::int64_t kSecondsPerDay = 86'400;

std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  // C++ division cuts toward zero; a quotient with a remainder and mixed signs is moved one lower,
  // so floor_div(-1, 1000000) is -1, not 0.
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

// Civil date of a day count (Howard Hinnant's algorithm).
void civil_from_days(std::int64_t z, int& year, int& month, int& day) {
  // Shifts the count so years start on a March 1st and the leap day ends each year. Day 0 traces
  // to era 4, doe 135080, yoe 369, doy 306, mp 10, giving 1970-01-01.
  z += 719468;
  const std::int64_t era = floor_div(z, 146097);
  const std::int64_t doe = z - era * 146097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t y = yoe + era * 400;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  year = static_cast<int>(y + (month <= 2));
}

// Local naive fields of a UTC instant, to the resulting naive value.
DateTime from_naive_us(std::int64_t naive_us, std::optional<int> offset) {
  const std::int64_t seconds = floor_div(naive_us, kMicrosPerSecond);
  // micro stays within 0 to 999999 even before the epoch: a count of -1 gives seconds -1 and micro
  // 999999, which reads 1969-12-31T23:59:59.999999.
  const int micro = static_cast<int>(naive_us - seconds * kMicrosPerSecond);
  const std::int64_t days = floor_div(seconds, kSecondsPerDay);
  const std::int64_t second_of_day = seconds - days * kSecondsPerDay;
  int year = 0, month = 0, day = 0;
  civil_from_days(days, year, month, day);
  return DateTime(year, month, day, static_cast<int>(second_of_day / 3600), static_cast<int>(second_of_day / 60 % 60),
                  static_cast<int>(second_of_day % 60), micro, offset);
}

std::int64_t naive_us(const DateTime& value) {
  const std::int64_t days = days_from_civil(value.year(), value.month(), value.day());
  const std::int64_t seconds = days * kSecondsPerDay + value.hour() * 3600 + value.minute() * 60 + value.second();
  return seconds * kMicrosPerSecond + value.microsecond();
}

}  // namespace

bool is_leap_year(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int days_in_month(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Only February's length depends on the year; month must be 1 to 12 to index the table.
  if (month == 2 && is_leap_year(year)) return 29;
  return kDays[month - 1];
}

std::int64_t days_from_civil(int year, int month, int day) {
  // Months count from March, so January and February belong to the previous year here; the inverse
  // of civil_from_days, with 1970-01-01 giving 0.
  const std::int64_t y = static_cast<std::int64_t>(year) - (month <= 2);
  const std::int64_t era = floor_div(y, 400);
  const std::int64_t yoe = y - era * 400;
  const std::int64_t mp = month > 2 ? month - 3 : month + 9;
  const std::int64_t doy = (153 * mp + 2) / 5 + day - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

DateTime::DateTime(int year, int month, int day, int hour, int minute, int second, int microsecond,
                   std::optional<int> offset_seconds)
    : microsecond_(microsecond),
      offset_seconds_(offset_seconds.value_or(0)),
      year_(static_cast<std::int16_t>(year)),
      month_(static_cast<std::int8_t>(month)),
      day_(static_cast<std::int8_t>(day)),
      hour_(static_cast<std::int8_t>(hour)),
      minute_(static_cast<std::int8_t>(minute)),
      second_(static_cast<std::int8_t>(second)),
      has_offset_(offset_seconds.has_value()) {
  // month is range-checked before days_in_month is called, and || stops at the first failing test,
  // so the table lookup never sees month 0 or 13.
  if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 || day > days_in_month(year, month) || hour < 0 ||
      hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59 || microsecond < 0 ||
      microsecond > 999'999) {
    throw InvalidValue("date-time field out of range");
  }
  if (offset_seconds && (*offset_seconds <= -kSecondsPerDay || *offset_seconds >= kSecondsPerDay)) {
    throw InvalidValue("UTC offset out of range");
  }
}

DateTime DateTime::with_exact_offset(int year, int month, int day, int hour, int minute, int second, int microsecond,
                                     std::int64_t offset_microseconds) {
  constexpr std::int64_t kMicrosPerDay = kSecondsPerDay * kMicrosPerSecond;
  if (offset_microseconds <= -kMicrosPerDay || offset_microseconds >= kMicrosPerDay) {
    throw InvalidValue("UTC offset out of range");
  }
  // Division cuts toward zero, so the whole seconds and the fraction kept in offset_fraction_us_
  // share the offset's sign: -1.5 s gives -1 and -500000.
  DateTime value(year, month, day, hour, minute, second, microsecond,
                 static_cast<int>(offset_microseconds / kMicrosPerSecond));
  value.offset_fraction_us_ = static_cast<int>(offset_microseconds % kMicrosPerSecond);
  return value;
}

std::optional<std::int64_t> DateTime::offset_microseconds() const {
  if (!has_offset_) return std::nullopt;
  return static_cast<std::int64_t>(offset_seconds_) * kMicrosPerSecond + offset_fraction_us_;
}

DateTime DateTime::from_unix_ms(std::int64_t unix_ms, int offset_seconds) {
  // Adding the offset to the instant gives the local clock reading: unix_ms 0 at offset 3600
  // becomes 1970-01-01T01:00:00+01:00.
  return from_naive_us(unix_ms * 1000 + static_cast<std::int64_t>(offset_seconds) * kMicrosPerSecond, offset_seconds);
}

DateTime DateTime::now_utc() {
  const auto now = std::chrono::system_clock::now();
  const auto us = std::chrono::duration_cast<std::chrono::microseconds>(now.time_since_epoch()).count();
  return from_naive_us(us, 0);
}

DateTime DateTime::now_local() {
  const auto now = std::chrono::system_clock::now();
  const auto us = std::chrono::duration_cast<std::chrono::microseconds>(now.time_since_epoch()).count();
  const std::time_t seconds = static_cast<std::time_t>(floor_div(us, kMicrosPerSecond));
  std::tm local{};
  localtime_r(&seconds, &local);
  // The result carries no offset; a leap second's tm_sec of 60 is held at 59 because the
  // constructor refuses 60.
  return DateTime(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min,
                  local.tm_sec > 59 ? 59 : local.tm_sec, static_cast<int>(us - floor_div(us, kMicrosPerSecond) * kMicrosPerSecond));
}

std::int64_t DateTime::unix_us() const {
  if (!has_offset_) throw InvalidValue("date-time has no UTC offset");
  // Clock reading minus offset: 01:00:00+01:00 gives 0.
  return naive_us(*this) - *offset_microseconds();
}

std::int64_t DateTime::unix_us_naive_as_utc() const { return has_offset_ ? unix_us() : naive_us(*this); }

std::int64_t DateTime::unix_ms() const { return floor_div(unix_us(), 1000); }

DateTime DateTime::with_offset(int offset_seconds) const {
  // unix_us throws for a value without an offset, so only values with an offset can be moved to
  // another.
  return from_naive_us(unix_us() + static_cast<std::int64_t>(offset_seconds) * kMicrosPerSecond, offset_seconds);
}

DateTime DateTime::plus_microseconds(std::int64_t microseconds) const {
  // Moves the clock reading and keeps the offset; from_naive_us leaves the fraction at 0, so it is
  // copied back. A value without an offset stays without one.
  DateTime moved = from_naive_us(naive_us(*this) + microseconds, offset_seconds());
  moved.offset_fraction_us_ = offset_fraction_us_;
  return moved;
}

std::string DateTime::iso_text() const {
  char buffer[64];
  int length = std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02dT%02d:%02d:%02d", year(), month(), day(), hour(),
                             minute(), second());
  std::string out(buffer, static_cast<std::size_t>(length));
  if (microsecond_ != 0) {
    length = std::snprintf(buffer, sizeof buffer, ".%06d", microsecond_);
    out.append(buffer, static_cast<std::size_t>(length));
  }
  if (has_offset_) {
    // Sign and magnitude are formatted apart, so an offset of -19800 s prints as -05:30; seconds
    // appear when either the seconds or the fraction is non-zero, so 1.5 s prints as
    // +00:00:01.500000.
    const std::int64_t offset = *offset_microseconds();
    const std::int64_t magnitude_us = offset < 0 ? -offset : offset;
    const int magnitude = static_cast<int>(magnitude_us / kMicrosPerSecond);
    const int fraction = static_cast<int>(magnitude_us % kMicrosPerSecond);
    length = std::snprintf(buffer, sizeof buffer, "%c%02d:%02d", offset < 0 ? '-' : '+', magnitude / 3600,
                           magnitude / 60 % 60);
    out.append(buffer, static_cast<std::size_t>(length));
    if (magnitude % 60 != 0 || fraction != 0) {
      length = std::snprintf(buffer, sizeof buffer, ":%02d", magnitude % 60);
      out.append(buffer, static_cast<std::size_t>(length));
    }
    if (fraction != 0) {
      length = std::snprintf(buffer, sizeof buffer, ".%06d", fraction);
      out.append(buffer, static_cast<std::size_t>(length));
    }
  }
  return out;
}

std::string DateTime::clock_text() const {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "%02d:%02d:%02d", hour(), minute(), second());
  return buffer;
}

}  // namespace kovra

std::size_t std::hash<kovra::DateTime>::operator()(const kovra::DateTime& v) const noexcept {
  std::size_t h = static_cast<std::size_t>(v.year()) * 372 + static_cast<std::size_t>(v.month()) * 31 +
                  static_cast<std::size_t>(v.day());
  h = h * 86400 + static_cast<std::size_t>(v.hour() * 3600 + v.minute() * 60 + v.second());
  h = h * 1'000'003 + static_cast<std::size_t>(v.microsecond());
  // The offset is shifted up by one day in microseconds, so every allowed offset gives a positive
  // term and a zero offset hashes apart from none.
  h = h * 31 + (v.offset_microseconds() ? static_cast<std::size_t>(*v.offset_microseconds() + 86'400'000'000) : 0);
  return h;
}
