#include "app/product/product_links.h"

#include <QRegularExpression>
#include <QString>
#include <algorithm>
#include <array>

#include "app/domain/text.h"
#include "app/product/product_errors.h"
#include "app/product/product_hosts.h"
#include "app/product/product_text.h"
#include "app/product/product_urls.h"

namespace kovra::product {
namespace {

constexpr std::string_view SCHEME_PREFIX = "https://";
constexpr std::string_view DETAIL_PAGE_PATH = "/ecommerce/trade/detail/index.html";
// PRODUCT_KEYS only decides whether a link names a product; TARGET_KEYS sets the order _target_id
// tries, with "id" last.
constexpr std::array<std::string_view, 4> PRODUCT_KEYS{"id", "product_id", "promotion_id", "item_id"};
constexpr std::array<std::string_view, 4> TARGET_KEYS{"product_id", "promotion_id", "item_id", "id"};

bool ends_a_candidate(char32_t c) {
  return text::is_white_space(c) || c == U'<' || c == U'>' || c == U'"' || c == U'\u201c' || c == U'\u201d';
}

bool is_trailing_punctuation(char32_t c) {
  static constexpr std::u32string_view SET = U"\u3002\uff01\uff0c,\uff1b;\uff09)\u3011]";
  return SET.find(c) != std::u32string_view::npos;
}

// Every non-overlapping run of "https://" followed by at least one character
// that does not end a candidate, left to right.
std::vector<std::string> candidates(std::string_view input) {
  std::vector<std::string> found;
  std::size_t position = 0;
  while ((position = input.find(SCHEME_PREFIX, position)) != std::string_view::npos) {
    std::size_t end = position + SCHEME_PREFIX.size();
    while (end < input.size()) {
      const CodePoint next = code_point_at(input, end);
      if (ends_a_candidate(next.value)) break;
      end += next.length;
    }
    if (end == position + SCHEME_PREFIX.size()) {
      ++position;
      continue;
    }
    found.emplace_back(input.substr(position, end - position));
    position = end;
  }
  return found;
}

std::string without_trailing_punctuation(std::string link) {
  while (!link.empty()) {
    const CodePoint last = last_code_point(link);
    // Marks go one code point at a time, so "/product/1。）" loses both.
    if (!is_trailing_punctuation(last.value)) break;
    link.resize(link.size() - last.length);
  }
  return link;
}

bool has_value(const QueryValues& query, std::string_view key) {
  const auto found = query.find(std::string(key));
  return found != query.end() && !found->second.empty();
}

bool is_share_link(const std::string& link) {
  ProductUrl url;
  try {
    url = split_product_url(link);
    if (!is_share_link_host(url.host)) return false;
    // A non-empty user name or password is refused even on a share-link host.
    if ((url.user_name && !url.user_name->empty()) || (url.password && !url.password->empty())) return false;
    const auto port = port_number(url);
    if (port && *port != 443) return false;
  } catch (const std::invalid_argument&) {
    return false;
  }
  const std::string path = text::ascii_lower(url.path);
  // On the short-link host any path with a character other than "/" passes; "/" alone does not.
  if (url.host == SHORT_LINK_HOST) {
    return path.find_first_not_of('/') != std::string::npos;
  }
  // The path is lowered first, so "/Product/" matches; on the main web host "/commerce/" also
  // counts.
  const bool product_path = text::search("/(?:product|goods|promotion)(?:/|$)", path) || path == DETAIL_PAGE_PATH ||
                            (url.host == MAIN_WEB_HOST && path.starts_with("/commerce/"));
  if (!product_path) return false;
  const QueryValues query = parse_query(url.query);
  const bool names_product =
      std::any_of(PRODUCT_KEYS.begin(), PRODUCT_KEYS.end(), [&](std::string_view key) { return has_value(query, key); });
  // A segment with text after it, as in "/product/123", is enough without any query id.
  return names_product || text::search("/(?:product|goods|promotion)/[^/]+", path);
}

}  // namespace

std::vector<std::string> parse_product_inputs(std::string_view input) {
  // Pasted text is UTF-8; anything else holds no link, as for material.
  if (!text::is_valid_utf8(input)) throw ProductError(NO_VALID_LINK_MESSAGE);
  std::vector<std::string> links;
  for (std::string& candidate : candidates(input)) {
    std::string link = without_trailing_punctuation(std::move(candidate));
    if (!is_share_link(link)) continue;
    // Repeats are compared after trimming, so "…/123" and "…/123，" count once, and the limit
    // counts only distinct links.
    if (std::find(links.begin(), links.end(), link) == links.end()) links.push_back(std::move(link));
  }
  if (links.empty()) throw ProductError(NO_VALID_LINK_MESSAGE);
  if (links.size() > MAX_LINKS) throw ProductError(TOO_MANY_LINKS_MESSAGE);
  return links;
}

std::string _target_id(std::string_view url) {
  const ProductUrl parts = split_product_url(url);
  const QueryValues query = parse_query(parts.query);
  for (std::string_view key : TARGET_KEYS) {
    const auto found = query.find(std::string(key));
    // The first key in TARGET_KEYS with a value wins: "?id=1&product_id=2" gives "2".
    if (found != query.end() && !found->second.empty()) return found->second.front();
  }
  thread_local const QRegularExpression SEGMENT_DIGITS(QStringLiteral("/(?:product|goods|promotion)/(\\d+)(?:/|$)"),
                                                 QRegularExpression::UseUnicodePropertiesOption);
  const QRegularExpressionMatch match =
      SEGMENT_DIGITS.match(QString::fromUtf8(parts.path.data(), static_cast<qsizetype>(parts.path.size())));
  // The digits must fill the segment: "/product/123" gives "123", while "/product/123abc" gives
  // "".
  return match.hasMatch() ? match.captured(1).toStdString() : std::string();
}

}  // namespace kovra::product
