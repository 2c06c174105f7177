/*
 * Validates and stores the backend connection settings. The constructor fills each option from its
 * default, checks the address, limits and key files, and only then copies the values into the
 * members; any exception raised on the way becomes ConfigurationError. The address checks rest on
 * split_address, a small parser of the generic URI syntax, which api_host also uses on the stored
 * address. In a packaged build the key paths, key id, test hosts and CA bundle come from the
 * build, and the matching options are ignored. The key-ring getters choose between an explicit
 * ring, a single configured key and the built-in ring.
 */
#include "app/runtime/settings.h"

#include <algorithm>
#include <cctype>
#include <charconv>

#include "app/build_config.h"
#include "app/domain/errors.h"
#include "app/domain/text.h"
#include "app/platform/application_paths.h"

namespace kovra {
namespace {

constexpr double DEFAULT_TIMEOUT_SECONDS = 20.0;
constexpr double DEFAULT_ANALYSIS_TIMEOUT_SECONDS = 110.0;
constexpr double MAX_ANALYSIS_TIMEOUT_SECONDS = 300.0;
constexpr std::int64_t DEFAULT_MAX_RESPONSE_BYTES = 2097152;
constexpr std::int64_t MIN_RESPONSE_BYTES = 1024;
constexpr std::int64_t REQUIRED_CLOCK_SKEW_MS = 60000;
constexpr std::string_view KEY_ID_PATTERN = "[A-Za-z0-9_-]{1,64}";

// Lowers only A-Z, unlike std::tolower, so the result never depends on the C locale; every other
// byte passes through unchanged.
std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// The parts of an absolute address by the generic URI syntax. An absent
// part and an empty one differ: "https://h?" has an empty query.
struct AddressParts {
  std::string scheme;  // lower case
  bool has_user_info = false;
  std::string host;  // lower case
  std::optional<int> port;
  std::string path;
  std::optional<std::string> query;
  std::optional<std::string> fragment;
};

// A scheme is a letter followed by letters, digits, '+', '-' or '.'; an empty prefix is no scheme.
bool is_scheme(std::string_view text) {
  if (text.empty() || !std::isalpha(static_cast<unsigned char>(text.front()))) return false;
  return std::all_of(text.begin(), text.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
  });
}

// Refuses (ConfigurationError) only a port that is not a number from 0 to
// 65535; everything else is left to the caller's rules.
AddressParts split_address(std::string_view address) {
  AddressParts parts;
  std::string_view rest = address;
  const std::size_t colon = rest.find(':');
  // A colon ends a scheme only when it comes before any '/', '?' or '#' and the text before it is
  // a valid scheme; so in 'host:443' the word host becomes the scheme and '443' becomes the path.
  if (colon != std::string_view::npos && colon < rest.find_first_of("/?#") && is_scheme(rest.substr(0, colon))) {
    parts.scheme = ascii_lower(rest.substr(0, colon));
    rest.remove_prefix(colon + 1);
  }
  // The fragment is cut off first and the query is taken from what remains, so a '?' after '#'
  // belongs to the fragment.
  if (const std::size_t hash = rest.find('#'); hash != std::string_view::npos) {
    parts.fragment = std::string(rest.substr(hash + 1));
    rest = rest.substr(0, hash);
  }
  if (const std::size_t question = rest.find('?'); question != std::string_view::npos) {
    parts.query = std::string(rest.substr(question + 1));
    rest = rest.substr(0, question);
  }
  if (rest.starts_with("//")) {
    rest.remove_prefix(2);
    const std::size_t end = rest.find('/');
    std::string_view authority = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
    // The last '@' ends the user info, so an '@' inside the user info cannot shift where the host
    // begins.
    if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
      parts.has_user_info = true;
      authority.remove_prefix(at + 1);
    }
    std::string_view host = authority;
    std::string_view port;
    // A bracketed host keeps its brackets and may be followed only by ':' and a port; a missing
    // ']' or any other trailing text is refused.
    if (authority.starts_with('[')) {
      const std::size_t close = authority.find(']');
      if (close == std::string_view::npos) throw ConfigurationError();
      host = authority.substr(0, close + 1);
      const std::string_view after = authority.substr(close + 1);
      if (!after.empty()) {
        if (after.front() != ':') throw ConfigurationError();
        port = after.substr(1);
      }
    } else if (const std::size_t separator = authority.find(':'); separator != std::string_view::npos) {
      host = authority.substr(0, separator);
      port = authority.substr(separator + 1);
    }
    parts.host = ascii_lower(host);
    // An empty port, as in 'h:', leaves port unset. from_chars must consume the whole text, so
    // '80x' is refused, and '-1' parses but then fails the range check.
    if (!port.empty()) {
      int number = -1;
      const auto [ptr, error] = std::from_chars(port.data(), port.data() + port.size(), number);
      if (error != std::errc() || ptr != port.data() + port.size() || number < 0 || number > 65535) {
        throw ConfigurationError();
      }
      parts.port = number;
    }
  }
  parts.path = std::string(rest);
  return parts;
}

