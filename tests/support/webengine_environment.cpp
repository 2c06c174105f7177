#include "tests/support/webengine_environment.h"

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "app/services/purchase/purchase_navigation.h"
#include "tests/support/test_keys.h"
#include "tests/support/tls_fixtures.h"
#include "devsupport/web_view_home.h"

namespace kovra::testing {
namespace {

// A function-local static, so it is created on first use and destroyed at program exit if stop was
// never called.
std::unique_ptr<WebEngineEnvironment>& instance() {
  static std::unique_ptr<WebEngineEnvironment> environment;
  return environment;
}

}  // namespace

WebEngineEnvironment::WebEngineEnvironment() {
  devsupport::make_web_view_home(home(), test_pki().ca_bundle());

  devsupport::standin::StandinOptions options;
  options.pki = &test_pki();
  options.keys = {{"standin-webengine-current", shared_rsa_key(0)}};
  options.web_host = std::string(purchase::WEB_HOST);
  options.payment_provider = true;
  standin_ = std::make_unique<devsupport::standin::StandinService>(std::move(options));

  std::vector<std::pair<std::string, std::uint16_t>> hosts;
  for (const std::string_view host :
       {purchase::WEB_HOST, purchase::GATEWAY_HOST, purchase::CASHIER_HOSTS[0], purchase::CASHIER_HOSTS[1]}) {
    hosts.emplace_back(std::string(host), standin_->port());
  }
  devsupport::map_web_view_hosts(hosts);
}

void WebEngineEnvironment::start() {
  // A second start keeps the existing environment. The constructor is private, so this uses new
  // rather than make_unique.
  if (!instance()) instance().reset(new WebEngineEnvironment());
}

void WebEngineEnvironment::stop() { instance().reset(); }

WebEngineEnvironment& WebEngineEnvironment::get() {
  if (!instance()) throw std::logic_error("the web engine environment was not started");
  return *instance();
}

}  // namespace kovra::testing
