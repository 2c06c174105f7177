#pragma once
// Which addresses the capture browser may show: the platform's own pages
// (product pages, sign-in and verification pages, its main web page) and
// nothing else. The browser's page applies the test to every main-frame
// navigation, and the capture cycle to the link it is given and to every
// page snapshot.

#include <array>
#include <string>
#include <string_view>

namespace kovra::product {

// The platform's two registrable base domains: its main domain and its
// e-commerce domain. A host belongs to the platform when it is one of them
// or lies below one.
inline constexpr std::array<std::string_view, 2> PLATFORM_BASE_DOMAINS{"douyin.com", "jinritemai.com"};

// The platform's main web page: the sign-in page of the capture browser and
// the page the web-product phase works in.
inline constexpr std::string_view MAIN_WEB_PAGE_URL = "https://www.douyin.com/";

// True only for an https address without user name or password (an empty
// one counts as none), on port 443 or none, whose host (compared in lower
// case) is a base domain or ends with "." and one. Pure; never throws:
// anything it cannot split is refused.
bool allowed_navigation(std::string_view url) noexcept;

// The lower-cased host of `url`, or "" when it has none or cannot be split.
std::string url_host(std::string_view url) noexcept;

}  // namespace kovra::product
