#include "app/storage/local_history.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <thread>

#include "app/domain/digest.h"
#include "app/domain/value_errors.h"
#include "app/platform/crypto.h"
#include "app/platform/free_memory.h"
#include "app/platform/page_allocator.h"
#include "app/platform/posix_file.h"
#include "app/platform/sibling_temporary.h"
#include "app/storage/owner_only_permissions.h"
#include "app/storage/protector_factory.h"
#include "app/storage/temporary_beside.h"

namespace kovra {
namespace {

namespace fs = std::filesystem;

[[noreturn]] void fail(int error_number, const char* what) { throw posix::FileError(error_number, what); }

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

  std::optional<Bytes> seal(const std::string& link) {
    if (given_up_) return std::nullopt;
    try {
      const CredentialProtector& protector = store_.protector();
      if (in_process_only_ && !protector.works_in_process()) {
        given_up_ = true;
        return std::nullopt;
      }
      const SecureBytes plaintext(reinterpret_cast<const std::uint8_t*>(link.data()), link.size());
      return protector.protect(plaintext);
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
  if (!options_.file_ops) options_.file_ops = recovery::system_recovery_file_ops();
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
  kept_.clear();
  held_.reset();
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
    kept_.reserve(entries.size());
    for (DecodedHistoryEntry& entry : entries) {
      // Both states come from canonical base64, which its bytes give back.
      if (entry.link_state == StoredLinkState::OPENED) {
        kept_[id_key(entry.task.id)].link = SealedLink{link_digest(entry.task.submitted_link),
                                                       *crypto::base64_decode_canonical(entry.protected_link), false};
      } else if (entry.link_state == StoredLinkState::UNOPENED) {
        kept_[id_key(entry.task.id)].link =
            SealedLink{link_digest(""), *crypto::base64_decode_canonical(entry.protected_link), true};
      }
      tasks.push_back(std::move(entry.task));
    }
  } catch (const std::exception&) {
    kept_.clear();
    tasks.clear();
  }
  return tasks;
}

LocalHistoryStore::LinkDigest LocalHistoryStore::link_digest(std::string_view link) {
  const Bytes digest = sha256(link);
  LinkDigest kept{};
  std::copy_n(digest.begin(), std::min(digest.size(), kept.size()), kept.begin());
  return kept;
}

std::uint64_t LocalHistoryStore::id_key(std::string_view task_id) { return std::hash<std::string_view>{}(task_id); }

std::string LocalHistoryStore::encode(const DownloadTask& task, Kept& kept, SealingPass& sealing, bool& complete) {
  const LinkDigest digest = link_digest(task.submitted_link);
  std::optional<Bytes> sealed;
  bool unopened = false;
  if (kept.link && kept.link->digest == digest) {
    sealed = kept.link->sealed;
    unopened = kept.link->unopened;
  }
  // Without a seal the task is written without its link this time.
  const bool needs_seal = !task.submitted_link.empty() && !sealed;
  if (needs_seal) sealed = sealing.seal(task.submitted_link);
  complete = !needs_seal || sealed.has_value();
  // An empty link writes nothing, unless it stands for a sealed link that
  // the key store could not open yet.
  if (task.submitted_link.empty() && !unopened) sealed.reset();

  const std::optional<std::string> sealed_text = sealed ? std::optional(crypto::base64_encode(*sealed)) : std::nullopt;
  std::string text = write_history_entry(encode_history_entry(task, sealed_text));
  if (sealed) {
    kept.link = SealedLink{digest, std::move(*sealed), unopened};
  } else {
    kept.link.reset();
  }
  return text;
}

void LocalHistoryStore::replace_with_retries(const fs::path& from, const fs::path& to) {
  for (std::size_t attempt = 0;; ++attempt) {
    try {
      options_.file_ops->rename(from, to);
      return;
    } catch (const posix::FileError& error) {
      if (!refused_for_permission(error) || attempt >= std::size(REPLACE_RETRY_DELAYS)) throw;
      options_.sleep(REPLACE_RETRY_DELAYS[attempt]);
    }
  }
}

void LocalHistoryStore::save(const std::vector<DownloadTask>& tasks) {
  save_tasks(tasks.size(), [&tasks](std::size_t i) { return TaskRef{&tasks[i], nullptr}; });
}

void LocalHistoryStore::save_snapshot(const HistorySnapshot& tasks) {
  for (const std::shared_ptr<const DownloadTask>& task : tasks) {
    if (!task) throw InvalidValue("history snapshot without a task");
  }
  save_tasks(tasks.size(), [&tasks](std::size_t i) { return TaskRef{tasks[i].get(), &tasks[i]}; });
}

void LocalHistoryStore::save_tasks(std::size_t count, const TaskAt& task_at) {
  create_private_folders(path_.parent_path());
  // A file written since by someone else is not copied from.
  if (held_) {
    const std::optional<HistoryFileStamp> now = HistoryFileStamp::of(held_->fd.get());
    if (!now || !now->same_as(held_->stamp)) forget_written();
  }
  try {
    save_once(count, task_at);
  } catch (const PreviousHistoryChanged&) {
    // Found while copying (changed bytes, or a read that failed): every task
    // is encoded again, which needs nothing of that file.
    save_once(count, task_at);
  }
}

// The entries of one save's document: the tasks it encoded, from their
// texts, and every other task copied from the file held. What the writer
// says of where each text went is what the store keeps.
class LocalHistoryStore::SaveEntries : public HistoryEntries {
 public:
  // One task that the save encoded: where its text lies in `texts`, and
  // whether the store keeps where it is written (a task with a shared
  // object, met first in this save, whose link waits for no seal).
  struct Encoded {
    std::size_t index;
    std::size_t at;
    std::size_t size;
    bool kept_after;
  };
  // Large blocks in pages of their own: the first save of a long history
  // encodes every task (page_allocator.h).
  using Texts = std::basic_string<char, std::char_traits<char>, platform::PageAllocator<char>>;
  using EncodedTasks = std::vector<Encoded, platform::PageAllocator<Encoded>>;

