#pragma once
// The rename journal "rename-journal.json": every file move of a rename or
// undo is written here before it is made and again with its outcome right
// after, so that a run cut short by a crash can be settled from the disk at
// the next start. One JSON document of format version 1, compact UTF-8:
//
//   {"version":1,"entries":[ROW...],"previous":null | [ROW...]}
//   ROW = {"source":PATH,"target":PATH,
//          "stamp":{"device":N,"inode":N,"size":N,"mtime_ns":N},
//          "state":"pending"|"done"|"failed"|"undo_pending"|"undone",
//          "status":"success"|"cancelled"|"error"|"skipped","message":TEXT}
//
// "entries" are the rows of the current batch; "previous" those of the batch
// before, kept while the current one has renamed nothing. The lock file
// "rename-journal.json.lock" beside it keeps a second rename or undo out,
// in this process and in others.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/build_flavour.h"
#include "app/platform/posix_file.h"
#include "app/rename/rename_records.h"

namespace kovra::rename {

enum class RowState {
  pending,       // the move from source to target is about to be made
  done,          // moved: the file is expected at target
  failed,        // not moved: the file is expected at source
  undo_pending,  // the move back from target to source is about to be made
  undone,        // moved back: the file is expected at source
};

struct JournalRow {
  std::string source;  // absolute path text before the rename
  std::string target;  // absolute path text after the rename
  FileStamp stamp;
  RowState state = RowState::pending;
  ResultStatus status = ResultStatus::error;
  std::string message;  // at most 300 characters

  bool operator==(const JournalRow&) const = default;
};

struct JournalDocument {
  std::vector<JournalRow> entries;
  std::optional<std::vector<JournalRow>> previous;

  bool operator==(const JournalDocument&) const = default;
};

inline constexpr int JOURNAL_VERSION = 1;
inline constexpr std::size_t JOURNAL_MAX_ENTRIES = 5000;  // rows of one group; entries of one batch
inline constexpr std::size_t JOURNAL_MAX_BYTES = 8388608;

// The document held in `bytes`, or InvalidValue (JsonSyntaxError for text
// that is not one JSON value) with a short English reason. A pure function
// of its input: the journal's decoder, for fuzzing too.
JournalDocument decode_journal(std::string_view bytes);

// The writing form of a valid document; InvalidValue when the document breaks
// a rule of the format or holds text that is not UTF-8.
std::string encode_journal(const JournalDocument& document);

// Bytes the writing form of one row takes, without the separator before it.
std::size_t encoded_row_size(const JournalRow& row);
// Bytes the writing form of a document takes.
std::size_t encoded_document_size(const JournalDocument& document);

// A document kept in its writing form between saves: each row is validated,
// encoded and keyed for the uniqueness rule once, when it is added or its
// outcome changes, so that a save costs the rows that changed plus one copy
// of the bytes, not a check and an encoding of every row. Its bytes are
// exactly those of encode_journal for the same document.
class JournalDraft {
 public:
  // Checks and encodes every row of `document` once. A broken rule does not
  // throw here: every save fails while a row that breaks a rule is in the
  // draft, as encoding the same document afresh would.
  explicit JournalDraft(const JournalDocument& document = {});
  ~JournalDraft();
  JournalDraft(JournalDraft&&) noexcept;
  JournalDraft& operator=(JournalDraft&&) noexcept;
  JournalDraft(const JournalDraft&) = delete;
  JournalDraft& operator=(const JournalDraft&) = delete;

  const std::vector<JournalRow>& entries() const;
  bool has_previous() const;

  // Adds a row to "entries".
  void append_entry(JournalRow row);
  // Gives the row at `index` of "entries" its new state, status and message.
  void settle_entry(std::size_t index, RowState state, ResultStatus status, std::string message);
  // "previous" becomes null.
  void drop_previous();

  // The writing form; InvalidValue with the first rule a row broke.
  std::string encode() const;
  JournalDocument document() const;

