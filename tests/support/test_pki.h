#pragma once
// A certificate authority made for one test run, and server certificates it
// issues, for TLS tests that must never trust anything real.

#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/test_keys.h"

namespace kovra::test_support {

using Certificate = std::shared_ptr<X509>;

struct ServerIdentity {
  Certificate certificate;
  KeyPair key;
};

class TestCertificateAuthority {
 public:
  // A self-signed CA with a fresh P-256 key.
  explicit TestCertificateAuthority(const std::string& common_name = "Kovra Test CA");

  // A server certificate for `dns_names` and `ip_addresses` (its subject
  // alternative names), valid from an hour ago for a day.
  ServerIdentity issue_server(const std::vector<std::string>& dns_names,
                              const std::vector<std::string>& ip_addresses = {}) const;

  const Certificate& certificate() const { return certificate_; }
  std::string certificate_pem() const;
  // Writes the CA certificate as a one-certificate bundle file.
  void write_bundle(const std::filesystem::path& path) const;

 private:
  Certificate certificate_;
  KeyPair key_;
};

// A server-side TLS context presenting `identity`, limited to the versions
// from `min_version` to `max_version` (TLS1_2_VERSION, TLS1_3_VERSION).
std::shared_ptr<SSL_CTX> make_server_context(const ServerIdentity& identity, int min_version, int max_version);

// Runs a TLS handshake between `client` and a new session of `server`
// entirely in memory (a BIO pair, no sockets, no threads). True when both
// sides completed it.
bool handshake_in_memory(SSL* client, SSL_CTX* server);

}  // namespace kovra::test_support
