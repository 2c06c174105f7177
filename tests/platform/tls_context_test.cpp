/*
 * Checks the client TLS context. It allows TLS 1.3 only and verifies the peer against the given CA
 * bundle alone. Building it from an unusable bundle fails with a ConfigurationError. Handshakes
 * run in memory against server contexts built from test credentials.
 */
#include "app/platform/tls_context.h"

#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/x509_vfy.h>

#include <fstream>

#include "app/api/settings.h"
#include "app/domain/errors.h"
#include "tests/support/temporary_folder.h"
#include "tests/support/tls_fixtures.h"
#include "tests/support/tls_handshake.h"

namespace kovra {
namespace {

// Builds a server context for the given certificate that accepts TLS 1.2 up to server_max_version.
// Reports whether a client session for host completes the in-memory handshake with it.
bool connects(const TlsClientContext& context, std::string_view host, const devsupport::ServerCredentialFiles& server,
              int server_max_version = TLS1_3_VERSION) {
  const auto server_context =
      testing::server_context(server.certificate, server.private_key, TLS1_2_VERSION, server_max_version);
  TlsClientContext::Session session = context.new_session(host);
  return testing::handshake_in_memory(session.get(), server_context.get());
}

TEST(TlsContext, IsTls13OnlyAndTrustsTheBundleAlone) {
  const auto& bundle = testing::test_pki().ca_bundle();
  const TlsClientContext context = create_tls13_context(bundle);
  EXPECT_EQ(SSL_CTX_get_min_proto_version(context.native()), TLS1_3_VERSION);
  EXPECT_EQ(SSL_CTX_get_max_proto_version(context.native()), TLS1_3_VERSION);
  EXPECT_EQ(SSL_CTX_get_verify_mode(context.native()), SSL_VERIFY_PEER);
  // The certificate store holds a single object, so no default roots are loaded next to the
  // bundle.
  EXPECT_EQ(sk_X509_OBJECT_num(X509_STORE_get0_objects(SSL_CTX_get_cert_store(context.native()))), 1);
  EXPECT_EQ(context.settings().ca_bundle, bundle);
  EXPECT_EQ(context.settings().min_version, TlsVersion::TLS_1_3);
  EXPECT_EQ(context.settings().max_version, TlsVersion::TLS_1_3);
  EXPECT_NE(create_tls13_context(bundle).native(), context.native());  // a new context on every call
}

TEST(TlsContext, ConnectsOnlyToTheRightHostOverTls13WithATrustedCertificate) {
  const auto& pki = testing::test_pki();
  const TlsClientContext context = create_tls13_context(pki.ca_bundle());
  EXPECT_TRUE(connects(context, "localhost", pki.localhost()));
  EXPECT_TRUE(connects(context, "127.0.0.1", pki.localhost()));

  // A server capped at TLS 1.2 cannot meet this client.
  EXPECT_FALSE(connects(context, "localhost", pki.localhost(), TLS1_2_VERSION));
  EXPECT_FALSE(connects(context, "localhost", pki.wrong_host()));
  // The same certificate fails for another address, so the host name is checked.
  EXPECT_FALSE(connects(context, "127.0.0.2", pki.localhost()));
  EXPECT_FALSE(connects(context, "localhost", pki.untrusted()));
}

TEST(TlsContext, RefusesAnUnusableBundle) {
  const testing::TemporaryFolder folder;
  const auto write = [&](const char* name, const char* content) {
    std::ofstream(folder.path() / name) << content;
    return folder.path() / name;
  };
  const auto empty = write("empty.pem", "");
  const auto garbage = write("garbage.pem", "-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n");
  // The cases are a missing file, an empty file, a PEM block with bad contents, and a folder.
  for (const auto& path : {folder.path() / "missing.pem", empty, garbage, folder.path()}) {
    EXPECT_THROW(create_tls13_context(path), ConfigurationError) << path;
    // After each failure the OpenSSL error queue is left empty.
    EXPECT_EQ(ERR_peek_error(), 0u) << path;
  }
}

TEST(TlsContext, SettingsHandTheBundleToBothForms) {
  const auto& bundle = testing::test_pki().ca_bundle();
  // The settings hand one bundle path both to the plain TlsSettings and to the built context.
  const ApiSettings settings({.ca_bundle_path = bundle});
  const TlsSettings plain = settings.tls_settings();
  EXPECT_EQ(plain.ca_bundle, bundle);
  EXPECT_EQ(plain.min_version, TlsVersion::TLS_1_3);
  EXPECT_EQ(plain.max_version, TlsVersion::TLS_1_3);
  EXPECT_EQ(settings.create_tls_context().settings().ca_bundle, bundle);
  EXPECT_THROW(ApiSettings({.ca_bundle_path = bundle.parent_path() / "missing.pem"}).create_tls_context(),
               ConfigurationError);
}

}  // namespace
}  // namespace kovra
