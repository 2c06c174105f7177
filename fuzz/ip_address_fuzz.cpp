// Address texts and their classification on arbitrary input: the strict
// address parser, its standard text form (which must read back as the same
// address), the public-unicast rule that every connection passes, and host
// name folding.

#include "app/transfers/ip_address.h"
#include "app/transfers/public_address.h"
#include "fuzz/fuzz_input.h"

using namespace kovra;
using fuzzing::require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  transfers::normalised_host(text);
  const auto address = transfers::IpAddress::parse(text);
  if (!address) return 0;

  const auto again = transfers::IpAddress::parse(address->text());
  require(again && *again == *address, "the text form reads back as the same address");
  const auto bare = transfers::IpAddress::parse(address->address_text());
  require(bare && bare->bytes() == address->bytes() && bare->family() == address->family(),
          "the form without zone names the same address");

  const bool is_public = transfers::is_public_unicast(*address);
  require(transfers::AddressPolicy().admits(*address) == is_public, "the default policy admits public addresses only");
  if (const auto mapped = address->mapped_v4()) {
    require(mapped->is_v4(), "a mapped address is IPv4");
    // A mapped address is never more public than the IPv4 address it carries.
    if (is_public) require(transfers::is_public_unicast(*mapped), "mapped address judged by its IPv4 address");
  }
  return 0;
}
