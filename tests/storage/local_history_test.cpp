/*
 * Tests the local history store and its codec. Saving a list of download tasks writes one indented
 * JSON document, with version 1 and a tasks array, to a file with mode 0600, sealing each task's
 * submitted link through a protector; loading reads that file back leniently, opening the sealed
 * links and deriving some fields. The fixture builds every store over the same scripted sealer,
 * which counts seals and opens, a scripted disk whose replace step can be made to throw queued
 * errno values, and a sleep that only records its pauses, so retries and failures are checked
 * without real waiting. A fixed task clock stamps each derived timeline entry 09:30:15. The tests
 * cover the exact bytes written, the cache of sealed texts that stops unchanged links from being
 * sealed again, how an unavailable key store differs from foreign or corrupt sealed text, lenient
 * per-entry reading with clamping, the limits on timelines and file names, and the codec functions
 * called directly.
 */
#include "app/storage/local_history.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <time.h>

#include <fstream>
#include <functional>
#include <set>

#include "app/domain/errors.h"
#include "app/domain/json.h"
#include "app/platform/crypto.h"
#include "app/platform/posix_file.h"
#include "app/storage/secret_service_keyring.h"
#include "tests/support/fake_key_loader.h"
#include "tests/support/file_contents.h"
#include "tests/support/scripted_history_disk.h"
#include "tests/support/scripted_protector.h"
#include "tests/support/temporary_folder.h"

namespace kovra {
namespace {

namespace fs = std::filesystem;
using testing::ScriptedSealer;
using testing::read_file;
using testing::TemporaryFolder;
using testing::write_file;

// Sixty-four lowercase characters. The tests show this form is written and read back, while the
// same length in uppercase or one character fewer is dropped both on write and on read.
const std::string FINGERPRINT(64, 'a');

// The base64 text the scripted sealer makes for a link, so a test can look for a sealed link in
// the written file. The byte-exact test relies on the sealer giving the same text for the same
// link every time.
std::string sealed_base64(const std::string& link) {
  return crypto::base64_encode(ScriptedSealer::seal(SecureBytes(to_bytes(link))));
}

// All stores in a test share sealer_, so its counts span restarts; replace_failures_ is consumed
// front first by the disk hook; sleeps_ records every pause the store asks for.
class LocalHistoryStoreTest : public ::testing::Test {
 protected:
  // Pins the clock so every timeline entry derived during a save reads 09:30:15. TearDown resets
  // the clock with nullptr so the fixed time does not carry into other tests.
  void SetUp() override { set_task_clock([] { return DateTime(2024, 5, 1, 9, 30, 15); }); }
  void TearDown() override { set_task_clock(nullptr); }

  // The state folder under a fake home; the store creates it on the first save.
  fs::path folder() const { return temp_.path() / "home" / ".rudadazivuzireduv"; }
  fs::path path() const { return folder() / "local_history.json"; }

  // Each call builds a fresh store over the same file, so a new store stands for a restart.
  // Without a protector argument it uses the shared scripted sealer.
  LocalHistoryStore store(std::shared_ptr<const CredentialProtector> protector = nullptr) {
    LocalHistoryStoreOptions options;
    options.protector = protector ? std::move(protector) : sealer_;
    auto disk = std::make_shared<testing::ScriptedHistoryDisk>();
    // Runs before each replace of the history by its temporary file. While failures are queued it
    // pops the front errno and throws it, so {EACCES, EPERM, EACCES} fails the next three replaces
    // in that order.
    disk->before_replace = [this](const fs::path&, const fs::path&) {
      if (!replace_failures_.empty()) {
        const int error = replace_failures_.front();
        replace_failures_.erase(replace_failures_.begin());
        throw posix::FileError(error, "rename failed");
      }
    };
    options.file_ops = std::move(disk);
    // Records pauses instead of sleeping, so backoff can be compared exactly and the test does not
    // wait.
    options.sleep = [this](std::chrono::milliseconds pause) { sleeps_.push_back(pause); };
    return LocalHistoryStore(path(), std::move(options));
  }

  // A completed task with fixed times; an empty link means the entry gets no sealed member.
  static DownloadTask task(std::string id, std::string link = "", TaskStatus status = TaskStatus::COMPLETED) {
    return DownloadTask({.id = std::move(id),
                         .title = "标题",
                         .output_dir = "/tmp/downloads",
                         .media = {.video_count = 1, .image_count = 0},
                         .submitted_link = std::move(link),
                         .stage = TaskStage::COMPLETED,
                         .status = status,
                         .progress = 100,
                         .created_at = DateTime(2024, 5, 1, 10, 0, 0),
                         .updated_at = DateTime(2024, 5, 1, 10, 5, 0)});
  }

  // Lists the folder's names so a test can show that no temporary file is left next to the history
  // after a save, whether it failed or not.
  std::set<std::string> entries() const {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder())) names.insert(entry.path().filename().string());
    return names;
  }

  TemporaryFolder temp_;
  std::shared_ptr<ScriptedSealer> sealer_ = std::make_shared<ScriptedSealer>();
  // errno values for the coming replaces; while this is empty, replaces succeed.
  std::vector<int> replace_failures_;
  std::vector<std::chrono::milliseconds> sleeps_;
};

