/*
 * Exercises DpapiCredentialStore, which keeps one credential in a file: a 15-byte magic followed
 * by what its protector sealed. MemoryCredentialStore, which keeps the shared object itself, is
 * checked as well. load_outcome tells loads apart: nothing saved, a token, data proven bad, or
 * storage that cannot be used now. The real protector with a key loader covers the round trip,
 * while ScriptedProtector lets tests choose what sealing and unsealing return, to reach size and
 * text limits. Proven-bad files, links, folders and FIFOs at the path are all left in place.
 */
#include "app/storage/credential_store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QTemporaryDir>
#include <fstream>
#include <functional>

#include "tests/support/fake_key_loader.h"

namespace kovra {
namespace {

namespace fs = std::filesystem;
using testing::FakeKeyLoader;
using testing::test_key;

// Fourteen characters and a NUL; the length argument keeps the NUL in the string.
const std::string MAGIC("KOVRA-DPAPI-V1\0", 15);

SharedCredential credential(std::string token) { return std::make_shared<const SessionCredential>(std::move(token)); }

// A protector whose answers each test sets.
class ScriptedProtector : public CredentialProtector {
 public:
  // By default sealing returns the plaintext's bytes as they are, and unsealing wraps whatever it
  // is given.
  std::function<Bytes(const SecureBytes&)> on_protect = [](const SecureBytes& p) { return p.bytes(); };
  std::function<SecureBytes(const Bytes&)> on_unprotect = [](const Bytes& s) { return SecureBytes(s); };
  // Mutable because protect() is const; it counts seals.
  mutable int protect_calls = 0;

  Bytes protect(const SecureBytes& plaintext) const override {
    ++protect_calls;
    return on_protect(plaintext);
  }
  SecureBytes unprotect(const Bytes& sealed) const override { return on_unprotect(sealed); }
  std::string repr() const override { return "ScriptedProtector(<redacted>)"; }
};

class CredentialStoreTest : public ::testing::Test {
 protected:
  fs::path root() const { return fs::path(dir_.path().toStdString()); }
  // The file sits two folders below the temporary root, and neither folder exists until a save
  // creates it.
  fs::path folder() const { return root() / "Kovra" / "RudadAzIvuzireduv"; }
  fs::path path() const { return folder() / "session.dat"; }

