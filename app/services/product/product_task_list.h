#pragma once
// The product collection's tasks, oldest first, and their history file
// (product_collection_history.h). The file is read once, off the UI thread,
// since it may hold up to 256 MiB; until its tasks have arrived, the tasks
// of this run are all there is, and saving waits: the first save after the
// arrival writes both, the file's tasks first. A list cleared meanwhile
// takes none of them. After a read failure nothing is ever written, so the
// unreadable file stays as it was.
//
// UI thread only, but for the read itself.

#include <filesystem>
#include <string>
#include <vector>

#include "app/domain/json.h"
#include "app/services/product/product_collection_history.h"

namespace kovra {

class ProductTaskList {
 public:
  explicit ProductTaskList(std::filesystem::path path) : path_(std::move(path)) {}

  const std::filesystem::path& path() const { return path_; }
  const std::vector<Json>& tasks() const { return tasks_; }

  // The file's tasks have arrived; answers whether a save waited for them.
  bool arrive(ProductHistoryRead read);
  bool arrived() const { return arrived_; }
  bool read_failed() const { return read_failed_; }
  // A save of this run waits for the file's tasks.
  bool save_waiting() const { return save_waiting_; }

  // The first task with the id `id`: the list's own record, or nothing.
  Json* find(const std::string& id);
  void append(Json task) { tasks_.push_back(std::move(task)); }
  void clear();

  // Writes the whole list, or waits for the file's tasks (see above); false
  // when the file system refused (the older file then stays as it was).
  bool save();

 private:
  const std::filesystem::path path_;
  std::vector<Json> tasks_;
  bool arrived_ = false;
  bool read_failed_ = false;
  bool save_waiting_ = false;
  bool cleared_before_arrival_ = false;
};

}  // namespace kovra
