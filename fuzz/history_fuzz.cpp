// The task history reader on arbitrary "local_history.json" contents, with
// no link opener (so no key-store call). It never throws. Every task it
// reads keeps the limits the reader promises, and the tasks written back
// the way the store writes them (a sealed link that could not be opened
// kept as it was, no other link) read back as the same tasks and the same
// document.

#include "app/domain/text.h"
#include "app/platform/crypto.h"
#include "app/storage/local_history_codec.h"
#include "fuzz/fuzz_input.h"

namespace {

using namespace kovra;
using fuzzing::require;

void check_entry(const DecodedHistoryEntry& entry) {
  const DownloadTask& task = entry.task;
  require(entry.link_state != StoredLinkState::OPENED && task.submitted_link.empty(), "no link opens without opener");
  if (entry.link_state == StoredLinkState::UNOPENED) {
    require(!entry.protected_link.empty() && text::code_point_count(entry.protected_link) <= MAX_PROTECTED_LINK_CHARS,
            "a kept sealed link has a length within the limit");
    require(crypto::base64_decode_canonical(entry.protected_link).has_value(), "a kept sealed link is base64");
  }
  require(task.progress >= 0 && task.progress <= 100, "progress is a percentage");
  require(task.total_bytes >= 0, "total is not negative");
  require(task.media.image_count == 0, "images are not counted");
  require(!task.can_retry, "retry is off");
  require(task.downloaded_files.size() <= MAX_HISTORY_FILE_NAMES, "file name count");
  for (const std::string& name : task.downloaded_files) {
    require(stored_file_name(name) == name, "a kept file name is a plain name");
  }
  require(task.source_fingerprint.empty() || text::is_lower_hex(task.source_fingerprint, 64), "fingerprint form");
  require(!task.timeline.empty(), "the timeline is rebuilt");
}

std::optional<std::string> link_written_back(const DecodedHistoryEntry& entry) {
  if (entry.link_state == StoredLinkState::UNOPENED) return entry.protected_link;
  return std::nullopt;
}

std::string written_document(const std::vector<DecodedHistoryEntry>& entries, std::vector<Json>& objects) {
  objects.clear();
  for (const DecodedHistoryEntry& entry : entries) objects.push_back(encode_history_entry(entry.task, link_written_back(entry)));
  try {
    return write_history_document(objects);
  } catch (const InvalidValue&) {
    fuzzing::violated("tasks read from the history can be written");
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Task time stamps that are not stored come from this clock: fixed, so
  // every run of an input does the same.
  set_task_clock([] { return DateTime(2025, 3, 1, 9, 30, 0); });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view stored(reinterpret_cast<const char*>(data), size);
  const std::vector<DecodedHistoryEntry> entries = decode_history_document(stored, nullptr);
  if (entries.empty()) return 0;
  for (const DecodedHistoryEntry& entry : entries) check_entry(entry);

  std::vector<Json> objects;
  const std::string written = written_document(entries, objects);
  const std::vector<DecodedHistoryEntry> read_back = decode_history_document(written, nullptr);
  require(read_back.size() == entries.size(), "every written task reads back");
  std::vector<Json> objects_again;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    require(read_back[i].link_state == (entries[i].link_state == StoredLinkState::UNOPENED ? StoredLinkState::UNOPENED
                                                                                            : StoredLinkState::NONE),
            "a kept sealed link stays unopened, no other link appears");
    require(read_back[i].protected_link == link_written_back(entries[i]).value_or(""), "the sealed link is kept as it was");
  }
  require(written_document(read_back, objects_again) == written, "a written history reads back the same");
  require(objects_again == objects, "each written task reads back the same");
  return 0;
}
