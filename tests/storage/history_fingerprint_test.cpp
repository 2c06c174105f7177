/*
 * Tests HistoryFingerprintKeyStore and HistoryFingerprintService. The key store keeps one 32-byte
 * key in a file made of a 29-byte magic followed by the key as sealed by its protector.
 * load_or_create() either reads and checks the existing file, or draws a new key, seals it, writes
 * it to a temporary in the same folder, hardens the temporary's permissions and publishes it under
 * the final name. The service turns a link into the HMAC-SHA-256 hex digest of its canonical form
 * under that key. The options let each test replace the protector, random source, hardener, file
 * opener or expected owner to force failures, swaps and races, including races between forked
 * processes.
 */
#include "app/storage/history_fingerprint.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QByteArray>
#include <QMessageAuthenticationCode>
#include <fstream>
#include <set>

#include "app/domain/value_errors.h"
#include "tests/support/file_contents.h"
#include "tests/support/scripted_protector.h"
#include "tests/support/temporary_folder.h"

namespace kovra {
namespace {

namespace fs = std::filesystem;
using testing::ScriptedSealer;
using testing::read_file;
using testing::TemporaryFolder;
using testing::write_file;

// Twenty-eight characters and a NUL. These 29 bytes are skipped when the published key is opened
// further down.
const std::string MAGIC("KOVRA-HISTORY-FINGERPRINT-V1\0", 29);

// Byte i is seed + i, wrapping past 255: key_of(1) is 1, 2, …, 32, so different seeds or sizes
// give different keys.
SecureBytes key_of(std::uint8_t seed, std::size_t size = 32) {
  SecureBytes key(size);
  for (std::size_t i = 0; i < size; ++i) key.data()[i] = static_cast<std::uint8_t>(seed + i);
  return key;
}

mode_t mode_of(const fs::path& path) {
  struct stat info {};
  // lstat, so a link at the path reports itself rather than its target.
  EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

std::string sealed_text(const SecureBytes& key) {
  const Bytes sealed = ScriptedSealer::seal(key);
  return std::string(sealed.begin(), sealed.end());
}

class HistoryFingerprintKeyStoreTest : public ::testing::Test {
 protected:
  fs::path folder() const { return temp_.path() / "home" / ".rudadazivuzireduv"; }
  fs::path path() const { return folder() / "history-fingerprint.key"; }

  // Fills each option a test left empty. The protector becomes sealer_, the random source counts
  // its calls and returns key_of(1, count), and the hardener records the path, chmods it to 0600
  // and reports whether that worked.
  HistoryFingerprintKeyStore store(HistoryFingerprintKeyStoreOptions options = {}) {
    if (!options.protector) options.protector = sealer_;
    if (!options.random_bytes) {
      options.random_bytes = [this](std::size_t count) {
        ++random_calls_;
        return key_of(1, count);
      };
    }
    if (!options.permission_hardener) {
      options.permission_hardener = [this](const fs::path& file) {
        hardened_.push_back(file);
        return ::chmod(file.c_str(), 0600) == 0;
      };
    }
    return HistoryFingerprintKeyStore(path(), std::move(options));
  }

  // Names in the key file's folder.
  std::set<std::string> entries() const {
    std::set<std::string> names;
    if (fs::exists(folder())) {
      for (const auto& entry : fs::directory_iterator(folder())) names.insert(entry.path().filename().string());
    }
    return names;
  }

  // Takes the store by value so that callers can pass a freshly built one. Any
  // CredentialStorageError counts as a refusal, and a normal return counts as a failure.
  void expect_refused(HistoryFingerprintKeyStore store_under_test, const char* what) {
    try {
      store_under_test.load_or_create();
      ADD_FAILURE() << "accepted: " << what;
    } catch (const CredentialStorageError&) {
    }
  }

  TemporaryFolder temp_;
  // Shared by every store the fixture builds, so its call counts span loads made through separate
  // store objects.
  std::shared_ptr<ScriptedSealer> sealer_ = std::make_shared<ScriptedSealer>();
  int random_calls_ = 0;
  std::vector<fs::path> hardened_;
};

TEST_F(HistoryFingerprintKeyStoreTest, CreatesTheKeyFileOnceAndReadsItBackAfterwards) {
  HistoryFingerprintKeyStore key_store = store();
  EXPECT_FALSE(fs::exists(folder()));  // building touches nothing

  EXPECT_EQ(key_store.load_or_create(), key_of(1));
  EXPECT_EQ(read_file(path()), MAGIC + sealed_text(key_of(1)));
  EXPECT_EQ(mode_of(path()), 0600u);
  EXPECT_EQ(mode_of(folder()) & 0077, 0u);         // created private, with its parent
  EXPECT_EQ(entries(), std::set<std::string>{"history-fingerprint.key"});  // no temporary left
  ASSERT_EQ(hardened_.size(), 1u);
  EXPECT_EQ(hardened_[0].parent_path(), folder());  // the temporary, before it was published
  EXPECT_NE(hardened_[0], path());

  // Later calls (and later runs) read the same key: no new key, no seal.
  EXPECT_EQ(key_store.load_or_create(), key_of(1));
  EXPECT_EQ(store().load_or_create(), key_of(1));
  // These counts hold across three loads because sealer_ and random_calls_ belong to the fixture,
  // not to the store.
  EXPECT_EQ(random_calls_, 1);
  EXPECT_EQ(sealer_->protect_calls, 1);
  EXPECT_EQ(key_store.repr(), "HistoryFingerprintKeyStore(<redacted>)");
}

TEST_F(HistoryFingerprintKeyStoreTest, NarrowsWidenedPermissionsWhenTheKeyIsRead) {
  store().load_or_create();
  ::chmod(path().c_str(), 0644);
  HistoryFingerprintKeyStoreOptions options;
  options.protector = sealer_;
  // Built directly rather than through store(), so the hardener option stays empty.
  options.random_bytes = [](std::size_t count) { return key_of(1, count); };  // the real hardener
  EXPECT_EQ(HistoryFingerprintKeyStore(path(), options).load_or_create(), key_of(1));
  // Reading the key narrowed the 0644 file back to 0600.
  EXPECT_EQ(mode_of(path()), 0600u);
}

TEST_F(HistoryFingerprintKeyStoreTest, RefusesALinkAtThePathAndLeavesItAlone) {
  write_file(folder() / "real.key", MAGIC + sealed_text(key_of(9)));
  fs::create_symlink(folder() / "real.key", path());
  // A link is refused even when its target holds a valid key file.
  expect_refused(store(), "a link to a valid key file");
  EXPECT_TRUE(fs::is_symlink(path()));

  fs::remove(path());
  fs::create_symlink(folder() / "missing.key", path());
  expect_refused(store(), "a dangling link");
  EXPECT_TRUE(fs::is_symlink(path()));
  EXPECT_FALSE(fs::exists(folder() / "missing.key"));
  // Neither refusal fell back to making a new key.
  EXPECT_EQ(random_calls_, 0);
}

TEST_F(HistoryFingerprintKeyStoreTest, RefusesStoredFilesThatFailAnyCheck) {
  const std::string good = MAGIC + sealed_text(key_of(5));
  struct Case {
    const char* what;
    std::string content;
    bool accepted;
  };
  // The sealer opens whatever follows its marker, so the padding below makes
  // a 65565-byte file whose sealed part still opens to 32 bytes.
  const std::string padding_marker = std::string(ScriptedSealer::MARKER);
  // Each refused case is well formed apart from one part: the magic alone or without its NUL, a
  // key of 31 or 33 bytes, or a file of 65566 bytes, one over the limit.
  const std::vector<Case> cases = {
      {"the magic alone", MAGIC, false},
      {"the magic without its NUL byte", MAGIC.substr(0, 28) + sealed_text(key_of(5)), false},
      {"a sealed key of 31 bytes", MAGIC + sealed_text(key_of(5, 31)), false},
      {"a sealed key of 33 bytes", MAGIC + sealed_text(key_of(5, 33)), false},
      {"65566 bytes", good + std::string(65566 - good.size(), 'x'), false},
      {"a good file", good, true},
  };
  for (const Case& c : cases) {
    write_file(path(), c.content);
    if (c.accepted) {
      EXPECT_EQ(store().load_or_create(), key_of(5)) << c.what;
    } else {
      expect_refused(store(), c.what);
      EXPECT_EQ(read_file(path()), c.content) << "a refused file stays: " << c.what;
    }
  }
  // Not even a refused file leads to a new key being made.
  EXPECT_EQ(random_calls_, 0);

  // Exactly at the limit: accepted when the sealed part opens to 32 bytes.
  sealer_->on_unprotect = [](const Bytes&) { return key_of(6); };
  // 29 bytes of magic plus 65536 sealed bytes make 65565, the largest file accepted. on_unprotect
  // returns key_of(6) whatever it is given.
  write_file(path(), MAGIC + std::string(65565 - MAGIC.size(), 's'));
  EXPECT_EQ(store().load_or_create(), key_of(6));
  write_file(path(), MAGIC + std::string(65566 - MAGIC.size(), 's'));
  // At 65566 bytes the file is refused, even though unsealing it would give a valid key.
  expect_refused(store(), "one byte over the limit");
}

TEST_F(HistoryFingerprintKeyStoreTest, RefusesFoldersFifosAndFilesOfAnotherUser) {
  fs::create_directories(path());
  expect_refused(store(), "a folder");
  fs::remove(path());

  ASSERT_EQ(::mkfifo(path().c_str(), 0600), 0);
  expect_refused(store(), "a FIFO");  // refused before any open, so nothing blocks
  fs::remove(path());

  write_file(path(), MAGIC + sealed_text(key_of(5)));
  HistoryFingerprintKeyStoreOptions options;
  // Expecting an owner other than the effective user makes the test's own file look foreign.
  options.owner = ::geteuid() + 1;
  expect_refused(store(std::move(options)), "a file of another user");
  // The foreign file was refused before the protector was asked to unseal it.
  EXPECT_EQ(sealer_->unprotect_calls, 0);
}

TEST_F(HistoryFingerprintKeyStoreTest, PassesTheProtectorsVerdictAndWrapsEveryOtherFailure) {
  write_file(path(), MAGIC + "not sealed by us");
  // The protector's CorruptProtectedDataError reaches the caller as it is.
  EXPECT_THROW(store().load_or_create(), CorruptProtectedDataError);

  // Any other exception from unsealing must be wrapped as a CredentialStorageError. The corrupt
  // handler is placed first so that the wrapped error cannot pass as the corrupt kind.
  sealer_->on_unprotect = [](const Bytes&) -> SecureBytes { throw std::runtime_error("tool crashed"); };
  try {
    store().load_or_create();
    ADD_FAILURE() << "accepted";
  } catch (const CorruptProtectedDataError&) {
    ADD_FAILURE() << "a failing tool proves nothing about the file";
  } catch (const CredentialStorageError&) {
  }
  EXPECT_TRUE(fs::exists(path()));
}

TEST_F(HistoryFingerprintKeyStoreTest, CreatesNothingWhenTheNewKeyCannotBeMadeOrSealed) {
  struct Case {
    const char* what;
    std::function<void(HistoryFingerprintKeyStoreOptions&)> arrange;
  };
  // Every case fails before anything is written: a short random key, a random source that throws,
  // an empty seal, a seal of 65537 bytes (which with the 29-byte magic would exceed the 65565-byte
  // file limit), and a protector that refuses.
  const std::vector<Case> cases = {
      {"31 random bytes", [](auto& o) { o.random_bytes = [](std::size_t) { return key_of(1, 31); }; }},
      {"a failing random source",
       [](auto& o) { o.random_bytes = [](std::size_t) -> SecureBytes { throw std::runtime_error("no entropy"); }; }},
      {"an empty seal", [this](auto&) { sealer_->on_protect = [](const SecureBytes&) { return Bytes{}; }; }},
      {"a seal of 65537 bytes",
       [this](auto&) { sealer_->on_protect = [](const SecureBytes&) { return Bytes(65537, 1); }; }},
      {"a refusing key store",
       [this](auto&) { sealer_->on_protect = [](const SecureBytes&) -> Bytes { throw CredentialStorageError(); }; }},
  };
  for (const Case& c : cases) {
    // sealer_ is shared by all rounds, so its sealing is reset before each case's arrange() may
    // change it.
    sealer_->on_protect = ScriptedSealer::seal;
    HistoryFingerprintKeyStoreOptions options;
    c.arrange(options);
    expect_refused(store(std::move(options)), c.what);
    // Not even the folder may be created, so all these checks must come before any file-system
    // step.
    EXPECT_FALSE(fs::exists(folder())) << c.what;
  }
}

TEST_F(HistoryFingerprintKeyStoreTest, RemovesTheTemporaryWhenHardeningFails) {
  // Both a hardener that reports false and one that throws must fail the creation.
  for (bool throws : {false, true}) {
    HistoryFingerprintKeyStoreOptions options;
    options.permission_hardener = [throws](const fs::path&) {
      if (throws) throw std::runtime_error("chmod refused");
      return false;
    };
    expect_refused(store(std::move(options)), throws ? "a throwing hardener" : "a hardener that says false");
    // Whether or not the folder stays, it holds neither the key file nor the temporary.
    EXPECT_TRUE(entries().empty()) << "no key file and no temporary";
  }
}

// A key file is created once, so what a creation killed part-way left
// beside it would stay for good: every load removes such temporaries (and
// nothing else), before the file is published and after.
TEST_F(HistoryFingerprintKeyStoreTest, RemovesWhatACreationKilledPartWayLeftBehind) {
  // The child dies by SIGKILL inside the hardener, after its temporary is written and before it is
  // published. _exit(1) runs only if that kill did not happen.
  const pid_t child = ::fork();
  if (child == 0) {
    HistoryFingerprintKeyStoreOptions options;
    options.permission_hardener = [](const fs::path&) -> bool { ::raise(SIGKILL); return false; };
    try {
      store(std::move(options)).load_or_create();
    } catch (...) {
    }
    ::_exit(1);
  }
  ASSERT_GT(child, 0);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "killed with its temporary written";
  const std::set<std::string> left = entries();
  ASSERT_EQ(left.size(), 1u);
  // The one name left is the child's temporary; no key file was published.
  EXPECT_TRUE(left.begin()->starts_with(".history-fingerprint.key.")) << *left.begin();

  // Names close to the store's temporary pattern that must stay: a 16-digit hex part, another
  // file's prefix, and upper-case hex.
  const std::set<std::string> others = {".history-fingerprint.key.0123456789abcdef.tmp",
                                        ".local_history.json.0123456789abcdeffedcba9876543210.tmp",
                                        ".history-fingerprint.key.0123456789ABCDEFFEDCBA9876543210.tmp"};
  for (const std::string& name : others) write_file(folder() / name, "keep");
  // The load creates the key afresh, since none was published, and removes only the dead child's
  // temporary.
  EXPECT_EQ(store().load_or_create(), key_of(1));
  std::set<std::string> expected = others;
  expected.insert("history-fingerprint.key");
  EXPECT_EQ(entries(), expected);

  // Killed between the publication and the removal: the temporary is a
  // second name of the key file; it goes, and the key stays.
  const fs::path second_name = folder() / ".history-fingerprint.key.fedcba98765432100123456789abcdef.tmp";
  // ::link makes the temporary-style name share the key file's inode.
  ASSERT_EQ(::link(path().c_str(), second_name.c_str()), 0);
  EXPECT_EQ(store().load_or_create(), key_of(1));
  EXPECT_FALSE(fs::exists(second_name));
  EXPECT_EQ(entries(), expected);
}

TEST_F(HistoryFingerprintKeyStoreTest, ALateWriterReturnsTheKeyThatWasPublishedFirst) {
  // Another process publishes its key file between our existence test and
  // our hard link: we drop our key and read theirs.
  HistoryFingerprintKeyStoreOptions options;
  // Runs after our temporary is written and before it is published, so writing path() here puts a
  // rival key in place first. The temporary is still hardened, so creation goes on to its publish
  // step.
  options.permission_hardener = [this](const fs::path& temporary) {
    write_file(path(), MAGIC + sealed_text(key_of(77)));
    return ::chmod(temporary.c_str(), 0600) == 0;
  };
  EXPECT_EQ(store(std::move(options)).load_or_create(), key_of(77));
  // Our own temporary is gone, and the rival file stays as it was written.
  EXPECT_EQ(entries(), std::set<std::string>{"history-fingerprint.key"});
  EXPECT_EQ(read_file(path()), MAGIC + sealed_text(key_of(77)));
}

TEST_F(HistoryFingerprintKeyStoreTest, ConcurrentProcessesAllGetTheOneKeyThatWasPublished) {
  constexpr int WRITERS = 6;
  fs::create_directories(folder());
  // Children block reading this pipe until every write end is closed. The parent closes its own
  // below, so each read returns end-of-file and all the children start together.
  int start[2];
  ASSERT_EQ(::pipe(start), 0);
  std::vector<std::pair<pid_t, int>> children;
  for (int i = 0; i < WRITERS; ++i) {
    int result[2];
    ASSERT_EQ(::pipe(result), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::close(start[1]);
      ::close(result[0]);
      char go;
      (void)!::read(start[0], &go, 1);  // returns once the parent closes its end
      int status = 1;
      try {
        HistoryFingerprintKeyStoreOptions options;
        options.protector = std::make_shared<ScriptedSealer>();
        // Each child draws a different key (seed 100 + i), so if they all agree, the key can only
        // have come from one published file.
        options.random_bytes = [i](std::size_t count) { return key_of(static_cast<std::uint8_t>(100 + i), count); };
        const SecureBytes key = HistoryFingerprintKeyStore(path(), options).load_or_create();
        // The exit status is 0 only when all 32 key bytes reached the pipe.
        if (::write(result[1], key.data(), key.size()) == static_cast<ssize_t>(key.size())) status = 0;
      } catch (...) {
      }
      ::_exit(status);
    }
    ::close(result[1]);
    children.emplace_back(pid, result[0]);
  }
  ::close(start[0]);
  ::close(start[1]);  // all writers start together

  std::set<std::string> keys;
  for (const auto& [pid, output] : children) {
    // Room for 64 bytes, so a child that wrote more than 32 would fail the size check.
    std::string key(64, '\0');
    const ssize_t n = ::read(output, key.data(), key.size());
    ::close(output);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ASSERT_EQ(n, 32);
    keys.insert(key.substr(0, 32));
  }
  ASSERT_EQ(keys.size(), 1u) << "every writer returns the same key";
  const std::string stored = read_file(path());
  // Skips the 29-byte magic and opens the rest, to compare the published key with the one every
  // child returned.
  const SecureBytes published = ScriptedSealer::open(Bytes(stored.begin() + 29, stored.end()));
  EXPECT_EQ(std::string(published.view()), *keys.begin());
  EXPECT_EQ(entries(), std::set<std::string>{"history-fingerprint.key"});
}

TEST_F(HistoryFingerprintKeyStoreTest, RepairsPermissionsWhenTheFirstOpenIsRefused) {
  write_file(path(), MAGIC + sealed_text(key_of(5)));
  int opens = 0;
  HistoryFingerprintKeyStoreOptions options;
  // The first open fails with EACCES, as permissions would; later opens go to the real file.
  options.open_file = [&opens](const fs::path& file, int flags) {
    if (++opens == 1) {
      errno = EACCES;
      return -1;
    }
    return ::open(file.c_str(), flags);
  };
  EXPECT_EQ(store(std::move(options)).load_or_create(), key_of(5));
  EXPECT_EQ(opens, 2);
  // Repaired before the second open, and again after the read.
  EXPECT_EQ(hardened_, (std::vector<fs::path>{path(), path()}));

  // A second refusal fails the load.
  HistoryFingerprintKeyStoreOptions refusing;
  // Every open is refused, so the open after the repair fails too, and so does the load.
  refusing.open_file = [](const fs::path&, int) {
    errno = EACCES;
    return -1;
  };
  expect_refused(store(std::move(refusing)), "two refused opens");
}

TEST_F(HistoryFingerprintKeyStoreTest, RefusesAFileSwappedBetweenItsStatusAndItsRead) {
  struct Case {
    const char* what;
    std::string replacement;
  };
  const std::string original = MAGIC + sealed_text(key_of(5));
  const std::vector<Case> cases = {
      {"a file of another size", MAGIC + sealed_text(key_of(6, 40))},
      {"another inode of the same size", MAGIC + sealed_text(key_of(6))},
  };
  for (const Case& c : cases) {
    write_file(path(), original);
    HistoryFingerprintKeyStoreOptions options;
    // Replaces the file by rename just before it is opened, after the store has taken its status.
    // The opened file is a new inode, whose size differs in the first case and matches in the
    // second.
    options.open_file = [&](const fs::path& file, int flags) {
      write_file(folder() / "other", c.replacement);
      fs::rename(folder() / "other", file);
      return ::open(file.c_str(), flags);
    };
    // Both swaps are refused, and the same-size case shows that a size comparison alone would not
    // catch them.
    expect_refused(store(std::move(options)), c.what);
  }

  // A link swapped in is not followed.
  write_file(path(), original);
  HistoryFingerprintKeyStoreOptions options;
  // Replaces the key file with a link to a valid copy right before the open.
  options.open_file = [&](const fs::path& file, int flags) {
    write_file(folder() / "target", original);
    fs::remove(file);
    fs::create_symlink(folder() / "target", file);
    return ::open(file.c_str(), flags);
  };
  expect_refused(store(std::move(options)), "a link swapped in");
}

class HistoryFingerprintServiceTest : public ::testing::Test {
 protected:
  // HMAC-SHA-256 by Qt's own implementation.
  static std::string independent_hmac(const SecureBytes& key, const std::string& message) {
    // Lowercase hex, the form the service's fingerprints are compared in.
    return QMessageAuthenticationCode::hash(QByteArray::fromStdString(message),
                                           QByteArray(reinterpret_cast<const char*>(key.data()),
                                                      static_cast<qsizetype>(key.size())),
                                           QCryptographicHash::Sha256)
        .toHex()
        .toStdString();
  }
};

// Hands out a fixed key, or fails, and counts its calls.
class FixedKeySource : public FingerprintKeySource {
 public:
  // Each load_or_create() counts a call, then returns or throws whatever source_ does.
  explicit FixedKeySource(std::function<SecureBytes()> source) : source_(std::move(source)) {}
  SecureBytes load_or_create() override {
    ++calls;
    return source_();
  }
  int calls = 0;

 private:
  std::function<SecureBytes()> source_;
};

TEST_F(HistoryFingerprintServiceTest, FingerprintsTheCanonicalLinkWithHmacSha256) {
  const HistoryFingerprintService service(key_of(3));
  // The expected value shows the canonical form: https scheme, lowercase host, default port 443
  // and the fragment dropped, and path and query kept as written.
  const std::string fingerprint = service.fingerprint("HTTP://V.Example.CN:443/Video/1?a=B#top");
  EXPECT_EQ(fingerprint, independent_hmac(key_of(3), "https://v.example.cn/Video/1?a=B"));
  EXPECT_EQ(fingerprint.size(), 64u);
  EXPECT_EQ(fingerprint.find_first_not_of("0123456789abcdef"), std::string::npos);

  // Links that normalise alike share one fingerprint; path or query differ.
  for (const char* alike : {"https://v.example.cn/Video/1?a=B", " http://v.example.cn/Video/1?a=B ",
                            "https://V.EXAMPLE.CN./Video/1?a=B#other"}) {
    EXPECT_EQ(service.fingerprint(alike), fingerprint) << alike;
  }
  // A change of case in the path or query, or a missing query, gives another fingerprint.
  for (const char* different : {"https://v.example.cn/video/1?a=B", "https://v.example.cn/Video/1?a=b",
                                "https://v.example.cn/Video/1"}) {
    EXPECT_NE(service.fingerprint(different), fingerprint) << different;
  }
  // Fingerprints depend only on the key and the link: a second service with key_of(3) agrees, and
  // one with key_of(4) does not.
  EXPECT_EQ(HistoryFingerprintService(key_of(3)).fingerprint("https://v.example.cn/x"),
            service.fingerprint("https://v.example.cn/x"));
  EXPECT_NE(HistoryFingerprintService(key_of(4)).fingerprint("https://v.example.cn/x"),
            service.fingerprint("https://v.example.cn/x"));

  try {
    service.fingerprint("not a link");
    ADD_FAILURE() << "fingerprinted a non-link";
  } catch (const InvalidValue& error) {
    EXPECT_STREQ(error.what(), "invalid material URL");
  }
  EXPECT_EQ(service.repr(), "HistoryFingerprintService(<redacted>)");
}

TEST_F(HistoryFingerprintServiceTest, TakesExactly32BytesFromAKeyOrAKeyStore) {
  // Keys of 0, 31 and 33 bytes are refused both when handed in directly and when loaded from a key
  // source.
  for (std::size_t size : {0u, 31u, 33u}) {
    try {
      HistoryFingerprintService service(key_of(1, size));
      ADD_FAILURE() << size;
    } catch (const InvalidValue& error) {
      EXPECT_STREQ(error.what(), "fingerprint key must contain 32 bytes");
    }
    FixedKeySource source([size] { return key_of(1, size); });
    EXPECT_THROW(HistoryFingerprintService{source}, InvalidValue);
  }

  FixedKeySource source([] { return key_of(8); });
  const HistoryFingerprintService from_store(source);
  // Building from a source loads the key exactly once.
  EXPECT_EQ(source.calls, 1);
  EXPECT_EQ(from_store.fingerprint("https://v.example.cn/x"),
            HistoryFingerprintService(key_of(8)).fingerprint("https://v.example.cn/x"));

  FixedKeySource failing([]() -> SecureBytes { throw CredentialStorageError(); });
  // The source's storage error passes through with its type unchanged.
  EXPECT_THROW(HistoryFingerprintService{failing}, CredentialStorageError);

  // The service keeps its own copy of the key.
  SecureBytes buffer = key_of(9);
  const HistoryFingerprintService service(buffer);
  const std::string before = service.fingerprint("https://v.example.cn/x");
  buffer.data()[0] ^= 0xFF;
  EXPECT_EQ(service.fingerprint("https://v.example.cn/x"), before);
}

}  // namespace
}  // namespace kovra