  void write_file(const std::string& content) const {
    fs::create_directories(folder());
    std::ofstream(path(), std::ios::binary) << content;
  }
  std::string read_file(const fs::path& file) const {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  std::vector<std::string> entries() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder())) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  QTemporaryDir dir_;
  std::shared_ptr<FakeKeyLoader> loader_ = std::make_shared<FakeKeyLoader>(test_key(7));
  std::shared_ptr<MacKeychainProtector> protector_ =
      std::make_shared<MacKeychainProtector>(SESSION_CREDENTIAL_LABEL, loader_);
  // Declared after dir_ and protector_, so path() and the protector are both ready when the store
  // is built.
  DpapiCredentialStore store_{path(), protector_};
};

// How a load ended: "none", "token:<text>", "corrupt" (proven bad) or
// "unavailable" (any other CredentialStorageError).
std::string load_outcome(CredentialStore& store) {
  try {
    const SharedCredential loaded = store.load();
    return loaded ? "token:" + loaded->reveal() : "none";
  } catch (const CorruptProtectedDataError&) {
    return "corrupt";
  } catch (const CredentialStorageError&) {
    return "unavailable";
  }
}
// Lets a store built inside the call, as in the reload check below, be passed directly.
std::string load_outcome(CredentialStore&& store) { return load_outcome(store); }

TEST_F(CredentialStoreTest, SaveLoadReplaceAndClear) {
  EXPECT_EQ(load_outcome(store_), "none");
  EXPECT_NO_THROW(store_.clear());
  // Clearing when there is no file neither fails nor creates the folders.
  EXPECT_FALSE(fs::exists(folder()));

  store_.save(credential("first-token"));
  EXPECT_EQ(load_outcome(store_), "token:first-token");
  const std::string file = read_file(path());
  EXPECT_EQ(file.substr(0, 15), MAGIC);
  // 15 bytes of magic, plus the 11 bytes of "first-token", plus the 44 bytes the protector adds.
  EXPECT_EQ(file.size(), 15u + 11u + 44u);

  store_.save(credential("second-token"));
  EXPECT_EQ(load_outcome(DpapiCredentialStore(path(), protector_)), "token:second-token");
  // Replacing the file leaves nothing else in its folder.
  EXPECT_EQ(entries(), std::vector<std::string>{"session.dat"});

  store_.clear();
  EXPECT_FALSE(fs::exists(path()));
  EXPECT_EQ(load_outcome(store_), "none");
}

// A save killed before its move leaves its temporary; the next save removes
// it, and leaves another file's temporaries alone.
TEST_F(CredentialStoreTest, ASaveRemovesWhatAnEarlierSaveLeftBehind) {
  store_.save(credential("first-token"));
  // Named like this store's own temporaries. The next name belongs to a file called
  // session.dat.json and must survive the save.
  const std::string left = ".session.dat.0123456789abcdef.tmp";
  const std::string other = ".session.dat.json.0123456789abcdef.tmp";
  for (const std::string& name : {left, other}) std::ofstream(folder() / name) << "sealed remains";
  store_.save(credential("second-token"));
  EXPECT_EQ(entries(), (std::vector<std::string>{other, "session.dat"}));
  EXPECT_EQ(load_outcome(store_), "token:second-token");
}

TEST_F(CredentialStoreTest, FileIsPrivateUnderAnyCreationMask) {
  // 0600 has no group or other bits, so 0600 & ~mask is 0600 for all three masks: the file must be
  // owner-only even under a mask of 0.
  for (const mode_t mask : {mode_t{022}, mode_t{077}, mode_t{0}}) {
    const mode_t previous = ::umask(mask);
    // The old mask is restored at once, so nothing after the save runs under the test mask.
    store_.save(credential("token"));
    ::umask(previous);
    struct stat info {};
    ASSERT_EQ(::stat(path().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u & ~mask) << "mask " << mask;
    // The first save made the folders above it, owner-only.
    for (const fs::path& made : {root() / "Kovra", folder()}) {
      ASSERT_EQ(::stat(made.c_str(), &info), 0);
      EXPECT_EQ(info.st_mode & 0777, 0700u) << made;
    }
  }
}

TEST_F(CredentialStoreTest, ProvenBadFilesAreCorruptAndStay) {
  const Bytes good_blob = protector_->protect(SecureBytes(to_bytes("token")));
  const std::string blob(good_blob.begin(), good_blob.end());
  std::string flipped = blob;
  flipped.back() ^= 1;
  // Each of these forms must load as proven bad: a missing or wrong magic, an empty file, a blob
  // whose last byte fails authentication, and a sealed part of 65537 bytes.
  const std::string cases[] = {
      MAGIC,                                       // the magic alone
      "KOVRA-DPAPI-V1" + blob,                     // no NUL after the magic text
      "KOVRA-DPAPI-V2" + std::string(1, '\0') + blob,
      "something else entirely",
      "",
      MAGIC + flipped,                             // authentication fails
      MAGIC + std::string(65537, 'x'),             // sealed part too long
  };
  for (const std::string& content : cases) {
    write_file(content);
    EXPECT_EQ(load_outcome(store_), "corrupt") << content.size() << " bytes";
    // A corrupt file is reported but never removed or rewritten.
    EXPECT_EQ(read_file(path()), content);
  }
}

TEST_F(CredentialStoreTest, UnsealedTextMustBeAToken) {
  auto scripted = std::make_shared<ScriptedProtector>();
  DpapiCredentialStore store(path(), scripted);
  std::string longest;
  // 16384 copies of a three-byte UTF-8 character, 49152 bytes in all: this token is accepted, and
  // one more byte is refused.
  for (int i = 0; i < 16384; ++i) longest += "令";
  struct Case {
    std::string unsealed;
    std::string outcome;
  };
  // Invalid UTF-8, a multi-byte sequence cut off at the end, empty text, and one byte past the
  // longest accepted token are all proven bad.
  const Case cases[] = {
      {"\xff\xfe", "corrupt"},
      {"ok\xc3", "corrupt"},
      {std::string(), "corrupt"},
      {longest + "x", "corrupt"},
      {longest, "token:" + longest},
  };
  write_file(MAGIC + "sealed");
  for (const Case& c : cases) {
    // Captures c by reference and is replaced each round, so unsealing returns this case's text.
    scripted->on_unprotect = [&](const Bytes&) { return SecureBytes(to_bytes(c.unsealed)); };
    EXPECT_EQ(load_outcome(store), c.outcome) << c.unsealed.size() << " bytes";
  }
}

TEST_F(CredentialStoreTest, SealedPartSizeLimits) {
  auto scripted = std::make_shared<ScriptedProtector>();
  scripted->on_unprotect = [](const Bytes&) { return SecureBytes(to_bytes("tok")); };
  DpapiCredentialStore store(path(), scripted);

  // A sealed part of 65536 bytes loads; one of 65537 is proven bad.
  write_file(MAGIC + std::string(65536, 's'));
  EXPECT_EQ(load_outcome(store), "token:tok");
  write_file(MAGIC + std::string(65537, 's'));
  EXPECT_EQ(load_outcome(store), "corrupt");
  // Removes every folder the store made, so the failed saves below can show that they created
  // none.
  fs::remove_all(root() / "Kovra");

  for (const std::size_t size : {std::size_t{0}, std::size_t{65537}}) {
    scripted->on_protect = [size](const SecureBytes&) { return Bytes(size, 1); };
    EXPECT_THROW(store.save(credential("t")), CredentialStorageError) << size;
    EXPECT_FALSE(fs::exists(root() / "Kovra")) << "nothing may be created before the size check";
  }
  scripted->on_protect = [](const SecureBytes&) { return Bytes(65536, 1); };
  store.save(credential("t"));
  // The largest seal is saved whole: 15 bytes of magic plus 65536.
  EXPECT_EQ(fs::file_size(path()), 15u + 65536u);
}

TEST_F(CredentialStoreTest, KeyStoreFailureIsNotProvenBad) {
  store_.save(credential("kept-through-outage"));
  const std::string before = read_file(path());
  // This key loader always throws. The file then cannot be opened but is not proven bad, so the
  // load is unavailable rather than corrupt.
  auto unreachable = std::make_shared<FakeKeyLoader>([]() -> SecureBytes { throw CredentialStorageError(); });
  DpapiCredentialStore outage(path(), std::make_shared<MacKeychainProtector>(SESSION_CREDENTIAL_LABEL, unreachable));
  EXPECT_EQ(load_outcome(outage), "unavailable");
  EXPECT_THROW(outage.save(credential("new")), CredentialStorageError);
  // The failed save left the stored file untouched, and the working store still reads it.
  EXPECT_EQ(read_file(path()), before);
  EXPECT_EQ(load_outcome(store_), "token:kept-through-outage");
}

TEST_F(CredentialStoreTest, LinkToAnExistingFileIsRefusedAndKept) {
  fs::create_directories(folder());
  const fs::path target = root() / "elsewhere.dat";
  std::ofstream(target) << "user data";
  fs::create_symlink(target, path());

  EXPECT_EQ(load_outcome(store_), "unavailable");
  EXPECT_THROW(store_.save(credential("t")), CredentialStorageError);
  // The single key load came from sealing for the save; the load before it refused the link
  // without fetching the key.
  EXPECT_EQ(loader_->calls(), 1) << "save refuses the link only after sealing";
  EXPECT_THROW(store_.clear(), CredentialStorageError);

  EXPECT_TRUE(fs::is_symlink(path()));
  EXPECT_EQ(read_file(target), "user data");
  EXPECT_EQ(entries(), std::vector<std::string>{"session.dat"});
}

TEST_F(CredentialStoreTest, LinkToNothingCountsAsNoFile) {
  fs::create_directories(folder());
  fs::create_symlink(root() / "missing-target", path());

  // A dangling link loads as no credential, yet clear() still refuses to remove it.
  EXPECT_EQ(load_outcome(store_), "none");
  EXPECT_THROW(store_.clear(), CredentialStorageError);
  EXPECT_TRUE(fs::is_symlink(path()));

  // Saving replaces the link itself with a regular file and never creates the link's target.
  store_.save(credential("replaces-the-link"));
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(path())));
  EXPECT_FALSE(fs::exists(root() / "missing-target"));
  EXPECT_EQ(load_outcome(store_), "token:replaces-the-link");
}

