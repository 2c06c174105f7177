// Times the batch rename engine on real files in a folder of the caller's
// choice: discovery and preview of many files, and a batch of renames with
// its undo. Prints one line per figure; it judges nothing.
//
// usage: kovra-rename-bench FOLDER [PREVIEW_FILES] [RENAME_FILES] [PREVIEW_RUNS] [RENAME_RUNS]
// Defaults: 5000 files to preview in 5 runs, 1000 to rename in 1 run (each
// rename syncs two journal writes, so a run on a disk takes long). FOLDER must be an
// empty or missing folder reached through no symbolic link; it is filled and
// emptied again.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/rename/batch_rename_service.h"
#include "app/rename/file_discovery.h"
#include "app/rename/rename_plan.h"

namespace fs = std::filesystem;
using namespace kovra::rename;

namespace {

using Clock = std::chrono::steady_clock;

double milliseconds_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

void make_files(const fs::path& folder, int count) {
  fs::create_directories(folder);
  for (int i = 0; i < count; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "IMG_%05d.jpg", i);
    std::ofstream(folder / name) << "file " << i;
  }
}

void print(const char* what, int files, const std::vector<double>& runs) {
  std::printf("%-28s %5d files  median %9.1f ms  best %9.1f ms  (%zu runs)\n", what, files, median(runs),
              *std::min_element(runs.begin(), runs.end()), runs.size());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s FOLDER [PREVIEW_FILES] [RENAME_FILES] [PREVIEW_RUNS] [RENAME_RUNS]\n", argv[0]);
    return 2;
  }
  const fs::path root = fs::absolute(argv[1]);
  const int preview_files = argc > 2 ? std::atoi(argv[2]) : 5000;
  const int rename_files = argc > 3 ? std::atoi(argv[3]) : 1000;
  const int preview_runs = argc > 4 ? std::max(1, std::atoi(argv[4])) : 5;
  const int rename_runs = argc > 5 ? std::max(1, std::atoi(argv[5])) : 1;
  if (fs::exists(root) && !fs::is_empty(root)) {
    std::fprintf(stderr, "%s is not empty\n", root.c_str());
    return 2;
  }

  try {
    RenameOptions rule;
    rule.name = "旅行";
    rule.padding = 5;

    // Discovery and preview: the import of one folder, then the plan.
    const fs::path preview_folder = root / "preview";
    make_files(preview_folder, preview_files);
    std::vector<double> discovery, preview;
    std::vector<fs::path> found;
    for (int run = 0; run < preview_runs; ++run) {
      auto start = Clock::now();
      found = discover_files({preview_folder}).paths;
      discovery.push_back(milliseconds_since(start));
      start = Clock::now();
      const auto plan = build_plan(found, rule);
      preview.push_back(milliseconds_since(start));
      if (plan.size() != found.size() || plan.back().status != PlanStatus::ready) {
        std::fprintf(stderr, "unexpected plan\n");
        return 1;
      }
    }
    print("discovery", static_cast<int>(found.size()), discovery);
    print("preview", static_cast<int>(found.size()), preview);

    // Execution and undo: every rename saves the journal before and after.
    const fs::path rename_folder = root / "rename";
    make_files(rename_folder, rename_files);
    const BatchRenameService service(root / "state" / "rename-journal.json");
    std::vector<double> execution, undo;
    for (int run = 0; run < rename_runs; ++run) {
      const auto plan = build_plan(discover_files({rename_folder}).paths, rule);
      auto start = Clock::now();
      const RenameBatchResult batch = service.execute(plan);
      execution.push_back(milliseconds_since(start));
      start = Clock::now();
      const RenameBatchResult back = service.undo();
      undo.push_back(milliseconds_since(start));
      const auto failed = [](const RenameResult& item) { return item.status != ResultStatus::success; };
      if (std::any_of(batch.items.begin(), batch.items.end(), failed) ||
          std::any_of(back.items.begin(), back.items.end(), failed)) {
        std::fprintf(stderr, "a rename or undo failed\n");
        return 1;
      }
    }
    print("execution", rename_files, execution);
    print("undo", rename_files, undo);
    std::printf("journal after a batch        %5zu bytes\n",
                static_cast<std::size_t>(fs::file_size(root / "state" / "rename-journal.json")));
  } catch (const std::exception& error) {
    std::fprintf(stderr, "failed: %s\n", error.what());
    fs::remove_all(root);
    return 1;
  }
  fs::remove_all(root);
  return 0;
}
