#pragma once
// The TLS client set-up of the backend connection: TLS 1.3 only, server
// certificate and host name verified, trusting only one CA bundle file.

#include <openssl/ssl.h>

#include <filesystem>
#include <memory>
#include <string_view>

#include "app/platform/http_client.h"

namespace kovra {

// The same set-up twice: as the plain TlsSettings value that the HTTP client
// applies to its own sessions, and as an OpenSSL client context for code that
// drives TLS itself. The context carries no host name; new_session gives a
// session that sends `host` as server name and requires the certificate to
// match it.
class TlsClientContext {
 public:
  const TlsSettings& settings() const { return settings_; }
  SSL_CTX* native() const { return context_.get(); }

  struct SslDeleter {
    void operator()(SSL* ssl) const { SSL_free(ssl); }
  };
  using Session = std::unique_ptr<SSL, SslDeleter>;
  // Raises ConfigurationError when a session cannot be set up.
  Session new_session(std::string_view host) const;

 private:
  friend TlsClientContext create_tls13_context(const std::filesystem::path& ca_bundle_path);
  TlsClientContext(TlsSettings settings, std::shared_ptr<SSL_CTX> context)
      : settings_(std::move(settings)), context_(std::move(context)) {}

  TlsSettings settings_;
  std::shared_ptr<SSL_CTX> context_;
};

// A new context on every call; the bundle is read now. Raises
// ConfigurationError when the bundle cannot be read or holds no certificate,
// or when the TLS library cannot be limited to TLS 1.3.
TlsClientContext create_tls13_context(const std::filesystem::path& ca_bundle_path);

}  // namespace kovra
