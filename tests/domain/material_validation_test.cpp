/*
 * Tests how links are found in free material text and how one link is normalised. first_valid_link
 * returns the first URL candidate, exactly as written, that passes the host, port and path rules
 * and that normalize_material_url would also accept. contains_valid_link must agree with it.
 * invalid_material_numbers lists the 1-based positions of items that have no such link.
 * normalize_material_url rewrites an accepted link into one canonical https form and throws
 * InvalidValue for anything else. detail::split_link is checked separately for how it splits a
 * link into its parts.
 */
#include "app/domain/material_validation.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/domain/value_errors.h"

namespace kovra {
namespace {

// One table row: what is streamed into each failure message, and material is the text that is
// searched.
struct FindCase {
  const char* what;
  std::string material;
  std::string link;  // expected result of first_valid_link
};

// Builds a host of exactly length characters. The 3 * 64 counts three 63-character labels with
// their dots, and the 4 counts ".com". For 253 the filler is 253 - 196 = 57, so 192 + 57 + 4 =
// 253. The subtraction is unsigned, so length must be at least 196.
std::string host_of_length(std::size_t length) {
  // Three 63-character labels, one filler label and "com", dots between.
  const std::size_t filler = length - (3 * 64 + 4);
  return std::string(63, 'a') + "." + std::string(63, 'b') + "." + std::string(63, 'c') + "." +
         std::string(filler, 'd') + ".com";
}

// The expected link is the candidate as written, not its canonical form. Case, a trailing host
// dot, a query and a fragment all stay in it. A refused candidate does not end the search, so a
// later usable one is still returned.
TEST(MaterialValidationTest, FindsTheFirstAcceptableLinkAsWritten) {
  // ASCII and full-width closing marks are trimmed from the end, but a Chinese character or an
  // emoji right after the path stays in it. Both closing parentheses go, so x_(y)) yields x_(y. A
  // candidate counts only after a character that is not a letter, digit, underscore or @. With no
  // path beyond a bare slash, it needs a query. An ASCII comma does not split two links, so a bad
  // port in the first refuses both.
  const std::vector<FindCase> cases = {
      {"share text", "复制打开看看【作品】 https://v.example.cn/AbC12/ 好看的视频", "https://v.example.cn/AbC12/"},
      {"Chinese glued to the path", "看 https://v.example.cn/abc中文 后面", "https://v.example.cn/abc中文"},
      {"emoji glued to the path", "👉https://v.example.cn/abc👈", "https://v.example.cn/abc👈"},
      {"full-width comma ends it", "https://v.example.cn/x，再看", "https://v.example.cn/x"},
      {"ideographic full stop", "https://v.example.cn/x。", "https://v.example.cn/x"},
      {"full-width exclamation", "https://v.example.cn/x！", "https://v.example.cn/x"},
      {"full-width question", "https://v.example.cn/x？", "https://v.example.cn/x"},
      {"ideographic comma", "https://v.example.cn/x、", "https://v.example.cn/x"},
      {"full-width parenthesis", "（https://v.example.cn/x）", "https://v.example.cn/x"},
      {"lenticular bracket", "【https://v.example.cn/x】", "https://v.example.cn/x"},
      {"double angle bracket", "《https://v.example.cn/x》", "https://v.example.cn/x"},
      {"curly quotation marks", "“https://v.example.cn/x”", "https://v.example.cn/x"},
      {"trailing run of ASCII marks", "https://v.example.cn/x.,!?", "https://v.example.cn/x"},
      {"closing parenthesis of the path", "(https://v.example.cn/x_(y))", "https://v.example.cn/x_(y"},
      {"closing corner brackets", "「https://v.example.cn/x」』", "https://v.example.cn/x"},
      {"square bracket", "[https://v.example.cn/x]", "https://v.example.cn/x"},
      {"after a full-width colon", "链接：https://v.example.cn/x", "https://v.example.cn/x"},
      {"after a slash", "/https://v.example.cn/x", "https://v.example.cn/x"},
      {"after a hyphen", "-https://v.example.cn/x", "https://v.example.cn/x"},
      {"after a Chinese character", "看https://v.example.cn/x", "https://v.example.cn/x"},
      {"after a letter", "xhttps://v.example.cn/x", ""},
      {"after a digit", "1https://v.example.cn/x", ""},
      {"after an underscore", "_https://v.example.cn/x", ""},
      {"after an at sign", "@https://v.example.cn/x", ""},
      {"mixed-case scheme and host", "HtTpS://V.Example.CN/PaTh", "HtTpS://V.Example.CN/PaTh"},
      {"plain http", "http://v.example.cn/x", "http://v.example.cn/x"},
      {"no scheme", "v.example.cn/x", ""},
      {"Chinese host", "https://例子.中国/x", ""},
      {"punycode label", "https://xn--fsqu00a.example.cn/x", "https://xn--fsqu00a.example.cn/x"},
      {"punycode top-level label", "https://v.xn--fiqs8s/x", ""},
      {"full-width letters in the scheme", "ｈｔｔｐｓ://v.example.cn/x", ""},
      {"full-width colon in the scheme", "https：//v.example.cn/x", ""},
      {"IPv4 host", "https://192.168.1.10/x", ""},
      {"digit in the top-level label", "https://v.example.c1/x", ""},
      {"one-letter top-level label", "https://v.example.c/x", ""},
      {"all-digit second-level label", "https://v.123.com/x", ""},
      {"digits and hyphen second-level label", "https://abc.1-2.com/x", ""},
      {"host alone", "https://v.example.cn", ""},
      {"host and slash", "https://v.example.cn/", ""},
      {"host and query", "https://v.example.cn?id=1", "https://v.example.cn?id=1"},
      {"host, slash and fragment", "https://v.example.cn/#top", ""},
      {"port 0", "https://v.example.cn:0/x", "https://v.example.cn:0/x"},
      {"port 65535", "https://v.example.cn:65535/x", "https://v.example.cn:65535/x"},
      {"port 65536", "https://v.example.cn:65536/x", ""},
      {"six-digit port", "https://v.example.cn:123456/x", ""},
      {"host of 253 characters", "https://" + host_of_length(253) + "/x", "https://" + host_of_length(253) + "/x"},
      {"host of 254 characters", "https://" + host_of_length(254) + "/x", ""},
      {"label of 64 characters", "https://" + std::string(64, 'a') + ".com/x", ""},
      {"two links joined by a comma", "https://a.example.cn/x,https://b.example.cn/y",
       "https://a.example.cn/x,https://b.example.cn/y"},
      {"joined links that fail together", "https://a.example.cn:99999/x,https://b.example.cn/y", ""},
      {"first refused, second taken", "https://a.example.cn 和 https://b.example.cn/y", "https://b.example.cn/y"},
      {"user information", "https://user@v.example.cn/x", ""},
      {"empty text", "", ""},
      {"no candidate", "只是一段中文", ""},
      // Links that could never be normalised count as no link, so the batch
      // names the line instead of failing later.
      {"stray percent sign", "https://v.example.cn/x%zz", ""},
      {"percent sign at the end", "https://v.example.cn/x%2", ""},
      {"backslash", "https://v.example.cn/x\\y", ""},
      {"control character", "https://v.example.cn/x\x01y", ""},
      {"delete character", "https://v.example.cn/x\x7fy", ""},
      {"unusable first, usable second", "https://a.example.cn/%zz https://b.example.cn/ok", "https://b.example.cn/ok"},
      {"escape kept as written", "https://v.example.cn/a%2Fb#frag", "https://v.example.cn/a%2Fb#frag"},
      {"text that is not UTF-8", "https://v.example.cn/x\xff", ""},
      // A host written in its fully qualified form, with one trailing dot.
      {"host ending with a dot", "看 https://v.douyin.com./AbC/ 看", "https://v.douyin.com./AbC/"},
      {"host ending with a dot, then a port", "https://v.example.cn.:8443/x", "https://v.example.cn.:8443/x"},
      {"host ending with a dot, then a query", "https://v.example.cn.?id=1", "https://v.example.cn.?id=1"},
      {"host ending with a dot alone", "见 https://v.example.cn. 再见", ""},
      {"host ending with two dots", "https://v.example.cn../x", ""},
  };
  // Each row checks three things. The found link must match the expected one. contains_valid_link
  // must be true exactly when a link is expected. The found link must normalise, which ties
  // finding to normalising.
  for (const FindCase& c : cases) {
    EXPECT_EQ(first_valid_link(c.material), c.link) << c.what;
    EXPECT_EQ(contains_valid_link(c.material), !c.link.empty()) << c.what;
    if (!c.link.empty()) {
      // This is why text with a bad escape, a backslash, control bytes or invalid UTF-8 yields no
      // link at all.
      EXPECT_NO_THROW(normalize_material_url(c.link)) << c.what;
    }
  }
}

// Positions are 1-based. Item 4 is refused because a bare host with no path is not a link. An
// empty list and a list with no bad item both give an empty vector.
TEST(MaterialValidationTest, NumbersTheItemsWithoutALink) {
  EXPECT_EQ(invalid_material_numbers({"https://a.example.cn/1", "无链接", "看 https://b.example.cn/2 看",
                                      "https://c.example.cn", "https://d.example.cn/4"}),
            (std::vector<int>{2, 4}));
  EXPECT_EQ(invalid_material_numbers({}), std::vector<int>{});
  EXPECT_EQ(invalid_material_numbers({"https://a.example.cn/1"}), std::vector<int>{});
}

// The canonical form has an https scheme and a lower-cased scheme and host. Port 443 is dropped,
// leading zeros are stripped, and port 80 is kept. The host's single trailing dot is dropped, and
// an empty path becomes "/". An empty query and any fragment are removed. The path, the query and
// the case of percent escapes stay as written, and dot segments are not resolved. ASCII and
// ideographic whitespace around the link is trimmed.
TEST(MaterialValidationTest, NormalisesToTheCanonicalSecureForm) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"\u3000 https://v.example.cn/x \t\n", "https://v.example.cn/x"},
      {"http://v.example.cn/x", "https://v.example.cn/x"},
      {"http://v.example.cn:80/x", "https://v.example.cn:80/x"},
      {"https://v.example.cn:443/x", "https://v.example.cn/x"},
      {"https://v.example.cn:00443/x", "https://v.example.cn/x"},
      {"https://v.example.cn:08080/x", "https://v.example.cn:8080/x"},
      {"https://v.example.cn:0/x", "https://v.example.cn:0/x"},
      {"HTTPS://V.Example.CN/PaTh?Q=%2F", "https://v.example.cn/PaTh?Q=%2F"},
      {"https://v.example.cn/PaTh?Q=%2f", "https://v.example.cn/PaTh?Q=%2f"},
      {"https://v.example.cn./x", "https://v.example.cn/x"},
      {"https://v.example.cn", "https://v.example.cn/"},
      {"https://v.example.cn/x?", "https://v.example.cn/x"},
      {"https://v.example.cn/x?a=1#frag", "https://v.example.cn/x?a=1"},
      {"https://v.example.cn#frag", "https://v.example.cn/"},
      {"https://v.example.cn/./a/../b", "https://v.example.cn/./a/../b"},
      {"https://v.example.cn/视频", "https://v.example.cn/视频"},
  };
  // Normalising a canonical value again must return it unchanged, so the function is idempotent.
  for (const auto& [value, canonical] : cases) {
    EXPECT_EQ(normalize_material_url(value), canonical) << value;
    EXPECT_EQ(normalize_material_url(canonical), canonical) << "idempotent: " << canonical;
  }
}

