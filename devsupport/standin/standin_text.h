#pragma once
// Small helpers of the stand-in service: digests, random tokens and the
// date-time texts of its answers. Written for the service side on its own,
// so the stand-in does not borrow the client's crypto helpers.

#include <cstdint>
#include <string>
#include <string_view>

namespace kovra::devsupport::standin {

// SHA-256 of `data` as 64 lower-case hexadecimal digits.
std::string sha256_hex(std::string_view data);

// `bytes` random bytes as unpadded URL-safe Base64 (letters, digits, "-"
// and "_"), behind `prefix`.
std::string random_token(std::string_view prefix, std::size_t bytes = 32);

// ISO 8601 text of an instant at offset zero, written with "Z" and
// milliseconds: "2026-09-01T08:00:00.000Z".
std::string iso_utc(std::int64_t unix_ms);
// ISO 8601 text of an instant at a whole-minute offset: "...+08:00".
std::string iso_at_offset(std::int64_t unix_ms, int offset_minutes);

// The HTTP date form of an instant: "Mon, 01 Jan 2024 00:00:00 GMT".
std::string http_date(std::int64_t unix_ms);

}  // namespace kovra::devsupport::standin
