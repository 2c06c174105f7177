// A history written before the protector key was kept for the process (the
// fixture, see history_fixture_samples.h), read and written by today's store
// with the Secret Service protector over a fake secret-tool that counts its
// runs: the file stays byte-compatible both ways (each entry keeps every
// byte the old store wrote; today's store adds only the optional timeline,
// which older readers ignore), and the key store is asked once per process.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "app/platform/crypto.h"
#include "app/storage/local_history.h"
#include "app/storage/process_key_loader.h"
#include "app/storage/secret_service_keyring.h"
#include "tests/storage/history_fixture_samples.h"
#include "tests/support/fake_key_loader.h"
#include "tests/support/fake_tool.h"
#include "tests/support/file_contents.h"
#include "tests/support/temporary_folder.h"

namespace kovra {
namespace {

namespace fs = std::filesystem;
using testing::fixture_link;
using testing::fixture_task;
using testing::FIXTURE_TASKS;
using testing::read_file;

const fs::path FIXTURE = fs::path(KOVRA_TEST_SOURCE_DIR) / "tests/storage/fixtures/local_history_v1.json";

// The history text with each task's "timeline" member cut out as written
// (two-space indent, a task's members at six spaces), with the comma that
// joined it: what remains is what a store without timelines writes. Only
// that member goes; every other byte stays as it was.
std::string without_timelines(std::string text) {
  static constexpr std::string_view MEMBER = ",\n      \"timeline\": ";
  static constexpr std::string_view EMPTY = "[]";
  static constexpr std::string_view ARRAY_END = "\n      ]";
  for (std::size_t at = text.find(MEMBER); at != std::string::npos; at = text.find(MEMBER, at)) {
    const std::size_t value = at + MEMBER.size();
    std::size_t end = value + EMPTY.size();
    if (text.compare(value, EMPTY.size(), EMPTY) != 0) {
      end = text.find(ARRAY_END, value);
      if (end == std::string::npos) break;
      end += ARRAY_END.size();
    }
    text.erase(at, end - at);
  }
  return text;
}

// The task entries of a history text, each from its "{" to its "}".
std::vector<std::string> entry_texts(const std::string& text) {
  static constexpr std::string_view START = "\n    {\n";
  static constexpr std::string_view END = "\n    }";
  std::vector<std::string> entries;
  for (std::size_t at = text.find(START); at != std::string::npos; at = text.find(START, at)) {
    const std::size_t end = text.find(END, at);
    if (end == std::string::npos) break;
    entries.push_back(text.substr(at + 1, end + END.size() - at - 1));
    at = end;
  }
  return entries;
}

// Each of the fixture's entries is the written file's entry of the same
// place, byte for byte, once the optional timeline is set aside; a file
// that also holds later entries keeps the fixture's first.
void expect_fixture_entries_kept(const std::string& written, const std::string& fixture) {
  const std::vector<std::string> kept = entry_texts(without_timelines(written));
  const std::vector<std::string> original = entry_texts(fixture);
  ASSERT_EQ(original.size(), static_cast<std::size_t>(FIXTURE_TASKS));
  ASSERT_GE(kept.size(), original.size());
  for (std::size_t i = 0; i < original.size(); ++i) {
    EXPECT_EQ(kept[i], original[i]) << "entry " << i;
  }
}

class HistoryFixtureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(path().parent_path());
    fs::copy_file(FIXTURE, path());
    testing::write_file(folder_.path() / "item",
                        crypto::base64_encode(testing::fixture_history_key().bytes()) + "\n");
    // Logs each run; fails like a missing keyring while "fail" exists.
    tool_ = testing::write_shell_script(folder_.path(), "secret-tool",
                                        "dir='" + folder_.path().string() + "'\n"
                                        "echo \"$1\" >> \"$dir/runs.log\"\n"
                                        "[ -f \"$dir/fail\" ] && { echo 'no keyring' >&2; exit 1; }\n"
                                        "[ \"$1\" = lookup ] && { cat \"$dir/item\"; exit 0; }\n"
                                        "exit 2\n");
  }

  fs::path path() const { return folder_.path() / "state" / "local_history.json"; }

  // A new process: its own process key over the fake tool.
  std::shared_ptr<const CredentialProtector> new_process_protector() const {
    const auto tool = std::make_shared<SecretToolKeyLoader>(
        KeyToolSettings{.program = tool_, .login_name = [] { return std::string("tester"); }});
    return std::make_shared<SecretServiceProtector>(
        HISTORY_LINK_LABEL, std::make_shared<ProcessKeyLoader>(tool, AesGcmProtector::KEY_BYTES));
  }

  LocalHistoryStore store(std::shared_ptr<const CredentialProtector> protector, bool in_process_only = false) const {
    return LocalHistoryStore(path(), LocalHistoryStoreOptions{.protector = std::move(protector),
                                                              .seal_in_process_only = in_process_only});
  }

  int tool_runs() const {
    std::ifstream log(folder_.path() / "runs.log");
    int runs = 0;
    for (std::string line; std::getline(log, line);) ++runs;
    return runs;
  }
  void set_key_store_failing(bool failing) const {
    if (failing) {
      testing::write_file(folder_.path() / "fail", "");
    } else {
      fs::remove(folder_.path() / "fail");
    }
  }

