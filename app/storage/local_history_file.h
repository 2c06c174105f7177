#pragma once
// The task history's document written into its file in pieces, each task's
// text either from memory or copied from the file the store wrote before.
//
// The store remembers where each task's text lies in the file it wrote
// last and keeps that file open, instead of keeping every task's text: a
// save of a long history then encodes only the tasks that changed and
// copies the others' bytes (pread) from that file. Nothing is copied on
// trust. The store copies only from a file whose size and times are still
// those of its own write (HistoryFileStamp), and every copied text is
// checked against the digest taken when it was written, the separators
// between copied texts too; a mismatch (another program changed the file
// in place, a disk that gives back other bytes) abandons the write, and
// the store encodes every task again.

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "app/storage/recovery_file_ops.h"

namespace kovra {

// Where one task's text lies in a history file, and a digest of its bytes.
struct HistoryTextRange {
  std::uint64_t offset = 0;
  std::uint32_t length = 0;
  std::uint64_t digest = 0;
};

std::uint64_t history_text_digest(std::string_view text);

// What the file system says of a file the store wrote: a file that still
// has the stamp it had right after the write has not been written since.
struct HistoryFileStamp {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  timespec modified{};
  timespec changed{};

  // Nothing when the descriptor cannot be examined.
  static std::optional<HistoryFileStamp> of(int fd);
  bool same_as(const HistoryFileStamp& other) const;
};

// The previous file no longer gives back what was written there: it was
// changed or cut short, or reading it failed (a read error is no reason to
// fail a save that can encode every task instead).
class PreviousHistoryChanged : public std::runtime_error {
 public:
  PreviousHistoryChanged() : std::runtime_error("history file changed since it was written") {}
  explicit PreviousHistoryChanged(const std::string& what) : std::runtime_error(what) {}
};

// One task of the document: its text, or where the previous file holds it.
struct HistoryEntrySource {
  std::string_view text;
  const HistoryTextRange* copied = nullptr;  // set: copied from the previous file
};

// The entries of one document, asked for by the writer in order (the next
// ones may be asked for ahead of their turn, and again). A save of a long
// history hands them over this way rather than as a list, so that it holds
// nothing per task while it writes.
class HistoryEntries {
 public:
  virtual ~HistoryEntries() = default;
  virtual std::size_t size() const = 0;
  // What `at` gives stays valid until the entry is placed.
  virtual HistoryEntrySource at(std::size_t index) = 0;
  // Where entry `index`'s text now lies in the new file, once it is written;
  // the writer asks no more of it afterwards.
  virtual void placed(std::size_t index, const HistoryTextRange& range) = 0;
};

// Writes the document of `entries`, in their order, to `out` from its
// current position (a fresh temporary), reading copied texts from
// `previous` (-1 when there is none); the bytes are exactly those of
// assemble_history_document for the same texts. Copied texts that lie one
// after another in the previous file are read together, in pieces of a
// 64 KiB buffer. PreviousHistoryChanged when a copied text is not what was
// written there or cannot be read; posix::FileError for any other failed
// call. The calls are made through `ops`.
void write_history_file(int out, int previous, HistoryEntries& entries,
                        const recovery::RecoveryFileOps& ops = *recovery::system_recovery_file_ops());

}  // namespace kovra
