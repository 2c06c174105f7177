#pragma once
// TLS fixtures of a test program: the run's test certificates, client
// options that trust them and HTTPS test servers that present them.
//
//   TlsTestServer server(localhost_server_options(), [](const ServerRequest& request) {
//     return ServerResponse{.body = "hello"};
//   });
//   HttpClient client(test_client_options());
//   auto answer = client.send({.url = local_url(server, "/greeting")});

#include <string>
#include <string_view>

#include "app/platform/http_client.h"
#include "devsupport/test_certificates.h"
#include "devsupport/tls_test_server.h"

namespace kovra::testing {

using devsupport::ResponseStream;
using devsupport::ServerRequest;
using devsupport::ServerResponse;
using devsupport::TlsProtocols;
using devsupport::TlsServerOptions;
using devsupport::TlsTestServer;

// The certificates of this test program (see devsupport::TestPki), made on
// first use in a temporary folder that is removed when the program ends.
const devsupport::TestPki& test_pki();

// Client options that trust the test CA alone, with time limits of the wait
// limit (a minute): a slow machine meets them, and a fault that hangs still
// fails its test. A test of a time limit sets that one short itself.
HttpClientOptions test_client_options();

// Server options presenting the "localhost" / 127.0.0.1 / ::1 certificate on
// 127.0.0.1 and a free port, TLS 1.3 only.
TlsServerOptions localhost_server_options();

// "https://localhost:<port>" followed by `path`.
std::string local_url(const TlsTestServer& server, std::string_view path = "/");

}  // namespace kovra::testing
