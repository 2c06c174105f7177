#pragma once
// The engine as the integration tests run it against local TLS servers:
// loopback admitted, the run's test CA trusted, and the test host names
// resolved to 127.0.0.1, so that every connection is pinned and checked as
// on the internet while TLS verifies the host name.

#include <netdb.h>

#include <string>
#include <vector>

#include "app/transfers/http_transfer.h"
#include "tests/support/tls_fixtures.h"

namespace kovra::transfers::testing {

inline constexpr const char* LOCAL_MEDIA_HOST = "media.kovra.test";
inline constexpr const char* LOCAL_RELAY_HOST = "relay.kovra.test";

// A certificate of the test CA for both test host names.
inline const devsupport::ServerCredentialFiles& local_credential() {
  static const devsupport::ServerCredentialFiles credential =
      kovra::testing::test_pki().issue("kovra-test-hosts", {LOCAL_MEDIA_HOST, LOCAL_RELAY_HOST});
  return credential;
}

// Its read and connect limits are the time a local server surely answers in,
// even on a machine ten times slower than usual.
inline HttpTransferOptions local_engine_options() {
  HttpTransferOptions options;
  options.timeout = std::chrono::duration<double>(60.0);
  options.chunk_size = 64 * 1024;
  options.address_policy = AddressPolicy::admitting_loopback();
  options.ca_bundle = kovra::testing::test_pki().ca_bundle();
  options.resolver = [](const std::string& host) -> std::vector<std::string> {
    if (host == LOCAL_MEDIA_HOST || host == LOCAL_RELAY_HOST) return {"127.0.0.1"};
    throw NameResolutionError(EAI_NONAME);
  };
  options.pause_step = [](const ControlEvent*) { throw std::logic_error("a test transfer waited for real"); };
  return options;
}

inline std::string local_url(std::uint16_t port, std::string_view path, const char* host = LOCAL_MEDIA_HOST) {
  return "https://" + std::string(host) + ":" + std::to_string(port) + std::string(path);
}

}  // namespace kovra::transfers::testing
