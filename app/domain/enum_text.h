#pragma once
// Text enumerations: every member has one value text; a member is found from
// its value text by exact, case-sensitive match, and any other text is refused.
//
// Each enumeration specialises EnumTraits with its name and value table:
//
//   template <> struct EnumTraits<TaskStatus> {
//     static constexpr std::string_view name = "TaskStatus";
//     static constexpr std::array<std::pair<TaskStatus, std::string_view>, 6> values{{...}};
//   };

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "app/domain/value_errors.h"

namespace kovra {

template <typename E>
struct EnumTraits;

// The value text of a member.
template <typename E>
constexpr std::string_view to_text(E member) {
  for (const auto& [candidate, text] : EnumTraits<E>::values) {
    if (candidate == member) return text;
  }
  return {};
}

// The member whose value text equals `text`, or nothing.
template <typename E>
constexpr std::optional<E> try_from_text(std::string_view text) {
  for (const auto& [candidate, value] : EnumTraits<E>::values) {
    if (value == text) return candidate;
  }
  return std::nullopt;
}

// The member whose value text equals `text`; any other text is an InvalidValue.
template <typename E>
E from_text(std::string_view text) {
  if (auto member = try_from_text<E>(text)) return *member;
  throw InvalidValue("not a valid " + std::string(EnumTraits<E>::name));
}

// True when `member` is one of the enumeration's declared members (a value cast
// from an integer may not be).
template <typename E>
constexpr bool is_member(E member) {
  for (const auto& entry : EnumTraits<E>::values) {
    if (entry.first == member) return true;
  }
  return false;
}

// Every member, in declaration order.
template <typename E>
constexpr auto all_members() {
  std::array<E, EnumTraits<E>::values.size()> members{};
  for (std::size_t i = 0; i < members.size(); ++i) members[i] = EnumTraits<E>::values[i].first;
  return members;
}

}  // namespace kovra
