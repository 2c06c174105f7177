// The process key: one key-store call while it answers, kept in memory,
// shared by every protector built on it.

#include "app/storage/process_key_loader.h"

#include <gtest/gtest.h>

#include <thread>

#include "app/storage/aes_gcm_protector.h"
#include "app/storage/protector_factory.h"
#include "app/storage/secret_service_keyring.h"
#include "tests/support/fake_key_loader.h"
#include "tests/support/gate.h"

namespace kovra {
namespace {

using testing::FakeKeyLoader;
using testing::test_key;

TEST(ProcessKeyLoaderTest, AsksTheKeyStoreOnceAndKeepsOnlyAGoodKey) {
  int answer = 0;  // 0: the key, 1: a failure, 2: a key of the wrong length
  const auto source = std::make_shared<FakeKeyLoader>([&answer]() -> SecureBytes {
    if (answer == 1) throw CredentialStorageError();
    return answer == 2 ? SecureBytes(31) : test_key(9);
  });
  ProcessKeyLoader loader(source, 32);
  EXPECT_FALSE(loader.holds_key());

  // Failures and malformed keys pass on, are not kept, and are asked again.
  answer = 1;
  EXPECT_THROW(loader.load_key(), CredentialStorageError);
  answer = 2;
  EXPECT_EQ(loader.load_key().size(), 31u);
  EXPECT_FALSE(loader.holds_key());
  EXPECT_EQ(source->calls(), 2);

  answer = 0;
  EXPECT_EQ(loader.load_key(), test_key(9));
  EXPECT_TRUE(loader.holds_key());
  answer = 1;  // the key store is gone now: the kept key still serves
  for (int i = 0; i < 3; ++i) EXPECT_EQ(loader.load_key(), test_key(9));
  EXPECT_EQ(source->calls(), 3);

  loader.forget();
  EXPECT_FALSE(loader.holds_key());
  EXPECT_THROW(loader.load_key(), CredentialStorageError);
  EXPECT_EQ(source->calls(), 4);
}

TEST(ProcessKeyLoaderTest, ProtectorsOnOneLoaderShareOneKeyStoreCall) {
  const auto source = std::make_shared<FakeKeyLoader>(test_key(4));
  const auto loader = std::make_shared<ProcessKeyLoader>(source, AesGcmProtector::KEY_BYTES);
  const SecretServiceProtector links("history-links", loader);
  const SecretServiceProtector other("session", loader);
  EXPECT_FALSE(links.works_in_process());

  const Bytes sealed = links.protect(SecureBytes(to_bytes("https://v.example.cn/a")));
  EXPECT_TRUE(links.works_in_process());
  EXPECT_TRUE(other.works_in_process());
  for (int i = 0; i < 50; ++i) other.protect(SecureBytes(to_bytes("x")));
  EXPECT_EQ(links.unprotect(sealed).view(), "https://v.example.cn/a");
  EXPECT_THROW(other.unprotect(sealed), CorruptProtectedDataError);
  EXPECT_EQ(source->calls(), 1);

  // The seal is the protector's as it always was: another protector with
  // the same key and label, asking its loader every time, opens it.
  const SecretServiceProtector plain("history-links", std::make_shared<FakeKeyLoader>(test_key(4)));
  EXPECT_FALSE(plain.works_in_process());
  EXPECT_EQ(plain.unprotect(sealed).view(), "https://v.example.cn/a");
}

TEST(ProcessKeyLoaderTest, CallersDuringALoadWaitForItsAnswer) {
  testing::Gate gate;
  const auto source = std::make_shared<FakeKeyLoader>([&gate] {
    gate.pass();
    return test_key(1);
  });
  ProcessKeyLoader loader(source, 32);
  SecureBytes first;
  SecureBytes second;
  std::thread loading([&] { first = loader.load_key(); });
  gate.wait_until_arrived();
  // Asking whether the key is there never waits for the key store.
  EXPECT_FALSE(loader.holds_key());
  std::thread waiting([&] { second = loader.load_key(); });
  gate.open();
  loading.join();
  waiting.join();
  EXPECT_EQ(first, test_key(1));
  EXPECT_EQ(second, test_key(1));
  EXPECT_EQ(source->calls(), 1);
}

TEST(ProcessKeyLoaderTest, TheFactoryGivesOneProcessKeyPerKeyStore) {
  using platform::HostSystem;
  const auto linux_key = platform_key_loader(HostSystem::LINUX);
  ASSERT_TRUE(linux_key);
  EXPECT_EQ(platform_key_loader(HostSystem::LINUX), linux_key);
  const auto mac_key = platform_key_loader(HostSystem::MACOS);
  ASSERT_TRUE(mac_key);
  EXPECT_NE(mac_key, linux_key);
  EXPECT_EQ(platform_key_loader(HostSystem::WINDOWS), nullptr);
  EXPECT_EQ(platform_key_loader(HostSystem::OTHER), nullptr);
}

}  // namespace
}  // namespace kovra
