#pragma once
// The capture browser's page scripts, kept as the program's resources
// (app/ui/product/product_scripts): the capture script injected into every product
// page, the snapshot script, and the three web-product scripts that fetch a
// product's SKU data and buyer reviews on the platform's main web page.

#include <string>
#include <vector>

namespace kovra {

// The texts of the scripts as they are run. The snapshot and state scripts
// answer through the capture script (null without it), which refuses a text
// over SNAPSHOT_TEXT_LIMIT or WEB_PRODUCT_STATE_LIMIT characters in the page.
const std::string& product_capture_script();
const std::string& product_snapshot_script();
const std::string& web_product_state_script();
const std::string& web_product_reset_script();

// The fetch script for `product_id` and the requested `kinds`: every
// "__OPTIONS__" of `script` replaced by the options object
// {"id": product_id, "kinds": [the kinds that are "sku" or "review", in
// order, repeats kept]} as JSON text with a blank after each comma and
// colon and non-ASCII characters escaped. Throws
// InvalidValue("Invalid product identity") unless `product_id` is 5 to 30
// decimal digits (of any script, as the engine reads packet ids).
std::string fill_web_product_script(const std::string& script, const std::string& product_id,
                                    const std::vector<std::string>& kinds);

// The same over the program's own fetch script.
std::string web_product_script(const std::string& product_id, const std::vector<std::string>& kinds);

}  // namespace kovra
