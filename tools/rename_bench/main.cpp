// Times the batch rename engine on real files in a folder of the caller's
// choice: discovery and preview of many files, then for each batch size a
// journaled rename and its undo, side by side with a reference loop of the
// same crash-safety class (renameat2 with RENAME_NOREPLACE, with a synced
// line of an append-only log before and after each rename). Prints seconds
// and the bytes the process wrote (from /proc/self/io: "wchar", the bytes
// handed to write calls, and "write_bytes", those sent to storage); it
// judges nothing.
//
// usage: kovra-rename-bench FOLDER [PREVIEW_FILES [PREVIEW_RUNS [RENAME_RUNS [RENAME_FILES...]]]]
// Defaults: 5000 files to preview in 5 runs; 1 run each of 1000 and 5000
// renames. FOLDER must be an empty or missing folder reached through no
// symbolic link; it is filled and emptied again.

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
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

std::string file_name(int i) {
  char name[32];
  std::snprintf(name, sizeof name, "IMG_%05d.jpg", i);
  return name;
}

void make_files(const fs::path& folder, int count) {
  fs::create_directories(folder);
  for (int i = 0; i < count; ++i) std::ofstream(folder / file_name(i)) << "file " << i;
}

void print(const char* what, int files, const std::vector<double>& runs) {
  std::printf("%-28s %5d files  median %9.1f ms  best %9.1f ms  (%zu runs)\n", what, files, median(runs),
              *std::min_element(runs.begin(), runs.end()), runs.size());
}

// The write counters of this process.
struct WrittenBytes {
  long long handed = 0;  // "wchar"
  long long stored = 0;  // "write_bytes"

  static WrittenBytes now() {
    std::ifstream io("/proc/self/io");
    WrittenBytes bytes;
    std::string key;
    long long value = 0;
    while (io >> key >> value) {
      if (key == "wchar:") bytes.handed = value;
      if (key == "write_bytes:") bytes.stored = value;
    }
    return bytes;
  }
  WrittenBytes operator-(const WrittenBytes& earlier) const {
    return {handed - earlier.handed, stored - earlier.stored};
  }
};

// One timed piece of work and what it wrote.
struct Measure {
  double seconds = 0;
  WrittenBytes written;
};

template <typename Work>
Measure measure(Work&& work) {
  const WrittenBytes before = WrittenBytes::now();
  const auto start = Clock::now();
  work();
  Measure result;
  result.seconds = milliseconds_since(start) / 1000.0;
  result.written = WrittenBytes::now() - before;
  return result;
}

void print_measure(const char* what, int files, const Measure& m, long long journal_bytes) {
  std::printf("%-10s %5d files  %9.3f s  %7.3f ms/file  wrote %11lld B  stored %11lld B", what, files, m.seconds,
              m.seconds * 1000.0 / files, m.written.handed, m.written.stored);
  if (journal_bytes > 0) {
    std::printf("  (%.1fx / %.1fx the final journal)", static_cast<double>(m.written.handed) / journal_bytes,
                static_cast<double>(m.written.stored) / journal_bytes);
  }
  std::printf("\n");
}

void sync_line(int log, const std::string& line) {
  if (::write(log, line.data(), line.size()) != static_cast<ssize_t>(line.size()) || ::fsync(log) != 0) {
    throw std::runtime_error("log write failed");
  }
}

// The reference loop: each file renamed without replacing anything, with a
// line of an append-only log synced before and after.
void reference_renames(const fs::path& folder, int count, const fs::path& log_path) {
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  const int log = ::open(log_path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (dir < 0 || log < 0) throw std::runtime_error("reference loop could not open its folder or log");
  for (int i = 0; i < count; ++i) {
    const std::string source = file_name(i);
    const std::string target = "ref_" + source;
    sync_line(log, "pending " + source + " " + target + "\n");
    if (::renameat2(dir, source.c_str(), dir, target.c_str(), RENAME_NOREPLACE) != 0) {
      throw std::runtime_error("reference rename failed");
    }
    sync_line(log, "done " + source + " " + target + "\n");
  }
  ::close(log);
  ::close(dir);
}

bool all_succeeded(const RenameBatchResult& batch) {
  return std::all_of(batch.items.begin(), batch.items.end(),
                     [](const RenameResult& item) { return item.status == ResultStatus::success; });
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s FOLDER [PREVIEW_FILES [PREVIEW_RUNS [RENAME_RUNS [RENAME_FILES...]]]]\n", argv[0]);
    return 2;
  }
  const fs::path root = fs::absolute(argv[1]);
  const int preview_files = argc > 2 ? std::atoi(argv[2]) : 5000;
  const int preview_runs = argc > 3 ? std::max(1, std::atoi(argv[3])) : 5;
  const int rename_runs = argc > 4 ? std::max(1, std::atoi(argv[4])) : 1;
  std::vector<int> rename_sizes;
  for (int i = 5; i < argc; ++i) rename_sizes.push_back(std::atoi(argv[i]));
  if (rename_sizes.empty()) rename_sizes = {1000, 5000};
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
    fs::remove_all(preview_folder);

    // Renames: the engine's batch and undo, then the reference loop over
    // the same files, alternately in each run.
    for (const int files : rename_sizes) {
      for (int run = 0; run < rename_runs; ++run) {
        const fs::path folder = root / ("rename-" + std::to_string(files));
        const fs::path journal = root / "state" / "rename-journal.json";
        make_files(folder, files);
        const BatchRenameService service(journal);
        const auto plan = build_plan(discover_files({folder}).paths, rule);
        RenameBatchResult batch, back;
        const Measure execution = measure([&] { batch = service.execute(plan); });
        const long long journal_bytes = static_cast<long long>(fs::file_size(journal));
        const Measure undo = measure([&] { back = service.undo(); });
        if (!all_succeeded(batch) || !all_succeeded(back) || batch.items.size() != static_cast<std::size_t>(files)) {
          std::fprintf(stderr, "a rename or undo failed\n");
          return 1;
        }
        const Measure reference = measure([&] { reference_renames(folder, files, root / "reference.log"); });
        const long long log_bytes = static_cast<long long>(fs::file_size(root / "reference.log"));
        print_measure("rename", files, execution, journal_bytes);
        print_measure("undo", files, undo, journal_bytes);
        print_measure("reference", files, reference, 0);
        std::printf("%-10s %5d files  journal %lld B, reference log %lld B; rename takes %.2fx the reference\n",
                    "summary", files, journal_bytes, log_bytes, execution.seconds / reference.seconds);
        std::fflush(stdout);
        fs::remove_all(folder);
        fs::remove_all(root / "state");
        fs::remove(root / "reference.log");
      }
    }
  } catch (const std::exception& error) {
    std::fprintf(stderr, "failed: %s\n", error.what());
    fs::remove_all(root);
    return 1;
  }
  fs::remove_all(root);
  return 0;
}
