#pragma once
// Test helpers for the answer contracts: JSON from text through the strict
// reader (so 120 and 120.0 stay apart as they do on the wire), and the
// outcome of a parse as a short word for tables of cases.

#include <string>
#include <string_view>

#include "app/domain/enum_text.h"
#include "app/domain/errors.h"
#include "app/domain/json.h"

namespace kovra::testing {

inline Json json_of(std::string_view text) { return json::parse_strict(text); }

// "accepted", "protocol error", or the code of any other ClientError.
template <typename Parse>
std::string outcome(Parse&& parse) {
  try {
    parse();
    return "accepted";
  } catch (const ProtocolError&) {
    return "protocol error";
  } catch (const ClientError& error) {
    return std::string(to_text(error.code()));
  }
}

inline std::string repeated(std::string_view unit, std::size_t count) {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) out += unit;
  return out;
}

}  // namespace kovra::testing
