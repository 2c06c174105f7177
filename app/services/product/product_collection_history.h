#pragma once
// The product collection tab's tasks and their history file.
//
// A collection task is a JSON object, one per product link the user
// submitted; members in the order a new task is built: "id", "source",
// "title", "status", "progress", "message", "output_dir", "save_dir",
// "kinds", "zip", and once its page data was accepted "missing_kinds",
// "asset_count" and "review_count". Members a task read from the file
// carries beyond these stay and are written back unchanged.
//
// "product-collection.json" holds {"version": 1, "tasks": [...]}, written
// indented with two spaces, non-ASCII as it is, and replaced through the
// sibling "product-collection.json.tmp", which is synced before the rename;
// the folder is synced after it, so a crash never leaves a half-written or
// vanished list.

#include <array>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "app/domain/json.h"
#include "app/storage/recovery_file_ops.h"

namespace kovra {

// The kind codes of the product collection and their labels, in order.
struct ProductKindLabel {
  std::string_view kind;
  std::string_view label;
};
inline constexpr std::array<ProductKindLabel, 5> PRODUCT_KIND_LABELS{{
    {"main", "主图"},
    {"detail", "详情图"},
    {"sku", "SKU 图"},
    {"video", "商品视频"},
    {"review", "买家秀"},
}};
// The label of a kind code; the code itself for anything else.
std::string product_kind_label(std::string_view kind);
// The labels of `kinds`, joined with "、".
std::string product_kind_labels(const std::vector<std::string>& kinds);
bool is_product_kind(std::string_view kind);

// Task statuses: four live ones (waiting or being worked on) and four final.
namespace product_status {
inline constexpr const char* QUEUED = "queued";
inline constexpr const char* COLLECTING = "collecting";
inline constexpr const char* DOWNLOADING = "downloading";
inline constexpr const char* CANCELLING = "cancelling";
inline constexpr const char* COMPLETED = "completed";
inline constexpr const char* PARTIAL = "partial";
inline constexpr const char* FAILED = "failed";
inline constexpr const char* CANCELLED = "cancelled";
}  // namespace product_status

// The kind codes a task lists under `key` ("kinds", "missing_kinds"): its
// texts in order, none when the member is absent or not a list.
std::vector<std::string> product_task_kinds(const Json& task, std::string_view key);
// A task's status and the message that goes with it change together.
void set_product_task_status(Json& task, const char* status, const std::string& message);

inline constexpr const char* PRODUCT_HISTORY_INTERRUPTED_MESSAGE = "上次采集已中断，可选择任务重试";

// What reading the history gave: the kept tasks, or a read failure (the
// file exists but cannot be read, decoded or parsed, or is not a version-1
// object with a task array), after which the file must never be written.
struct ProductHistoryRead {
  std::vector<Json> tasks;
  bool failed = false;
};

// Reads the history file. A missing file is an empty list. Tasks that are
// not objects, lack one of the texts "id", "source", "title", "status" and
// "save_dir", have no non-empty "kinds" array of kind codes, or carry a
// "progress" that is no number or an "output_dir" or "message" that is no
// text are dropped. Kept tasks get "missing_kinds" filtered to kind codes
// (an empty array when it is no array), live statuses turn "cancelled" with
// PRODUCT_HISTORY_INTERRUPTED_MESSAGE, and absent "output_dir", "message",
// "progress" and "zip" get "", "", 0 and false.
ProductHistoryRead read_product_history(const std::filesystem::path& path);

// The file's content for `tasks`.
std::string product_history_text(const std::vector<Json>& tasks);

// Replaces the history file with `tasks`, owner-only, creating its folder
// owner-only as needed, through `files` (tests make its calls fail or watch
// their order). Throws posix::FileError or std::filesystem::filesystem_error
// when the file system refuses; the older file then stays as it was.
void write_product_history(const std::filesystem::path& path, const std::vector<Json>& tasks,
                           const recovery::RecoveryFileOps& files = *recovery::system_recovery_file_ops());

}  // namespace kovra
