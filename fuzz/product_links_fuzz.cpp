// The product share-link picker on arbitrary pasted text, and the product
// id reader on each of its lines. The picker either gives 1 to MAX_LINKS
// distinct links or refuses with ProductError and one of its two messages;
// it refuses text that is not UTF-8.
// Every link it gives is written in the text, names a product id it can be
// read for, and is found again as itself when pasted alone or with the
// others; the id reader refuses only with InvalidValue.

#include <algorithm>

#include "app/domain/errors.h"
#include "app/domain/text.h"
#include "app/product/product_errors.h"
#include "app/product/product_links.h"
#include "app/product/product_urls.h"
#include "fuzz/fuzz_input.h"

namespace {

using namespace kovra;
using namespace kovra::product;
using fuzzing::require;

std::optional<std::vector<std::string>> links_of(std::string_view text) {
  try {
    return parse_product_inputs(text);
  } catch (const ProductError& error) {
    const std::string_view message = error.what();
    require(message == NO_VALID_LINK_MESSAGE || message == TOO_MANY_LINKS_MESSAGE, "a refusal has a known message");
    return std::nullopt;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view pasted(reinterpret_cast<const char*>(data), size);

  fuzzing::FuzzInput lines(data, size);
  while (!lines.empty()) {
    const std::string_view line = lines.take_field('\n');
    try {
      (void)_target_id(line);
    } catch (const InvalidValue&) {
    }
    (void)is_media_url(line);
  }

  const auto links = links_of(pasted);
  if (!links) return 0;
  require(text::is_valid_utf8(pasted), "text that is not UTF-8 holds no link");
  require(!links->empty() && links->size() <= MAX_LINKS, "link count");
  std::string joined;
  for (const std::string& link : *links) {
    require(link.starts_with("https://"), "links are https addresses");
    require(pasted.find(link) != std::string_view::npos, "links are written in the text");
    require(std::count(links->begin(), links->end(), link) == 1, "links are distinct");
    try {
      (void)_target_id(link);
    } catch (const InvalidValue&) {
      fuzzing::violated("a picked link can be read for its product id");
    }
    require(links_of(link) == std::vector<std::string>{link}, "a link pasted alone is found as itself");
    joined += link + "\n";
  }
  require(links_of(joined) == *links, "the links pasted together are found again in order");
  return 0;
}
