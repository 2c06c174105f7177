#pragma once
// The rules by which the engine reads captured page data, shared by the
// packet readers and the extraction: a value is *empty* when it is absent,
// null, false, the number zero, "", [] or {}, and *set* otherwise; the
// *text form* of a value is a text unchanged or an integer in decimal.
// Absent members are passed around as null pointers.

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "app/domain/json.h"

namespace kovra::product {

// Only this many entries of a page snapshot's payload list are ever read.
inline constexpr std::size_t PAYLOAD_LIMIT = 100;

// The entries of a payload list that are read, in order.
using PayloadEntries = std::vector<std::reference_wrapper<const Json>>;

// The first PAYLOAD_LIMIT entries of an array (none of any other value) and,
// in the room left after them, `appended`: the web-product phase's packet
// when it comes apart from the page's own list.
PayloadEntries first_payloads(const Json& payloads, const Json* appended = nullptr);

bool is_empty(const Json* value);
inline bool is_set(const Json* value) { return !is_empty(value); }

// The member `key` of `object`, or nullptr when `object` is no object or
// has no such member.
const Json* member(const Json& object, std::string_view key);
inline const Json* member(const Json* object, std::string_view key) {
  return object ? member(*object, key) : nullptr;
}

// A text unchanged, an integer in decimal digits; null gives ""; any other
// value (a fraction, a boolean, an array, an object) its compact JSON text.
std::string text_form(const Json& value);

// The text form of `value`, or "" when it is empty.
std::string text_form_or_empty(const Json* value);

// Whether a packet's `status_code` says success: the integer 0, the number
// ±0.0 or false. An absent member counts as `absent_is_zero`; null, true,
// a text (even "0") and any other number do not.
bool status_code_is_zero(const Json& body, bool absent_is_zero);

}  // namespace kovra::product
