// The strict JSON reader on arbitrary bytes, and the writers on what it
// accepts: a document read, written canonically and read again is the same
// document; the compact ASCII form reads back the same too.

#include "app/domain/json.h"
#include "fuzz/fuzz_input.h"

using kovra::Json;
using kovra::fuzzing::require;
namespace json = kovra::json;

namespace {

// Canonical writing sorts members, so compare with names in order.
Json sorted(const Json& value) {
  if (value.is_object()) {
    std::map<std::string, Json> members;
    for (const auto& [name, member] : value.items()) members.emplace(name, sorted(member));
    Json out = Json::object();
    for (auto& [name, member] : members) out[name] = std::move(member);
    return out;
  }
  if (value.is_array()) {
    Json out = Json::array();
    for (const auto& element : value) out.push_back(sorted(element));
    return out;
  }
  return value;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  Json strict;
  bool strict_accepted = false;
  try {
    strict = json::parse_strict(text);
    strict_accepted = true;
  } catch (const kovra::JsonSyntaxError&) {
  }

  Json lenient;
  bool lenient_accepted = false;
  try {
    lenient = json::parse_last_member_wins(text);
    lenient_accepted = true;
  } catch (const kovra::JsonSyntaxError&) {
  }
  // The lenient reader differs only on repeated names.
  if (strict_accepted) require(lenient_accepted && lenient == strict, "lenient reader agrees with the strict one");
  if (!strict_accepted) return 0;

  try {
    const std::string canonical = json::write_canonical(strict);
    const Json again = json::parse_strict(canonical);
    require(again == sorted(strict), "canonical form reads back as the same document");
    require(json::write_canonical(again) == canonical, "canonical form is a fixed point");
  } catch (const kovra::CanonicalJsonError&) {
    // Fractions, big integers, deep or large documents have no canonical form.
  }

  const std::string ascii = json::write_compact_ascii(strict);
  for (char c : ascii) require(static_cast<unsigned char>(c) < 0x7f, "compact ASCII form is ASCII");
  require(json::parse_strict(ascii) == strict, "compact ASCII form reads back as the same document");
  require(json::parse_strict(json::write_compact(strict)) == strict, "compact form reads back");
  require(json::parse_strict(json::write_indented(strict)) == strict, "indented form reads back");
  return 0;
}
