#pragma once
// The value tests build values at and past their limits and compare what
// each build answered, as a table of cases.

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "app/domain/value_errors.h"

namespace kovra::testing::values {

// `unit` written `count` times: text at a length limit.
inline std::string repeat(std::string_view unit, std::size_t count) {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) out += unit;
  return out;
}

// "accepted", or the message of the InvalidValue that `build` raised.
inline std::string outcome(const std::function<void()>& build) {
  try {
    build();
    return "accepted";
  } catch (const InvalidValue& error) {
    return error.what();
  }
}

}  // namespace kovra::testing::values
