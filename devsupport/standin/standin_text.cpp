/*
 * Turns digests, random bytes and millisecond instants since 1970 into text. floor_div splits an
 * instant into a day count and a time of day, and civil_from_days turns the day count into year,
 * month and day without the C library's time functions.
 */
#include "devsupport/standin/standin_text.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <array>
#include <cstdio>
#include <stdexcept>
#include <vector>

namespace kovra::devsupport::standin {
namespace {

constexpr std::int64_t MS_PER_DAY = 86400000;

// Civil date of a day count since 1970-01-01 (proleptic Gregorian).
void civil_from_days(std::int64_t days, int& year, int& month, int& day) {
  // Trace for day 0: days becomes 719468, era 4, day_of_era 135080, year_of_era 369, day_of_year
  // 306, shifted_month 10, giving day 1, month 1 and year 369 + 1600 + 1 = 1970.
  days += 719468;
  // The subtraction makes the division round down for negative counts, where plain C++ division
  // would round toward zero.
  const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const std::int64_t day_of_era = days - era * 146097;
  const std::int64_t year_of_era = (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
  const std::int64_t day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  const std::int64_t shifted_month = (5 * day_of_year + 2) / 153;
  day = static_cast<int>(day_of_year - (153 * shifted_month + 2) / 5 + 1);
  // Shifted months count from March, so January and February belong to the next year; that is why
  // the year gets +1 below.
  month = static_cast<int>(shifted_month < 10 ? shifted_month + 3 : shifted_month - 9);
  year = static_cast<int>(year_of_era + era * 400 + (month <= 2 ? 1 : 0));
}

std::int64_t floor_div(std::int64_t value, std::int64_t divisor) {
  // Rounds toward negative infinity: -1 ms gives day -1 and 86399999 ms into it, which prints as
  // 1969-12-31T23:59:59.999.
  return value >= 0 ? value / divisor : -((-value + divisor - 1) / divisor);
}

std::string calendar_text(std::int64_t local_ms) {
  const std::int64_t days = floor_div(local_ms, MS_PER_DAY);
  const std::int64_t in_day = local_ms - days * MS_PER_DAY;
  int year = 0, month = 0, day = 0;
  civil_from_days(days, year, month, day);
  char text[40];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03d", year, month, day,
                static_cast<int>(in_day / 3600000), static_cast<int>(in_day / 60000 % 60),
                static_cast<int>(in_day / 1000 % 60), static_cast<int>(in_day % 1000));
  return text;
}

}  // namespace

std::string sha256_hex(std::string_view data) {
  std::array<unsigned char, 32> digest{};
  unsigned int size = 0;
  if (EVP_Digest(data.data(), data.size(), digest.data(), &size, EVP_sha256(), nullptr) != 1) {
    throw std::runtime_error("SHA-256 failed");
  }
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char byte : digest) {
    out += digits[byte >> 4];
    out += digits[byte & 15];
  }
  return out;
}

std::string random_token(std::string_view prefix, std::size_t bytes) {
  std::vector<unsigned char> random(bytes);
  if (RAND_bytes(random.data(), static_cast<int>(random.size())) != 1) throw std::runtime_error("no random bytes");
  static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out(prefix);
  std::uint32_t buffer = 0;
  int bits = 0;
  for (unsigned char byte : random) {
    // Bits enter eight at a time and leave six at a time, so at most 13 stay pending, and the high
    // bits the uint32_t drops are never needed.
    buffer = (buffer << 8) | byte;
    bits += 8;
    while (bits >= 6) {
      bits -= 6;
      out += alphabet[(buffer >> bits) & 63];
    }
  }
  // The leftover bits are padded with zeros into one final character, with no "=". For example, 32
  // bytes give 42 full characters plus one for the last 4 bits, so 43 after the prefix.
  if (bits > 0) out += alphabet[(buffer << (6 - bits)) & 63];
  return out;
}

std::string iso_utc(std::int64_t unix_ms) { return calendar_text(unix_ms) + "Z"; }

std::string iso_at_offset(std::int64_t unix_ms, int offset_minutes) {
  const int magnitude = offset_minutes < 0 ? -offset_minutes : offset_minutes;
  char offset[16];
  std::snprintf(offset, sizeof offset, "%c%02d:%02d", offset_minutes < 0 ? '-' : '+', magnitude / 60, magnitude % 60);
  // The offset is added to the instant before formatting, so -330 prints local time five and a
  // half hours behind UTC, followed by "-05:30".
  return calendar_text(unix_ms + std::int64_t{offset_minutes} * 60000) + offset;
}

std::string http_date(std::int64_t unix_ms) {
  static constexpr const char* weekdays[] = {"Thu", "Fri", "Sat", "Sun", "Mon", "Tue", "Wed"};
  static constexpr const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                           "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const std::int64_t days = floor_div(unix_ms, MS_PER_DAY);
  const std::int64_t in_day = unix_ms - days * MS_PER_DAY;
  int year = 0, month = 0, day = 0;
  civil_from_days(days, year, month, day);
  char text[40];
  // Day 0 was a Thursday, which is why the table starts there; adding 7 keeps negative days in
  // range, so day -1 gives index 6, "Wed".
  std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d GMT", weekdays[((days % 7) + 7) % 7], day,
                months[month - 1], year, static_cast<int>(in_day / 3600000), static_cast<int>(in_day / 60000 % 60),
                static_cast<int>(in_day / 1000 % 60));
  return text;
}

}  // namespace kovra::devsupport::standin
