// A packaged build fetches product media from public addresses only: a
// media host name that resolves to loopback is refused before any
// connection, and no download setting can admit it or swap the trust store.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/product/media_session.h"
#include "app/product/product_download.h"
#include "app/product/product_errors.h"
#include "app/product/product_folder.h"
#include "tests/support/temporary_folder.h"

namespace kovra::product {
namespace {

template <typename Options>
concept HasNetworkSeams = requires(Options options) {
  options.address_policy;
  options.ca_bundle;
  options.media_port;
};
template <typename Options>
concept HasLimitSeams = requires(Options options) {
  options.max_bytes;
  options.max_total;
};

static_assert(!HasNetworkSeams<MediaNetworkOptions>);
static_assert(!HasLimitSeams<ProductDownloadOptions>);

MediaNetworkOptions loopback_names() {
  MediaNetworkOptions options;
  options.resolver = [](const std::string& host) -> std::vector<std::string> {
    return {host == "p3.douyinpic.com" ? "127.0.0.1" : "::1"};
  };
  return options;
}

TEST(PackagedMediaAddresses, RefuseLoopbackBeforeConnecting) {
  MediaSession session(loopback_names(), {}, {});
  for (const char* url : {"https://p3.douyinpic.com/a.jpg", "https://p9.douyinpic.com/a.jpg"}) {
    EXPECT_THROW(session.get(url, {}), MediaAddressError) << url;
  }
}

TEST(PackagedMediaAddresses, FailTheAssetAndReportIt) {
  kovra::testing::TemporaryFolder save;
  transfers::ControlEvent cancel;
  ProductDownloadOptions options;
  options.network = loopback_names();
  try {
    ProductDownloader(options).download(ProductSnapshot("商品", "1", {ProductAsset("main", "https://p3.douyinpic.com/a.jpg")}),
                                        save.path(), {.cancel = cancel});
    ADD_FAILURE() << "the asset was fetched";
  } catch (const ProductError& error) {
    EXPECT_EQ(error.what(), failure_count_message(1, 0, save.path() / "商品"));
  }
}

}  // namespace
}  // namespace kovra::product
