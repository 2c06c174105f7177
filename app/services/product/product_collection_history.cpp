/*
 * Reads and writes the product collection history, and turns kind codes into labels. A read takes
 * at most HISTORY_SIZE_LIMIT bytes, parses them strictly and requires a version-1 object with a
 * task array. It then keeps each task that passes is_kept and normalises it; any failure leaves no
 * tasks, and only a missing file does not count as a failure. A write serialises the tasks through
 * product_history_text and fills a fixed sibling temporary file. It syncs that file, renames it
 * over the history and syncs the folder, all through the given RecoveryFileOps.
 */
#include "app/services/product/product_collection_history.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include "app/domain/bytes.h"
#include "app/domain/value_errors.h"
#include "app/platform/posix_file.h"
#include "app/product/page_values.h"
#include "app/storage/owner_only_permissions.h"

namespace kovra {
namespace {

namespace fs = std::filesystem;

// A history this large is no history of ours; reading it is a read failure.
constexpr std::size_t HISTORY_SIZE_LIMIT = 256u * 1024 * 1024;

// Every refusal met while writing leaves as posix::FileError carrying the errno, the type the
// header says callers must expect.
[[noreturn]] void fail(int error_number, const char* what) { throw posix::FileError(error_number, what); }

bool is_text(const Json& task, std::string_view key) {
  const auto found = task.find(key);
  return found != task.end() && found->is_string();
}

bool absent_or_text(const Json& task, std::string_view key) {
  const auto found = task.find(key);
  return found == task.end() || found->is_string();
}

// One bad entry rejects the whole list: ["main", "gif"] fails because "gif" is not in
// PRODUCT_KIND_LABELS, and so does [].
bool valid_kinds(const Json& task) {
  const auto kinds = task.find("kinds");
  if (kinds == task.end() || !kinds->is_array() || kinds->empty()) return false;
  return std::all_of(kinds->begin(), kinds->end(), [](const Json& kind) {
    return kind.is_string() && is_product_kind(kind.get_ref<const std::string&>());
  });
}

// Only types are checked here, so empty texts pass; "zip" and "missing_kinds" are not checked and
// are left to normalised().
bool is_kept(const Json& task) {
  if (!task.is_object()) return false;
  for (const std::string_view key : {"id", "source", "title", "status", "save_dir"}) {
    if (!is_text(task, key)) return false;
  }
  if (!valid_kinds(task)) return false;
  const auto progress = task.find("progress");
  // Any number passes, fractional or out of 0 to 100 included.
  if (progress != task.end() && !progress->is_number()) return false;
  return absent_or_text(task, "output_dir") && absent_or_text(task, "message");
}

bool is_live(const std::string& status) {
  return status == product_status::QUEUED || status == product_status::COLLECTING ||
         status == product_status::DOWNLOADING || status == product_status::CANCELLING;
}

// An unusable "missing_kinds" is filtered rather than dropping the task: ["video", 3, "gif"]
// becomes ["video"], and a non-array becomes [].
Json normalised(Json task) {
  Json missing = Json::array();
  if (const auto stored = task.find("missing_kinds"); stored != task.end() && stored->is_array()) {
    for (const Json& kind : *stored) {
      if (kind.is_string() && is_product_kind(kind.get_ref<const std::string&>())) missing.push_back(kind);
    }
  }
  task["missing_kinds"] = std::move(missing);
  // The status is known to be text, because is_kept checked it. A task that was queued or running
  // when the last run ended has no browser or download behind it any more, so it is shown as
  // stopped.
  if (is_live(task["status"].get<std::string>())) {
    task["status"] = product_status::CANCELLED;
    task["message"] = PRODUCT_HISTORY_INTERRUPTED_MESSAGE;
  }
  // These fill only absent members; a "zip" of another type stays as it was.
  if (!task.contains("output_dir")) task["output_dir"] = "";
  if (!task.contains("message")) task["message"] = "";
  if (!task.contains("progress")) task["progress"] = 0;
  if (!task.contains("zip")) task["zip"] = false;
  return task;
}

}  // namespace

std::string product_kind_label(std::string_view kind) {
  for (const ProductKindLabel& entry : PRODUCT_KIND_LABELS) {
    if (entry.kind == kind) return std::string(entry.label);
  }
  // Unknown codes pass through unchanged, so a label is never empty for a non-empty code.
  return std::string(kind);
}

std::string product_kind_labels(const std::vector<std::string>& kinds) {
  std::string labels;
  for (const std::string& kind : kinds) {
    // The separator goes only between labels: {"main", "video"} gives "主图、商品视频".
    if (!labels.empty()) labels += "、";
    labels += product_kind_label(kind);
  }
  return labels;
}

std::vector<std::string> product_task_kinds(const Json& task, std::string_view key) {
  std::vector<std::string> kinds;
  const Json* values = product::member(task, key);
  if (!values || !values->is_array()) return kinds;
  for (const Json& kind : *values) {
    // Non-text entries are skipped; texts that are not kind codes are kept.
    if (kind.is_string()) kinds.push_back(kind.get<std::string>());
  }
  return kinds;
}

void set_product_task_status(Json& task, const char* status, const std::string& message) {
  task["status"] = status;
  task["message"] = message;
}

bool is_product_kind(std::string_view kind) {
  return std::any_of(PRODUCT_KIND_LABELS.begin(), PRODUCT_KIND_LABELS.end(),
                     [kind](const ProductKindLabel& entry) { return entry.kind == kind; });
}

ProductHistoryRead read_product_history(const fs::path& path) {
  ProductHistoryRead read;
  try {
    const Bytes content = posix::read_regular_file(path, HISTORY_SIZE_LIMIT);
    const Json document =
        json::parse_strict(std::string_view(reinterpret_cast<const char*>(content.data()), content.size()));
    if (!document.is_object()) throw InvalidValue("history is not an object");
    const auto version = document.find("version");
    std::int64_t number = 0;
    // Anything other than an integer equal to 1 (absent, text, 2) is refused, so a file from
    // another layout is never read as this one.
    if (version == document.end() || !json::get_int64(*version, number) || number != 1) {
      throw InvalidValue("unknown history version");
    }
    const auto tasks = document.find("tasks");
    if (tasks == document.end() || !tasks->is_array()) throw InvalidValue("history has no task list");
    // A bad task is dropped on its own; the rest of the list still loads.
    for (const Json& task : *tasks) {
      if (is_kept(task)) read.tasks.push_back(normalised(task));
    }
  } catch (const posix::FileError& error) {
    read.tasks.clear();
    read.failed = !error.not_found();
  } catch (const std::exception&) {
    read.tasks.clear();
    read.failed = true;
  }
  return read;
}

std::string product_history_text(const std::vector<Json>& tasks) {
  Json document = Json::object();
  document["version"] = 1;
  document["tasks"] = Json::array();
  for (const Json& task : tasks) document["tasks"].push_back(task);
  return json::write_indented(document, 2);
}

void write_product_history(const fs::path& path, const std::vector<Json>& tasks,
                           const recovery::RecoveryFileOps& files) {
  const std::string content = product_history_text(tasks);
  // A bare file name puts the temporary file and the folder sync in the current directory.
  const fs::path folder = path.has_parent_path() ? path.parent_path() : fs::path(".");
  create_private_folders(folder);

  std::string name = path.filename().string();
  // "product-collection.json" gives "product-collection.json.tmp"; a name without ".json" keeps
  // its whole name before the suffix.
  if (name.ends_with(".json")) name.resize(name.size() - 5);
  const fs::path temporary = folder / (name + ".json.tmp");
  // A fixed name: never write through a link or into anything but a
  // regular file.
  posix::UniqueFd fd(files.open(temporary, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_NONBLOCK, 0600));
  // O_NOFOLLOW refuses a link at the fixed name, and this check refuses anything else that is not
  // a regular file; O_NONBLOCK keeps the open from waiting on a FIFO.
  if (!S_ISREG(files.fstat(fd.get()).st_mode)) fail(posix::EFTYPE_NOT_REGULAR, "temporary is not a regular file");
  // Links, titles and folders: owner-only like the download history, also
  // when a temporary left by an earlier save kept a wider mode.
  if (::fchmod(fd.get(), 0600) != 0) fail(errno, "chmod failed");
  files.write_all(fd.get(), reinterpret_cast<const std::uint8_t*>(content.data()), content.size());
  // The content reaches the disk before the new name does, and the name
  // before the call returns.
  files.fsync(fd.get());
  // release() hands the descriptor to files.close, so UniqueFd does not close it a second time.
  files.close(fd.release());
  // The rename replaces the file in one step: readers see either the old list or the new one.
  files.rename(temporary, path);
  // Without this, a crash could lose the rename even though the content was synced.
  files.sync_directory(folder);
}

}  // namespace kovra
