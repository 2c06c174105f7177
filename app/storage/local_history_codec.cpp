#include "app/storage/local_history_codec.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>

#include "app/api/iso_datetime.h"
#include "app/domain/errors.h"
#include "app/domain/text.h"
#include "app/platform/crypto.h"
#include "app/storage/credential_protector.h"

namespace kovra {
namespace {

constexpr std::size_t FINGERPRINT_DIGITS = 64;
constexpr int DOCUMENT_INDENT = 2;
// A task object stands two levels deep: in the document, in "tasks".
constexpr std::string_view ENTRY_INDENT = "    ";

[[noreturn]] void unreadable(const char* member) { throw InvalidValue(std::string("unreadable history member ") + member); }

// A JSON number as a whole number: a fraction is cut toward zero, a magnitude
// beyond 64 bits saturates. Anything else (flags included) is nothing.
std::optional<std::int64_t> whole_number(const Json& value) {
  constexpr auto MAX = std::numeric_limits<std::int64_t>::max();
  constexpr auto MIN = std::numeric_limits<std::int64_t>::min();
  if (value.is_number_unsigned()) {
    const auto number = value.get<std::uint64_t>();
    return number > static_cast<std::uint64_t>(MAX) ? MAX : static_cast<std::int64_t>(number);
  }
  if (value.is_number_integer()) return value.get<std::int64_t>();
  if (value.is_number_float()) {
    const double number = std::trunc(value.get<double>());
    if (std::isnan(number)) return std::nullopt;
    if (number >= 9223372036854775807.0) return MAX;
    if (number <= -9223372036854775808.0) return MIN;
    return static_cast<std::int64_t>(number);
  }
  return std::nullopt;
}

const Json* member(const Json& object, const char* name) {
  const auto found = object.find(name);
  return found == object.end() ? nullptr : &*found;
}

const std::string& required_text(const Json& object, const char* name) {
  const Json* value = member(object, name);
  if (!value || !value->is_string()) unreadable(name);
  return value->get_ref<const std::string&>();
}

std::int64_t required_number(const Json& object, const char* name) {
  const Json* value = member(object, name);
  const std::optional<std::int64_t> number = value ? whole_number(*value) : std::nullopt;
  if (!number) unreadable(name);
  return *number;
}

DateTime required_time(const Json& object, const char* name) {
  const std::optional<DateTime> time = parse_iso_date_time(required_text(object, name));
  if (!time) unreadable(name);
  return *time;
}

template <typename E>
E required_member_of(const Json& object, const char* name) {
  const std::optional<E> parsed = try_from_text<E>(required_text(object, name));
  if (!parsed) unreadable(name);
  return *parsed;
}

std::string time_text(const DateTime& time) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02dT%02d:%02d:%02d", time.year(), time.month(), time.day(),
                time.hour(), time.minute(), time.second());
  return buffer;
}

struct ErrorFields {
  std::string code;
  std::string message;
};

// The stored code, with the retired code that means a failed delivery
// mapped to its successor, and the message derived from it.
ErrorFields error_fields(const Json& item) {
  const Json* stored = member(item, "error_code");
  ErrorFields fields;
  if (stored && stored->is_string()) fields.code = stored->get<std::string>();
  if (fields.code == to_text(ErrorCode::RESOURCE_UNAVAILABLE)) {
    fields.code = std::string(to_text(ErrorCode::DOWNLOAD_DELIVERY_FAILED));
  }
  if (fields.code.empty()) return fields;
  if (const std::optional<ErrorCode> code = try_from_text<ErrorCode>(fields.code)) {
    fields.message = user_message(*code);
  } else if (fields.code == "INTERRUPTED") {
    fields.message = std::string(INTERRUPTED_TASK_MESSAGE);
  }
  return fields;
}

std::vector<std::string> file_names(const Json& item) {
  std::vector<std::string> names;
  const Json* stored = member(item, "downloaded_files");
  if (!stored || !stored->is_array()) return names;
  const std::size_t count = std::min(stored->size(), MAX_HISTORY_FILE_NAMES);
  for (std::size_t i = 0; i < count; ++i) {
    const Json& element = (*stored)[i];
    if (!element.is_string()) continue;
    if (std::optional<std::string> name = stored_file_name(element.get_ref<const std::string&>())) {
      names.push_back(std::move(*name));
    }
  }
  return names;
}

bool is_clock_text(std::string_view text) {
  const auto digits = [&](std::size_t at, char highest_first) {
    return text[at] >= '0' && text[at] <= highest_first && text[at + 1] >= '0' && text[at + 1] <= '9';
  };
  return text.size() == 8 && text[2] == ':' && text[5] == ':' && digits(0, '2') && digits(3, '5') && digits(6, '5') &&
         (text[0] != '2' || text[1] <= '3');
}