 private:
  struct Group;
  std::unique_ptr<Group> entries_;
  std::unique_ptr<Group> previous_;  // null for "previous": null
};

// Refuses a location that the journal cannot trust: `path` and each of its
// ancestors, nearest first, must not be a link, an ancestor must be a folder,
// and `path` itself a regular file or a folder. RenameJournalError for those;
// posix::FileError for a failed status call or (unless `missing_ok`) a
// missing candidate.
void check_regular_path(const std::filesystem::path& path, bool missing_ok = false);

// Development seams for tests: called around the replacement of the file by
// each save (a hook may throw to stand for a failed save). Only development
// builds can install them.
struct JournalHooks {
  std::function<void()> before_save;
  std::function<void()> after_save;
};

// Holds the journal exclusively while it lives; see RenameJournal::operation.
class JournalOperation {
 public:
  JournalOperation(JournalOperation&& other) noexcept;
  JournalOperation& operator=(JournalOperation&&) = delete;
  JournalOperation(const JournalOperation&) = delete;
  ~JournalOperation();

 private:
  friend class RenameJournal;
  JournalOperation(std::string key, posix::UniqueFd lock_file);

  std::string key_;
  posix::UniqueFd lock_file_;
};

class RenameJournal {
 public:
  static constexpr int VERSION = JOURNAL_VERSION;
  static constexpr std::size_t MAX_ENTRIES = JOURNAL_MAX_ENTRIES;
  static constexpr std::size_t MAX_BYTES = JOURNAL_MAX_BYTES;

  // Touches no file.
  explicit RenameJournal(std::filesystem::path path);
#if !KOVRA_PACKAGED_BUILD
  RenameJournal(std::filesystem::path path, JournalHooks hooks);
#endif

  const std::filesystem::path& path() const { return path_; }
  // The journal's name with ".lock" appended, in the same folder.
  const std::filesystem::path& lock_path() const { return lock_path_; }

  // A new empty document: no rows, "previous" null.
  static JournalDocument empty() { return {}; }

  // The document on disk, or empty() when there is no file (nothing is
  // created). RenameJournalError("改名记录损坏或无法读取，已停止操作"), with the
  // failure as its nested cause, for anything unreadable or invalid.
  JournalDocument load() const;

  // Replaces the file with `document` atomically (owner-only temporary,
  // synced, moved, folder synced), creating the folder when missing.
  // RenameJournalError("改名记录无法保存，已停止后续操作") with the nested cause;
  // a failure before the replacement leaves the old file as it was.
  void save(const JournalDocument& document) const;
  // The same for a draft: only its changed rows cost a check and an encoding.
  void save(const JournalDraft& draft) const;

  // Takes the journal for one whole rename or undo, without waiting: a
  // process-wide lock per case-folded journal path (not re-entrant), then an
  // exclusive non-blocking flock on the lock file. RenameJournalBusy when
  // either is held elsewhere; RenameJournalError for an unsafe location;
  // posix::FileError when the folder or the lock file cannot be made.
  [[nodiscard]] JournalOperation operation() const;

 private:
  // Writes bytes that encode() or the draft made; the rest of save.
  void write(std::string_view bytes) const;

  std::filesystem::path path_;
  std::filesystem::path lock_path_;
  JournalHooks hooks_;  // stays empty in a packaged build
};

}  // namespace kovra::rename

template <>
struct kovra::EnumTraits<kovra::rename::RowState> {
  static constexpr std::string_view name = "RowState";
  static constexpr std::array<std::pair<kovra::rename::RowState, std::string_view>, 5> values{{
      {kovra::rename::RowState::pending, "pending"},
      {kovra::rename::RowState::done, "done"},
      {kovra::rename::RowState::failed, "failed"},
      {kovra::rename::RowState::undo_pending, "undo_pending"},
      {kovra::rename::RowState::undone, "undone"},
  }};
};