// Each value must throw InvalidValue with the one generic message. The list covers spaces inside
// the link, bad escapes, user information, other or missing schemes, an empty or non-numeric port,
// bracketed or numeric hosts, single-label hosts and a 254-character host.
TEST(MaterialValidationTest, RefusesWhatIsNoMaterialLink) {
  const std::vector<std::string> refused = {
      "",
      " \u3000 ",
      "https://v.example.cn/a b",
      "https://v.example.cn/a\u3000b",
      "https://v.example.cn/a\x01",
      "https://v.example.cn/a\x7f",
      "https://v.example.cn/a\\b",
      "https://v.example.cn/a%2",
      "https://v.example.cn/a%g1",
      "https://v.example.cn/a%",
      "https://user@v.example.cn/x",
      "https://@v.example.cn/x",
      "https://user:pw@v.example.cn/x",
      "ftp://v.example.cn/x",
      "v.example.cn/x",
      "//v.example.cn/x",
      "https://v.example.cn:/x",
      "https://v.example.cn:65536/x",
      "https://v.example.cn:8a/x",
      "https://v.example.cn../x",
      "https://192.168.1.10/x",
      "https://[::1]/x",
      "https://[v1.ab]/x",
      "https://v.example.cn]/x",
      "https://localhost/x",
      "https://v.example.c1/x",
      "https://" + host_of_length(254) + "/x",
  };
  for (const std::string& value : refused) {
    try {
      normalize_material_url(value);
      ADD_FAILURE() << "accepted: " << value;
    } catch (const InvalidValue& error) {
      EXPECT_STREQ(error.what(), "invalid material URL") << value;
    }
  }
  // Bytes that are not valid UTF-8 get their own message, separate from the generic refusal.
  try {
    normalize_material_url("https://v.example.cn/\xc3");
    ADD_FAILURE() << "accepted text that is not UTF-8";
  } catch (const InvalidValue& error) {
    EXPECT_STREQ(error.what(), "material URL must be text");
  }
}