bool is_host_name(std::string_view host) { return text::full_match(HOST_PATTERN, host); }
bool is_key_id(std::string_view key_id) { return text::full_match(KEY_ID_PATTERN, key_id); }

// Every failed check throws the same ConfigurationError with no detail, so the caller cannot tell
// which rule failed.
void require(bool ok) {
  if (!ok) throw ConfigurationError();
}

}  // namespace

std::filesystem::path legacy_public_key_path() { return api_resources_directory() / LEGACY_KEY_FILE; }

ApiSettings::ApiSettings() : ApiSettings(Options{}) {}

ApiSettings::ApiSettings(const Options& options) {
  try {
    const std::string production_host = build::API_HOST;
    const std::filesystem::path legacy_path = legacy_public_key_path();
    // Without a base_url, the production host is used over https with no explicit port.
    const std::string base_url = options.base_url.value_or("https://" + production_host);
#if KOVRA_PACKAGED_BUILD
    // With test_hosts empty and the legacy key path fixed, only the production host and the
    // packaged key file can pass the checks below.
    const std::filesystem::path public_key_path = legacy_path;
    const std::optional<KeyPathRing> public_key_paths;
    const std::string current_key_id(DEFAULT_V3_CURRENT_KEY_ID);
    const std::set<std::string> test_hosts;
    const std::filesystem::path ca_bundle_path = build::CA_BUNDLE_PATH;
#else
    const std::filesystem::path public_key_path = options.public_key_path.value_or(legacy_path);
    const std::optional<KeyPathRing>& public_key_paths = options.public_key_paths;
    const std::string current_key_id = options.current_key_id.value_or(std::string(DEFAULT_V3_CURRENT_KEY_ID));
    const std::set<std::string>& test_hosts = options.trusted_test_hosts;
    const std::filesystem::path ca_bundle_path = options.ca_bundle_path.value_or(build::CA_BUNDLE_PATH);
#endif
    const double timeout_seconds = options.timeout_seconds.value_or(DEFAULT_TIMEOUT_SECONDS);
    const double analysis_timeout_seconds = options.analysis_timeout_seconds.value_or(DEFAULT_ANALYSIS_TIMEOUT_SECONDS);
    const std::int64_t max_response_bytes = options.max_response_bytes.value_or(DEFAULT_MAX_RESPONSE_BYTES);
    const std::int64_t max_clock_skew_ms = options.max_clock_skew_ms.value_or(REQUIRED_CLOCK_SKEW_MS);

    // The address: the production host (default port only) or a trusted
    // test host, https, nothing but scheme, host and port.
    const AddressParts address = split_address(base_url);
    std::set<std::string> trusted;
    // Test hosts are lowered in the same way as the parsed host, so the lookup ignores case.
    for (const std::string& host : test_hosts) trusted.insert(ascii_lower(host));
    const bool production = address.host == production_host;
    require(production || trusted.contains(address.host));
    // Only the production host is tied to port 443; a trusted test host may use any port.
    require(!production || !address.port || *address.port == 443);
    require(address.scheme == "https");
    require(!address.has_user_info);
    require(address.path.empty() || address.path == "/");
    require(!address.query && !address.fragment);
    require(is_host_name(address.host));
    require(std::all_of(trusted.begin(), trusted.end(), is_host_name));

    // NaN fails every comparison and is refused with the rest.
    require(timeout_seconds > 0);
    // The analysis timeout must be at least the general timeout and at most 300 seconds, so the
    // general timeout is capped at 300 seconds too.
    require(analysis_timeout_seconds >= timeout_seconds);
    require(analysis_timeout_seconds <= MAX_ANALYSIS_TIMEOUT_SECONDS);
    require(max_response_bytes >= MIN_RESPONSE_BYTES);
    // The skew option must equal the default exactly; any larger or smaller value is refused.
    require(max_clock_skew_ms == REQUIRED_CLOCK_SKEW_MS);

    require(is_key_id(current_key_id));
    // Checked in every build although only a changed path is ever read: a
    // package without its legacy key file is incomplete.
    require(std::filesystem::is_regular_file(public_key_path));

    if (public_key_paths) {
      const KeyPathRing& ring = *public_key_paths;
      // An explicit ring holds one or two keys, one of them with the current key id, and all ids
      // must be valid and distinct; insert's second is false on a duplicate.
      require(!ring.empty() && ring.size() <= 2);
      require(
          std::any_of(ring.begin(), ring.end(), [&](const KeyPath& entry) { return entry.key_id == current_key_id; }));
      std::set<std::string> ids;
      for (const KeyPath& entry : ring) require(is_key_id(entry.key_id) && ids.insert(entry.key_id).second);
    }

    std::string stored_url = base_url;
    while (stored_url.ends_with('/')) stored_url.pop_back();
    base_url_ = std::move(stored_url);
    public_key_path_ = public_key_path;
    public_key_paths_ = public_key_paths;
    current_key_id_ = current_key_id;
    trusted_test_hosts_ = std::move(trusted);
    timeout_seconds_ = timeout_seconds;
    analysis_timeout_seconds_ = analysis_timeout_seconds;
    max_response_bytes_ = max_response_bytes;
    max_clock_skew_ms_ = max_clock_skew_ms;
    ca_bundle_path_ = ca_bundle_path;
  } catch (...) {
    throw ConfigurationError();
  }
}

