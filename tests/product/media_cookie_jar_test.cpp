// The download's cookie jar: which browser cookies it keeps, where it sends
// them and how it writes the Cookie header.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "app/domain/json.h"
#include "app/product/media_cookie_jar.h"

namespace kovra::product {
namespace {

// Leaves secure unset; the jar stores such a cookie as secure (see the defaults test below), so
// every cookie made here is withheld from plain http.
BrowserCookie cookie(std::string name, std::string domain, std::string path = "/", std::string value = "v") {
  return BrowserCookie{.name = std::move(name), .value = std::move(value), .domain = std::move(domain),
                       .path = std::move(path)};
}

// A cookie is kept only when its domain, once leading dots are set aside, is a media host or lies
// below one: ".evildouyinpic.com" merely ends with the same letters and is dropped, as are the
// empty and the foreign domain. The mixed-case host is lowercased, while leading dots are kept as
// given.
TEST(MediaCookieJar, KeepsOnlyCookiesOfTheMediaHosts) {
  const MediaCookieJar jar = _cookies({
      cookie("a", ".douyinpic.com"),
      cookie("b", "P3.DouYinPic.COM"),
      cookie("none", ""),
      cookie("c", "example.com"),
      cookie("d", ".evildouyinpic.com"),
      cookie("e", "..douyin.com", ""),
  });
  // Kept cookies stay in input order, and the empty path given to "e" is stored as "/".
  const std::vector<StoredCookie> expected{
      {.domain = ".douyinpic.com", .path = "/", .name = "a", .value = "v", .secure = true},
      {.domain = "p3.douyinpic.com", .path = "/", .name = "b", .value = "v", .secure = true},
      {.domain = "..douyin.com", .path = "/", .name = "e", .value = "v", .secure = true},
  };
  EXPECT_EQ(jar.cookies(), expected);
  // An empty jar gives no header at all rather than an empty one.
  EXPECT_EQ(_cookies({}).header_for("https://p3.douyinpic.com/x"), std::nullopt);
}

TEST(MediaCookieJar, SendsCookiesByHostAndPathRules) {
  const MediaCookieJar jar = _cookies({
      cookie("domain", ".douyinpic.com"),
      cookie("host", "p3.douyinpic.com"),
      cookie("deep", "p3.douyinpic.com", "/a"),
      {.name = "plain", .value = "v", .domain = "p3.douyinpic.com", .path = "/plain", .secure = false},
  });
  struct Case {
    const char* url;
    std::optional<std::string> header;
  };
  // Traced here: the leading-dot cookie also reaches the bare domain, while the host cookie
  // reaches only that exact host; path /a matches /a and /a/b but not /ab, and the query plays no
  // part; host case and port do not matter. Longer paths come first, so deep and plain lead their
  // headers. Over http only the non-secure cookie goes, and where none is left the result is
  // nullopt.
  for (const Case& item : std::vector<Case>{
           {"https://douyinpic.com/", "domain=v"},
           {"https://p3.douyinpic.com", "domain=v; host=v"},
           {"https://P3.douyinpic.com:443/b", "domain=v; host=v"},
           {"https://p3.douyinpic.com/a", "deep=v; domain=v; host=v"},
           {"https://p3.douyinpic.com/a/b?x=/ab", "deep=v; domain=v; host=v"},
           {"https://p3.douyinpic.com/ab", "domain=v; host=v"},
           {"https://x.p3.douyinpic.com/a", "domain=v"},  // a host cookie never goes below its host
           {"https://p9.douyinpic.com/a", "domain=v"},
           {"https://evildouyinpic.com/", std::nullopt},
           {"https://v.douyin.com/", std::nullopt},
           {"https://p3.douyinpic.com/plain", "plain=v; domain=v; host=v"},
           {"http://p3.douyinpic.com/plain", "plain=v"},  // Secure cookies never go over plain http
           {"http://p3.douyinpic.com/a", std::nullopt},
       }) {
    EXPECT_EQ(jar.header_for(item.url), item.header) << item.url;
  }
}

// "long" (/media/) comes before every "/" cookie. The second "z" has the same domain, path and
// name as the first, so it replaces that value in place rather than adding a cookie. An empty
// value is written as "empty=" and an empty name as "=nameless".
TEST(MediaCookieJar, WritesTheHeaderInJarOrderAfterPathLength) {
  const MediaCookieJar jar = _cookies({
      cookie("z", ".douyinpic.com", "/"),
      cookie("", "p3.douyinpic.com", "/", "nameless"),
      cookie("empty", ".douyinpic.com", "/", ""),
      cookie("long", "p3.douyinpic.com", "/media/"),
      cookie("z", ".douyinpic.com", "/", "replaced"),  // keeps the first one's place
  });
  EXPECT_EQ(jar.header_for("https://p3.douyinpic.com/media/x"), "long=v; z=replaced; empty=; =nameless");
}

// Missing fields get defaults: value becomes "", and secure stays unset instead of turning false;
// an explicit false and a given path are kept.
TEST(MediaCookieJar, ReadsBrowserItemsWithDefaults) {
  const BrowserCookie plain = BrowserCookie::from_json(json::parse_strict(R"({"name":"n","domain":".douyinpic.com"})"));
  EXPECT_EQ(plain.value, "");
  EXPECT_EQ(plain.secure, std::nullopt);
  const BrowserCookie insecure = BrowserCookie::from_json(json::parse_strict(R"({"name":"n","secure":false,"path":"/p"})"));
  EXPECT_EQ(insecure.secure, false);
  EXPECT_EQ(insecure.path, "/p");
  // An unset secure flag becomes true once the cookie is in the jar.
  EXPECT_TRUE(_cookies({plain}).cookies().front().secure);
}

// The answer came from p3 at /obj/a.jpg: "host" has no Domain and stays with p3; "stranger" names
// a foreign domain and "cousin" a sibling host, and neither is stored; "noequals" adds nothing;
// Max-Age=0 removes the browser cookie "gone".
TEST(MediaCookieJar, TakesCookiesThatMediaAnswersSet) {
  MediaCookieJar jar = _cookies({cookie("gone", "p3.douyinpic.com")});
  HttpHeaders answer;
  answer.add("Set-Cookie", "host=1");
  answer.add("Set-Cookie", "shared=2; Domain=.douyinpic.com; Path=/; Secure; HttpOnly");
  answer.add("Set-Cookie", "here=3; Path=/obj/");
  answer.add("Set-Cookie", "stranger=4; Domain=example.com");
  answer.add("Set-Cookie", "cousin=5; Domain=p9.douyinpic.com");
  answer.add("Set-Cookie", "noequals");
  answer.add("Set-Cookie", "gone=; Path=/; Max-Age=0");
  jar.store_answer_cookies("https://p3.douyinpic.com/obj/a.jpg", answer);
  // "here" (path /obj/) comes first as the longest path, then host and shared, both at "/".
  EXPECT_EQ(jar.header_for("https://p3.douyinpic.com/obj/b.jpg"), "here=3; host=1; shared=2");
  // Only the cookie set with Domain=.douyinpic.com reaches p9.
  EXPECT_EQ(jar.header_for("https://p9.douyinpic.com/"), "shared=2");
}

}  // namespace
}  // namespace kovra::product
