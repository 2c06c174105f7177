/*
 * Tests create_tls13_context and ApiSettings' TLS helpers against a throwaway certificate
 * authority. Before each test the fixture writes that authority's bundle into a scratch directory.
 * connects runs an in-memory handshake between a client session for a host name and a server
 * context with a given identity and maximum version.
 */
#include "app/runtime/tls_context.h"

#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/x509_vfy.h>

#include "app/domain/errors.h"
#include "app/runtime/settings.h"
#include "tests/support/scratch_directory.h"
#include "tests/support/test_pki.h"

namespace kovra {
namespace {

using test_support::handshake_in_memory;
using test_support::make_server_context;

class TlsContextTest : public ::testing::Test {
 protected:
  void SetUp() override { authority_.write_bundle(bundle_); }

  // The server accepts TLS 1.2 up to server_max_version; passing TLS1_2_VERSION leaves it no
  // version in common with a 1.3-only client.
  bool connects(const TlsClientContext& context, std::string_view host, const test_support::ServerIdentity& server,
                int server_max_version = TLS1_3_VERSION) {
    const auto server_context = make_server_context(server, TLS1_2_VERSION, server_max_version);
    TlsClientContext::Session session = context.new_session(host);
    return handshake_in_memory(session.get(), server_context.get());
  }

  // Declaration order matters: bundle_'s initializer reads scratch_.path(), and members are
  // initialised in the order they are declared.
  test_support::ScratchDirectory scratch_;
  std::filesystem::path bundle_ = scratch_.path() / "ca.pem";
  test_support::TestCertificateAuthority authority_;
};

// A certificate store holding exactly one object shows that only the bundle's single CA is
// trusted, with no system roots. Each call creates a separate SSL_CTX.
TEST_F(TlsContextTest, IsTls13OnlyAndVerifiesAgainstTheBundleAlone) {
  const TlsClientContext context = create_tls13_context(bundle_);
  EXPECT_EQ(SSL_CTX_get_min_proto_version(context.native()), TLS1_3_VERSION);
  EXPECT_EQ(SSL_CTX_get_max_proto_version(context.native()), TLS1_3_VERSION);
  EXPECT_EQ(SSL_CTX_get_verify_mode(context.native()), SSL_VERIFY_PEER);
  EXPECT_EQ(sk_X509_OBJECT_num(X509_STORE_get0_objects(SSL_CTX_get_cert_store(context.native()))), 1);
  EXPECT_EQ(context.settings(), (TlsClientSettings{.ca_bundle_path = bundle_}));
  EXPECT_NE(create_tls13_context(bundle_).native(), context.native());  // a new context on every call
}

// The host is checked against both the DNS name and the IP address in the certificate. A TLS
// 1.2-only server, a wrong name or address, and a certificate from another CA each fail the
// handshake.
TEST_F(TlsContextTest, ConnectsOnlyToTheRightHostOverTls13WithATrustedCertificate) {
  const TlsClientContext context = create_tls13_context(bundle_);
  const auto server = authority_.issue_server({"api.test.example"}, {"127.0.0.1"});
  EXPECT_TRUE(connects(context, "api.test.example", server));
  EXPECT_TRUE(connects(context, "127.0.0.1", server));

  EXPECT_FALSE(connects(context, "api.test.example", server, TLS1_2_VERSION));
  EXPECT_FALSE(connects(context, "other.test.example", server));
  EXPECT_FALSE(connects(context, "127.0.0.2", server));
  const test_support::TestCertificateAuthority stranger("Stranger CA");
  EXPECT_FALSE(connects(context, "api.test.example", stranger.issue_server({"api.test.example"})));
}

// A missing file, an empty file, an unparseable PEM and a directory each raise ConfigurationError.
// The OpenSSL error queue is also left empty, so no stale error reaches later OpenSSL calls.
TEST_F(TlsContextTest, RefusesAnUnusableBundle) {
  const auto empty = scratch_.write("empty.pem", "");
  const auto garbage = scratch_.write("garbage.pem", "-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n");
  for (const auto& path : {scratch_.path() / "missing.pem", empty, garbage, scratch_.path()}) {
    EXPECT_THROW(create_tls13_context(path), ConfigurationError) << path;
    EXPECT_EQ(ERR_peek_error(), 0u) << path;
  }
}

// The plain settings pin TLS 1.3 both ways and verification of peer and host; the context's
// settings must equal them, and a missing bundle fails when the context is created.
TEST_F(TlsContextTest, SettingsHandTheBundleToBothForms) {
  const ApiSettings settings({.ca_bundle_path = bundle_});
  const TlsClientSettings plain = settings.tls_settings();
  EXPECT_EQ(plain.ca_bundle_path, bundle_);
  EXPECT_EQ(plain.min_version, TlsVersion::TLS_1_3);
  EXPECT_EQ(plain.max_version, TlsVersion::TLS_1_3);
  EXPECT_TRUE(plain.verify_peer);
  EXPECT_TRUE(plain.verify_host);
  EXPECT_EQ(settings.create_tls_context().settings(), plain);
  EXPECT_THROW(ApiSettings({.ca_bundle_path = scratch_.path() / "missing.pem"}).create_tls_context(),
               ConfigurationError);
}

}  // namespace
}  // namespace kovra
