/*
 * Makes the test program's PKI once in a temporary folder, and derives client options, server
 * options and URLs from it.
 */
#include "tests/support/tls_fixtures.h"

#include <memory>

#include "tests/support/temporary_folder.h"
#include "tests/support/wait_limit.h"

namespace kovra::testing {
namespace {

struct RunPki {
  // The folder is declared first, so it exists before the PKI writes into it and is removed only
  // after the PKI is gone.
  TemporaryFolder folder;
  devsupport::TestPki pki{folder.path()};
};

}  // namespace

const devsupport::TestPki& test_pki() {
  // A function-local static is made once on first call, even across threads, and destroyed at
  // program exit.
  static const auto run = std::make_unique<RunPki>();
  return run->pki;
}

HttpClientOptions test_client_options() {
  HttpClientOptions options;
  options.tls.ca_bundle = test_pki().ca_bundle();
  options.timeouts = HttpTimeouts::all(WAIT_LIMIT);
  return options;
}

TlsServerOptions localhost_server_options() {
  return TlsServerOptions{
      .certificate_file = test_pki().localhost().certificate,
      .private_key_file = test_pki().localhost().private_key,
  };
}

std::string local_url(const TlsTestServer& server, std::string_view path) {
  return "https://localhost:" + std::to_string(server.port()) + std::string(path);
}

}  // namespace kovra::testing