// Parses the stored address again; the empty result covers only a parse failure.
std::string ApiSettings::api_host() const {
  try {
    return split_address(base_url_).host;
  } catch (const ConfigurationError&) {
    return {};
  }
}

// True in every packaged build, where the ring is absent and the path is the legacy one.
bool ApiSettings::uses_built_in_key_ring() const {
  return !public_key_paths_ && public_key_path_ == legacy_public_key_path();
}

// Precedence: the explicit ring first; otherwise a one-entry ring that pairs the current key id
// with a configured non-legacy path; otherwise the built-in ring from the resources directory.
KeyPathRing ApiSettings::v3_public_key_paths() const {
  if (public_key_paths_) return *public_key_paths_;
  if (!uses_built_in_key_ring()) return {{current_key_id_, public_key_path_}};
  return built_in_key_paths(api_resources_directory());
}

PublicKeyRing ApiSettings::load_public_key_ring() const {
  return load_key_ring(v3_public_key_paths(), current_key_id_, uses_built_in_key_ring());
}

// Only the bundle path is set here; the version range and both verifications keep
// TlsClientSettings' defaults, which are TLS 1.3 and verification on.
TlsClientSettings ApiSettings::tls_settings() const { return TlsClientSettings{.ca_bundle_path = ca_bundle_path_}; }

TlsClientContext ApiSettings::create_tls_context() const { return create_tls13_context(ca_bundle_path_); }

}  // namespace kovra
