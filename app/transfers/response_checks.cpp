/*
 * Parses the HTTP headers that decide whether a download's body can be trusted: lengths, ranges
 * and content types. Number parsing saturates instead of overflowing. header_value merges repeated
 * fields before any check sees them. Malformed or inconsistent values throw an INTEGRITY
 * TransferFailure through refuse.
 */
#include "app/transfers/response_checks.h"

#include <algorithm>
#include <limits>
#include <optional>
#include <vector>

#include "app/domain/text.h"
#include "app/transfers/transfer_failure.h"

namespace kovra::transfers {
namespace {

constexpr std::int64_t HUGE_NUMBER = std::numeric_limits<std::int64_t>::max();

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A run of decimal digits, saturating at the largest value.
std::int64_t number_of(std::string_view digits) {
  std::int64_t value = 0;
  for (char c : digits) {
    const int digit = c - '0';
    // Stops before the multiply-add could pass the int64 maximum; e.g. twenty nines return
    // HUGE_NUMBER.
    if (value > (HUGE_NUMBER - digit) / 10) return HUGE_NUMBER;
    value = value * 10 + digit;
  }
  return value;
}

// Consumes one or more digits from the front of `text`.
std::optional<std::int64_t> take_number(std::string_view& text) {
  std::size_t length = 0;
  while (length < text.size() && is_digit(text[length])) ++length;
  if (length == 0) return std::nullopt;
  const std::int64_t value = number_of(text.substr(0, length));
  text.remove_prefix(length);
  return value;
}

bool take(std::string_view& text, std::string_view expected) {
  if (!text.starts_with(expected)) return false;
  text.remove_prefix(expected.size());
  return true;
}

// "bytes " with the unit in any letter case.
bool take_unit(std::string_view& text) {
  // Accepts "BYTES 0-9/10" as well as "bytes 0-9/10"; exactly one space must follow the unit.
  if (text.size() < 6 || text::ascii_lower(text.substr(0, 5)) != "bytes" || text[5] != ' ') return false;
  text.remove_prefix(6);
  return true;
}

[[noreturn]] void refuse(TransferFailureFlags flags = {}) {
  throw TransferFailure(TransferFailureKind::INTEGRITY, flags);
}

std::string trimmed_header(const HttpHeaders& headers, std::string_view name) {
  return text::strip_white_space(header_value(headers, name));
}

}  // namespace

std::string header_value(const HttpHeaders& headers, std::string_view name) {
  std::vector<std::string> values = headers.get_all(name);
  if (values.empty()) return {};
  // Repeated Content-Length fields that agree after trimming collapse to the first, untrimmed. For
  // example, "10" and " 10" give "10". Fields "10" and "12" join as "10, 12", which content_length
  // refuses at the comma.
  if (HttpHeaders::names_equal(name, "Content-Length")) {
    const std::string first = text::strip_white_space(values.front());
    if (std::all_of(values.begin(), values.end(),
                    [&](const std::string& value) { return text::strip_white_space(value) == first; })) {
      return values.front();
    }
  }
  std::string joined = values.front();
  for (std::size_t i = 1; i < values.size(); ++i) joined += ", " + values[i];
  return joined;
}

std::string header_value_or(const HttpHeaders& headers, std::string_view name, std::string_view fallback) {
  return headers.contains(name) ? header_value(headers, name) : std::string(fallback);
}

bool content_type_allowed(std::string_view content_type, std::string_view kind) {
  // Parameters after ';' are dropped and case is ignored; e.g. "Video/MP4; codecs=x" gives
  // "video/mp4". Any kind other than "image" is held to "video/".
  const std::string normalised = text::ascii_lower(text::strip_white_space(content_type.substr(0, content_type.find(';'))));
  if (normalised.empty() || normalised == "application/octet-stream" || normalised == "binary/octet-stream") {
    return true;
  }
  return normalised.starts_with(kind == "image" ? "image/" : "video/");
}

std::int64_t content_length(const HttpHeaders& headers) {
  const std::string value = trimmed_header(headers, "Content-Length");
  // An absent or blank header yields 0, the same value as a declared zero.
  if (value.empty()) return 0;
  if (!std::all_of(value.begin(), value.end(), is_digit)) refuse();
  return number_of(value);
}

RangeBounds content_range_bounds(const HttpHeaders& headers, std::int64_t expected_start,
                                 std::int64_t declared_length) {
  const std::string value = trimmed_header(headers, "Content-Range");
  std::string_view rest = value;
  std::optional<std::int64_t> start, end, total;
  if (!take_unit(rest) || !(start = take_number(rest)) || !take(rest, "-") || !(end = take_number(rest)) ||
      !take(rest, "/") || !(total = take_number(rest)) || !rest.empty()) {
    refuse();
  }
  // For example, "bytes 100-199/1000" with expected_start 100 and declared_length 100 gives a span
  // of 100 and bounds {200, 1000}. A declared_length of 0 skips the span test.
  if (*start != expected_start || *end < *start || *total <= *end) refuse();
  if (declared_length > 0) {
    const std::uint64_t span = static_cast<std::uint64_t>(*end - *start) + 1;
    if (span != static_cast<std::uint64_t>(declared_length)) refuse();
  }
  // total > end, so end + 1 cannot overflow.
  return RangeBounds{*end + 1, *total};
}

std::int64_t unsatisfied_content_range_total(const HttpHeaders& headers) {
  const std::string value = trimmed_header(headers, "Content-Range");
  std::string_view rest = value;
  std::optional<std::int64_t> total;
  if (!take_unit(rest) || !take(rest, "*/") || !(total = take_number(rest)) || !rest.empty()) {
    refuse({.preserve_partial = true});
  }
  return *total;
}

}  // namespace kovra::transfers
