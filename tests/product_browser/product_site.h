#pragma once
// The world of the capture browser's web-view tests, set up once before the
// application object and the web engine exist (the engine reads it when it
// starts):
//   - a stand-in of the platform's product site and main web site on
//     127.0.0.1 over TLS with the run's test CA (product pages, their data
//     answers, the SKU and review answers of the main site);
//   - the media stand-in of the engine tests (tests/product/media_server.h),
//     which also sets a cookie from a picture the product page shows;
//   - a home folder of the program's own whose NSS database trusts the test
//     CA, so that the CA is trusted inside this program only;
//   - the engine's host mapping: the platform's names to those servers,
//     every other name to nowhere, so no test reaches the network.
// The flags the test script sets (--no-sandbox --disable-gpu) are kept.

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "tests/support/temporary_folder.h"
#include "tests/support/tls_fixtures.h"

namespace kovra::testing {

// Product ids of the site's pages.
inline const std::string VERIFICATION_PRODUCT_ID = "3600000000002";
inline const std::string ACTIONS_PRODUCT_ID = "3600000000003";
// A page that replaces JSON.stringify and String with functions answering
// 30 M characters, nags with script dialogs and asks before it is left.
inline const std::string HOSTILE_PRODUCT_ID = "3600000000004";
// A page whose data answer holds LARGE_ANSWER_OBJECTS small objects in one array.
inline const std::string LARGE_ANSWER_PRODUCT_ID = "3600000000006";
inline constexpr int LARGE_ANSWER_OBJECTS = 160000;
inline const std::string LARGE_ANSWER_PATH = "/api/product/list?id=" + LARGE_ANSWER_PRODUCT_ID;
inline const std::string PRODUCT_PAGE_PREFIX = "https://haohuo.jinritemai.com/ecommerce/trade/detail/index.html?id=";

class ProductSite {
 public:
  static void start();
  static void stop();
  static ProductSite& get();

  // Every request the site received so far, and a fresh start.
  std::vector<ServerRequest> requests() const;
  void clear_requests();

 private:
  ProductSite();
  ServerResponse answer(const ServerRequest& request);

  TemporaryFolder home_;
  mutable std::mutex mutex_;
  std::vector<ServerRequest> requests_;
  std::unique_ptr<TlsTestServer> server_;
};

}  // namespace kovra::testing