// Only the last MAX_HISTORY_TIMELINE_ENTRIES of a timeline are written and
// read: the index of the first of them.
std::size_t first_kept_timeline_entry(std::size_t size) {
  return size > MAX_HISTORY_TIMELINE_ENTRIES ? size - MAX_HISTORY_TIMELINE_ENTRIES : 0;
}

// What the writer writes and the reader accepts of a timeline entry.
bool is_storable_timeline_entry(std::string_view time_text, std::string_view message) {
  return is_clock_text(time_text) && text::code_point_count(message) <= MAX_HISTORY_TIMELINE_MESSAGE_CHARS;
}

// The stored timeline, its last MAX_HISTORY_TIMELINE_ENTRIES readable
// entries; unreadable entries are skipped.
std::vector<TaskTimelineEntry> stored_timeline(const Json& item) {
  std::vector<TaskTimelineEntry> timeline;
  const Json* stored = member(item, "timeline");
  if (!stored || !stored->is_array()) return timeline;
  for (std::size_t i = first_kept_timeline_entry(stored->size()); i < stored->size(); ++i) {
    const Json& entry = (*stored)[i];
    if (!entry.is_object()) continue;
    const Json* time = member(entry, "time");
    const Json* message = member(entry, "message");
    if (!time || !time->is_string() || !message || !message->is_string()) continue;
    const std::string& time_text = time->get_ref<const std::string&>();
    const std::string& message_text = message->get_ref<const std::string&>();
    if (!is_storable_timeline_entry(time_text, message_text)) continue;
    timeline.push_back({time_text, message_text});
  }
  return timeline;
}

struct LinkOutcome {
  std::string link;
  StoredLinkState state = StoredLinkState::NONE;
  std::string protected_link;
};

// The sealed link `outcome.protected_link`, opened with `open_link`.
void open_stored_link(LinkOutcome& outcome, const HistoryLinkOpener& open_link) {
  outcome.link.clear();
  outcome.state = StoredLinkState::NONE;
  const std::size_t length = text::code_point_count(outcome.protected_link);
  if (length == 0 || length > MAX_PROTECTED_LINK_CHARS) return;

  const std::optional<Bytes> sealed = crypto::base64_decode_canonical(outcome.protected_link);
  if (!sealed) {
    outcome.state = StoredLinkState::DROPPED;
    return;
  }
  if (!open_link) {
    outcome.state = StoredLinkState::UNOPENED;
    return;
  }
  SecureBytes opened;
  try {
    opened = open_link(*sealed);
  } catch (const CorruptProtectedDataError&) {
    outcome.state = StoredLinkState::DROPPED;
    return;
  } catch (const std::exception&) {
    outcome.state = StoredLinkState::UNOPENED;
    return;
  }
  if (opened.empty() || !text::is_valid_utf8(opened.view())) {
    outcome.state = StoredLinkState::DROPPED;
    return;
  }
  outcome.link = std::string(opened.view());
  outcome.state = StoredLinkState::OPENED;
}

LinkOutcome stored_link(const Json& item, const HistoryLinkOpener& open_link) {
  LinkOutcome outcome;
  const Json* stored = member(item, "protected_submitted_link");
  if (!stored || !stored->is_string()) return outcome;
  outcome.protected_link = stored->get<std::string>();
  open_stored_link(outcome, open_link);
  return outcome;
}

}  // namespace

