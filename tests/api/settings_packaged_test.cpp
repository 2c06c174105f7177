// The shipped flavour: the development seams of the settings cannot be
// named, so the only reachable key ring, host and CA bundle are the built-in
// ones. Built only in the packaged tree.

#include <gtest/gtest.h>

#include "app/api/settings.h"
#include "app/build_config.h"
#include "app/build_flavour.h"
#include "app/domain/errors.h"
#include "app/domain/resource.h"
#include "app/platform/application_paths.h"

namespace kovra {
namespace {

static_assert(KOVRA_PACKAGED_BUILD, "this test belongs to the packaged build");

// Each seam is an option that does not exist: naming it does not compile.
template <typename T>
concept HasTrustedTestHosts = requires(T options) {
  options.trusted_test_hosts;
};
template <typename T>
concept HasPublicKeyPath = requires(T options) {
  options.public_key_path;
};
template <typename T>
concept HasPublicKeyPaths = requires(T options) {
  options.public_key_paths;
};
template <typename T>
concept HasCurrentKeyId = requires(T options) {
  options.current_key_id;
};
template <typename T>
concept HasCaBundlePath = requires(T options) {
  options.ca_bundle_path;
};
template <typename T>
concept HasWebBaseUrl = requires(T options) {
  options.web_base_url;
};
template <typename T>
concept HasBaseUrl = requires(T options) {
  options.base_url;
};

static_assert(!HasTrustedTestHosts<ApiSettings::Options>);
static_assert(!HasPublicKeyPath<ApiSettings::Options>);
static_assert(!HasPublicKeyPaths<ApiSettings::Options>);
static_assert(!HasCurrentKeyId<ApiSettings::Options>);
static_assert(!HasCaBundlePath<ApiSettings::Options>);
static_assert(!HasWebBaseUrl<ApiSettings::Options>);
static_assert(HasBaseUrl<ApiSettings::Options>);  // the concepts do detect a member

TEST(PackagedApiSettings, UsesOnlyTheBuiltInKeysAndBundle) {
  const ApiSettings settings;
  EXPECT_EQ(settings.base_url(), std::string("https://") + build::API_HOST);
  EXPECT_TRUE(settings.trusted_test_hosts().empty());
  EXPECT_EQ(settings.public_key_path(), api_resources_directory() / "kovra_v2_public.pem");
  EXPECT_FALSE(settings.public_key_paths().has_value());
  EXPECT_EQ(settings.current_key_id(), DEFAULT_V3_CURRENT_KEY_ID);
  EXPECT_EQ(settings.ca_bundle_path(), build::CA_BUNDLE_PATH);
  EXPECT_TRUE(settings.uses_built_in_key_ring());
  EXPECT_EQ(settings.web_base_url(), std::string("https://") + build::WEB_HOST);
  EXPECT_EQ(settings.web_host(), build::WEB_HOST);
  EXPECT_EQ(settings.relay_target_url(), RELAY_TARGET_URL);
  EXPECT_EQ(settings.v3_public_key_paths(), built_in_key_paths(api_resources_directory()));

  // The shipped keys load and match their pins.
  const PublicKeyRing ring = settings.load_public_key_ring();
  ASSERT_EQ(ring.size(), 2u);
  EXPECT_EQ(ring[0].key_id, DEFAULT_V3_CURRENT_KEY_ID);
  EXPECT_EQ(ring[1].key_id, DEFAULT_V3_NEXT_KEY_ID);
  EXPECT_NO_THROW(settings.create_tls_context());
}

TEST(PackagedApiSettings, ReachesNoHostButTheProductionOne) {
  const std::string production = build::API_HOST;
  EXPECT_NO_THROW(ApiSettings({.base_url = "https://" + production + ":443/"}));
  for (const std::string& other : {std::string("https://127.0.0.1:8443"), std::string("https://api.test.example"),
                                   "https://" + production + ":8443", "http://" + production}) {
    EXPECT_THROW(ApiSettings({.base_url = other}), ConfigurationError) << other;
  }
  // The ordinary limits still hold.
  EXPECT_THROW(ApiSettings({.max_clock_skew_ms = 60001}), ConfigurationError);
  EXPECT_THROW(ApiSettings({.timeout_seconds = 0.0}), ConfigurationError);
}

}  // namespace
}  // namespace kovra
