/*
 * Small readers shared by the page-data code: the capped payload list, an emptiness test, member
 * lookup that tolerates non-objects, the text form of a value and a zero status-code test.
 */
#include "app/product/page_values.h"

#include <algorithm>

namespace kovra::product {

PayloadEntries first_payloads(const Json& payloads, const Json* appended) {
  PayloadEntries entries;
  if (payloads.is_array()) {
    const std::size_t count = std::min(payloads.size(), PAYLOAD_LIMIT);
    entries.reserve(count + 1);
    for (std::size_t i = 0; i < count; ++i) entries.emplace_back(payloads[i]);
  }
  // The appended entry goes in only while the list is under PAYLOAD_LIMIT, so an array of
  // PAYLOAD_LIMIT or more entries drops it. A non-array list gives just the appended entry.
  if (appended && entries.size() < PAYLOAD_LIMIT && (!payloads.is_array() || payloads.size() < PAYLOAD_LIMIT)) {
    entries.emplace_back(*appended);
  }
  return entries;
}

// Counts null, false, zero numbers, "", [] and {} as empty. Any other type is not empty.
bool is_empty(const Json* value) {
  if (!value) return true;
  switch (value->type()) {
    case Json::value_t::null:
      return true;
    case Json::value_t::boolean:
      return !value->get<bool>();
    case Json::value_t::number_integer:
      return value->get<std::int64_t>() == 0;
    case Json::value_t::number_unsigned:
      return value->get<std::uint64_t>() == 0;
    case Json::value_t::number_float:
      return value->get<double>() == 0.0;
    case Json::value_t::string:
      return value->get_ref<const std::string&>().empty();
    case Json::value_t::array:
    case Json::value_t::object:
      return value->empty();
    default:
      return false;
  }
}

const Json* member(const Json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  const auto found = object.find(key);
  return found == object.end() ? nullptr : &*found;
}

std::string text_form(const Json& value) {
  switch (value.type()) {
    case Json::value_t::string:
      return value.get<std::string>();
    case Json::value_t::number_integer:
      return std::to_string(value.get<std::int64_t>());
    case Json::value_t::number_unsigned:
      return std::to_string(value.get<std::uint64_t>());
    case Json::value_t::null:
      return {};
    default:
      // Booleans, floats, arrays and objects come out as compact JSON text.
      return json::write_compact(value);
  }
}

std::string text_form_or_empty(const Json* value) { return is_empty(value) ? std::string() : text_form(*value); }

bool status_code_is_zero(const Json& body, bool absent_is_zero) {
  const Json* code = member(body, "status_code");
  if (!code) return absent_is_zero;
  if (code->is_boolean()) return !code->get<bool>();
  // Only numbers and booleans can count as zero, so a text "0" makes this false.
  if (code->is_number()) return is_empty(code);
  return false;
}

}  // namespace kovra::product
