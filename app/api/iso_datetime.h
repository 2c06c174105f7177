#pragma once
// Reader of ISO 8601 combined date and time texts as the backend writes them.
//
// Accepted: a calendar date ("2024-05-01", "20240501") or an ISO week date
// ("2024-W18", "2024-W18-3", "2024W18", "2024W183"), exactly one separator
// character of any kind, the time of day ("09", "09:30", "09:30:15", "0930",
// "093015"), a fraction of a second after "." or "," when seconds are given
// (digits past the sixth are dropped), and optionally an offset: "+" or "-"
// followed by hours, minutes, seconds and a fraction in the time's own form.
// Years run from 1 to 9999, hours from 0 to 23, minutes and seconds from 0 to
// 59 (no "24:00", no leap second), and the offset stays below 24 hours.
// Ordinal dates ("2024-122") are not accepted, nor is "Z": callers that take
// "Z" for UTC replace it with "+00:00" first.

#include <optional>
#include <string_view>

#include "app/domain/datetime.h"

namespace kovra {

// The date-time of `text` with the offset it was written with (none when the
// text has no offset), or nothing when `text` is no such date-time.
std::optional<DateTime> parse_iso_date_time(std::string_view text);

}  // namespace kovra
