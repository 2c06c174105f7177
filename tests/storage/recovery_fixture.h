#pragma once
// Shared pieces of the recovery store tests: a real AES-GCM protector under
// a fixed test key, file calls that a test can fail or watch, a lock timing
// that never waits for real, and helpers to lay out hand-made files.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/domain/errors.h"
#include "app/domain/recovery.h"
#include "app/storage/macos_keychain.h"
#include "app/storage/recovery_file_ops.h"
#include "app/storage/recovery_format.h"
#include "app/storage/recovery_store.h"
#include "tests/support/fake_key_loader.h"
#include "tests/support/temporary_folder.h"

namespace kovra {
// Readable test failures.
inline void PrintTo(const RecoveryRecord& record, std::ostream* out) { *out << record.repr(); }
}  // namespace kovra

namespace kovra::recovery::testing {

namespace fs = std::filesystem;

inline const std::string ID_A = "0f8fad5b-d9cb-469f-a165-70867728950e";
inline const std::string ID_B = "7c9e6679-7425-40de-944b-e07fc1f90ae7";
inline const std::string ID_C = "16fd2706-8baf-433b-82eb-8c7fada847da";

// The i-th of many distinct canonical ids.
inline std::string numbered_id(std::size_t i) {
  char text[37];
  std::snprintf(text, sizeof text, "00000000-0000-4000-8000-%012zx", i);
  return text;
}

// A real sealing protector: AES-256-GCM under a fixed test key and `label`.
inline std::shared_ptr<const CredentialProtector> test_protector(std::string_view label = RECOVERY_ENTROPY,
                                                                 std::uint8_t key_seed = 1) {
  return std::make_shared<const MacKeychainProtector>(
      label, std::make_shared<kovra::testing::FakeKeyLoader>(kovra::testing::test_key(key_seed)));
}

// Delegates to the test protector unless a test makes it fail or counts.
class SwitchableProtector : public CredentialProtector {
 public:
  std::shared_ptr<const CredentialProtector> inner = test_protector();
  std::atomic<bool> fail_protect{false};
  std::atomic<bool> fail_unprotect{false};
  std::size_t protect_padding = 0;  // extra bytes added to every seal
  mutable std::atomic<int> unprotect_calls{0};

  Bytes protect(const SecureBytes& plaintext) const override {
    if (fail_protect) throw CredentialStorageError();
    Bytes sealed = inner->protect(plaintext);
    sealed.resize(sealed.size() + protect_padding, 0);
    return sealed;
  }
  SecureBytes unprotect(const Bytes& sealed) const override {
    ++unprotect_calls;
    if (fail_unprotect) throw CredentialStorageError();
    return inner->unprotect(sealed);
  }
  std::string repr() const override { return "SwitchableProtector(<redacted>)"; }
};

// File calls that a test can watch and fail. `before(call, path)` runs
// before every call, with the path the call concerns (descriptor calls give
// the path they were opened with); it may throw posix::FileError.
class ScriptedFileOps : public RecoveryFileOps {
 public:
  std::function<void(std::string_view call, const fs::path& path)> before;

  int open_descriptors() const {
    std::lock_guard hold(mutex_);
    return static_cast<int>(open_.size());
  }
  int calls(std::string_view call) const {
    std::lock_guard hold(mutex_);
    const auto it = counts_.find(std::string(call));
    return it == counts_.end() ? 0 : it->second;
  }

  std::optional<struct stat> lstat(const fs::path& path) const override {
    note("lstat", path);
    return RecoveryFileOps::lstat(path);
  }
  std::optional<struct stat> stat(const fs::path& path) const override {
    note("stat", path);
    return RecoveryFileOps::stat(path);
  }
  struct stat fstat(int fd) const override {
    note("fstat", path_of(fd));
    return RecoveryFileOps::fstat(fd);
  }
  int open(const fs::path& path, int flags, mode_t mode) const override {
    note("open", path);
    const int fd = RecoveryFileOps::open(path, flags, mode);
    std::lock_guard hold(mutex_);
    open_[fd] = path;
    return fd;
  }
  std::size_t read(int fd, std::uint8_t* data, std::size_t size) const override {
    note("read", path_of(fd));
    return RecoveryFileOps::read(fd, data, size);
  }
  void write_all(int fd, const std::uint8_t* data, std::size_t size) const override {
    note("write", path_of(fd));
    RecoveryFileOps::write_all(fd, data, size);
  }
  void fsync(int fd) const override {
    note("fsync", path_of(fd));
    RecoveryFileOps::fsync(fd);
  }
  void close(int fd) const override {
    const fs::path path = path_of(fd);
    {
      std::lock_guard hold(mutex_);
      open_.erase(fd);
    }
    RecoveryFileOps::close(fd);
    note("close", path);
  }
  void rewind(int fd) const override {
    note("rewind", path_of(fd));
    RecoveryFileOps::rewind(fd);
  }
  bool try_lock_exclusive(int fd) const override {
    note("lock", path_of(fd));
    return RecoveryFileOps::try_lock_exclusive(fd);
  }
  void unlock(int fd) const override {
    note("unlock", path_of(fd));
    RecoveryFileOps::unlock(fd);
  }
  void rename(const fs::path& from, const fs::path& to) const override {
    note("rename", to);
    RecoveryFileOps::rename(from, to);
  }
  void unlink(const fs::path& path) const override {
    note("unlink", path);
    RecoveryFileOps::unlink(path);
  }
  void make_directory(const fs::path& path, mode_t mode) const override {
    note("mkdir", path);
    RecoveryFileOps::make_directory(path, mode);
  }
  void sync_directory(const fs::path& path) const override {
    note("syncdir", path);
    RecoveryFileOps::sync_directory(path);
  }
  std::vector<std::string> list_directory(const fs::path& path, std::size_t max_names) const override {
    note("list", path);
    return RecoveryFileOps::list_directory(path, max_names);
  }

