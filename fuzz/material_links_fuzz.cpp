// The material link finder and the canonical form on arbitrary pasted text.
// A link the finder gives is written in the text, passes the candidate test,
// normalises, and is found as itself when pasted alone; written with one
// trailing dot on its host it is found as written and normalises to the
// same link. The canonical form refuses only with InvalidValue and is its
// own canonical form.

#include "app/domain/material_validation.h"
#include "app/domain/value_errors.h"
#include "fuzz/fuzz_input.h"

namespace {

using namespace kovra;
using fuzzing::require;

// The longest host the candidate test accepts, a trailing dot included.
constexpr std::size_t MAX_HOST_CHARS = 253;

std::optional<std::string> canonical_of(std::string_view link) {
  try {
    return normalize_material_url(link);
  } catch (const InvalidValue&) {
    return std::nullopt;
  }
}

// The same link with one "." after its host, or nothing when the host has
// one already or has no room for it.
std::optional<std::string> with_dotted_host(const std::string& link) {
  const std::size_t host_start = link.find("//") + 2;
  const std::size_t host_end = std::min(link.find_first_of(":/?#", host_start), link.size());
  if (link[host_end - 1] == '.' || host_end - host_start >= MAX_HOST_CHARS) return std::nullopt;
  std::string dotted = link;
  dotted.insert(host_end, ".");
  return dotted;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view material(reinterpret_cast<const char*>(data), size);

  if (const auto canonical = canonical_of(material)) {
    require(canonical_of(*canonical) == canonical, "the canonical form is its own canonical form");
  }

  const std::string link = first_valid_link(material);
  require(contains_valid_link(material) == !link.empty(), "contains_valid_link agrees with first_valid_link");
  if (link.empty()) return 0;
  require(material.find(link) != std::string_view::npos, "a found link is written in the text");
  require(detail::is_valid_candidate(link, /*require_resource=*/true), "a found link passes the candidate test");
  const auto canonical = canonical_of(link);
  require(canonical.has_value(), "a found link normalises");
  require(first_valid_link(link) == link, "a found link pasted alone is found as itself");

  if (const auto dotted = with_dotted_host(link)) {
    require(first_valid_link(*dotted) == *dotted, "a host with one trailing dot is found as written");
    require(canonical_of(*dotted) == canonical, "a host with one trailing dot normalises like the plain host");
  }
  return 0;
}
