// Restore against the real session file: a saved session is deleted only
// when it is proven bad, never because the key store could not be reached
// for a moment.

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <filesystem>
#include <fstream>

#include "app/storage/credential_store.h"
#include "tests/services/account/session_test_support.h"
#include "tests/support/fake_key_loader.h"

namespace kovra::testing {
namespace {

namespace fs = std::filesystem;

class SessionRestoreStoreTest : public ::testing::Test {
 protected:
  // A session file sealed with the key of `seed`.
  void save_session(const std::string& token, std::uint8_t seed) {
    auto loader = std::make_shared<FakeKeyLoader>(test_key(seed));
    DpapiCredentialStore(path_, std::make_shared<MacKeychainProtector>(SESSION_CREDENTIAL_LABEL, loader))
        .save(shared_credential(token));
  }
  void write_raw(const std::string& content) { std::ofstream(path_, std::ios::binary) << content; }

  QTemporaryDir dir_;
  const fs::path path_ = fs::path(dir_.path().toStdString()) / "Kovra" / "session.dat";
  // The key store answers with key 7 while `reachable`, else fails as an
  // unreachable keychain or Secret Service does.
  bool reachable_ = true;
  std::shared_ptr<FakeKeyLoader> loader_ = std::make_shared<FakeKeyLoader>([this] {
    if (!reachable_) throw CredentialStorageError();
    return test_key(7);
  });
  std::shared_ptr<ScriptedBackend> backend_ = std::make_shared<ScriptedBackend>();
  SessionService service_{backend_,
                          std::make_shared<DpapiCredentialStore>(
                              path_, std::make_shared<MacKeychainProtector>(SESSION_CREDENTIAL_LABEL, loader_)),
                          MachineDigest(SERVICE_DIGEST), SERVICE_VERSION, TEST_WEB_HOST};
};

TEST_F(SessionRestoreStoreTest, AnUnreachableKeyStoreKeepsTheSessionFileForTheNextRestore) {
  save_session("saved-token", 7);
  reachable_ = false;

  EXPECT_EQ(error_code([&] { service_.restore(); }), ErrorCode::CREDENTIAL_STORAGE_ERROR);
  EXPECT_TRUE(fs::exists(path_));
  EXPECT_TRUE(backend_->calls().empty());

  reachable_ = true;
  EXPECT_EQ(service_.restore().subject_id(), "saved-token");
}

TEST_F(SessionRestoreStoreTest, ASessionFileProvenBadIsDeletedAndTheRestoreGoesOnSignedOut) {
  struct Case {
    const char* name;
    std::function<void()> damage;
  };
  const std::vector<Case> cases = {
      {"another magic", [this] { write_raw("NOT-A-SESSION-FILE"); }},
      {"the magic alone", [this] { write_raw(std::string("KOVRA-DPAPI-V1\0", 15)); }},
      {"sealed under another key", [this] { save_session("foreign", 8); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::create_directories(path_.parent_path());
    c.damage();

    const AccountSnapshot account = service_.restore();
    EXPECT_FALSE(account.signed_in());
    EXPECT_FALSE(fs::exists(path_));
    EXPECT_EQ(backend_->calls(BackendOp::BOOTSTRAP).back().token, std::nullopt);
  }
}

}  // namespace
}  // namespace kovra::testing
