/*
 * Checks HttpHeaders: lookups ignore the case of names and give back every value of a repeated
 * name in the order added, set replaces all values of a name, remove drops them, and names or
 * values that could break a request apart are refused with InvalidValue.
 */
#include "app/platform/http_headers.h"

#include <gtest/gtest.h>

#include "app/domain/value_errors.h"

namespace kovra {
namespace {

TEST(HttpHeaders, LookupIgnoresCaseAndKeepsEveryValueInOrder) {
  // Two spellings of one name make one field with two values.
  HttpHeaders headers{{"Set-Cookie", "a=1"}, {"Content-Type", "text/plain"}, {"set-cookie", "b=2"}};
  EXPECT_EQ(headers.get("SET-COOKIE"), "a=1");
  EXPECT_EQ(headers.get_all("Set-cookie"), (std::vector<std::string>{"a=1", "b=2"}));
  EXPECT_EQ(headers.value_or("content-type", "x"), "text/plain");
  EXPECT_EQ(headers.value_or("ETag", "none"), "none");
  EXPECT_FALSE(headers.get("Set-Cookie2"));

  // Both earlier cookie values are replaced by the single new one.
  headers.set("SET-COOKIE", "c=3");
  EXPECT_EQ(headers.get_all("set-cookie"), std::vector<std::string>{"c=3"});
  headers.remove("set-Cookie");
  EXPECT_FALSE(headers.contains("Set-Cookie"));
  // Only Content-Type is left.
  EXPECT_EQ(headers.size(), 1u);
}

TEST(HttpHeaders, RefusesFieldsThatCouldSplitTheRequest) {
  const std::vector<std::pair<std::string, std::string>> refused{
      {"X-Note", "a\r\nInjected: yes"}, {"X-Note", "a\nb"}, {"X-Note", std::string("a\0b", 3)},
      {"Bad Name", "v"},                {"", "v"},           {"X:Colon", "v"},
  };
  for (const auto& [name, value] : refused) {
    HttpHeaders headers;
    EXPECT_THROW(headers.add(name, value), InvalidValue) << name;
    EXPECT_THROW(headers.set(name, value), InvalidValue) << name;
    // A refused call leaves nothing behind.
    EXPECT_TRUE(headers.empty());
  }
  HttpHeaders headers;
  // An empty value is accepted, unlike an empty name.
  headers.add("X-Empty", "");
  EXPECT_EQ(headers.get("x-empty"), "");
}

}  // namespace
}  // namespace kovra
