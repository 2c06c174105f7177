#pragma once
// The redacted diagnostics text that the user copies from the task detail
// drawer. It identifies the task, its stage and state, its error code and the
// server's diagnostic id and reason of its last refusal, and nothing else:
// every value is of a fixed, known form or a fixed placeholder, so no link,
// title, path, address, account data or free-form message can reach it.

#include <string>

namespace kovra {

class DownloadTask;

// A two-space indented JSON object of seven members in fixed order, with no
// trailing line break. Never raises for any task.
std::string copyable_task_diagnostics(const DownloadTask& task);

}  // namespace kovra