// The scheme and host come back lower-cased, while location keeps the raw authority. The port is
// parsed to a number, so 0080 becomes 80. The query runs from the first '?' to the first '#' and
// keeps any later '?'. The fragment keeps any later '#'.
TEST(MaterialValidationTest, SplitsByTheGenericSyntax) {
  const std::optional<detail::LinkParts> parts = detail::split_link("HTTP://u:p@Host.Example:0080/a/b?q=1?r#f#g");
  ASSERT_TRUE(parts);
  EXPECT_EQ(parts->scheme, "http");
  EXPECT_EQ(parts->location, "u:p@Host.Example:0080");
  EXPECT_TRUE(parts->has_user_info);
  EXPECT_EQ(parts->host, "host.example");
  EXPECT_EQ(parts->port, 80);
  EXPECT_EQ(parts->path, "/a/b");
  EXPECT_EQ(parts->query, "q=1?r");
  EXPECT_EQ(parts->fragment, "f#g");

  // A port above 65535 or a bracketed host makes split_link return no value at all.
  EXPECT_FALSE(detail::split_link("https://v.example.cn:70000/x"));
  EXPECT_FALSE(detail::split_link("https://[::1]:80/x"));
  // A scheme cannot start with a digit. Here the result still exists, but its scheme and location
  // are empty.
  const std::optional<detail::LinkParts> no_scheme = detail::split_link("1ab://v.example.cn/x");
  ASSERT_TRUE(no_scheme);
  EXPECT_EQ(no_scheme->scheme, "");
  EXPECT_EQ(no_scheme->location, "");
}

}  // namespace
}  // namespace kovra
