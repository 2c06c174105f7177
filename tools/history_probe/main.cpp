// kovra_history_probe save <history file>         link on standard input
// kovra_history_probe check <history file>        expected link on standard input
// kovra_history_probe resave <history file>       loads the history and saves it back unchanged
// kovra_history_probe fingerprint <key file>      link on standard input; prints its fingerprint
//
// Uses the task history and the fingerprint key file with the protectors
// that the running system gets. Never prints a link. Exit status of "check":
// 0 the saved link is the expected one, 1 it is another, 3 no link could be
// read; 2 for any failure.

#include <QCoreApplication>
#include <iostream>
#include <iterator>
#include <string>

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

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication application(argc, argv);
  if (argc != 3) {
    std::cerr << "usage: kovra_history_probe save|check|resave|fingerprint <file>\n";
    return FAILED;
  }
  const std::string command = argv[1];
  try {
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