  SaveEntries(LocalHistoryStore& store, std::size_t count, const TaskAt& task_at, const EncodedTasks& encoded,
              const Texts& texts)
      : store_(store), count_(count), task_at_(task_at), encoded_(encoded), texts_(texts) {}

  std::size_t size() const override { return count_; }

  HistoryEntrySource at(std::size_t index) override {
    if (const Encoded* task = encoded(index)) return {std::string_view(texts_.data() + task->at, task->size)};
    return {{}, &kept(index).written->range};
  }

  void placed(std::size_t index, const HistoryTextRange& range) override {
    const Encoded* task = encoded(index);
    if (task && !task->kept_after) return;
    Kept& kept = this->kept(index);
    if (task) {
      if (!kept.written) kept.written = std::make_unique<Written>();
      kept.written->from = *task_at_(index).shared;
    }
    kept.written->range = range;
  }

 private:
  const Encoded* encoded(std::size_t index) const {
    const auto found = std::lower_bound(encoded_.begin(), encoded_.end(), index,
                                        [](const Encoded& task, std::size_t wanted) { return task.index < wanted; });
    return found != encoded_.end() && found->index == index ? &*found : nullptr;
  }
  // The writer asks for each task up to three times in a row (ahead of its
  // turn, in its turn, and where it went): the tasks met last are at hand
  // without hashing their ids again.
  Kept& kept(std::size_t index) {
    Recent& recent = recent_[index % recent_.size()];
    if (!recent.kept || recent.index != index) {
      recent = {index, &store_.kept_.find(id_key(task_at_(index).task->id))->second};
    }
    return *recent.kept;
  }
  struct Recent {
    std::size_t index;
    Kept* kept;
  };

