#pragma once
// The validated settings of the backend connection. Start-up builds one
// record with every field at its default; a record that exists is valid.
//
// The development seams (test hosts, explicit key files, another current key,
// a test CA bundle) exist only in development builds: in a packaged build the
// options that would set them are not there, so nothing can reach them.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "app/api/key_ring.h"
#include "app/api/public_key_ring.h"
#include "app/build_flavour.h"
#include "app/platform/tls_context.h"

namespace kovra {

// Host names that a base address may name: at least two dot-separated labels
// of lower-case letters, digits and inner "-", at most 253 characters.
inline constexpr std::string_view HOST_PATTERN =
    "(?=.{1,253}\\z)(?:[a-z0-9](?:[a-z0-9-]{0,61}[a-z0-9])?\\.)+[a-z0-9](?:[a-z0-9-]{0,61}[a-z0-9])?";

class ApiSettings {
 public:
  // Every option left empty takes its default.
  struct Options {
    std::optional<std::string> base_url;  // "https://" + the production API host
#if !KOVRA_PACKAGED_BUILD
    std::optional<std::filesystem::path> public_key_path;  // the legacy key file in the resources folder
    std::optional<KeyPathRing> public_key_paths;           // an explicit ring of 1 or 2 key files
    std::optional<std::string> current_key_id;             // DEFAULT_V3_CURRENT_KEY_ID
    std::set<std::string> trusted_test_hosts;              // hosts besides the production one
#endif
    std::optional<double> timeout_seconds;           // 20.0
    std::optional<double> analysis_timeout_seconds;  // 110.0
    std::optional<std::int64_t> max_response_bytes;  // 2 MiB
    std::optional<std::int64_t> max_clock_skew_ms;   // 60000, and nothing else
#if !KOVRA_PACKAGED_BUILD
    std::optional<std::filesystem::path> ca_bundle_path;  // the build's CA bundle
    // The service's web pages and announcement: "https://" + the production
    // web host, or a trusted test host (any port) such as a local stand-in.
    std::optional<std::string> web_base_url;
#endif
  };

  // The defaults. Raises ConfigurationError, for example when the legacy key
  // file is missing from the resources folder.
  ApiSettings();
  // Validates and normalises; raises ConfigurationError on any fault, with
  // nothing of the settings in it.
  explicit ApiSettings(const Options& options);

  const std::string& base_url() const { return base_url_; }  // no trailing "/"
  const std::filesystem::path& public_key_path() const { return public_key_path_; }
  const std::optional<KeyPathRing>& public_key_paths() const { return public_key_paths_; }
  const std::string& current_key_id() const { return current_key_id_; }
  const std::set<std::string>& trusted_test_hosts() const { return trusted_test_hosts_; }  // lower case
  double timeout_seconds() const { return timeout_seconds_; }
  double analysis_timeout_seconds() const { return analysis_timeout_seconds_; }
  std::int64_t max_response_bytes() const { return max_response_bytes_; }
  std::int64_t max_clock_skew_ms() const { return max_clock_skew_ms_; }
  const std::filesystem::path& ca_bundle_path() const { return ca_bundle_path_; }

  // The host of base_url in lower case, without port or user information.
  std::string api_host() const;

  // The service's web address, no trailing "/": "https://" + build::WEB_HOST
  // in a packaged build.
  const std::string& web_base_url() const { return web_base_url_; }
  // The host of web_base_url in lower case: the one host whose pages count
  // as first-party.
  const std::string& web_host() const { return web_host_; }
  // The relay endpoint on the API host: "https://" + api_host() (with the
  // base URL's port in a development build) + "/media/downloader/v1/relay";
  // RELAY_TARGET_URL in a packaged build.
  std::string relay_target_url() const;

  // The key files of the ring in use: the explicit ring, else a changed
  // public_key_path alone under current_key_id, else the built-in pair.
  KeyPathRing v3_public_key_paths() const;
  // True when v3_public_key_paths is the built-in pair, whose digests are pinned.
  bool uses_built_in_key_ring() const;
  // A new ring read from the key files; raises ConfigurationError.
  PublicKeyRing load_public_key_ring() const;

  // The TLS settings of the backend connection as a plain value, for the
  // HTTP client, and as a new OpenSSL context; the latter raises
  // ConfigurationError when the bundle cannot be used.
  TlsSettings tls_settings() const;
  TlsClientContext create_tls_context() const;

 private:
  std::string base_url_;
  std::filesystem::path public_key_path_;
  std::optional<KeyPathRing> public_key_paths_;
  std::string current_key_id_;
  std::set<std::string> trusted_test_hosts_;
  double timeout_seconds_ = 0;
  double analysis_timeout_seconds_ = 0;
  std::int64_t max_response_bytes_ = 0;
  std::int64_t max_clock_skew_ms_ = 0;
  std::filesystem::path ca_bundle_path_;
  std::string web_base_url_;
  std::string web_host_;
};

// The legacy key file in the resources folder beside the executable.
std::filesystem::path legacy_public_key_path();

}  // namespace kovra
