/*
 * Tests LocalPreferencesStore, which keeps one output folder in a small JSON file with a version
 * field. The fixture points every store at a state folder that does not exist yet, and supplies a
 * fixed home folder so "~" expands the same way on every machine. Saves must check their text
 * before creating anything, write through a temporary beside the file, and leave the folder
 * private. Loads give std::nullopt for any file they cannot use, rather than throwing.
 */
#include "app/storage/local_preferences.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <set>

#include "app/domain/value_errors.h"
#include "app/platform/posix_file.h"
#include "tests/support/file_contents.h"
#include "tests/support/temporary_folder.h"

namespace kovra {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TemporaryFolder;
using testing::write_file;

// Each test gets its own temp_, so folder() starts out absent and the first save has to create it.
class LocalPreferencesStoreTest : public ::testing::Test {
 protected:
  fs::path folder() const { return temp_.path() / "home" / ".rudadazivuzireduv"; }
  fs::path path() const { return folder() / "preferences.json"; }
  // A new store is built on every call, so each load in the tests comes from a store that did not
  // make the write. The given home, "/home/测试/", turns "~/视频/下载" into "/home/测试/视频/下载" with no
  // doubled slash.
  LocalPreferencesStore store() const {
    return LocalPreferencesStore(path(), {.home_folder = [] { return fs::path("/home/测试/"); }});
  }
  // Lists only the names directly inside folder(), which shows that no temporary is left beside
  // preferences.json.
  std::set<std::string> entries() const {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder())) names.insert(entry.path().filename().string());
    return names;
  }

  TemporaryFolder temp_;
};

TEST_F(LocalPreferencesStoreTest, StoresTheFolderWithTheHomeExpandedAndReadsItBack) {
  EXPECT_EQ(store().load_output_dir(), std::nullopt) << "nothing stored yet";
  store().save_output_dir("~/视频/下载");
  // The exact text is fixed: two-space indent, version 1 first, and no trailing newline.
  EXPECT_EQ(read_file(path()), "{\n  \"version\": 1,\n  \"output_dir\": \"/home/测试/视频/下载\"\n}");
  EXPECT_EQ(store().load_output_dir(), fs::path("/home/测试/视频/下载"));
  struct stat info {};
  ASSERT_EQ(::stat(folder().c_str(), &info), 0);
  // Masking with 0077 keeps only the group and other bits, and all of them must be clear.
  EXPECT_EQ(info.st_mode & 0077, 0u) << "the missing state folder is created private";
  EXPECT_EQ(entries(), std::set<std::string>{"preferences.json"});

  // Surrounding blanks are trimmed, a lone "~" becomes the home with no trailing slash, "~other"
  // and relative paths stay as given, and a quote, a backslash and a control byte all survive the
  // round trip.
  const std::vector<std::pair<fs::path, std::string>> cases = {
      {"  /tmp/x \t", "/tmp/x"},
      {"~", "/home/测试"},
      {"~other/x", "~other/x"},
      {"downloads", "downloads"},
      {"/tmp/a\"b\\c\x01", "/tmp/a\"b\\c\x01"},
  };
  for (const auto& [given, stored] : cases) {
    store().save_output_dir(given);
    EXPECT_EQ(store().load_output_dir(), fs::path(stored)) << given;
  }
  EXPECT_NE(read_file(path()).find("a\\\"b\\\\c\\u0001"), std::string::npos) << read_file(path());
}

TEST_F(LocalPreferencesStoreTest, RefusesUnacceptableFolderTextsBeforeTouchingAnyFile) {
  // 4096 characters is the longest folder text accepted; 4097 is refused below.
  store().save_output_dir(std::string(4096, 'd'));
  EXPECT_EQ(store().load_output_dir(), fs::path(std::string(4096, 'd')));
  // Removing the folder lets each refused save prove that it created nothing.
  fs::remove_all(folder());

  // The length-8 constructor keeps the embedded NUL. The other refused texts are too long, only
  // blanks, empty, or not valid UTF-8.
  for (const std::string& refused : {std::string(4097, 'd'), std::string("/tmp/a\0b", 8), std::string("   "),
                                     std::string(""), std::string("/tmp/\xff")}) {
    try {
      store().save_output_dir(refused);
      ADD_FAILURE() << "stored: " << refused.substr(0, 20);
    } catch (const InvalidValue& error) {
      EXPECT_STREQ(error.what(), "invalid output directory");
    }
    EXPECT_FALSE(fs::exists(folder())) << "no folder and no temporary";
  }
}

