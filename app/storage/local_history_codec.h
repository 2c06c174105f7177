#pragma once
// The task history file "local_history.json" as text: one JSON object
// {"version": 1, "tasks": [...]}, two-space indented, members in a fixed
// order, non-ASCII written as itself, LF line ends, no final line end.
//
// A task object carries, in this order: "id", "title", "output_dir",
// "video_count", "image_count", "quality_label", "stage", "status",
// "progress", "total_bytes", "error_code", "downloaded_files" (at most 256
// file names), "created_at", "submission_time_known", "updated_at" (times as
// local "YYYY-MM-DDTHH:MM:SS"), "timeline" (the last 100 entries as
// {"time": "HH:MM:SS", "message": ...}), then "protected_submitted_link" (the
// sealed link in padded base64) and "source_fingerprint" (64 lower-case hex
// digits) when there is one. A link is never written in the clear.
//
// The reader is lenient per entry: an entry that lacks a required member or
// holds an unreadable one is skipped, the others are kept; so is a timeline
// entry. Error messages and the retry flag are not stored; reading derives
// the message from the code and turns retry off. A file without timelines
// (written before they were kept) gets one entry per task, stamped with the
// task's last change. Readers that predate the timeline ignore the member.
//
// decode_history_document is a pure function of the file's bytes (and of the
// link opener it is handed): it never throws for any content, which makes it
// the entry point for fuzzing the reader.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/domain/bytes.h"
#include "app/domain/json.h"
#include "app/models/task_state.h"

namespace kovra {

inline constexpr std::string_view HISTORY_FILE_NAME = "local_history.json";
inline constexpr int HISTORY_VERSION = 1;

// The label of the history's link seals; a link sealed by another store or
// under another label does not open here.
inline constexpr std::string_view HISTORY_LINK_LABEL = "mqwtyrpzbalfuxenk/bodmauz-pemx/v8";

inline constexpr std::size_t MAX_HISTORY_FILE_NAMES = 256;
inline constexpr std::size_t MAX_HISTORY_FILE_NAME_CHARS = 255;
inline constexpr std::size_t MAX_PROTECTED_LINK_CHARS = 131072;
inline constexpr std::size_t MAX_HISTORY_TIMELINE_ENTRIES = 100;
inline constexpr std::size_t MAX_HISTORY_TIMELINE_MESSAGE_CHARS = 1000;

// The message of tasks that a restart cut off (error code "INTERRUPTED").
inline constexpr std::string_view INTERRUPTED_TASK_MESSAGE = "上次任务已中断，请重新粘贴素材后创建新任务";

// What became of an entry's sealed link.
enum class StoredLinkState {
  NONE,      // no usable "protected_submitted_link" member
  OPENED,    // opened: the task carries the link
  UNOPENED,  // the key store could not open it now, which proves nothing
             // against it: the task's link is empty, the sealed text is kept
  DROPPED,   // proven bad (not base64, refused by the protector as corrupt,
             // not UTF-8): the task's link is empty
};

struct DecodedHistoryEntry {
  DownloadTask task;
  StoredLinkState link_state = StoredLinkState::NONE;
  std::string protected_link;  // the member's text as read, when it is a string
};

// Opens the sealed bytes of one link. CorruptProtectedDataError proves them
// bad; any other failure only says they could not be opened now.
using HistoryLinkOpener = std::function<SecureBytes(const Bytes& sealed)>;

// Every readable task of the file, in file order. Text that is not UTF-8 or
// not JSON, another shape or a "version" other than 1 gives no task; of
// repeated member names the last counts. A null opener opens no link (every
// sealed link is UNOPENED). Never throws for any content.
std::vector<DecodedHistoryEntry> decode_history_document(std::string_view bytes, const HistoryLinkOpener& open_link);

// One entry; InvalidValue when it lacks a required member or holds one that
// cannot be read.
DecodedHistoryEntry decode_history_entry(const Json& item, const HistoryLinkOpener& open_link);

// The task object of `task`. `protected_link` is written as
// "protected_submitted_link" when given; the caller decides (the link is
// never sealed here).
Json encode_history_entry(const DownloadTask& task, const std::optional<std::string>& protected_link);

// The whole document around already encoded task objects, in their order.
// InvalidValue for text that is not UTF-8.
std::string write_history_document(const std::vector<Json>& task_objects);

// The document in pieces, so a writer can keep each task's text between
// saves: write_history_entry gives one task object's text as it stands in
// the document (indented for its place in "tasks", without a separating
// comma), and assemble_history_document joins such texts into exactly the
// bytes write_history_document writes for their objects.
// write_history_entry raises InvalidValue for text that is not UTF-8.
std::string write_history_entry(const Json& task_object);
std::string assemble_history_document(const std::vector<std::string_view>& entry_texts);

// The document around its task texts, for a writer that writes it in
// pieces: `head`, then each text preceded by `lead` (and, from the second
// on, by SEPARATOR before that), then `end`; without a task, `empty`.
struct HistoryDocumentFrame {
  static constexpr char SEPARATOR = ',';
  std::string head;
  std::string lead;
  std::string end;
  std::string empty;
};
const HistoryDocumentFrame& history_document_frame();

// The name kept of one stored "downloaded_files" element: the last component
// of the text read as a path, or nothing when the element is longer than 255
// characters or holds NUL, or that component is blank or names no file ("",
// "." or "..", which would otherwise be joined to the output folder as a
// folder of it).
std::optional<std::string> stored_file_name(std::string_view text);

}  // namespace kovra
