/*
 * Checks ApiSettings construction. The defaults name the production host, the shipped key file and
 * fixed limits, and every option is validated when the settings are built, throwing a
 * ConfigurationError on any bad value. The base and web addresses must be bare https origins on a
 * known host; test hosts are admitted only when listed in trusted_test_hosts and themselves well
 * formed. The key ring, timeouts, answer cap and clock skew each have fixed ranges.
 */
#include "app/api/settings.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

#include "app/build_config.h"
#include "app/domain/errors.h"
#include "app/domain/resource.h"
#include "tests/support/temporary_folder.h"

namespace kovra {
namespace {

// Writes `content` to `path` and returns the path.
std::filesystem::path write_file(const std::filesystem::path& path, std::string_view content) {
  // Binary mode writes the bytes exactly as given. The temporary stream is destroyed at the end of
  // this statement, so the file is flushed and closed before the path is returned.
  std::ofstream(path, std::ios::binary).write(content.data(), static_cast<std::streamsize>(content.size()));
  return path;
}

const std::string PRODUCTION = build::API_HOST;
// A label of 63 characters, the longest the host cases below accept; one more character is
// refused.
const std::string LABEL_63(63, 'a');
// Four labels of 63 characters less two, joined by dots: 253 characters.
const std::string HOST_253 = LABEL_63 + "." + LABEL_63 + "." + LABEL_63 + "." + std::string(61, 'b');

// The defaults are the production host with no port, the legacy v2 key file inside a folder whose
// parent is named api, and no explicit ring. The limits are 20 and 110 second timeouts, a
// 2097152-byte answer cap and 60000 ms of clock skew.
TEST(ApiSettings, DefaultsNameTheProductionHostAndTheShippedKeys) {
  const ApiSettings settings;
  EXPECT_EQ(settings.base_url(), "https://" + PRODUCTION);
  EXPECT_EQ(settings.api_host(), PRODUCTION);
  EXPECT_EQ(settings.public_key_path(), legacy_public_key_path());
  EXPECT_EQ(settings.public_key_path().filename(), "kovra_v2_public.pem");
  EXPECT_EQ(settings.public_key_path().parent_path().parent_path().filename(), "api");
  EXPECT_FALSE(settings.public_key_paths().has_value());
  EXPECT_EQ(settings.current_key_id(), DEFAULT_V3_CURRENT_KEY_ID);
  EXPECT_TRUE(settings.trusted_test_hosts().empty());
  EXPECT_EQ(settings.timeout_seconds(), 20.0);
  EXPECT_EQ(settings.analysis_timeout_seconds(), 110.0);
  EXPECT_EQ(settings.max_response_bytes(), 2097152);
  EXPECT_EQ(settings.max_clock_skew_ms(), 60000);
  EXPECT_EQ(settings.ca_bundle_path(), build::CA_BUNDLE_PATH);
  EXPECT_TRUE(settings.uses_built_in_key_ring());
}

// An address must be https with no user part, path, query or fragment, and port 443 or none unless
// the host is a listed test host. A single trailing slash is dropped. A listed test host needs at
// least two labels of at most 63 characters each, at most 253 characters in all, no underscore,
// leading hyphen or trailing dot, and no IPv6 literal. One badly formed test host refuses the
// settings even when the address does not use it.
TEST(ApiSettings, AcceptsOnlyAPlainHttpsAddressOfAKnownHost) {
  struct Case {
    std::string base_url;
    std::set<std::string> test_hosts;
    std::optional<std::string> stored;  // nothing: refused
  };
  const std::string https = "https://" + PRODUCTION;
  std::string upper = https;
  std::transform(upper.begin() + 8, upper.end(), upper.begin() + 8, ::toupper);
  const std::vector<Case> cases{
      {https + "/", {}, https},
      {https + ":443", {}, https + ":443"},
      {https + ":443/", {}, https + ":443"},
      {upper, {}, upper},
      {https + ":8443", {}, std::nullopt},
      {https + ":http", {}, std::nullopt},
      {"http://" + PRODUCTION, {}, std::nullopt},
      {"https://user@" + PRODUCTION, {}, std::nullopt},
      {"https://user:secret@" + PRODUCTION, {}, std::nullopt},
      {"https://@" + PRODUCTION, {}, std::nullopt},
      {https + "/api", {}, std::nullopt},
      {https + "//", {}, std::nullopt},
      {https + "?a=1", {}, std::nullopt},
      {https + "?", {}, std::nullopt},
      {https + "#top", {}, std::nullopt},
      {https + "#", {}, std::nullopt},
      {"https://api.test.example:8443", {"api.test.example"}, "https://api.test.example:8443"},
      {"https://API.Test.Example", {"api.test.example"}, "https://API.Test.Example"},
      {"https://api.test.example", {"API.TEST.EXAMPLE"}, "https://api.test.example"},
      {"https://127.0.0.1:9443/", {"127.0.0.1"}, "https://127.0.0.1:9443"},
      {"https://api.test.example", {}, std::nullopt},
      {"https://localhost:8443", {"localhost"}, std::nullopt},  // one label never fits
      {https, {"bad_host.example"}, std::nullopt},              // refused although not named
      {https, {"trailing.dot.example."}, std::nullopt},
      {"https://[::1]:8443", {"[::1]"}, std::nullopt},
      {"https://" + LABEL_63 + ".example", {LABEL_63 + ".example"}, "https://" + LABEL_63 + ".example"},
      {"https://" + LABEL_63 + "x.example", {LABEL_63 + "x.example"}, std::nullopt},
      {"https://" + HOST_253, {HOST_253}, "https://" + HOST_253},
      {"https://x" + HOST_253, {"x" + HOST_253}, std::nullopt},
      {"https://-api.example", {"-api.example"}, std::nullopt},
      {"", {}, std::nullopt},
  };
  for (const Case& c : cases) {
    // Builds the settings from the case's address and test hosts.
    const auto build = [&] { return ApiSettings({.base_url = c.base_url, .trusted_test_hosts = c.test_hosts}); };
    // A present stored value is the expected base_url; an empty one means construction must throw.
    if (c.stored) {
      EXPECT_EQ(build().base_url(), *c.stored) << c.base_url;
    } else {
      EXPECT_THROW(build(), ConfigurationError) << c.base_url;
    }
  }
  // api_host folds the host to lower case even though base_url keeps the given case.
  EXPECT_EQ(ApiSettings({.base_url = upper}).api_host(), PRODUCTION);
  // trusted_test_hosts returns the set as given, and the differently cased host in the address
  // still matches it.
  EXPECT_EQ(ApiSettings({.base_url = "https://API.Test.Example:8443", .trusted_test_hosts = {"api.test.example"}})
                .trusted_test_hosts(),
            std::set<std::string>{"api.test.example"});
}

// The cases mark the bounds. The timeout must be positive and not NaN, and the analysis timeout
// must be at least the general one and at most 300 seconds. The answer cap must be at least 1024
// bytes, the skew exactly 60000 ms, and the key id 1 to 64 characters with no dot or space.
TEST(ApiSettings, BoundsTimeoutsAnswerCapAndSkew) {
  struct Case {
    ApiSettings::Options options;
    bool accepted;
  };
  const std::vector<Case> cases{
      {{.timeout_seconds = 0.0}, false},
      {{.timeout_seconds = -1.0}, false},
      {{.timeout_seconds = std::nan("")}, false},
      {{.timeout_seconds = 30.0, .analysis_timeout_seconds = 29.9}, false},
      {{.timeout_seconds = 30.0, .analysis_timeout_seconds = 30.0}, true},
      {{.analysis_timeout_seconds = 300.0}, true},
      {{.analysis_timeout_seconds = 300.5}, false},
      {{.max_response_bytes = 1023}, false},
      {{.max_response_bytes = 1024}, true},
      {{.max_clock_skew_ms = 59999}, false},
      {{.max_clock_skew_ms = 60001}, false},
      {{.max_clock_skew_ms = 60000}, true},
      {{.current_key_id = std::string(64, 'k')}, true},
      {{.current_key_id = std::string(65, 'k')}, false},
      {{.current_key_id = "key.1"}, false},
      {{.current_key_id = "key 1"}, false},
      {{.current_key_id = ""}, false},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    if (cases[i].accepted) {
      EXPECT_NO_THROW(ApiSettings{cases[i].options}) << "case " << i;
    } else {
      EXPECT_THROW(ApiSettings{cases[i].options}, ConfigurationError) << "case " << i;
    }
  }
}

// Key files are checked when the settings are built, so a missing file or a folder given as a key
// path is refused at once.
TEST(ApiSettings, ChecksKeyPathsWhenBuilt) {
  const testing::TemporaryFolder folder;
  const auto a = write_file(folder.path() / "a.pem", "a");
  const auto b = write_file(folder.path() / "b.pem", "b");
  const std::string current(DEFAULT_V3_CURRENT_KEY_ID);

  EXPECT_THROW(ApiSettings({.public_key_path = folder.path() / "missing.pem"}), ConfigurationError);
  EXPECT_THROW(ApiSettings({.public_key_path = folder.path()}), ConfigurationError);
  EXPECT_EQ(ApiSettings({.public_key_path = a}).public_key_path(), a);

  // A ring must hold one or two keys, include the current key id, and use well-formed ids that are
  // all distinct.
  const std::vector<KeyPathRing> refused{
      {},
      {{"other", a}},                             // without the current key
      {{current, a}, {"next", b}, {"third", a}},  // three keys
      {{current, a}, {"bad id", b}},
      {{current, a}, {current, b}},  // one id twice
  };
  for (const KeyPathRing& ring : refused) {
    EXPECT_THROW(ApiSettings({.public_key_paths = ring}), ConfigurationError) << ring.size();
  }
  // The next key may come first, the given order is kept by both accessors, and an explicit ring
  // turns off the built-in one.
  const KeyPathRing ordered{{"next", b}, {current, a}};
  const ApiSettings settings({.public_key_paths = ordered});
  EXPECT_EQ(settings.public_key_paths(), ordered);
  EXPECT_EQ(settings.v3_public_key_paths(), ordered);
  EXPECT_FALSE(settings.uses_built_in_key_ring());
}

// The web address follows the same origin and test-host rules as the base address, but its default
// host is the web host, and the API host is not accepted as a web host.
TEST(ApiSettings, TheWebAddressFollowsTheSameHostRules) {
  const std::string web = build::WEB_HOST;
  const ApiSettings defaults;
  EXPECT_EQ(defaults.web_base_url(), "https://" + web);
  EXPECT_EQ(defaults.web_host(), web);
  EXPECT_EQ(defaults.relay_target_url(), RELAY_TARGET_URL);

  struct Case {
    std::string web_base_url;
    std::set<std::string> test_hosts;
    std::optional<std::string> stored;  // nothing: refused
  };
  const std::vector<Case> cases{
      {"https://" + web + "/", {}, "https://" + web},
      {"https://" + web + ":443", {}, "https://" + web + ":443"},
      {"https://" + web + ":8443", {}, std::nullopt},
      {"http://" + web, {}, std::nullopt},
      {"https://" + web + "/page", {}, std::nullopt},
      {"https://" + web + "?a", {}, std::nullopt},
      {"https://user@" + web, {}, std::nullopt},
      {"https://" + PRODUCTION, {}, std::nullopt},  // the API host is no web host
      {"https://127.0.0.1:9443/", {"127.0.0.1"}, "https://127.0.0.1:9443"},
      {"https://www.test.example", {}, std::nullopt},
      {"https://WWW.Test.Example:8080", {"www.test.example"}, "https://WWW.Test.Example:8080"},
  };
  for (const Case& c : cases) {
    const auto build = [&] {
      return ApiSettings({.trusted_test_hosts = c.test_hosts, .web_base_url = c.web_base_url});
    };
    if (c.stored) {
      EXPECT_EQ(build().web_base_url(), *c.stored) << c.web_base_url;
    } else {
      EXPECT_THROW(build(), ConfigurationError) << c.web_base_url;
    }
  }
  // The relay target is built from the API address, its host lower-cased and its port 9443 kept;
  // the web address plays no part.
  const ApiSettings local({.base_url = "https://API.Test.Example:9443",
                           .trusted_test_hosts = {"api.test.example", "www.test.example"},
                           .web_base_url = "https://WWW.Test.Example:8080"});
  EXPECT_EQ(local.web_host(), "www.test.example");
  // The relay endpoint lies on the configured API host and port.
  EXPECT_EQ(local.relay_target_url(), "https://api.test.example:9443/media/downloader/v1/relay");
  // Port 443 is left out of the relay URL, while a port such as 9443 is kept.
  const ApiSettings default_port({.base_url = "https://api.test.example:443", .trusted_test_hosts = {"api.test.example"}});
  EXPECT_EQ(default_port.relay_target_url(), "https://api.test.example/media/downloader/v1/relay");
}

}  // namespace
}  // namespace kovra
