#include "app/services/product/product_task_list.h"

#include <exception>
#include <iterator>
#include <utility>

#include "app/product/page_values.h"
#include "app/services/product/page_documents.h"

namespace kovra {

bool ProductTaskList::arrive(ProductHistoryRead read) {
  if (arrived_) return false;
  arrived_ = true;
  read_failed_ = read.failed;
  if (cleared_before_arrival_) {
    // Let go of off the UI thread, like the reading itself.
    shared_off_thread(std::move(read.tasks));
  } else if (tasks_.empty()) {
    tasks_ = std::move(read.tasks);
  } else {
    // Only this run's few tasks move.
    read.tasks.insert(read.tasks.end(), std::make_move_iterator(tasks_.begin()), std::make_move_iterator(tasks_.end()));
    tasks_ = std::move(read.tasks);
  }
  const bool waited = save_waiting_;
  save_waiting_ = false;
  return waited;
}

Json* ProductTaskList::find(const std::string& id) {
  for (Json& candidate : tasks_) {
    const Json* value = product::member(candidate, "id");
    if (value && value->is_string() && value->get_ref<const std::string&>() == id) return &candidate;
  }
  return nullptr;
}

void ProductTaskList::clear() {
  tasks_.clear();
  if (!arrived_) cleared_before_arrival_ = true;
}

bool ProductTaskList::save() {
  if (!arrived_) {
    // Only what this run changed waits: a list it left empty writes nothing.
    if (!tasks_.empty() || cleared_before_arrival_) save_waiting_ = true;
    return true;
  }
  // After a failed read the unreadable file is kept exactly as it is.
  if (read_failed_) return true;
  try {
    write_product_history(path_, tasks_);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace kovra
