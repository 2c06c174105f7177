// The product collection's history file: reading with its normalisation,
// and replacing it safely.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/services/product/product_collection_history.h"
#include "tests/support/temporary_folder.h"

namespace kovra {
namespace {

namespace fs = std::filesystem;
using testing::TemporaryFolder;

// Writes the content byte for byte, so a test can plant exactly the bytes it wants; the stream
// closes at the end of the statement, before the reader opens the file.
void write_file(const fs::path& path, const std::string& content) { std::ofstream(path, std::ios::binary) << content; }

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// A complete, well-formed task record in which only the id varies; the tests remove or retype one
// member of it at a time to see which records the reader keeps.
Json task(const std::string& id) {
  return Json::parse(R"({"id": ")" + id +
                     R"(", "source": "https://v.douyin.com/abc/", "title": "商品 1", "status": "failed",
                        "progress": 40, "message": "m", "output_dir": "", "save_dir": "/s", "kinds": ["main"],
                        "zip": true})");
}

class ProductHistoryTest : public ::testing::Test {
 protected:
  // Each case overwrites the same path and reads it back through the real reader, so the result
  // depends only on the content given.
  ProductHistoryRead read(const std::string& content) {
    write_file(path_, content);
    return read_product_history(path_);
  }

  TemporaryFolder folder_;
  fs::path path_ = folder_.path() / "product-collection.json";
};

// A missing file is not a failure: it reads as an empty list with failed unset.
TEST_F(ProductHistoryTest, AMissingFileIsAnEmptyListAndTheFirstSaveCreatesFolderAndFile) {
  const fs::path nested = folder_.path() / "a" / "b" / "product-collection.json";
  const ProductHistoryRead missing = read_product_history(nested);
  EXPECT_TRUE(missing.tasks.empty());
  EXPECT_FALSE(missing.failed);

  // The save creates the missing folders a/b on its way.
  write_product_history(nested, {task("t1")});
  const std::string written = read_file(nested);
  // The layout is fixed: two-space indentation, "version" before "tasks", and each task's members
  // in their own order, beginning with "id".
  EXPECT_TRUE(written.starts_with("{\n  \"version\": 1,\n  \"tasks\": [\n    {\n      \"id\": \"t1\",")) << written;
  EXPECT_NE(written.find("\"title\": \"商品 1\""), std::string::npos);
  EXPECT_FALSE(written.ends_with("\n"));
  // The temporary used for the replace is gone once a save succeeds.
  EXPECT_FALSE(fs::exists(nested.parent_path() / "product-collection.json.tmp"));
  // Reading back adds an empty missing_kinds to a task that had none and leaves every other member
  // as written.
  Json read_back = task("t1");
  read_back["missing_kinds"] = Json::array();
  EXPECT_EQ(read_product_history(nested).tasks, std::vector<Json>{read_back});

  // An empty list still writes the whole object, with an empty tasks array.
  write_product_history(nested, {});
  EXPECT_EQ(read_file(nested), "{\n  \"version\": 1,\n  \"tasks\": []\n}");
}