  static void expect_fixture_tasks(const std::vector<DownloadTask>& tasks, bool with_links) {
    ASSERT_GE(tasks.size(), static_cast<std::size_t>(FIXTURE_TASKS));
    for (int i = 0; i < FIXTURE_TASKS; ++i) {
      const DownloadTask& read = tasks[static_cast<std::size_t>(i)];
      const DownloadTask written = fixture_task(i);
      SCOPED_TRACE(written.id);
      EXPECT_EQ(read.id, written.id);
      EXPECT_EQ(read.title, written.title);
      EXPECT_EQ(read.status, written.status);
      EXPECT_EQ(read.downloaded_files, written.downloaded_files);
      EXPECT_EQ(read.source_fingerprint, written.source_fingerprint);
      EXPECT_EQ(read.created_at, written.created_at);
      EXPECT_EQ(read.submitted_link, with_links ? fixture_link(i) : "");
    }
  }

  testing::TemporaryFolder folder_;
  fs::path tool_;
};

TEST_F(HistoryFixtureTest, OpensWithOneKeyStoreRunAndIsWrittenBackByteForByte) {
  const std::string fixture = read_file(FIXTURE);
  LocalHistoryStore history = store(new_process_protector());
  std::vector<DownloadTask> tasks = history.load();
  ASSERT_EQ(tasks.size(), static_cast<std::size_t>(FIXTURE_TASKS));
  expect_fixture_tasks(tasks, true);
  EXPECT_EQ(tool_runs(), 1) << "282 links, one lookup";

  history.save(tasks);
  const std::string resaved = read_file(path());
  EXPECT_NE(resaved.find("\"timeline\": ["), std::string::npos) << "today's store adds the timelines";
  expect_fixture_entries_kept(resaved, fixture);
  EXPECT_EQ(without_timelines(resaved), fixture);

  // 1,000 new links are sealed in process.
  for (int i = 0; i < 1000; ++i) {
    tasks.push_back(DownloadTask({.id = "new-" + std::to_string(i),
                                  .title = "新任务",
                                  .output_dir = "/tmp/out",
                                  .submitted_link = "https://v.example.cn/new/" + std::to_string(i)}));
  }
  history.save(tasks);
  EXPECT_EQ(tool_runs(), 1);

  // Every link opens with the protector as it was before the process key
  // (the same blob under the same key and label, key asked for each link).
  const auto before = std::make_shared<SecretServiceProtector>(
      HISTORY_LINK_LABEL, std::make_shared<testing::FakeKeyLoader>(testing::fixture_history_key()));
  const std::vector<DownloadTask> reread = store(before).load();
  ASSERT_EQ(reread.size(), tasks.size());
  expect_fixture_tasks(reread, true);
  for (std::size_t i = FIXTURE_TASKS; i < reread.size(); ++i) {
    EXPECT_EQ(reread[i].submitted_link, tasks[i].submitted_link);
  }
  // The fixture's entries are still its own bytes, the new ones follow.
  const std::string written = without_timelines(read_file(path()));
  expect_fixture_entries_kept(written, fixture);
  const std::string fixture_entries = fixture.substr(0, fixture.rfind("}\n  ]"));
  EXPECT_EQ(written.substr(0, fixture_entries.size()), fixture_entries);
}

TEST_F(HistoryFixtureTest, AKeyStoreFailureAtStartKeepsEveryLink) {
  const std::string fixture = read_file(FIXTURE);
  set_key_store_failing(true);
  LocalHistoryStore history = store(new_process_protector());
  EXPECT_FALSE(history.prepare_protector());
  const std::vector<DownloadTask> tasks = history.load();
  expect_fixture_tasks(tasks, false);
  EXPECT_EQ(tool_runs(), 2) << "the key, then the first link; the others are not asked";

  // Written back with every sealed link unchanged, without a key-store run.
  history.save(tasks);
  history.save(tasks);
  expect_fixture_entries_kept(read_file(path()), fixture);
  EXPECT_EQ(without_timelines(read_file(path())), fixture);
  EXPECT_EQ(tool_runs(), 2);

  // The next start opens them all.
  set_key_store_failing(false);
  expect_fixture_tasks(store(new_process_protector()).load(), true);
  EXPECT_EQ(tool_runs(), 3);
}

TEST_F(HistoryFixtureTest, TheWindowsStoreNeverAsksTheKeyStoreWhileSaving) {
  fs::remove(path());
  const auto protector = new_process_protector();
  LocalHistoryStore history = store(protector, true);
  const std::vector<DownloadTask> tasks = {fixture_task(1), fixture_task(2)};

  // No key at hand: the links wait, and the key store is not asked.
  history.save(tasks);
  EXPECT_EQ(read_file(path()).find("protected_submitted_link"), std::string::npos);
  EXPECT_EQ(tool_runs(), 0);

  // Once the key is had off the saving thread, the next save seals them.
  set_key_store_failing(true);
  EXPECT_FALSE(history.prepare_protector());
  set_key_store_failing(false);
  EXPECT_TRUE(history.prepare_protector());
  EXPECT_EQ(tool_runs(), 2);
  history.save(tasks);
  EXPECT_EQ(tool_runs(), 2);
  const std::vector<DownloadTask> reread = store(protector).load();
  ASSERT_EQ(reread.size(), 2u);
  EXPECT_EQ(reread[0].submitted_link, fixture_link(1));
  EXPECT_EQ(reread[1].submitted_link, fixture_link(2));
}

}  // namespace
}  // namespace kovra
