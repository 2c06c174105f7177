#pragma once
// The platform's public host names, fixed in one place: the five hosts of
// product share links and the media domains from which product pictures and
// videos are fetched. All lower case.

#include <array>
#include <string_view>

namespace kovra::product {

// Product share-link hosts, by role. Matching is exact: a sub-domain of one
// of them is no share-link host.
inline constexpr std::string_view SHORT_LINK_HOST = "v.douyin.com";
inline constexpr std::string_view MAIN_WEB_HOST = "www.douyin.com";
inline constexpr std::string_view SHOP_HOST = "shop.douyin.com";
// Also the only host whose detail-picture answers are read.
inline constexpr std::string_view ECOMMERCE_DETAIL_HOST = "haohuo.jinritemai.com";
inline constexpr std::string_view BASE_DOMAIN_HOST = "douyin.com";

inline constexpr std::array<std::string_view, 5> HOSTS{SHORT_LINK_HOST, MAIN_WEB_HOST, SHOP_HOST,
                                                       ECOMMERCE_DETAIL_HOST, BASE_DOMAIN_HOST};

// Media domain suffixes: a host is a media host when it equals one of them
// or lies below one. The first two (the platform's base domain and its
// e-commerce base domain) cover every share-link host.
inline constexpr std::array<std::string_view, 19> MEDIA_DOMAINS{
    "douyin.com",      "jinritemai.com", "douyinpic.com",   "douyinvod.com",  "douyincdn.com",
    "douyinstatic.com", "zjcdn.com",     "amemv.com",       "snssdk.com",     "pstatp.com",
    "byteimg.com",     "bytecdn.cn",     "bytedance.com",   "bytegoofy.com",  "ibytedtos.com",
    "bytetos.com",     "ecombdimg.com",  "ecombdstatic.com", "byteacctimg.com",
};

bool is_share_link_host(std::string_view host);

}  // namespace kovra::product