std::optional<std::string> stored_file_name(std::string_view text) {
  if (text::code_point_count(text) > MAX_HISTORY_FILE_NAME_CHARS || text::contains_nul(text)) return std::nullopt;
  // The last component, with empty and "." components skipped as a path
  // reader does ("a/b/" and "a/b/." both name "b").
#if defined(_WIN32)
  constexpr std::string_view SEPARATORS = "/\\";
#else
  constexpr std::string_view SEPARATORS = "/";
#endif
  std::string_view rest = text;
  std::string_view last;
  while (!rest.empty()) {
    const std::size_t end = rest.find_first_of(SEPARATORS);
    const std::string_view component = rest.substr(0, end);
    if (!component.empty() && component != ".") last = component;
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  // A blank name is refused however it was written ("  " or "  /"), so a
  // name kept here is kept again when the history is read back.
  if (text::strip_white_space(last).empty() || last == "..") return std::nullopt;
  return std::string(last);
}

DecodedHistoryEntry decode_history_entry(const Json& item, const HistoryLinkOpener& open_link) {
  if (!item.is_object()) throw InvalidValue("history entry is not an object");
  const ErrorFields error = error_fields(item);
  std::vector<std::string> downloaded_files = file_names(item);

  DownloadTaskFields fields;
  // Built to size: assigning a copy to an empty string could double its room.
  fields.id = std::string(required_text(item, "id"));
  fields.title = std::string(required_text(item, "title"));
  fields.output_dir = std::filesystem::path(required_text(item, "output_dir"));
  fields.media.video_count = static_cast<int>(
      std::clamp<std::int64_t>(required_number(item, "video_count"), std::numeric_limits<int>::min(),
                               std::numeric_limits<int>::max()));
  fields.media.image_count = 0;
  fields.quality_label = required_text(item, "quality_label");
  fields.stage = required_member_of<TaskStage>(item, "stage");
  fields.status = required_member_of<TaskStatus>(item, "status");
  fields.progress = static_cast<int>(std::clamp<std::int64_t>(required_number(item, "progress"), 0, 100));
  const Json* total_bytes = member(item, "total_bytes");
  const std::optional<std::int64_t> total = total_bytes ? whole_number(*total_bytes) : std::nullopt;
  fields.total_bytes = std::max<std::int64_t>(0, total.value_or(0));
  fields.error_code = error.code;
  fields.error_message = error.message;
  fields.downloaded_files = std::move(downloaded_files);
  fields.can_retry = false;
  fields.created_at = required_time(item, "created_at");
  fields.updated_at = required_time(item, "updated_at");
  const Json* time_known = member(item, "submission_time_known");
  fields.submission_time_known = !time_known || (time_known->is_boolean() && time_known->get<bool>());
  const Json* fingerprint = member(item, "source_fingerprint");
  if (fingerprint && fingerprint->is_string() &&
      text::is_lower_hex(fingerprint->get_ref<const std::string&>(), FINGERPRINT_DIGITS)) {
    fields.source_fingerprint = fingerprint->get<std::string>();
  }
  fields.timeline = stored_timeline(item);
  // A file written before the timeline was kept: a failed task shows its
  // failure, any other task its stage, stamped with its last change.
  if (fields.timeline.empty() && fields.status == TaskStatus::FAILED && !fields.error_message.empty()) {
    fields.timeline = {TaskTimelineEntry{fields.updated_at.clock_text(), fields.error_message}};
  }
  const bool rebuilt_timeline = fields.timeline.empty();
  const std::string last_change = fields.updated_at.clock_text();

  // The link is opened last, so an entry that fails its requirements costs
  // no key-store call.
  LinkOutcome link = stored_link(item, open_link);
  fields.submitted_link = std::move(link.link);
  DownloadTask task(std::move(fields));
  if (rebuilt_timeline) task.timeline.front().time_text = last_change;
  return DecodedHistoryEntry{std::move(task), link.state, std::move(link.protected_link)};
}

std::vector<DecodedHistoryEntry> decode_history_document(std::string_view bytes, const HistoryLinkOpener& open_link) {
  std::vector<DecodedHistoryEntry> entries;
  // Each task is decoded as soon as it has been read, and what was parsed
  // of it goes before the next one is read: a long history is never held
  // parsed, and the tasks' own data lies together in memory instead of
  // among the remains of a parsed document (which the allocator could not
  // give back). Of a task's timeline and file names the reader keeps only
  // what an entry uses, so a task that logged far more (a file written
  // elsewhere) costs no more memory than one written here.
  const std::vector<json::ArrayLimit> limits{
      {.path = {"tasks", "timeline"}, .keep = MAX_HISTORY_TIMELINE_ENTRIES, .keep_last = true},
      {.path = {"tasks", "downloaded_files"}, .keep = MAX_HISTORY_FILE_NAMES},
      {.path = {"tasks"},
       .keep = std::numeric_limits<std::size_t>::max(),
       // Of a repeated "tasks" member the last counts.
       .opened = [&entries] { entries.clear(); },
       .each =
           [&entries](Json&& item) {
             try {
               // No link is opened before the file has proved to be a history.
               entries.push_back(decode_history_entry(item, nullptr));
             } catch (const std::exception&) {
               // Skipped: the other entries are still read.
             }
           }},
  };
  Json document;
  try {
    document = json::parse_last_member_wins(bytes, limits);
  } catch (const std::exception&) {
    return {};
  }
  if (!document.is_object()) return {};
  const Json* version = member(document, "version");
  if (!version || !version->is_number_integer() || version->get<std::int64_t>() != HISTORY_VERSION) return {};
  const Json* tasks = member(document, "tasks");
  if (!tasks || !tasks->is_array()) return {};

  if (open_link) {
    for (DecodedHistoryEntry& entry : entries) {
      if (entry.link_state != StoredLinkState::UNOPENED) continue;
      LinkOutcome link{.protected_link = std::move(entry.protected_link)};
      open_stored_link(link, open_link);
      entry.task.submitted_link = std::move(link.link);
      entry.link_state = link.state;
      entry.protected_link = std::move(link.protected_link);
    }
  }
  return entries;
}

Json encode_history_entry(const DownloadTask& task, const std::optional<std::string>& protected_link) {
  Json files = Json::array();
  const std::size_t count = std::min(task.downloaded_files.size(), MAX_HISTORY_FILE_NAMES);
  for (std::size_t i = 0; i < count; ++i) files.push_back(task.downloaded_files[i]);

  Json object = Json::object();
  object["id"] = task.id;
  object["title"] = task.title;
  object["output_dir"] = task.output_dir.string();
  object["video_count"] = task.media.video_count;
  object["image_count"] = task.media.image_count;
  object["quality_label"] = task.quality_label;
  object["stage"] = std::string(to_text(task.stage));
  object["status"] = std::string(to_text(task.status));
  object["progress"] = task.progress;
  object["total_bytes"] = task.total_bytes;
  object["error_code"] = task.error_code;
  object["downloaded_files"] = std::move(files);
  object["created_at"] = time_text(task.created_at);
  object["submission_time_known"] = task.submission_time_known;
  object["updated_at"] = time_text(task.updated_at);
  Json timeline = Json::array();
  for (std::size_t i = first_kept_timeline_entry(task.timeline.size()); i < task.timeline.size(); ++i) {
    const TaskTimelineEntry& entry = task.timeline[i];
    if (!is_storable_timeline_entry(entry.time_text, entry.message)) continue;
    Json line = Json::object();
    line["time"] = entry.time_text;
    line["message"] = entry.message;
    timeline.push_back(std::move(line));
  }
  object["timeline"] = std::move(timeline);
  if (protected_link) object["protected_submitted_link"] = *protected_link;
  if (text::is_lower_hex(task.source_fingerprint, FINGERPRINT_DIGITS)) {
    object["source_fingerprint"] = task.source_fingerprint;
  }
  return object;
}

std::string write_history_document(const std::vector<Json>& task_objects) {
  std::vector<std::string> texts;
  texts.reserve(task_objects.size());
  for (const Json& task : task_objects) texts.push_back(write_history_entry(task));
  return assemble_history_document(std::vector<std::string_view>(texts.begin(), texts.end()));
}

// The indented writer puts every level's indentation right after a line
// break, and a string never holds a raw line break (it is escaped), so an
// object written on its own and shifted after each line break reads exactly
// as it does nested at that depth.
std::string write_history_entry(const Json& task_object) {
  const std::string own = json::write_indented(task_object, DOCUMENT_INDENT);
  std::string shifted;
  shifted.reserve(own.size() + own.size() / 16);
  for (const char c : own) {
    shifted.push_back(c);
    if (c == '\n') shifted.append(ENTRY_INDENT);
  }
  return shifted;
}

const HistoryDocumentFrame& history_document_frame() {
  // The frame is the writer's own text of the empty document; the entries
  // go where its empty "tasks" array stands.
  static const HistoryDocumentFrame FRAME = [] {
    Json document = Json::object();
    document["version"] = HISTORY_VERSION;
    document["tasks"] = Json::array();
    HistoryDocumentFrame frame;
    frame.empty = json::write_indented(document, DOCUMENT_INDENT);
    const std::size_t tasks_at = frame.empty.rfind("[]");
    frame.head = frame.empty.substr(0, tasks_at) + "[";
    frame.lead = "\n" + std::string(ENTRY_INDENT);
    frame.end = "\n" + std::string(DOCUMENT_INDENT, ' ') + "]" + frame.empty.substr(tasks_at + 2);
    return frame;
  }();
  return FRAME;
}

std::string assemble_history_document(const std::vector<std::string_view>& entry_texts) {
  const HistoryDocumentFrame& frame = history_document_frame();
  if (entry_texts.empty()) return frame.empty;

  std::size_t size = frame.head.size() + frame.end.size();
  for (const std::string_view text : entry_texts) size += text.size() + frame.lead.size() + 1;
  std::string document;
  document.reserve(size);
  document.append(frame.head);
  for (std::size_t i = 0; i < entry_texts.size(); ++i) {
    if (i > 0) document.push_back(HistoryDocumentFrame::SEPARATOR);
    document.append(frame.lead);
    document.append(entry_texts[i]);
  }
  document.append(frame.end);
  return document;
}

}  // namespace kovra