  LocalHistoryStore& store_;
  std::size_t count_;
  const TaskAt& task_at_;
  const EncodedTasks& encoded_;
  const Texts& texts_;
  std::array<Recent, 1024> recent_{};
};

void LocalHistoryStore::save_once(std::size_t count, const TaskAt& task_at) {
  ++saves_;

  // All sealing happens before the temporary exists.
  SealingPass sealing(*this, options_.seal_in_process_only);
  SaveEntries::EncodedTasks encoded;
  SaveEntries::Texts texts;
  for (std::size_t i = 0; i < count; ++i) {
    const TaskRef ref = task_at(i);
    Kept& kept = kept_[id_key(ref.task->id)];
    const bool repeated = kept.last_save == saves_;
    kept.last_save = saves_;
    // The kept place holds the object its text came from, so the same
    // address is the same unchanged task: copied from the file held.
    if (!repeated && ref.shared && kept.written && kept.written->from == *ref.shared) continue;
    bool complete = false;
    const std::string text = encode(*ref.task, kept, sealing, complete);
    // Of an id met before in this save only the first place is kept, and a
    // text without the link it waits for is made again at the next save.
    const bool kept_after = !repeated && ref.shared && complete;
    if (!repeated && !kept_after) kept.written.reset();
    encoded.push_back({i, texts.size(), text.size(), kept_after});
    texts.append(text);
  }

  SaveEntries entries(*this, count, task_at, encoded, texts);
  bool held = false;
  try {
    held = write_document(entries);
  } catch (...) {
    // Some places may name the file that was not written.
    forget_written();
    throw;
  }
  if (!held) forget_written();
  const std::size_t encoded_count = encoded.size();
  SaveEntries::EncodedTasks().swap(encoded);
  SaveEntries::Texts().swap(texts);

  // Only the tasks of the file are kept.
  std::erase_if(kept_, [this](const auto& entry) { return entry.second.last_save != saves_; });
  // Encoding a long history anew (the first save after a start) left much
  // freed memory among what is kept; its pages go back to the system.
  if (encoded_count >= RELEASE_MEMORY_AFTER_ENCODING) platform::release_free_memory();
}

void LocalHistoryStore::forget_written() {
  held_.reset();
  for (auto& [key, kept] : kept_) kept.written.reset();
}

bool LocalHistoryStore::write_document(HistoryEntries& entries) {
  // What saves killed before their move left behind goes first.
  removed_temporaries_ = posix::remove_leftover_temporaries(path_, TEMPORARY_BESIDE_DIGITS);
  // Locked while it lives, so that another writer's clean-up leaves it be.
  const recovery::RecoveryFileOps& ops = *options_.file_ops;
  posix::LockedTemporary temporary = ops.create_locked_temporary([this] { return temporary_beside(path_); }, 0600);
  try {
    if (::fchmod(temporary.fd.get(), 0600) != 0) fail(errno, "chmod failed");
    write_history_file(temporary.fd.get(), held_ ? held_->fd.get() : -1, entries, ops);
    // On the disk before it is the file: a move that a power cut keeps must
    // not name a file whose data it lost.
    ops.fsync(temporary.fd.get());
    replace_with_retries(temporary.path, path_);
  } catch (...) {
    ::unlink(temporary.path.c_str());
    throw;
  }
  // The temporary is the file now, and the next save copies from it.
  ::flock(temporary.fd.get(), LOCK_UN);
  const std::optional<HistoryFileStamp> stamp = HistoryFileStamp::of(temporary.fd.get());
  if (!stamp) return false;
  held_ = HeldFile{std::move(temporary.fd), *stamp};
  return true;
}

void LocalHistoryStore::clear() {
  if (::unlink(path_.c_str()) != 0 && errno != ENOENT) fail(errno, "remove failed");
  kept_.clear();
  held_.reset();
}

}  // namespace kovra
