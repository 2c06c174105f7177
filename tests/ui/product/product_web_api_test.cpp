/*
 * Checks how a product identity and a list of kinds are written as JSON text into a page script at
 * each __OPTIONS__ placeholder. It also checks that identities outside five to thirty digits are
 * refused with InvalidValue. Finally it checks that the page scripts loaded from the resources
 * arrive with no placeholder left unfilled.
 */
#include <gtest/gtest.h>

#include <string>

#include "app/domain/value_errors.h"
#include "app/ui/product/product_web_api.h"

namespace kovra {
namespace {

TEST(ProductWebApi, FillsTheOptionsOfTheFetchScript) {
  const std::string script = "a(__OPTIONS__); b(__OPTIONS__);";
  // Every __OPTIONS__ is replaced, not only the first one. The kinds "main" and "detail" are left
  // out, and the rest keep their order and any repeats.
  EXPECT_EQ(
      fill_web_product_script(script, "12345", {"main", "sku", "detail", "review", "sku"}),
      R"(a({"id": "12345", "kinds": ["sku", "review", "sku"]}); b({"id": "12345", "kinds": ["sku", "review", "sku"]});)");
  // Thirty digits is still accepted. With only main and detail given, the kinds list ends up
  // empty.
  EXPECT_EQ(fill_web_product_script("__OPTIONS__", "123456789012345678901234567890", {"main", "detail"}),
            R"({"id": "123456789012345678901234567890", "kinds": []})");
  // Digits of other scripts pass, escaped as the standard JSON text writes them.
  EXPECT_EQ(fill_web_product_script("__OPTIONS__", "١٢٣٤٥", {}),
            R"({"id": "\u0661\u0662\u0663\u0664\u0665", "kinds": []})");
}

TEST(ProductWebApi, RefusesIdsThatAreNotFiveToThirtyDigits) {
  // Four and thirty-one digits, a letter, the empty string, a leading space and a trailing newline
  // each fall outside the accepted form.
  for (const std::string id : {"1234", "1234567890123456789012345678901", "12345a", "", " 12345", "12345\n"}) {
    try {
      fill_web_product_script("__OPTIONS__", id, {"sku"});
      // Reached only when nothing was thrown, and it names the id that got through.
      ADD_FAILURE() << id;
    } catch (const InvalidValue& refused) {
      EXPECT_STREQ(refused.what(), "Invalid product identity");
    }
  }
}

TEST(ProductWebApi, ThePageScriptsComeFromTheResources) {
  for (const std::string* script : {&product_capture_script(), &product_snapshot_script(), &web_product_state_script(),
                                    &web_product_reset_script()}) {
    EXPECT_GT(script->size(), 100u);
    // Both placeholders must already be filled in every script the resources provide.
    EXPECT_EQ(script->find("__OPTIONS__"), std::string::npos);
    EXPECT_EQ(script->find("__ANSWER_LIMIT__"), std::string::npos);
  }
  // The page refuses an over-long answer at the limit the host reads.
  EXPECT_NE(product_snapshot_script().find("}, 14000000);"), std::string::npos);
  EXPECT_NE(web_product_state_script().find("}, 4000000);"), std::string::npos);
  // The fetch script comes back with its options object written in as a var line.
  const std::string fetch = web_product_script("3600000000001", {"sku", "review"});
  EXPECT_NE(fetch.find(R"(var options = {"id": "3600000000001", "kinds": ["sku", "review"]};)"), std::string::npos);
}

}  // namespace
}  // namespace kovra