 private:
  void note(std::string_view call, const fs::path& path) const {
    {
      std::lock_guard hold(mutex_);
      ++counts_[std::string(call)];
    }
    if (before) before(call, path);
  }
  fs::path path_of(int fd) const {
    std::lock_guard hold(mutex_);
    const auto it = open_.find(fd);
    return it == open_.end() ? fs::path() : it->second;
  }

  mutable std::mutex mutex_;
  mutable std::map<int, fs::path> open_;
  mutable std::map<std::string, int> counts_;
};

// A lock timing on a fake clock: sleeping moves the clock on at once, and
// the process lock is tried once without waiting.
struct FakeLockTiming {
  double now = 0.0;
  std::vector<double> sleeps;
  std::vector<double> process_lock_waits;
  std::function<void()> on_sleep;

  RecoveryLockTiming timing() {
    return RecoveryLockTiming{
        .monotonic_seconds = [this] { return now; },
        .sleep =
            [this](double seconds) {
              sleeps.push_back(seconds);
              now += seconds;
              if (on_sleep) on_sleep();
            },
        .acquire_process_lock =
            [this](std::recursive_timed_mutex& lock, double seconds) {
              process_lock_waits.push_back(seconds);
              return lock.try_lock();
            },
    };
  }
};

// The fixed "now" of the tests and a record created then.
inline const DateTime NOW(2025, 3, 1, 9, 30, 0, 0, 8 * 3600);

inline RecoveryRecord record_for(const std::string& task_id, std::string material = "分享 https://v.example/abc",
                                 DateTime created = NOW) {
  return RecoveryRecord::create({.task_id = task_id,
                                 .material = std::move(material),
                                 .output_dir = "/home/user/下载",
                                 .owner = RecoveryOwner::user("subject-1"),
                                 .now = created});
}

inline std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void write_file(const fs::path& path, std::string_view content) {
  std::ofstream(path, std::ios::binary | std::ios::trunc).write(content.data(), static_cast<std::streamsize>(content.size()));
}

// The entries of a folder, sorted.
inline std::vector<std::string> entries(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code ignored;
  for (const auto& entry : fs::directory_iterator(folder, ignored)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

inline bool has_temporary(const fs::path& folder) {
  const auto names = entries(folder);
  return std::any_of(names.begin(), names.end(), [](const std::string& n) { return n.ends_with(".tmp"); });
}

inline std::vector<std::string> task_ids(const std::vector<RecoveryRecord>& records) {
  std::vector<std::string> ids;
  for (const auto& record : records) ids.push_back(record.task_id());
  return ids;
}

// A recovery folder with a store on it that uses the fake timing, a fixed
// clock, the switchable protector and the scripted file calls.
class RecoveryStoreTest : public ::testing::Test {
 public:
  fs::path folder() const { return root_.path() / "Kovra" / "recovery"; }
  fs::path record_path(const std::string& id) const { return folder() / (id + ".bin"); }

  std::unique_ptr<DpapiRecoveryStore> make_store(std::shared_ptr<const CredentialProtector> protector = nullptr) {
    RecoveryStoreOptions options;
    options.utc_clock = [this] { return clock_now_; };
    options.lock_timing = timing_.timing();
    options.file_ops = ops_;
    return std::make_unique<DpapiRecoveryStore>(folder(), protector ? protector : protector_, options);
  }
  DpapiRecoveryStore& store() {
    if (!store_) store_ = make_store();
    return *store_;
  }

  // A record file sealed by hand: the file magic and the test protector's
  // seal (under `label`) of `payload`.
  void write_sealed(const std::string& name, std::string_view payload, std::string_view label = RECOVERY_ENTROPY) {
    fs::create_directories(folder());
    const Bytes sealed = test_protector(label)->protect(SecureBytes(to_bytes(payload)));
    write_file(folder() / name, std::string(FILE_MAGIC) + to_string(sealed));
  }
  // The plaintext of a record file, opened with a protector of its own.
  std::string open_sealed(const fs::path& path) const {
    const std::string content = read_file(path);
    const Bytes sealed = to_bytes(std::string_view(content).substr(FILE_MAGIC.size()));
    return std::string(test_protector()->unprotect(sealed).view());
  }

  // True when another thread can take the folder's process lock and another
  // descriptor the file lock at once: the store holds neither.
  bool locks_free() const {
    bool process_free = false;
    std::thread([&] {
      auto lock = process_lock_for(folder());
      process_free = lock->try_lock();
      if (process_free) lock->unlock();
    }).join();
    const int fd = ::open((folder() / ".recovery.lock").c_str(), O_RDWR | O_CLOEXEC);
    bool file_free = fd < 0;  // no lock file: nothing to hold
    if (fd >= 0) {
      file_free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
      ::close(fd);
    }
    return process_free && file_free;
  }

  kovra::testing::TemporaryFolder root_;
  DateTime clock_now_ = NOW.plus_microseconds(3'600'000'000LL);
  FakeLockTiming timing_;
  std::shared_ptr<ScriptedFileOps> ops_ = std::make_shared<ScriptedFileOps>();
  std::shared_ptr<SwitchableProtector> protector_ = std::make_shared<SwitchableProtector>();
  std::unique_ptr<DpapiRecoveryStore> store_;
};

}  // namespace kovra::recovery::testing
