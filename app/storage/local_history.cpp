#include "app/storage/local_history.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <set>
#include <thread>

#include "app/domain/digest.h"
#include "app/platform/crypto.h"
#include "app/platform/posix_file.h"
#include "app/storage/owner_only_permissions.h"
#include "app/storage/protector_factory.h"
#include "app/storage/temporary_beside.h"

namespace kovra {
namespace {

namespace fs = std::filesystem;

[[noreturn]] void fail(int error_number, const char* what) { throw posix::FileError(error_number, what); }

void rename_file(const fs::path& from, const fs::path& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) fail(errno, "rename failed");
}

bool refused_for_permission(const posix::FileError& error) {
  return error.error_number() == EACCES || error.error_number() == EPERM;
}

}  // namespace

fs::path default_history_path(const fs::path& home) {
  return home / LOCAL_STATE_FOLDER_NAME / HISTORY_FILE_NAME;
}

// Seals the links of one save. Once the key store has failed (or, for the
// window's store, while the protector would need it), the rest of the save
// seals nothing and each new link waits for a later save.
class LocalHistoryStore::SealingPass {
 public:
  SealingPass(LocalHistoryStore& store, bool in_process_only) : store_(store), in_process_only_(in_process_only) {}

  std::optional<std::string> seal(const std::string& link) {
    if (given_up_) return std::nullopt;
    try {
      const CredentialProtector& protector = store_.protector();
      if (in_process_only_ && !protector.works_in_process()) {
        given_up_ = true;
        return std::nullopt;
      }
      const SecureBytes plaintext(reinterpret_cast<const std::uint8_t*>(link.data()), link.size());
      return crypto::base64_encode(protector.protect(plaintext));
    } catch (const std::exception&) {
      given_up_ = true;
      return std::nullopt;
    }
  }

 private:
  LocalHistoryStore& store_;
  bool in_process_only_;
  bool given_up_ = false;
};

LocalHistoryStore::LocalHistoryStore(fs::path path, LocalHistoryStoreOptions options)
    : path_(std::move(path)), options_(std::move(options)), protector_(options_.protector) {
  if (!options_.replace_file) options_.replace_file = rename_file;
  if (!options_.sleep) options_.sleep = [](std::chrono::milliseconds pause) { std::this_thread::sleep_for(pause); };
}

const CredentialProtector& LocalHistoryStore::protector() {
  if (!protector_) protector_ = make_platform_protector(HISTORY_LINK_LABEL);
  return *protector_;
}

bool LocalHistoryStore::prepare_protector() {
  try {
    protector().prepare();
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

std::vector<DownloadTask> LocalHistoryStore::load() {
  links_.clear();
  std::vector<DownloadTask> tasks;
  try {
    Bytes bytes;
    try {
      bytes = posix::read_regular_file(path_, MAX_FILE_BYTES);
    } catch (const posix::FileError&) {
      return tasks;  // missing, unreadable, not a regular file, or too large
    }
    // A link proven bad says nothing about the others; a key store that
    // failed is not asked again within this load.
    bool key_store_failed = false;
    const HistoryLinkOpener open_link = [this, &key_store_failed](const Bytes& sealed) {
      if (key_store_failed) throw CredentialStorageError();
      try {
        return protector().unprotect(sealed);
      } catch (const CorruptProtectedDataError&) {
        throw;
      } catch (...) {
        key_store_failed = true;
        throw;
      }
    };
    std::vector<DecodedHistoryEntry> entries = decode_history_document(
        std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), open_link);

    tasks.reserve(entries.size());
    for (DecodedHistoryEntry& entry : entries) {
      if (entry.link_state == StoredLinkState::OPENED) {
        links_[entry.task.id] = {sha256(entry.task.submitted_link), entry.protected_link, false};
      } else if (entry.link_state == StoredLinkState::UNOPENED) {
        links_[entry.task.id] = {sha256(""), entry.protected_link, true};
      }
      tasks.push_back(std::move(entry.task));
    }
  } catch (const std::exception&) {
    links_.clear();
    tasks.clear();
  }
  return tasks;
}

Json LocalHistoryStore::encode_cached(const DownloadTask& task, SealingPass& sealing) {
  const Bytes digest = sha256(task.submitted_link);
  std::optional<std::string> sealed;
  bool unopened = false;
  if (const auto cached = links_.find(task.id); cached != links_.end() && cached->second.digest == digest) {
    sealed = cached->second.text;
    unopened = cached->second.unopened;
  }
  // Without a seal the task is written without its link this time.
  if (!task.submitted_link.empty() && !sealed) sealed = sealing.seal(task.submitted_link);
  // An empty link writes nothing, unless it stands for a sealed link that
  // the key store could not open yet.
  if (task.submitted_link.empty() && !unopened) sealed.reset();

  Json object = encode_history_entry(task, sealed);
  if (sealed) {
    links_[task.id] = {digest, *sealed, unopened};
  } else {
    links_.erase(task.id);
  }
  return object;
}

void LocalHistoryStore::replace_with_retries(const fs::path& from, const fs::path& to) {
  for (std::size_t attempt = 0;; ++attempt) {
    try {
      options_.replace_file(from, to);
      return;
    } catch (const posix::FileError& error) {
      if (!refused_for_permission(error) || attempt >= std::size(REPLACE_RETRY_DELAYS)) throw;
      options_.sleep(REPLACE_RETRY_DELAYS[attempt]);
    }
  }
}

void LocalHistoryStore::save(const std::vector<DownloadTask>& tasks) {
  create_private_folders(path_.parent_path());

  // All sealing happens before the temporary exists.
  SealingPass sealing(*this, options_.seal_in_process_only);
  std::vector<Json> objects;
  objects.reserve(tasks.size());
  for (const DownloadTask& task : tasks) objects.push_back(encode_cached(task, sealing));
  const std::string document = write_history_document(objects);

  const fs::path temporary = temporary_beside(path_);
  posix::UniqueFd fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd.valid()) fail(errno, "create temporary failed");
  try {
    if (::fchmod(fd.get(), 0600) != 0) fail(errno, "chmod failed");
    posix::write_all(fd.get(), document);
    if (::fsync(fd.get()) != 0) fail(errno, "sync failed");
    if (::close(fd.release()) != 0) fail(errno, "close failed");
    replace_with_retries(temporary, path_);
  } catch (...) {
    ::unlink(temporary.c_str());
    throw;
  }

  std::set<std::string, std::less<>> written;
  for (const DownloadTask& task : tasks) written.insert(task.id);
  std::erase_if(links_, [&written](const auto& entry) { return !written.contains(entry.first); });
}

void LocalHistoryStore::clear() {
  if (::unlink(path_.c_str()) != 0 && errno != ENOENT) fail(errno, "remove failed");
  links_.clear();
}

}  // namespace kovra
