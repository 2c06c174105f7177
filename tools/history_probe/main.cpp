// kovra_history_probe save <history file>         link on standard input
// kovra_history_probe check <history file>        expected link on standard input
// kovra_history_probe resave <history file>       loads the history and saves it back unchanged
// kovra_history_probe fingerprint <key file>      link on standard input; prints its fingerprint
// kovra_history_probe fill <history file> N       writes a history of N tasks, each with its own link
// kovra_history_probe save-new <history file> N   loads the history, adds N tasks with new links and
//                                                 saves it; prints {"save_ms": ...} for the save alone
//                                                 and "removed_temporaries": the names of what earlier
//                                                 saves, killed before their move, left beside the file
//                                                 and this save removed
// kovra_history_probe save-turns <history file> N loads the history and saves it N times as the window
//                                                 does (shared tasks, one changed before each save);
//                                                 prints {"save_ms": [...]}, one time per save
//
// Uses the task history and the fingerprint key file with the protectors
// that the running system gets. Never prints a link. Exit status of "check":
// 0 the saved link is the expected one, 1 it is another, 3 no link could be
// read; 2 for any failure.

#include <QCoreApplication>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <iterator>
#include <string>

#include "app/domain/json.h"
#include "app/storage/history_fingerprint.h"
#include "app/storage/local_history.h"

namespace {

constexpr int DIFFERENT = 1;
constexpr int FAILED = 2;
constexpr int NO_LINK = 3;

std::string read_standard_input() {
  return std::string(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
}

kovra::DownloadTask probe_task(std::string link) {
  return kovra::DownloadTask({.id = "history-probe-task",
                              .title = "probe",
                              .output_dir = "/tmp",
                              .submitted_link = std::move(link),
                              .status = kovra::TaskStatus::COMPLETED});
}

// Task i of a benchmark history: mostly completed, some failed or cancelled,
// each with a link, a published file and a fingerprint.
kovra::DownloadTask bench_task(const std::string& prefix, int i) {
  char fingerprint[65];
  std::snprintf(fingerprint, sizeof fingerprint, "%064x", 0xbe00000 + i);
  kovra::DownloadTask task({.id = prefix + std::to_string(i),
                            .title = "AI智能素材 " + std::to_string(i + 1),
                            .output_dir = "/tmp/RororIzDownloads",
                            .media = {.video_count = 1, .image_count = 0},
                            .submitted_link = "https://v.example.cn/share/" + prefix + std::to_string(i) + "?from=bench",
                            .stage = kovra::TaskStage::COMPLETED,
                            .status = kovra::TaskStatus::COMPLETED,
                            .progress = 100,
                            .total_bytes = 8 * 1048576 + i,
                            .downloaded_files = {"AI智能素材_" + std::to_string(i + 1) + ".mp4"},
                            .created_at = kovra::DateTime(2025, 1 + i % 12, 1 + i % 28, i % 24, i % 60, 0),
                            .updated_at = kovra::DateTime(2025, 1 + i % 12, 1 + i % 28, i % 24, i % 60, 30),
                            .source_fingerprint = fingerprint});
  if (i % 10 == 7) {
    task.status = kovra::TaskStatus::FAILED;
    task.stage = kovra::TaskStage::ANALYZING;
    task.error_code = "NETWORK_UNSTABLE";
    task.downloaded_files.clear();
  } else if (i % 10 == 9) {
    task.status = kovra::TaskStatus::CANCELLED;
    task.downloaded_files.clear();
  }
  return task;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication application(argc, argv);
  const std::string command = argc > 1 ? argv[1] : "";
  const bool counted = command == "fill" || command == "save-new" || command == "save-turns";
  if (argc != (counted ? 4 : 3)) {
    std::cerr << "usage: kovra_history_probe save|check|resave|fingerprint <file>\n"
                 "       kovra_history_probe fill|save-new|save-turns <history file> <count>\n";
    return FAILED;
  }
  try {
    if (command == "fill") {
      // Newest first, as the window writes it.
      std::vector<kovra::DownloadTask> tasks;
      for (int i = std::stoi(argv[3]) - 1; i >= 0; --i) tasks.push_back(bench_task("bench-", i));
      kovra::LocalHistoryStore(argv[2]).save(tasks);
      return 0;
    }
    if (command == "save-new") {
      kovra::LocalHistoryStore store(argv[2]);
      std::vector<kovra::DownloadTask> tasks = store.load();
      for (int i = 0; i < std::stoi(argv[3]); ++i) tasks.insert(tasks.begin(), bench_task("new-", i));
      const auto start = std::chrono::steady_clock::now();
      store.save(tasks);
      const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
      kovra::Json removed = kovra::Json::array();
      for (const std::string& name : store.removed_temporaries()) removed.push_back(name);
      std::cout << "{\"save_ms\":" << took.count() << ",\"removed_temporaries\":" << kovra::json::write_compact(removed)
                << "}\n";
      return 0;
    }
    if (command == "save-turns") {
      kovra::LocalHistoryStore store(argv[2]);
      kovra::HistorySnapshot tasks;
      for (kovra::DownloadTask& task : store.load()) {
        tasks.push_back(std::make_shared<const kovra::DownloadTask>(std::move(task)));
      }
      kovra::Json times = kovra::Json::array();
      for (int turn = 0; turn < std::stoi(argv[3]) && !tasks.empty(); ++turn) {
        kovra::DownloadTask changed = *tasks[turn % tasks.size()];
        changed.progress = (changed.progress + 1) % 100;
        tasks[turn % tasks.size()] = std::make_shared<const kovra::DownloadTask>(std::move(changed));
        const auto start = std::chrono::steady_clock::now();
        store.save_snapshot(tasks);
        times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
      }
      std::cout << "{\"save_ms\":" << kovra::json::write_compact(times) << "}\n";
      return 0;
    }
    if (command == "save") {
      kovra::LocalHistoryStore(argv[2]).save({probe_task(read_standard_input())});
      return 0;
    }
    if (command == "check") {
      const std::string expected = read_standard_input();
      const std::vector<kovra::DownloadTask> tasks = kovra::LocalHistoryStore(argv[2]).load();
      if (tasks.empty() || tasks.front().submitted_link.empty()) return NO_LINK;
      return tasks.front().submitted_link == expected ? 0 : DIFFERENT;
    }
    if (command == "resave") {
      kovra::LocalHistoryStore store(argv[2]);
      store.save(store.load());
      return 0;
    }
    if (command == "fingerprint") {
      kovra::HistoryFingerprintKeyStore key_store(argv[2]);
      std::cout << kovra::HistoryFingerprintService(key_store).fingerprint(read_standard_input()) << "\n";
      return 0;
    }
  } catch (const std::exception& error) {
    std::cerr << "failed: " << error.what() << "\n";
    return FAILED;
  }
  std::cerr << "unknown command\n";
  return FAILED;
}
