/*
 * Checks that the protector factory picks a protector by host system, refuses systems with no
 * protector and refuses an empty label, and that building the credential store without a protector
 * builds the platform one and writes nothing to disk.
 */
#include "app/storage/protector_factory.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "app/storage/credential_store.h"

namespace kovra {
namespace {

using platform::HostSystem;

TEST(ProtectorFactory, EachSystemGetsItsProtector) {
  EXPECT_EQ(make_platform_protector(SESSION_CREDENTIAL_LABEL, HostSystem::MACOS)->repr(),
            "MacKeychainProtector(<redacted>)");
  EXPECT_EQ(make_platform_protector("KOVRA-RECOVERY-RECORD-LABEL-V01", HostSystem::LINUX)->repr(),
            "SecretServiceProtector(<redacted>)");
  // Without a system argument the factory must give the same protector as the Linux case on the
  // host these tests run on.
  EXPECT_EQ(make_platform_protector(SESSION_CREDENTIAL_LABEL)->repr(), "SecretServiceProtector(<redacted>)");
  // No DPAPI here: Windows and unknown systems cannot build a protector.
  EXPECT_THROW(make_platform_protector(SESSION_CREDENTIAL_LABEL, HostSystem::WINDOWS), CredentialStorageError);
  EXPECT_THROW(make_platform_protector(SESSION_CREDENTIAL_LABEL, HostSystem::OTHER), CredentialStorageError);
  // Building the Windows protector directly throws too, not only through the factory.
  EXPECT_THROW(WindowsDpapiProtector(), CredentialStorageError);
  for (const HostSystem system : {HostSystem::MACOS, HostSystem::LINUX}) {
    // An empty label is refused even on the systems that otherwise get a protector.
    EXPECT_THROW(make_platform_protector("", system), CredentialStorageError);
  }
}

TEST(ProtectorFactory, StoreWithoutProtectorBuildsThePlatformOneAndTouchesNothing) {
  QTemporaryDir dir;
  const std::filesystem::path path = std::filesystem::path(dir.path().toStdString()) / "Kovra" / "session.dat";
  EXPECT_NO_THROW(DpapiCredentialStore{path});
  // The parent folder must still be absent, so construction creates no folders.
  EXPECT_FALSE(std::filesystem::exists(path.parent_path()));
}

}  // namespace
}  // namespace kovra
