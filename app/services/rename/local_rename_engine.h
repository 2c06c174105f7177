#pragma once
// The rename engine of app/rename behind the controller's port: one
// BatchRenameService for the journal, discover_files and build_plan.

#include <filesystem>
#include <memory>

#include "app/ports/rename_engine.h"

namespace kovra {

// Touches no file.
std::unique_ptr<RenameEngine> make_local_rename_engine(const std::filesystem::path& journal_path);

}  // namespace kovra
