// A packaged build reaches the key stores only through the system's own
// tools: no other program, time limit or login name can be handed in.

#include <gtest/gtest.h>

#include <type_traits>

#include "app/storage/macos_keychain.h"
#include "app/storage/secret_service_keyring.h"

namespace kovra {
namespace {

static_assert(!std::is_constructible_v<SecurityToolKeyLoader, KeyToolSettings>);
static_assert(!std::is_constructible_v<SecretToolKeyLoader, KeyToolSettings>);
static_assert(std::is_default_constructible_v<SecurityToolKeyLoader>);
static_assert(std::is_default_constructible_v<SecretToolKeyLoader>);

TEST(KeyToolSeams, OnlyTheSystemToolsWithTheirLimit) {
  EXPECT_EQ(SecurityToolKeyLoader::PROGRAM, "/usr/bin/security");
  EXPECT_EQ(SecretToolKeyLoader::PROGRAM, "/usr/bin/secret-tool");
  EXPECT_EQ(KEY_TOOL_TIME_LIMIT, std::chrono::seconds(8));
}

}  // namespace
}  // namespace kovra