TEST_F(LocalHistoryStoreTest, WritesTheExactDocumentInTheOrderGiven) {
  DownloadTask first({.id = "task-1",
                      .title = "标题 \"一\"",
                      .output_dir = "/tmp/下载",
                      .media = {.video_count = 2, .image_count = 3},
                      .submitted_link = "https://v.example.cn/abc",
                      .stage = TaskStage::DOWNLOADING,
                      .status = TaskStatus::ACTIVE,
                      .progress = 40,
                      .total_bytes = 1234,
                      .downloaded_files = {"a.mp4", "b.mp4"},
                      .created_at = DateTime(2024, 5, 1, 10, 0, 0, 123456),
                      .updated_at = DateTime(2024, 5, 1, 10, 5, 30),
                      .source_fingerprint = FINGERPRINT,
                      .submission_time_known = false});
  DownloadTask second = task("task-2");
  second.source_fingerprint = std::string(64, 'A');  // not the one accepted form: not written
  second.error_code = "INTERRUPTED";

  // The expected text shows the writer's fixed member order and layout. The microseconds of
  // created_at are not written. quality_label is written as 原画 although no task sets it. Each
  // timeline is derived from the task's state at the clock time: the downloading task gets 正在下载资源
  // and the completed one AI素材处理完成. protected_submitted_link appears only for a non-empty link,
  // and the file ends without a newline.
  store().save({first, second});
  EXPECT_EQ(read_file(path()),
            "{\n"
            "  \"version\": 1,\n"
            "  \"tasks\": [\n"
            "    {\n"
            "      \"id\": \"task-1\",\n"
            "      \"title\": \"标题 \\\"一\\\"\",\n"
            "      \"output_dir\": \"/tmp/下载\",\n"
            "      \"video_count\": 2,\n"
            "      \"image_count\": 3,\n"
            "      \"quality_label\": \"原画\",\n"
            "      \"stage\": \"downloading\",\n"
            "      \"status\": \"active\",\n"
            "      \"progress\": 40,\n"
            "      \"total_bytes\": 1234,\n"
            "      \"error_code\": \"\",\n"
            "      \"downloaded_files\": [\n"
            "        \"a.mp4\",\n"
            "        \"b.mp4\"\n"
            "      ],\n"
            "      \"created_at\": \"2024-05-01T10:00:00\",\n"
            "      \"submission_time_known\": false,\n"
            "      \"updated_at\": \"2024-05-01T10:05:30\",\n"
            "      \"timeline\": [\n"
            "        {\n"
            "          \"time\": \"09:30:15\",\n"
            "          \"message\": \"正在下载资源\"\n"
            "        }\n"
            "      ],\n"
            "      \"protected_submitted_link\": \"" +
                sealed_base64("https://v.example.cn/abc") +
                "\",\n"
                "      \"source_fingerprint\": \"" +
                FINGERPRINT +
                "\"\n"
                "    },\n"
                "    {\n"
                "      \"id\": \"task-2\",\n"
                "      \"title\": \"标题\",\n"
                "      \"output_dir\": \"/tmp/downloads\",\n"
                "      \"video_count\": 1,\n"
                "      \"image_count\": 0,\n"
                "      \"quality_label\": \"原画\",\n"
                "      \"stage\": \"completed\",\n"
                "      \"status\": \"completed\",\n"
                "      \"progress\": 100,\n"
                "      \"total_bytes\": 0,\n"
                "      \"error_code\": \"INTERRUPTED\",\n"
                "      \"downloaded_files\": [],\n"
                "      \"created_at\": \"2024-05-01T10:00:00\",\n"
                "      \"submission_time_known\": true,\n"
                "      \"updated_at\": \"2024-05-01T10:05:00\",\n"
                "      \"timeline\": [\n"
                "        {\n"
                "          \"time\": \"09:30:15\",\n"
                "          \"message\": \"AI素材处理完成\"\n"
                "        }\n"
                "      ]\n"
                "    }\n"
                "  ]\n"
                "}");
  // Mode bits compared whole, so group, other, set-id and sticky bits must all be clear.
  struct stat info {};
  ASSERT_EQ(::stat(path().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0600u);
  ASSERT_EQ(::stat(folder().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0077, 0u) << "the state folder is created private";
  // Only the history is left: the save's temporary file was renamed over it.
  EXPECT_EQ(entries(), std::set<std::string>{"local_history.json"});

  // An empty list still writes a complete document with an empty tasks array.
  store().save({});
  EXPECT_EQ(read_file(path()), "{\n  \"version\": 1,\n  \"tasks\": []\n}");
}

TEST_F(LocalHistoryStoreTest, ReadsBackWhatItWroteWithTheDerivedFields) {
  DownloadTask failed = task("failed", "https://v.example.cn/f", TaskStatus::FAILED);
  failed.error_code = "RESOURCE_UNAVAILABLE";
  failed.stage = TaskStage::DOWNLOADING;
  failed.progress = 30;
  failed.source_fingerprint = FINGERPRINT;
  failed.downloaded_files = {"x.mp4"};
  DownloadTask interrupted = task("interrupted", "", TaskStatus::FAILED);
  interrupted.error_code = "INTERRUPTED";
  DownloadTask unknown = task("unknown", "https://v.example.cn/u", TaskStatus::FAILED);
  unknown.error_code = "SOMETHING_NEW";
  // The four tasks show the error-code handling seen on load: RESOURCE_UNAVAILABLE comes back as
  // DOWNLOAD_DELIVERY_FAILED with that code's user message, INTERRUPTED keeps its own fixed
  // message, and an unknown code is kept with an empty message.
  store().save({task("done", "https://v.example.cn/d"), failed, interrupted, unknown});

  const std::vector<DownloadTask> tasks = store().load();
  ASSERT_EQ(tasks.size(), 4u);
  EXPECT_EQ(tasks[0].id, "done");
  EXPECT_EQ(tasks[0].submitted_link, "https://v.example.cn/d");
  EXPECT_EQ(tasks[0].output_dir, fs::path("/tmp/downloads"));
  EXPECT_EQ(tasks[0].created_at, DateTime(2024, 5, 1, 10, 0, 0));
  // The written document has no can_retry member, so this value is derived on load; a completed
  // task is not retryable.
  EXPECT_FALSE(tasks[0].can_retry);
  ASSERT_EQ(tasks[0].timeline.size(), 1u);
  EXPECT_EQ(tasks[0].timeline[0].time_text, "09:30:15");  // as stored
  EXPECT_EQ(tasks[0].timeline[0].message, tasks[0].stage_text());

  EXPECT_EQ(tasks[1].error_code, "DOWNLOAD_DELIVERY_FAILED");
  EXPECT_EQ(tasks[1].error_message, user_message(ErrorCode::DOWNLOAD_DELIVERY_FAILED));
  EXPECT_EQ(tasks[1].stage, TaskStage::DOWNLOADING);
  EXPECT_EQ(tasks[1].progress, 30);
  EXPECT_EQ(tasks[1].source_fingerprint, FINGERPRINT);
  EXPECT_EQ(tasks[1].downloaded_files, std::vector<std::string>{"x.mp4"});
  EXPECT_EQ(tasks[1].timeline.size(), failed.timeline.size()) << "the stored timeline, not a rebuilt one";

  EXPECT_EQ(tasks[2].error_code, "INTERRUPTED");
  EXPECT_EQ(tasks[2].error_message, "上次任务已中断，请重新粘贴素材后创建新任务");
  EXPECT_EQ(tasks[3].error_code, "SOMETHING_NEW");
  EXPECT_EQ(tasks[3].error_message, "");

  // Loading, then saving the same tasks, seals nothing again.
  LocalHistoryStore reopened = store();
  // The reopened store's load fills its cache with each task's sealed text. Saving the loaded
  // tasks then reuses those texts, and the protect count does not move.
  const int seals = sealer_->protect_calls;
  reopened.save(reopened.load());
  EXPECT_EQ(sealer_->protect_calls, seals);
}

TEST_F(LocalHistoryStoreTest, OpensSealedLinksOnlyUnderItsOwnLabel) {
  // Both protectors share one key and differ only in label, so the foreign load below can fail
  // only because of the label.
  const auto loader = std::make_shared<testing::FakeKeyLoader>(testing::test_key(3));
  const auto own = std::make_shared<SecretServiceProtector>(HISTORY_LINK_LABEL, loader);
  const auto other = std::make_shared<SecretServiceProtector>(SESSION_CREDENTIAL_LABEL, loader);
  const std::string link = "https://v.example.cn/secret-path?id=42";

  store(own).save({task("t", link)});
  const std::string written = read_file(path());
  EXPECT_EQ(written.find("secret-path"), std::string::npos) << "no link in the clear";
  EXPECT_EQ(store(own).load().at(0).submitted_link, link);

  // Another label proves the sealed text foreign: the link is gone for good.
  LocalHistoryStore foreign = store(other);
  // Here the sealed text is proven bad rather than merely unopened: the link comes back empty, and
  // the next save drops the sealed member instead of writing it back.
  const std::vector<DownloadTask> tasks = foreign.load();
  ASSERT_EQ(tasks.size(), 1u);
  EXPECT_EQ(tasks[0].submitted_link, "");
  foreign.save(tasks);
  EXPECT_EQ(read_file(path()).find("protected_submitted_link"), std::string::npos);
}

TEST_F(LocalHistoryStoreTest, KeepsALinkTheKeyStoreCouldNotOpenYet) {
  store().save({task("kept", "https://v.example.cn/k"), task("changed", "https://v.example.cn/c")});
  const std::string sealed_kept = sealed_base64("https://v.example.cn/k");

  // A locked keyring at start-up: nothing opens, nothing is proven bad.
  sealer_->on_unprotect = [](const Bytes&) -> SecureBytes { throw CredentialStorageError(); };
  // CredentialStorageError counts as an unavailable key store. The link reads as empty, but its
  // sealed text stays cached so that a save writes it back as it was.
  LocalHistoryStore locked = store();
  std::vector<DownloadTask> tasks = locked.load();
  ASSERT_EQ(tasks.size(), 2u);
  EXPECT_EQ(tasks[0].submitted_link, "");
  tasks[1].submitted_link = "https://v.example.cn/new";  // a task whose link did change
  const int seals = sealer_->protect_calls;
  locked.save(tasks);
  locked.save(tasks);
  EXPECT_EQ(sealer_->protect_calls, seals + 1) << "only the changed link is sealed";
  EXPECT_NE(read_file(path()).find(sealed_kept), std::string::npos) << "written back unchanged";

  // The next start opens it again.
  sealer_->on_unprotect = ScriptedSealer::open;
  // A fresh store stands for the next start. The kept text opens again, and so does the link
  // sealed for the changed task.
  tasks = store().load();
  EXPECT_EQ(tasks[0].submitted_link, "https://v.example.cn/k");
  EXPECT_EQ(tasks[1].submitted_link, "https://v.example.cn/new");

  // A link proven bad is not kept.
  sealer_->on_unprotect = [](const Bytes&) -> SecureBytes { throw CorruptProtectedDataError(); };
  LocalHistoryStore corrupt = store();
  corrupt.save(corrupt.load());
  EXPECT_EQ(read_file(path()).find("protected_submitted_link"), std::string::npos);
}

TEST_F(LocalHistoryStoreTest, SealsOnlyNewOrChangedLinks) {
  LocalHistoryStore history = store();
  std::vector<DownloadTask> tasks = {task("a", "https://v.example.cn/a"), task("b", "https://v.example.cn/b"),
                                     task("empty")};
  history.save(tasks);
  EXPECT_EQ(sealer_->protect_calls, 2) << "an empty link is never sealed";
  // The same links again: the cached texts are reused and the count stays at 2.
  history.save(tasks);
  EXPECT_EQ(sealer_->protect_calls, 2);
  // Only the changed link is sealed, which takes the count from 2 to 3.
  tasks[1].submitted_link = "https://v.example.cn/b2";
  history.save(tasks);
  EXPECT_EQ(sealer_->protect_calls, 3);

  // A task dropped from the list leaves the cache with the save.
  history.save({tasks[0]});
  history.save(tasks);
  EXPECT_EQ(sealer_->protect_calls, 4);
}

TEST_F(LocalHistoryStoreTest, WritesATaskWithoutItsLinkWhenSealingFailsAndRetriesNextTime) {
  // Every seal fails. The save still succeeds, writing the task without its link, and a failed
  // seal caches nothing.
  sealer_->on_protect = [](const SecureBytes&) -> Bytes { throw CredentialStorageError(); };
  LocalHistoryStore history = store();
  const std::vector<DownloadTask> tasks = {task("a", "https://v.example.cn/a")};
  history.save(tasks);
  EXPECT_EQ(read_file(path()).find("protected_submitted_link"), std::string::npos);
  EXPECT_EQ(history.load().size(), 1u);

  sealer_->on_protect = ScriptedSealer::seal;
  history.save(tasks);
  // Two calls: the failed attempt and the retry, which now seals because nothing was cached.
  EXPECT_EQ(sealer_->protect_calls, 2);
  EXPECT_NE(read_file(path()).find(sealed_base64("https://v.example.cn/a")), std::string::npos);
}

TEST_F(LocalHistoryStoreTest, RetriesAReplaceRefusedForPermission) {
  LocalHistoryStore history = store();
  history.save({task("old", "https://v.example.cn/old")});
  const std::string old_document = read_file(path());

  // Trace: the first replace fails with EACCES and the store pauses 20 ms; the second fails with
  // EPERM and it pauses 80 ms; the third fails with EACCES and that error is thrown. That is three
  // tries in all.
  replace_failures_ = {EACCES, EPERM, EACCES};
  try {
    history.save({task("new")});
    ADD_FAILURE() << "saved";
  } catch (const posix::FileError& error) {
    EXPECT_EQ(error.error_number(), EACCES);
  }
  EXPECT_EQ(sleeps_, (std::vector<std::chrono::milliseconds>{std::chrono::milliseconds(20),
                                                             std::chrono::milliseconds(80)}));
  // After the failed save, the earlier document is still on disk unchanged.
  EXPECT_EQ(read_file(path()), old_document);
  EXPECT_EQ(entries(), std::set<std::string>{"local_history.json"}) << "the temporary is gone";
  const int seals = sealer_->protect_calls;
  history.save({task("old", "https://v.example.cn/old")});
  EXPECT_EQ(sealer_->protect_calls, seals) << "a failed save does not prune the cache";

  sleeps_.clear();
  replace_failures_ = {EPERM};
  // One refusal and then a success: a single 20 ms pause, and the new document is in place.
  history.save({task("new")});
  EXPECT_EQ(sleeps_, std::vector<std::chrono::milliseconds>{std::chrono::milliseconds(20)});
  EXPECT_EQ(history.load().at(0).id, "new");

  sleeps_.clear();
  // EXDEV is not a permission refusal, so it is thrown on the first try with no pause, and the
  // temporary file is still removed.
  replace_failures_ = {EXDEV};
  EXPECT_THROW(history.save({task("other")}), posix::FileError);
  EXPECT_TRUE(sleeps_.empty()) << "other failures are not retried";
  EXPECT_EQ(entries(), std::set<std::string>{"local_history.json"});
}

TEST_F(LocalHistoryStoreTest, ClearsTheFileAndTheCache) {
  LocalHistoryStore history = store();
  // Clearing when no file exists does not throw.
  EXPECT_NO_THROW(history.clear());
  history.save({task("a", "https://v.example.cn/a")});
  history.clear();
  EXPECT_FALSE(fs::exists(path()));
  history.save({task("a", "https://v.example.cn/a")});
  EXPECT_EQ(sealer_->protect_calls, 2) << "the cache went with the file";

  fs::remove(path());
  // A non-empty folder where the file should be makes clear fail with FileError instead of being
  // passed over.
  fs::create_directories(path() / "inside");
  EXPECT_THROW(history.clear(), posix::FileError);
}

// Builds a document around entries given as JSON text.
std::string document(const std::vector<std::string>& entries) {
  // Compact JSON, unlike the writer's layout, so the reader is tested on text it did not write
  // itself.
  std::string text = "{\"version\": 1, \"tasks\": [";
  for (std::size_t i = 0; i < entries.size(); ++i) text += (i ? "," : "") + entries[i];
  return text + "]}";
}

// A complete entry with `extra` members appended (a later repeat wins).
std::string entry(const std::string& extra = "", const std::string& id = "t") {
  // Holds the members a task needs; the bare entry with only an id is dropped. The id is inserted
  // without escaping, so the ids given here are plain text.
  return "{\"id\": \"" + id +
         "\", \"title\": \"T\", \"output_dir\": \"/o\", \"video_count\": 1, \"quality_label\": \"原画\", "
         "\"stage\": \"completed\", \"status\": \"completed\", \"progress\": 100, "
         "\"created_at\": \"2024-05-01T10:00:00\", \"updated_at\": \"2024-05-01T10:05:00\"" +
         (extra.empty() ? "" : ", " + extra) + "}";
}

TEST_F(LocalHistoryStoreTest, GivesNoTasksForAFileOfAnotherShape) {
  EXPECT_TRUE(store().load().empty()) << "no file";
  // A top-level array, version 2, version as text, tasks as an object, no tasks member, non-JSON
  // text, a UTF-8 byte-order mark before a valid document, a stray 0xFF byte after one, and an
  // empty file. Each gives an empty list rather than an error.
  for (const std::string& content :
       {std::string("[") + entry() + "]", std::string("{\"version\": 2, \"tasks\": [") + entry() + "]}",
        std::string("{\"version\": \"1\", \"tasks\": [") + entry() + "]}",
        std::string("{\"version\": 1, \"tasks\": {}}"), std::string("{\"version\": 1}"), std::string("not json"),
        "\xEF\xBB\xBF" + document({entry()}), document({entry()}) + "\xff", std::string("")}) {
    write_file(path(), content);
    EXPECT_TRUE(store().load().empty()) << content;
  }
  fs::remove(path());
  // A folder at the file's path also reads as no tasks.
  fs::create_directories(path());
  EXPECT_TRUE(store().load().empty()) << "a folder";
}

TEST_F(LocalHistoryStoreTest, ReadsEachEntryLeniently) {
  // A sealed text of 131073 characters, which the reader refuses before it reaches the key store.
  const std::string too_long_link(131073, 'A');
  write_file(path(), document({
                         entry("\"progress\": 150, \"image_count\": 5, \"total_bytes\": -1", "clamped-high"),
                         entry("\"progress\": -5.9", "clamped-low"),
                         "{\"id\": \"no-title\"}",
                         entry("\"stage\": \"unknown\"", "bad-stage"),
                         entry("\"created_at\": \"yesterday\"", "bad-time"),
                         entry("\"video_count\": \"2\"", "string-count"),
                         "42",
                         entry("\"source_fingerprint\": \"" + std::string(64, 'A') + "\"", "upper-fingerprint"),
                         entry("\"source_fingerprint\": \"" + std::string(63, 'a') + "\"", "short-fingerprint"),
                         entry("\"submission_time_known\": 1", "known-1"),
                         entry("\"submission_time_known\": \"true\"", "known-text"),
                         entry("\"submission_time_known\": null", "known-null"),
                         entry("\"submission_time_known\": true, \"total_bytes\": 7.8", "known-true"),
                         entry("\"protected_submitted_link\": \"" + too_long_link + "\"", "long-link"),
                         entry("\"protected_submitted_link\": \"QUJD\\nREVG\"", "broken-link"),
                         entry("\"protected_submitted_link\": \"" + crypto::base64_encode(to_bytes("foreign")) + "\"",
                               "foreign-link"),
                     }));
  std::vector<std::string> ids;
  const std::vector<DownloadTask> tasks = store().load();
  for (const DownloadTask& t : tasks) ids.push_back(t.id);
  // Kept are the entries whose values clamp or fall back. Dropped are the entry missing members,
  // the unknown stage, the unreadable time, the count given as text, and the bare number.
  EXPECT_EQ(ids, (std::vector<std::string>{"clamped-high", "clamped-low", "upper-fingerprint", "short-fingerprint",
                                           "known-1", "known-text", "known-null", "known-true", "long-link",
                                           "broken-link", "foreign-link"}));
  // progress 150 clamps to 100 and total_bytes -1 to 0; the given image_count of 5 comes back 0.
  EXPECT_EQ(tasks[0].progress, 100);
  EXPECT_EQ(tasks[0].media.image_count, 0);
  EXPECT_EQ(tasks[0].total_bytes, 0);
  // A progress of -5.9 clamps to 0, and an absent total_bytes reads as 0.
  EXPECT_EQ(tasks[1].progress, 0);
  EXPECT_EQ(tasks[1].total_bytes, 0) << "absent";
  // A fingerprint that is not 64 lowercase characters is dropped, whether uppercase or 63 long.
  EXPECT_EQ(tasks[2].source_fingerprint, "");
  EXPECT_EQ(tasks[3].source_fingerprint, "");
  // Only a JSON true, or an absent member, gives true; 1, "true" and null all read as false.
  for (int i : {4, 5, 6}) EXPECT_FALSE(tasks[i].submission_time_known) << tasks[i].id;
  EXPECT_TRUE(tasks[7].submission_time_known);
  EXPECT_TRUE(tasks[0].submission_time_known) << "absent";
  // A fractional total_bytes of 7.8 is cut to 7.
  EXPECT_EQ(tasks[7].total_bytes, 7);
  // The over-long text and the text with an embedded newline are refused unread. The foreign text
  // is well-formed but does not open. All three links come back empty.
  for (int i : {8, 9, 10}) EXPECT_EQ(tasks[i].submitted_link, "") << tasks[i].id;
  EXPECT_EQ(sealer_->unprotect_calls, 1) << "only the well-formed sealed text reaches the key store";
}

// A restart must not collapse a task's timeline into one line stamped with
// the restart time: every entry comes back with its own time, and a file
// written before timelines were kept still reads, stamped with each task's
// last change rather than the moment of reading.
TEST_F(LocalHistoryStoreTest, KeepsEachTimelineEntryWithItsOwnTime) {
  DownloadTask done = task("done", "https://v.example.cn/d");
  done.timeline = {{"10:00:01", "正在读取素材内容"}, {"10:00:04", "AI正在识别素材"}, {"10:04:59", "AI素材处理完成"}};
  DownloadTask long_one = task("long", "");
  long_one.timeline.clear();
  // 130 lines against the cap MAX_HISTORY_TIMELINE_ENTRIES: the oldest 30 go, leaving 第 30 行
  // through 第 129 行.
  for (int i = 0; i < 130; ++i) long_one.timeline.push_back({"11:00:00", "第 " + std::to_string(i) + " 行"});
  store().save({done, long_one});
  const std::vector<DownloadTask> back = store().load();
  ASSERT_EQ(back.size(), 2u);
  EXPECT_EQ(back[0].timeline.size(), 3u);
  EXPECT_EQ(back[0].timeline[1].time_text, "10:00:04");
  EXPECT_EQ(back[0].timeline[1].message, "AI正在识别素材");
  ASSERT_EQ(back[1].timeline.size(), MAX_HISTORY_TIMELINE_ENTRIES) << "the latest entries are kept";
  EXPECT_EQ(back[1].timeline.front().message, "第 30 行");
  EXPECT_EQ(back[1].timeline.back().message, "第 129 行");

  const std::string over_long(MAX_HISTORY_TIMELINE_MESSAGE_CHARS + 1, 'x');
  // The old entries have no timeline: a completed one gets the stage text and a failed one its
  // error's user message, both stamped with updated_at. In the mixed list only the first line is
  // valid; the number, the short time, hour 24, the missing message and the over-long message are
  // each dropped. A timeline that is not a list is rebuilt as if absent.
  write_file(path(), document({
                         entry("", "old-completed"),
                         entry("\"status\": \"failed\", \"error_code\": \"NETWORK_UNSTABLE\"", "old-failed"),
                         entry("\"timeline\": [{\"time\": \"09:01:02\", \"message\": \"kept\"}, 7, "
                               "{\"time\": \"9:01\", \"message\": \"bad time\"}, {\"time\": \"24:00:00\", "
                               "\"message\": \"bad hour\"}, {\"time\": \"09:01:03\"}, "
                               "{\"time\": \"09:01:04\", \"message\": \"" + over_long + "\"}]",
                               "mixed"),
                         entry("\"timeline\": {\"time\": \"09:01:02\"}", "not-a-list"),
                     }));
  const std::vector<DownloadTask> read = store().load();
  ASSERT_EQ(read.size(), 4u);
  ASSERT_EQ(read[0].timeline.size(), 1u);
  EXPECT_EQ(read[0].timeline[0].time_text, "10:05:00") << "its last change, not the time of reading (09:30:15)";
  EXPECT_EQ(read[0].timeline[0].message, "AI素材处理完成");
  ASSERT_EQ(read[1].timeline.size(), 1u);
  EXPECT_EQ(read[1].timeline[0].time_text, "10:05:00");
  EXPECT_EQ(read[1].timeline[0].message, user_message(ErrorCode::NETWORK_UNSTABLE));
  ASSERT_EQ(read[2].timeline.size(), 1u);
  EXPECT_EQ(read[2].timeline[0].message, "kept");
  ASSERT_EQ(read[3].timeline.size(), 1u);
  EXPECT_EQ(read[3].timeline[0].time_text, "10:05:00");
}

// What the writer puts in the file, read from the file itself (the reader
// keeps no more than it may, so it cannot show a writer that wrote more): a
// task's last 100 timeline lines and no others, and a message of exactly the
// limit in characters, not bytes, kept while one a character longer is not.
TEST_F(LocalHistoryStoreTest, WritesTheLastHundredTimelineLinesAndMessagesUpToTheLimit) {
  DownloadTask long_one = task("long");
  long_one.timeline.clear();
  for (int i = 0; i < 130; ++i) long_one.timeline.push_back({"11:00:00", "第 " + std::to_string(i) + " 行"});
  std::string at_limit;
  // Each 界 takes three bytes in UTF-8, so at_limit is three times the limit in bytes but exactly
  // the limit in characters.
  for (std::size_t i = 0; i < MAX_HISTORY_TIMELINE_MESSAGE_CHARS; ++i) at_limit += "界";
  const std::string ascii_at_limit(MAX_HISTORY_TIMELINE_MESSAGE_CHARS, 'x');
  DownloadTask limits = task("limits");
  // An over-long line is dropped whole rather than cut short, so only the two lines exactly at the
  // limit are written.
  limits.timeline = {{"11:00:01", at_limit}, {"11:00:02", at_limit + "界"}, {"11:00:03", ascii_at_limit},
                     {"11:00:04", ascii_at_limit + "x"}};
  store().save({long_one, limits});

  // parse_strict on the raw file rather than load, so the check sees what the writer emitted.
  const Json written = json::parse_strict(read_file(path()));
  const auto messages = [&](std::size_t task) {
    std::vector<std::string> texts;
    for (const Json& line : written.at("tasks").at(task).at("timeline")) texts.push_back(line.at("message"));
    return texts;
  };
  std::vector<std::string> last_hundred;
  // The last hundred of 130 lines are those numbered 30 to 129.
  for (int i = 30; i < 130; ++i) last_hundred.push_back("第 " + std::to_string(i) + " 行");
  EXPECT_EQ(messages(0), last_hundred);
  EXPECT_EQ(messages(1), (std::vector<std::string>{at_limit, ascii_at_limit}));
}

// Seconds of CPU the calling thread spent in `work`: unlike the wall clock,
// it does not grow while other work keeps the machine busy.
double thread_cpu_seconds(const std::function<void()>& work) {
  timespec start{};
  timespec end{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &start);
  work();
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &end);
  // tv_nsec can go down when tv_sec goes up; its difference is added as a signed fraction, so the
  // total is still right.
  return static_cast<double>(end.tv_sec - start.tv_sec) + static_cast<double>(end.tv_nsec - start.tv_nsec) / 1e9;
}

// A task that logged far more than the history keeps (a file written by
// another program, or by hand) opens in time linear in its bytes: the reader
// keeps only the last entries while it reads, in the writer's own layout.
// Shown against a control in the same run: as many entries spread over tasks
// that each hold what the history keeps, which take as long when the reading
// is linear. A reading that grew with the square of a task's entries took a
// hundred times the control (forty seconds).
TEST_F(LocalHistoryStoreTest, OpensATaskWithAHugeTimelineInTimeLinearInItsEntries) {
  constexpr int ENTRIES = 30000;
  const auto timeline_of = [](int first, int count) {
    Json timeline = Json::array();
    for (int i = first; i < first + count; ++i) {
      Json line = Json::object();
      line["time"] = "11:00:00";
      line["message"] = "第 " + std::to_string(i) + " 行";
      timeline.push_back(std::move(line));
    }
    return timeline;
  };
  // Encodes the task as the writer would, then swaps in 30,000 lines, so the file keeps the
  // writer's layout but has a timeline far over the cap.
  Json stored = encode_history_entry(task("huge", "https://v.example.cn/h"), std::nullopt);
  stored["timeline"] = timeline_of(0, ENTRIES);
  write_file(path(), write_history_document({stored, encode_history_entry(task("next"), std::nullopt)}));
  const auto huge_bytes = fs::file_size(path());
  std::vector<DownloadTask> read;
  const double huge_seconds = thread_cpu_seconds([&] { read = store().load(); });
  ASSERT_EQ(read.size(), 2u);
  ASSERT_EQ(read[0].timeline.size(), MAX_HISTORY_TIMELINE_ENTRIES);
  EXPECT_EQ(read[0].timeline.front().message, "第 29900 行");
  EXPECT_EQ(read[0].timeline.back().message, "第 29999 行");
  EXPECT_EQ(read[1].id, "next");

  constexpr int KEPT = static_cast<int>(MAX_HISTORY_TIMELINE_ENTRIES);
  std::vector<Json> spread;
  // 300 tasks of 100 lines each: the same 30,000 lines, with none dropped by the cap.
  for (int first = 0; first < ENTRIES; first += KEPT) {
    Json entry = encode_history_entry(task("spread-" + std::to_string(first), "https://v.example.cn/s"), std::nullopt);
    entry["timeline"] = timeline_of(first, KEPT);
    spread.push_back(std::move(entry));
  }
  write_file(path(), write_history_document(spread));
  std::vector<DownloadTask> control;
  const double control_seconds = thread_cpu_seconds([&] { control = store().load(); });
  ASSERT_EQ(control.size(), spread.size());
  EXPECT_EQ(control.back().timeline.back().message, "第 29999 行");

  // Both runs are timed in CPU seconds on this thread, so load on the machine slows them alike; a
  // factor of ten leaves room for noise while still telling linear reading from quadratic.
  EXPECT_LT(huge_seconds, 10 * control_seconds)
      << huge_seconds << " s of CPU for one task of " << ENTRIES << " entries (" << huge_bytes << " bytes), "
      << control_seconds << " s for " << spread.size() << " tasks of " << KEPT << " (" << fs::file_size(path())
      << " bytes)";
}

TEST_F(LocalHistoryStoreTest, KeepsOnlyNamesOfFiles) {
  std::string files = "\"downloaded_files\": [";
  // 300 names, v0.mp4 to v299.mp4; only the first 256 are kept, ending at v255.mp4.
  for (int i = 0; i < 300; ++i) files += (i ? ",\"v" : "\"v") + std::to_string(i) + ".mp4\"";
  files += "]";
  write_file(path(), document({entry(files, "many"),
                               entry("\"downloaded_files\": [\"  \", \"" + std::string(256, 'n') + "\", \"" +
                                         std::string(255, 'n') +
                                         "\", \"sub/dir/clip.mp4\", \"/abs/clip2.mp4\", \"dir/\", \"dir/.\", "
                                         "\"..\", \".\", \"\", \"up/..\", \"/\", \"  /\", \"dir/ \\t/\", \"dir/\u3000\", 7, "
                                         "\"ok.mp4\"]",
                                     "odd"),
                               entry("\"downloaded_files\": \"a.mp4\"", "not-a-list")}));
  const std::vector<DownloadTask> tasks = store().load();
  ASSERT_EQ(tasks.size(), 3u);
  EXPECT_EQ(tasks[0].downloaded_files.size(), 256u);
  EXPECT_EQ(tasks[0].downloaded_files.back(), "v255.mp4");
  EXPECT_EQ(tasks[1].downloaded_files, (std::vector<std::string>{std::string(255, 'n'), "clip.mp4", "clip2.mp4",
                                                                 "dir", "dir", "ok.mp4"}));
  // A string in place of a list gives no files.
  EXPECT_TRUE(tasks[2].downloaded_files.empty());
}

TEST_F(LocalHistoryStoreTest, ReturnsRepeatedIdsAndCachesTheLaterSealedText) {
  const std::string first = sealed_base64("https://v.example.cn/1");
  const std::string second = sealed_base64("https://v.example.cn/2");
  // Two entries share one id; both are returned, in order, each with its own opened link.
  write_file(path(), document({entry("\"protected_submitted_link\": \"" + first + "\"", "same"),
                               entry("\"protected_submitted_link\": \"" + second + "\"", "same")}));
  LocalHistoryStore history = store();
  const std::vector<DownloadTask> tasks = history.load();
  ASSERT_EQ(tasks.size(), 2u);
  EXPECT_EQ(tasks[0].submitted_link, "https://v.example.cn/1");
  EXPECT_EQ(tasks[1].submitted_link, "https://v.example.cn/2");
  // The cache for the id holds the later entry's sealed text, so saving that task writes it back
  // with no new seal.
  history.save({tasks[1]});
  EXPECT_EQ(sealer_->protect_calls, 0);
  EXPECT_NE(read_file(path()).find(second), std::string::npos);
}

TEST_F(LocalHistoryStoreTest, WritesSharedTasksFromTheirKeptTextUntilTheyChange) {
  sealer_->on_protect = [](const SecureBytes&) -> Bytes { throw CredentialStorageError(); };
  LocalHistoryStore history = store();
  HistorySnapshot shared = {std::make_shared<const DownloadTask>(task("a", "https://v.example.cn/a")),
                            std::make_shared<const DownloadTask>(task("b"))};
  // save_snapshot takes shared task objects and keeps the text written for each one, so a later
  // snapshot holding the same object can reuse that text.
  history.save_snapshot(shared);
  EXPECT_EQ(read_file(path()).find("protected_submitted_link"), std::string::npos);

  // The same objects again: the text that lacked its link is made anew.
  sealer_->on_protect = ScriptedSealer::seal;
  history.save_snapshot(shared);
  const std::string written = read_file(path());
  EXPECT_NE(written.find(sealed_base64("https://v.example.cn/a")), std::string::npos);

  // Kept texts are the bytes a plain save writes for the same tasks.
  history.save({*shared[0], *shared[1]});
  EXPECT_EQ(read_file(path()), written);
  history.save_snapshot(shared);
  history.save_snapshot(shared);
  EXPECT_EQ(read_file(path()), written);
  // Two seals in all: the failed one and the retry. The reused texts and the plain save seal
  // nothing more.
  EXPECT_EQ(sealer_->protect_calls, 2);

  // A changed task comes as another object and is written as it now is.
  DownloadTask changed = *shared[1];
  changed.progress = 57;
  // The copy is a new object, so it is encoded again and its progress of 57 reaches the file.
  shared[1] = std::make_shared<const DownloadTask>(changed);
  history.save_snapshot(shared);
  EXPECT_NE(read_file(path()).find("\"progress\": 57"), std::string::npos);
  EXPECT_EQ(history.load().size(), 2u);
}

TEST(LocalHistoryPathTest, LivesInTheDotFolderOfTheHome) {
  // The path is built from the home passed in, so no real home is consulted.
  EXPECT_EQ(default_history_path("/home/u"), fs::path("/home/u/.rudadazivuzireduv/local_history.json"));
}

TEST(LocalHistoryCodecTest, AssemblesTheBytesOfTheWholeDocumentWrittenAtOnce) {
  // The awkward entry carries a newline, quotes, a backslash, a tab, CJK text, a four-byte emoji,
  // an empty array and nested containers.
  Json plain = encode_history_entry(DownloadTask({.id = "p", .title = "t", .output_dir = "/tmp"}), std::nullopt);
  Json awkward = plain;
  awkward["title"] = "line\nbreak \"quoted\" \\ tab\t 中文 \xF0\x9F\x8E\xAC";
  awkward["downloaded_files"] = Json::array({"a.mp4", "视频.mp4"});
  awkward["timeline"] = Json::array();
  awkward["extra"] = Json::object({{"nested", Json::array({Json::object(), Json::array({1, 2})})}});
  // No tasks, one task, and the same entry twice around another.
  const std::vector<std::vector<Json>> cases = {{}, {plain}, {awkward, plain, awkward}};
  for (const std::vector<Json>& objects : cases) {
    // The document as a whole, the way it was always written.
    Json document = Json::object();
    document["version"] = HISTORY_VERSION;
    document["tasks"] = Json::array();
    for (const Json& object : objects) document["tasks"].push_back(object);
    std::vector<std::string> texts;
    for (const Json& object : objects) texts.push_back(write_history_entry(object));
    // Writing each entry alone and then assembling must give the same bytes as writing the whole
    // document with an indent of two; this is what lets kept entry texts be reused.
    const std::string assembled = assemble_history_document(std::vector<std::string_view>(texts.begin(), texts.end()));
    EXPECT_EQ(assembled, json::write_indented(document, 2)) << objects.size() << " tasks";
    EXPECT_EQ(write_history_document(objects), assembled);
  }
  Json broken = plain;
  // A lone 0xFF byte is not valid UTF-8, so writing the entry throws InvalidValue instead of
  // emitting the byte.
  broken["title"] = std::string("\xFF");
  EXPECT_THROW(write_history_entry(broken), InvalidValue);
}

TEST(LocalHistoryCodecTest, DecodesAnyBytesWithoutThrowing) {
  // Empty and cut-off text, null, 100000 nested brackets, 5000 more inside tasks, a number past
  // double range, control bytes, and numbers of 1e300.
  const std::vector<std::string> inputs = {
      "", "{", "null", std::string(100000, '['), "{\"version\":1,\"tasks\":[" + std::string(5000, '[') + "]}",
      "{\"version\":1,\"tasks\":[{\"id\":1e999}]}", std::string("\0\1\2", 3),
      "{\"version\":1,\"tasks\":[{\"video_count\":1e300,\"progress\":-1e300}]}"};
  for (const std::string& input : inputs) {
    // A null opener decodes without opening any link.
    EXPECT_NO_THROW(decode_history_document(input, nullptr)) << input.substr(0, 40);
  }
  // Without an opener a sealed link stays unopened, never lost.
  const std::vector<DecodedHistoryEntry> decoded = decode_history_document(
      "{\"version\":1,\"tasks\":[{\"id\":\"t\",\"title\":\"\",\"output_dir\":\"\",\"video_count\":1e300,"
      "\"quality_label\":\"\",\"stage\":\"reading\",\"status\":\"queued\",\"progress\":1e300,"
      "\"created_at\":\"2024-05-01T10:00:00\",\"updated_at\":\"2024-05-01T10:00:00+08:00\","
      "\"protected_submitted_link\":\"QUJD\"}]}",
      nullptr);
  ASSERT_EQ(decoded.size(), 1u);
  EXPECT_EQ(decoded[0].link_state, StoredLinkState::UNOPENED);
  EXPECT_EQ(decoded[0].protected_link, "QUJD");
  // progress 1e300 clamps to 100, video_count to the largest int, and the +08:00 offset of
  // updated_at is kept as 28800 seconds.
  EXPECT_EQ(decoded[0].task.progress, 100);
  EXPECT_EQ(decoded[0].task.media.video_count, std::numeric_limits<int>::max());
  EXPECT_EQ(decoded[0].task.updated_at.offset_seconds(), 8 * 3600);
}

// The tasks are decoded while the file is read, but their links are opened
// only once the whole file has proved to be a history, and of a repeated
// "tasks" member the last counts.
TEST(LocalHistoryCodecTest, TheWholeFileDecidesBeforeALinkIsOpened) {
  const auto entry = [](const std::string& id) {
    return "{\"id\":\"" + id +
           "\",\"title\":\"\",\"output_dir\":\"/o\",\"video_count\":1,\"quality_label\":\"\","
           "\"stage\":\"completed\",\"status\":\"completed\",\"progress\":100,"
           "\"created_at\":\"2024-05-01T10:00:00\",\"updated_at\":\"2024-05-01T10:00:00\","
           "\"protected_submitted_link\":\"QUJD\"}";
  };
  int openings = 0;
  // Counts its calls and builds a link from the sealed bytes it is given, so each opened task
  // shows which text was opened.
  const HistoryLinkOpener opener = [&openings](const Bytes& sealed) {
    ++openings;
    const std::string link = "https://v.example.cn/" + std::string(sealed.begin(), sealed.end());
    return SecureBytes(reinterpret_cast<const std::uint8_t*>(link.data()), link.size());
  };
  struct Case {
    std::string document;
    std::vector<std::string> ids;
  };
  // In order: version after tasks still counts; version 2 rejects all; a repeated version whose
  // last value is text rejects all; of two tasks members the later wins; a later empty array or
  // object leaves nothing; a nested array and a number inside tasks are skipped; a document
  // without its closing brace gives nothing.
  const Case cases[] = {
      {"{\"tasks\":[" + entry("a") + "," + entry("b") + "],\"version\":1}", {"a", "b"}},
      {"{\"tasks\":[" + entry("a") + "," + entry("b") + "],\"version\":2}", {}},
      {"{\"tasks\":[" + entry("a") + "],\"version\":1,\"version\":\"1\"}", {}},
      {"{\"version\":1,\"tasks\":[" + entry("a") + "],\"tasks\":[" + entry("c") + "]}", {"c"}},
      {"{\"version\":1,\"tasks\":[" + entry("a") + "],\"tasks\":[]}", {}},
      {"{\"version\":1,\"tasks\":[" + entry("a") + "],\"tasks\":{}}", {}},
      {"{\"version\":1,\"tasks\":[" + entry("a") + ",[" + entry("nested") + "],7]}", {"a"}},
      {"{\"version\":1,\"tasks\":[" + entry("a") + "]", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.document);
    openings = 0;
    const std::vector<DecodedHistoryEntry> decoded = decode_history_document(c.document, opener);
    std::vector<std::string> ids;
    for (const DecodedHistoryEntry& entry : decoded) {
      ids.push_back(entry.task.id);
      EXPECT_EQ(entry.link_state, StoredLinkState::OPENED);
      EXPECT_EQ(entry.task.submitted_link, "https://v.example.cn/ABC");
      EXPECT_EQ(entry.protected_link, "QUJD");
    }
    EXPECT_EQ(ids, c.ids);
    EXPECT_EQ(openings, static_cast<int>(c.ids.size())) << "a link opened only for a task kept";
  }
}

}  // namespace
}  // namespace kovra
