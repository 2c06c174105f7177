#pragma once
// The sample records the gallery shows: tasks in every state and accounts in
// every mode, with fixed times so every run renders the same pictures.

#include <string>
#include <utility>
#include <vector>

#include "app/models/account_state.h"
#include "app/models/task_state.h"

namespace kovra::gallery {

// Named task samples, oldest first.
std::vector<std::pair<std::string, DownloadTask>> sample_tasks();
// Named account samples.
std::vector<std::pair<std::string, AccountState>> sample_accounts();

}  // namespace kovra::gallery
