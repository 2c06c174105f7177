#pragma once
// A task history for the window's pictures: finished, failed and cancelled
// downloads with sizes, files and timelines, written where the run's window
// reads its history, so a picture shows a page with tasks listed.

#include <filesystem>
#include <memory>

#include "app/storage/credential_protector.h"

namespace kovra::window_run {

// Writes `count` sample tasks (newest first, as the window saves them),
// saved into `output_folder`, into the history file at `history_path`.
void write_sample_history(const std::filesystem::path& history_path,
                          std::shared_ptr<const CredentialProtector> protector, int count,
                          const std::filesystem::path& output_folder);

}  // namespace kovra::window_run
