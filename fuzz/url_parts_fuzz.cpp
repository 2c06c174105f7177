// URL and link splitting on arbitrary text: the transfer engine's splitter,
// joiner and reference resolution, the link splitter of the analysis
// requests, and the public-URL check that every transfer passes first.
//
// Input: a base URL, a NUL byte, then a reference (or only a URL).

#include "app/api/link_parts.h"
#include "app/transfers/public_address.h"
#include "app/transfers/transfer_failure.h"
#include "app/transfers/url_parts.h"
#include "fuzz/fuzz_input.h"

using namespace kovra;
using fuzzing::require;

namespace {

// Every part of a split link lies inside the text it came from.
void check_link(std::string_view link) {
  const auto parts = split_link(link);
  if (!parts) return;
  const auto inside = [&](std::string_view part) {
    return part.empty() || (part.data() >= link.data() && part.data() + part.size() <= link.data() + link.size());
  };
  for (const auto& part : {parts->scheme, parts->authority, parts->user_info, parts->port, parts->query,
                           parts->fragment}) {
    if (part) require(inside(*part), "link part lies inside the link");
  }
  require(inside(parts->host) && inside(parts->path), "host and path lie inside the link");
}

void check_url(std::string_view url) {
  try {
    const transfers::UrlParts parts = transfers::split_url(url);
    const std::string joined = transfers::join_url(parts);
    const transfers::UrlParts again = transfers::split_url(joined);
    require(transfers::join_url(again) == joined, "a joined URL splits and joins to itself");
    if (parts.authority) transfers::split_authority(*parts.authority);
  } catch (const InvalidValue&) {
  }
  try {
    const std::string text(url);
    transfers::validate_https_public_url(text, transfers::AddressPolicy());
  } catch (const transfers::TransferFailure& failure) {
    require(failure.kind == transfers::TransferFailureKind::UNSAFE, "a refused URL is UNSAFE");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzzing::FuzzInput input(data, size);
  const std::string_view base = input.take_field('\0');
  const std::string_view reference = input.rest();
  check_link(base);
  check_url(base);
  check_link(reference);
  try {
    const std::string resolved = transfers::resolve_reference(base, reference);
    check_url(resolved);
  } catch (const InvalidValue&) {
  }
  return 0;
}