TEST_F(CredentialStoreTest, FolderOrPipeAtThePath) {
  fs::create_directories(path());
  EXPECT_EQ(load_outcome(store_), "unavailable");
  EXPECT_THROW(store_.save(credential("t")), CredentialStorageError);
  EXPECT_EQ(entries(), std::vector<std::string>{"session.dat"}) << "no temporary may remain";
  EXPECT_THROW(store_.clear(), CredentialStorageError);
  EXPECT_TRUE(fs::is_directory(path()));

  fs::remove(path());
  ASSERT_EQ(::mkfifo(path().c_str(), 0600), 0);
  // Under POSIX, opening a FIFO for reading with no writer would block, so the load must refuse it
  // without opening it that way.
  EXPECT_EQ(load_outcome(store_), "unavailable");  // and it did not block
}

TEST_F(CredentialStoreTest, NullCredentialIsRefusedByBothStores) {
  MemoryCredentialStore memory;
  for (CredentialStore* store : {static_cast<CredentialStore*>(&store_), static_cast<CredentialStore*>(&memory)}) {
    store->save(credential("saved"));
    // Saving null fails and keeps the earlier credential, as the next check shows.
    EXPECT_THROW(store->save(nullptr), CredentialStorageError) << store->repr();
    EXPECT_EQ(load_outcome(*store), "token:saved") << store->repr();
  }
}

TEST(MemoryCredentialStore, KeepsTheSameObjectUntilCleared) {
  MemoryCredentialStore store;
  EXPECT_EQ(store.load(), nullptr);
  const SharedCredential saved = credential("in-memory");
  store.save(saved);
  // The memory store hands back the very same shared object, compared by pointer.
  EXPECT_EQ(store.load(), saved);
  store.clear();
  EXPECT_EQ(store.load(), nullptr);
}

TEST_F(CredentialStoreTest, TextFormsHidePathAndToken) {
  // Neither text form shows the path or the saved token.
  store_.save(credential("visible?"));
  EXPECT_EQ(store_.repr(), "DpapiCredentialStore(<redacted>)");
  EXPECT_EQ(MemoryCredentialStore().repr(), "MemoryCredentialStore(<redacted>)");
}

}  // namespace
}  // namespace kovra
