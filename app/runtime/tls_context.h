#pragma once
// The TLS client set-up of the backend connection: TLS 1.3 only, server
// certificate and host name verified, trusting only one CA bundle file.

#include <openssl/ssl.h>

#include <filesystem>
#include <memory>
#include <string_view>

namespace kovra {

enum class TlsVersion { TLS_1_3 };

// The same set-up as a plain value, for HTTP clients that build their own
// TLS sessions (libcurl: CURLOPT_CAINFO = ca_bundle_path with CURLOPT_CAPATH
// cleared, so the system's certificate folder is not trusted as well;
// CURLOPT_SSLVERSION = TLSv1_3 | MAX_TLSv1_3; VERIFYPEER 1, VERIFYHOST 2).
struct TlsClientSettings {
  std::filesystem::path ca_bundle_path;
  TlsVersion min_version = TlsVersion::TLS_1_3;
  TlsVersion max_version = TlsVersion::TLS_1_3;
  bool verify_peer = true;
  bool verify_host = true;
  bool operator==(const TlsClientSettings&) const = default;
};

// An OpenSSL client context built from TlsClientSettings. The context itself
// carries no host name; new_session gives a session that sends `host` as
// server name and requires the certificate to match it.
class TlsClientContext {
 public:
  const TlsClientSettings& settings() const { return settings_; }
  SSL_CTX* native() const { return context_.get(); }

  struct SslDeleter {
    void operator()(SSL* ssl) const { SSL_free(ssl); }
  };
  using Session = std::unique_ptr<SSL, SslDeleter>;
  // Raises ConfigurationError when a session cannot be set up.
  Session new_session(std::string_view host) const;

 private:
  friend TlsClientContext create_tls13_context(const std::filesystem::path& ca_bundle_path);
  TlsClientContext(TlsClientSettings settings, std::shared_ptr<SSL_CTX> context)
      : settings_(std::move(settings)), context_(std::move(context)) {}

  TlsClientSettings settings_;
  std::shared_ptr<SSL_CTX> context_;
};

// A new context on every call; the bundle is read now. Raises
// ConfigurationError when the bundle cannot be read or holds no certificate,
// or when the TLS library cannot be limited to TLS 1.3.
TlsClientContext create_tls13_context(const std::filesystem::path& ca_bundle_path);

}  // namespace kovra
