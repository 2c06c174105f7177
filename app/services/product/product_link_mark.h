#pragma once
// A short mark of a product link for the product tab's rows: two tasks can
// share a title (every batch numbers its tasks "商品 1", "商品 2", ... until
// their pages are read), and the mark tells their products apart.

#include <string>

namespace kovra {

// "ID " and the product id the link names; else the link's host and path
// without the scheme and a trailing "/" (a share link's code); the link as
// it is when it cannot be split; "" for an empty link.
std::string product_link_mark(const std::string& link);

}  // namespace kovra
