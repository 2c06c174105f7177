/*
 * Builds the TLS 1.3 client context and per-host sessions. create_tls13_context loads the one CA
 * bundle, pins both version bounds, turns on peer verification and wraps the context together with
 * its plain settings. new_session makes an SSL from that context and binds it to a host name or an
 * IP address. Every failure clears OpenSSL's error queue and surfaces as ConfigurationError.
 */
#include "app/platform/tls_context.h"

#include <arpa/inet.h>
#include <openssl/err.h>
#include <openssl/x509v3.h>

#include <string>

#include "app/domain/errors.h"

namespace kovra {
namespace {

void require(bool ok) {
  if (!ok) {
    // Clearing the per-thread error queue keeps stale OpenSSL errors from showing up in later,
    // unrelated calls.
    ERR_clear_error();
    throw ConfigurationError();
  }
}

}  // namespace

TlsClientContext create_tls13_context(const std::filesystem::path& ca_bundle_path) {
  try {
    std::shared_ptr<SSL_CTX> context(SSL_CTX_new(TLS_client_method()), SSL_CTX_free);
    require(context != nullptr);
    // Only the bundle: the library's default paths (the system store) are
    // never loaded.
    require(std::filesystem::is_regular_file(ca_bundle_path));
    require(SSL_CTX_load_verify_locations(context.get(), ca_bundle_path.c_str(), nullptr) == 1);
    require(SSL_CTX_set_min_proto_version(context.get(), TLS1_3_VERSION) == 1);
    require(SSL_CTX_set_max_proto_version(context.get(), TLS1_3_VERSION) == 1);
    // Reading both bounds back confirms that the library took TLS 1.3 as both floor and ceiling.
    require(SSL_CTX_get_min_proto_version(context.get()) == TLS1_3_VERSION &&
            SSL_CTX_get_max_proto_version(context.get()) == TLS1_3_VERSION);
    SSL_CTX_set_verify(context.get(), SSL_VERIFY_PEER, nullptr);
    // A wildcard must stand for a whole label, so a partial one such as w*.example.com never
    // matches.
    X509_VERIFY_PARAM_set_hostflags(SSL_CTX_get0_param(context.get()), X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    return TlsClientContext(TlsSettings{.ca_bundle = ca_bundle_path}, std::move(context));
  } catch (...) {
    ERR_clear_error();
    throw ConfigurationError();
  }
}

TlsClientContext::Session TlsClientContext::new_session(std::string_view host) const {
  Session session(SSL_new(context_.get()));
  require(session != nullptr);
  const std::string name(host);
  require(!name.empty());
  unsigned char address[16];
  // The 16 bytes fit an IPv6 address. The host is tried as IPv4, then as IPv6, and anything else
  // is treated as a name.
  if (inet_pton(AF_INET, name.c_str(), address) == 1 || inet_pton(AF_INET6, name.c_str(), address) == 1) {
    // An address is matched against the certificate's IP entries and is
    // never sent as a server name.
    require(X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(session.get()), name.c_str()) == 1);
  } else {
    // The name is sent as SNI and also set as the name the certificate must match.
    require(SSL_set_tlsext_host_name(session.get(), name.c_str()) == 1);
    require(SSL_set1_host(session.get(), name.c_str()) == 1);
  }
  return session;
}

}  // namespace kovra
