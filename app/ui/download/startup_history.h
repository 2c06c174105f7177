#pragma once
// The download page's start-up reading, run off the UI thread so that the
// window paints first: the protector's key is obtained (one key-store run
// for the process), the history is loaded and opened, the task engine takes
// back what it can recover, and the fingerprint key is opened unless the
// window was given a fingerprint service. The UI thread then settles the
// result (DownloadWorkspace::adopt_history) without any key-store call.

#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include "app/domain/errors.h"
#include "app/models/task_state.h"

namespace kovra {

class HistoryFingerprintService;
class LocalHistoryStore;
class TaskService;

struct StartupHistory {
  std::vector<DownloadTask> loaded;      // the history, oldest first
  std::vector<DownloadTask> taken_back;  // the engine's copies of what it took back
  // Absent when its key could not be opened; then every submission is
  // refused with the message of `fingerprint_error`.
  std::shared_ptr<HistoryFingerprintService> fingerprints;
  std::optional<ErrorCode> fingerprint_error;
};

// Blocks; never on the UI thread. `given` (when not null) is used as the
// fingerprint service; otherwise it is built from `fingerprint_key_file`.
// Failures of the history and of the fingerprint key are part of the result;
// what the engine's restore raises passes on.
StartupHistory read_startup_history(LocalHistoryStore& history, TaskService& engine,
                                    std::shared_ptr<HistoryFingerprintService> given,
                                    const std::filesystem::path& fingerprint_key_file);

// The code that submissions are refused with when building the fingerprint
// service failed with `error`.
ErrorCode fingerprint_failure_code(const std::exception_ptr& error);

}  // namespace kovra