// Links, titles and folders stay with the user: the folder is made
// owner-only, and the file is owner-only however the older file or a
// temporary left beside it were.
TEST_F(ProductHistoryTest, FolderAndFileAreOwnerOnly) {
  // Masking with perms::all keeps only the nine rwx bits, so any set-id or sticky bit cannot upset
  // the comparison.
  const auto mode_of = [](const fs::path& path) { return fs::status(path).permissions() & fs::perms::all; };
  const fs::path nested = folder_.path() / "state" / "product-collection.json";
  write_product_history(nested, {task("t1")});
  EXPECT_EQ(mode_of(nested.parent_path()), fs::perms::owner_all);
  EXPECT_EQ(mode_of(nested), fs::perms::owner_read | fs::perms::owner_write);

  // 0777 without group and others write is 0755, so the next save has to set 0600 again rather
  // than keep the file's older mode.
  fs::permissions(nested, fs::perms::all & ~fs::perms::others_write & ~fs::perms::group_write);
  // A world-writable temporary left from an earlier save must neither block the save nor pass its
  // mode to the new file.
  write_file(folder_.path() / "state" / "product-collection.json.tmp", "left by an earlier save");
  fs::permissions(folder_.path() / "state" / "product-collection.json.tmp", fs::perms::all);
  write_product_history(nested, {task("t2")});
  EXPECT_EQ(mode_of(nested), fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(read_product_history(nested).tasks.size(), 1u);
}

TEST_F(ProductHistoryTest, UnreadableFilesAreReadFailures) {
  // In order: an unknown version, tasks that are not an array, a top level that is not an object,
  // no tasks, a version written as 1.0, stray bytes before the object, a bad byte inside a string,
  // and text that is not JSON.
  const std::vector<std::string> contents{R"({"version": 2, "tasks": []})",
                                          R"({"version": 1, "tasks": {}})",
                                          R"([])",
                                          R"({"version": 1})",
                                          R"({"version": 1.0, "tasks": []})",
                                          "\xEF\xBB\xBF{\"version\": 1, \"tasks\": []}",
                                          "{\"version\": 1, \"tasks\": [\"\xff\"]}",
                                          "not json"};
  for (const std::string& content : contents) {
    const ProductHistoryRead result = read(content);
    EXPECT_TRUE(result.failed) << content;
    EXPECT_TRUE(result.tasks.empty());
  }
  // A folder standing at the file's path counts as a read failure, unlike a missing file.
  fs::remove(path_);
  fs::create_directory(path_);
  EXPECT_TRUE(read_product_history(path_).failed);
}

TEST_F(ProductHistoryTest, DropsMalformedTasksAndNormalisesTheRest) {
  Json document = Json::parse(R"({"version": 1, "tasks": []})");
  auto add = [&](Json item) { document["tasks"].push_back(std::move(item)); };
  // A task that is not an object is dropped.
  add(7);
  // Each required string member, whether absent or given as a number, drops its task: ten broken
  // records.
  for (const char* key : {"id", "source", "title", "status", "save_dir"}) {
    Json without = task("x");
    without.erase(key);
    add(without);
    Json wrong = task("x");
    wrong[key] = 1;
    add(wrong);
  }
  // The kinds must be a non-empty array of known kind names; an empty list, "gif", a bare string
  // or a number each drop the task.
  for (const char* kinds : {"[]", R"(["main", "gif"])", R"("main")", R"([1])"}) {
    Json bad = task("x");
    bad["kinds"] = Json::parse(kinds);
    add(bad);
  }
  Json text_progress = task("x");
  text_progress["progress"] = "40";
  add(text_progress);
  Json number_message = task("x");
  number_message["message"] = 3;
  add(number_message);
  Json number_output = task("x");
  number_output["output_dir"] = 3;
  add(number_output);

  // Empty strings pass as required members, the absent message, output_dir and zip are filled in,
  // and a fractional progress stays as it is.
  Json minimal = Json::parse(R"({"id": "", "source": "", "title": "", "status": "downloading", "save_dir": "",
                                 "kinds": ["review", "main"], "missing_kinds": ["video", 3, "gif", "video"],
                                 "progress": 12.5, "own": {"kept": true}})");
  add(minimal);
  // An unknown status is kept as it stands; a missing_kinds that is not an array becomes an empty
  // one.
  Json strange = task("s");
  strange["status"] = "paused";
  strange["missing_kinds"] = "video";
  add(strange);
  // Statuses of work that was still running when the file was saved are read as cancelled.
  for (const char* live : {"queued", "collecting", "cancelling"}) {
    Json interrupted = task(live);
    interrupted["status"] = live;
    add(interrupted);
  }

  const ProductHistoryRead result = read(document.dump());
  EXPECT_FALSE(result.failed);
  // Of 23 entries, 18 are dropped; the five left are the minimal one, the "paused" one and the
  // three running ones, in file order.
  ASSERT_EQ(result.tasks.size(), 5u);
  const Json& first = result.tasks[0];
  EXPECT_EQ(first["status"], "cancelled");
  EXPECT_EQ(first["message"], PRODUCT_HISTORY_INTERRUPTED_MESSAGE);
  EXPECT_EQ(first["progress"], 12.5);
  // Non-strings and unknown names are removed from missing_kinds, while repeats remain.
  EXPECT_EQ(first["missing_kinds"], Json::parse(R"(["video", "video"])"));
  EXPECT_EQ(first["output_dir"], "");
  EXPECT_EQ(first["zip"], false);
  EXPECT_EQ(first["own"], Json::parse(R"({"kept": true})"));
  EXPECT_EQ(result.tasks[1]["status"], "paused");
  EXPECT_EQ(result.tasks[1]["message"], "m");
  EXPECT_EQ(result.tasks[1]["missing_kinds"], Json::array());
  for (std::size_t i = 2; i < 5; ++i) {
    EXPECT_EQ(result.tasks[i]["status"], "cancelled");
    EXPECT_EQ(result.tasks[i]["progress"], 40);
  }

  // A member nobody names survives a save.
  write_product_history(path_, result.tasks);
  EXPECT_EQ(read_product_history(path_).tasks[0]["own"], Json::parse(R"({"kept": true})"));
}

