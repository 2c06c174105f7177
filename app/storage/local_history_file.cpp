#include "app/storage/local_history_file.h"

#include <sys/stat.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/platform/posix_file.h"
#include "app/storage/local_history_codec.h"

namespace kovra {
namespace {

// The document goes out in writes of up to this many bytes, and copied
// texts are read in spans of up to this size (a single longer text alone):
// small enough that the heap keeps reusing it, large enough that a long
// history costs few calls.
constexpr std::size_t BUFFER_BYTES = 64 * 1024;

bool same_time(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

// The document's bytes on their way to the file.
class Output {
 public:
  Output(int fd, const recovery::RecoveryFileOps& ops) : fd_(fd), ops_(ops), data_(std::make_unique<char[]>(BUFFER_BYTES)) {}

  std::uint64_t position() const { return flushed_ + used_; }

  void append(std::string_view text) {
    if (used_ + text.size() > capacity_) flush();
    if (text.size() > capacity_) {
      ops_.write_all(fd_, reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
      flushed_ += text.size();
      return;
    }
    std::memcpy(data_.get() + used_, text.data(), text.size());
    used_ += text.size();
  }
  void append(char c) { append(std::string_view(&c, 1)); }

  // `size` more bytes at the end, for the caller to fill.
  char* extend(std::size_t size) {
    if (used_ + size > capacity_) flush();
    if (size > capacity_) {
      data_ = std::make_unique<char[]>(size);
      capacity_ = size;
    }
    char* at = data_.get() + used_;
    used_ += size;
    return at;
  }

  void flush() {
    ops_.write_all(fd_, reinterpret_cast<const std::uint8_t*>(data_.get()), used_);
    flushed_ += used_;
    used_ = 0;
  }

 private:
  int fd_;
  const recovery::RecoveryFileOps& ops_;
  std::unique_ptr<char[]> data_;
  std::size_t capacity_ = BUFFER_BYTES;
  std::size_t used_ = 0;
  std::uint64_t flushed_ = 0;
};

// Exactly `size` bytes of the previous file `fd` from `offset`. A file that
// ends before them no longer holds what was written; one that cannot be
// read (EIO from a failing disk) gives nothing to copy either.
void read_exactly(const recovery::RecoveryFileOps& ops, int fd, char* into, std::size_t size, std::uint64_t offset) {
  while (size > 0) {
    std::size_t n = 0;
    try {
      n = ops.read_at(fd, reinterpret_cast<std::uint8_t*>(into), size, offset);
    } catch (const posix::FileError& error) {
      throw PreviousHistoryChanged(std::string("history file unreadable: ") + error.what());
    }
    if (n == 0) throw PreviousHistoryChanged();
    into += n;
    size -= n;
    offset += n;
  }
}

}  // namespace

std::uint64_t history_text_digest(std::string_view text) { return std::hash<std::string_view>{}(text); }

std::optional<HistoryFileStamp> HistoryFileStamp::of(int fd) {
  struct stat status {};
  if (::fstat(fd, &status) != 0) return std::nullopt;
#if defined(__APPLE__)
  return HistoryFileStamp{status.st_dev, status.st_ino, status.st_size, status.st_mtimespec, status.st_ctimespec};
#else
  return HistoryFileStamp{status.st_dev, status.st_ino, status.st_size, status.st_mtim, status.st_ctim};
#endif
}

bool HistoryFileStamp::same_as(const HistoryFileStamp& other) const {
  return device == other.device && inode == other.inode && size == other.size && same_time(modified, other.modified) &&
         same_time(changed, other.changed);
}

void write_history_file(int out, int previous, HistoryEntries& entries, const recovery::RecoveryFileOps& ops) {
  const HistoryDocumentFrame& frame = history_document_frame();
  Output output(out, ops);
  const std::size_t count = entries.size();
  if (count == 0) {
    output.append(frame.empty);
    output.flush();
    return;
  }
  // What stands between two texts, in the new file as in the previous one.
  const std::string between = HistoryDocumentFrame::SEPARATOR + frame.lead;
  // The places of one run of copied texts, as the previous file has them.
  std::vector<HistoryTextRange> run;

  output.append(frame.head);
  for (std::size_t first = 0; first < count;) {
    if (first > 0) output.append(HistoryDocumentFrame::SEPARATOR);
    output.append(frame.lead);
    const HistoryEntrySource entry = entries.at(first);
    if (!entry.copied) {
      const HistoryTextRange placed{output.position(), static_cast<std::uint32_t>(entry.text.size()),
                                    history_text_digest(entry.text)};
      output.append(entry.text);
      entries.placed(first, placed);
      ++first;
      continue;
    }
    if (previous < 0) throw PreviousHistoryChanged();
    // The run of copied texts that follow one another in the previous file
    // as they do here, read at once.
    run.assign(1, *entry.copied);
    const std::uint64_t start = entry.copied->offset;
    std::uint64_t end = start + entry.copied->length;
    while (first + run.size() < count) {
      const HistoryEntrySource next = entries.at(first + run.size());
      if (!next.copied || next.copied->offset != end + between.size() ||
          next.copied->offset + next.copied->length - start > BUFFER_BYTES) {
        break;
      }
      run.push_back(*next.copied);
      end = next.copied->offset + next.copied->length;
    }
    const std::uint64_t at = output.position();
    const std::size_t span = static_cast<std::size_t>(end - start);
    char* bytes = output.extend(span);
    read_exactly(ops, previous, bytes, span, start);
    for (std::size_t i = 0; i < run.size(); ++i) {
      const HistoryTextRange& range = run[i];
      const std::size_t inside = static_cast<std::size_t>(range.offset - start);
      if (history_text_digest(std::string_view(bytes + inside, range.length)) != range.digest) {
        throw PreviousHistoryChanged();
      }
      if (i + 1 < run.size() && std::string_view(bytes + inside + range.length, between.size()) != between) {
        throw PreviousHistoryChanged();
      }
    }
    for (std::size_t i = 0; i < run.size(); ++i) {
      entries.placed(first + i, {at + (run[i].offset - start), run[i].length, run[i].digest});
    }
    first += run.size();
  }
  output.append(frame.end);
  output.flush();
}

}  // namespace kovra