TEST_F(LocalPreferencesStoreTest, GivesNothingForAFileItCannotUse) {
  // head is a usable object without its closing brace, so files of exact sizes can be built from
  // it.
  const std::string head = "{\"version\": 1, \"output_dir\": \"/x\"";
  // For "one byte over the limit": head, plus 16384 - head.size() spaces, plus "}" comes to 16385
  // bytes.
  const std::vector<std::pair<const char*, std::string>> unusable = {
      {"version 2", "{\"version\": 2, \"output_dir\": \"/x\"}"},
      {"version as text", "{\"version\": \"1\", \"output_dir\": \"/x\"}"},
      {"no version", "{\"output_dir\": \"/x\"}"},
      {"an array", "[1, \"/x\"]"},
      {"no folder", "{\"version\": 1}"},
      {"a blank folder", "{\"version\": 1, \"output_dir\": \"   \"}"},
      {"a number as folder", "{\"version\": 1, \"output_dir\": 5}"},
      {"NUL in the folder", "{\"version\": 1, \"output_dir\": \"/a\\u0000b\"}"},
      {"a folder too long", "{\"version\": 1, \"output_dir\": \"" + std::string(4097, 'd') + "\"}"},
      {"a byte-order mark", "\xEF\xBB\xBF" + head + "}"},
      {"not UTF-8", "{\"version\": 1, \"output_dir\": \"/\xff\"}"},
      {"not JSON", "version=1"},
      {"one byte over the limit", head + std::string(16384 - head.size(), ' ') + "}"},
  };
  for (const auto& [what, content] : unusable) {
    write_file(path(), content);
    EXPECT_EQ(store().load_output_dir(), std::nullopt) << what;
  }
  // With 16383 - head.size() spaces the file is exactly 16384 bytes, the largest size that still
  // loads.
  write_file(path(), head + std::string(16383 - head.size(), ' ') + "}");
  ASSERT_EQ(fs::file_size(path()), 16384u);
  EXPECT_EQ(store().load_output_dir(), fs::path("/x")) << "exactly at the limit";
  // For a repeated key the last value wins, and it is trimmed like a saved one.
  write_file(path(), "{\"version\": 1, \"output_dir\": \"a\", \"output_dir\": \" /tmp/x \"}");
  EXPECT_EQ(store().load_output_dir(), fs::path("/tmp/x")) << "the last repeat counts";

  fs::remove(path());
  // A directory, a FIFO, or a path whose parent is a plain file all load as nothing. The FIFO case
  // would hang if the open blocked.
  fs::create_directories(path());
  EXPECT_EQ(store().load_output_dir(), std::nullopt) << "a folder";
  fs::remove(path());
  ASSERT_EQ(::mkfifo(path().c_str(), 0600), 0);
  EXPECT_EQ(store().load_output_dir(), std::nullopt) << "a FIFO, without blocking";
  fs::remove(path());
  write_file(folder() / "plain", "x");
  EXPECT_EQ(LocalPreferencesStore(folder() / "plain" / "preferences.json").load_output_dir(), std::nullopt);
}

TEST_F(LocalPreferencesStoreTest, ReplacesAStaleTemporaryButNeverWritesThroughALink) {
  // The stale temporary is larger than the new content, yet the save leaves only a correct
  // preferences.json.
  write_file(folder() / "preferences.json.tmp", std::string(20000, 'x'));
  store().save_output_dir("/tmp/one");
  EXPECT_EQ(entries(), std::set<std::string>{"preferences.json"});
  EXPECT_EQ(store().load_output_dir(), fs::path("/tmp/one"));

  const fs::path victim = temp_.path() / "victim";
  write_file(victim, "keep");
  // A link at the temporary's name makes the save throw posix::FileError, and both the link's
  // target and the old preferences stay unchanged.
  fs::create_symlink(victim, folder() / "preferences.json.tmp");
  EXPECT_THROW(store().save_output_dir("/tmp/two"), posix::FileError);
  EXPECT_EQ(read_file(victim), "keep");
  EXPECT_EQ(store().load_output_dir(), fs::path("/tmp/one")) << "the old file stays";
  fs::remove(folder() / "preferences.json.tmp");

  // A directory or a FIFO at the temporary's name is refused the same way.
  fs::create_directories(folder() / "preferences.json.tmp");
  EXPECT_THROW(store().save_output_dir("/tmp/two"), posix::FileError);
  fs::remove(folder() / "preferences.json.tmp");
  ASSERT_EQ(::mkfifo((folder() / "preferences.json.tmp").c_str(), 0600), 0);
  EXPECT_THROW(store().save_output_dir("/tmp/two"), posix::FileError);
  EXPECT_EQ(store().load_output_dir(), fs::path("/tmp/one"));
}

}  // namespace
}  // namespace kovra