// Watches the order of the writer's file calls.
class RecordingFiles : public recovery::RecoveryFileOps {
 public:
  int open(const fs::path& path, int flags, mode_t mode) const override {
    const int fd = RecoveryFileOps::open(path, flags, mode);
    calls.push_back("open " + path.filename().string());
    return fd;
  }
  void write_all(int fd, const std::uint8_t* data, std::size_t size) const override {
    calls.push_back("write");
    RecoveryFileOps::write_all(fd, data, size);
  }
  void fsync(int fd) const override {
    calls.push_back("fsync");
    RecoveryFileOps::fsync(fd);
  }
  void close(int fd) const override {
    calls.push_back("close");
    RecoveryFileOps::close(fd);
  }
  void rename(const fs::path& from, const fs::path& to) const override {
    // Throwing before the call is logged and before the real rename leaves the target untouched
    // and no rename in the calls.
    if (fail_rename) throw posix::FileError(EIO, "rename failed");
    calls.push_back("rename " + from.filename().string() + " " + to.filename().string());
    RecoveryFileOps::rename(from, to);
  }
  void sync_directory(const fs::path& path) const override {
    calls.push_back("syncdir");
    RecoveryFileOps::sync_directory(path);
  }

  // Mutable because every override is const.
  mutable std::vector<std::string> calls;
  bool fail_rename = false;
};

// The temporary's bytes reach the disk and it is closed before it takes the real name; the folder
// is synced only after the rename, so the new name itself lasts.
TEST_F(ProductHistoryTest, SyncsTheTemporaryBeforeTheRenameAndTheFolderAfterIt) {
  RecordingFiles files;
  write_product_history(path_, {task("t1")}, files);
  EXPECT_EQ(files.calls,
            (std::vector<std::string>{"open product-collection.json.tmp", "write", "fsync", "close",
                                      "rename product-collection.json.tmp product-collection.json", "syncdir"}));

  // A failed replace leaves the older file as it was.
  const std::string before = read_file(path_);
  files.fail_rename = true;
  // The rename's error reaches the caller unchanged.
  EXPECT_THROW(write_product_history(path_, {task("t2")}, files), posix::FileError);
  EXPECT_EQ(read_file(path_), before);
}

// The writer must refuse to open the temporary name through a symbolic link, so the link's target
// keeps its content.
TEST_F(ProductHistoryTest, NeverWritesThroughALinkAtTheTemporaryName) {
  const fs::path elsewhere = folder_.path() / "elsewhere.txt";
  write_file(elsewhere, "keep");
  fs::create_symlink(elsewhere, folder_.path() / "product-collection.json.tmp");
  EXPECT_THROW(write_product_history(path_, {task("t1")}), posix::FileError);
  EXPECT_EQ(read_file(elsewhere), "keep");
}

// Labels are joined with "、" in the order given, and an unknown kind is shown as its own name.
TEST(ProductKindLabels, LabelsInOrder) {
  EXPECT_EQ(product_kind_labels({"sku", "video"}), "SKU 图、商品视频");
  EXPECT_EQ(product_kind_labels({"main", "detail", "review"}), "主图、详情图、买家秀");
  EXPECT_EQ(product_kind_label("other"), "other");
}

}  // namespace
}  // namespace kovra
