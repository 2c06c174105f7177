// Bounded reads: whole regular files only, no links, no changes on the way.

#include "app/storage/recovery_bounded_read.h"

#include <sys/socket.h>
#include <sys/un.h>

#include "tests/storage/recovery_fixture.h"

namespace kovra::recovery::testing {
namespace {

// Each test gets a fresh temporary folder and a scripted file-call layer that counts calls by name
// and runs a hook before each one; the reader under test makes all its file calls through that
// layer.
class BoundedReadTest : public ::testing::Test {
 public:
  fs::path file(const std::string& name) const { return folder_.path() / name; }

  // "bytes:<content>", "refused" or "failed".
  std::string outcome(const fs::path& path, std::size_t max_bytes) {
    // The refusal handler comes first, so a refusal is never reported as a plain failure.
    try {
      return "bytes:" + to_string(read_bounded_regular_file(*ops_, path, max_bytes));
    } catch (const BoundedReadRefused&) {
      return "refused";
    } catch (const RecoveryStorageError&) {
      return "failed";
    }
  }

  kovra::testing::TemporaryFolder folder_;
  std::shared_ptr<ScriptedFileOps> ops_ = std::make_shared<ScriptedFileOps>();
};

TEST_F(BoundedReadTest, ReadsRegularFilesUpToTheCap) {
  write_file(file("exact"), "12345");
  write_file(file("empty"), "");
  EXPECT_EQ(outcome(file("exact"), 5), "bytes:12345");
  EXPECT_EQ(outcome(file("empty"), 5), "bytes:");
  // Both reads, including the empty file, must have closed every descriptor they opened.
  EXPECT_EQ(ops_->open_descriptors(), 0);

  const int opens = ops_->calls("open");
  // A cap of 4 against the 5-byte file is refused; the unchanged open count shows that the size is
  // judged from file status before any open.
  EXPECT_EQ(outcome(file("exact"), 4), "refused");
  EXPECT_EQ(ops_->calls("open"), opens);  // refused before it is opened
}

TEST_F(BoundedReadTest, RefusesLinksAndOtherKindsBeforeOpening) {
  write_file(file("target"), "data");
  fs::create_symlink(file("target"), file("link"));
  fs::create_directory(file("folder"));
  // A named pipe with owner read and write only, one of the non-regular kinds.
  ASSERT_EQ(::mkfifo(file("fifo").c_str(), 0600), 0);
  const int socket_fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", file("socket").c_str());
  // Binding the Unix socket to a path leaves a socket entry in the folder.
  ASSERT_EQ(::bind(socket_fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);

  for (const char* name : {"link", "folder", "fifo", "socket"}) EXPECT_EQ(outcome(file(name), 100), "refused") << name;
  // None of the four reaches an open, so the kind is judged from the link's own status.
  EXPECT_EQ(ops_->calls("open"), 0);
  // A missing path is a failure, not a refusal.
  EXPECT_EQ(outcome(file("missing"), 100), "failed");
  ::close(socket_fd);
}

// Each case changes the file just before one chosen file call on its path, through the before
// hook, and expects the read not to return the old or new bytes.
TEST_F(BoundedReadTest, RefusesAFileThatChangesWhileItIsRead) {
  struct Case {
    const char* name;
    std::string_view call;  // the file call before which the change is made
    std::function<void(const fs::path&)> change;
    std::string expected = "refused";
  };
  const std::vector<Case> cases = {
      {"replaced before the open", "open",
       [](const fs::path& p) {
         write_file(p.string() + ".new", "abcd");
         // The rename swaps in another file with equal content, so only the file's identity
         // changes.
         fs::rename(p.string() + ".new", p);
       }},
      {"replaced by a link before the open", "open",
       [](const fs::path& p) {
         write_file(p.string() + ".other", "abcd");
         fs::remove(p);
         fs::create_symlink(p.string() + ".other", p);
       },
       "failed"},  // the no-follow open itself fails
      {"grown during the read", "read", [](const fs::path& p) { std::ofstream(p, std::ios::app) << "more"; }},
      {"truncated during the read", "read", [](const fs::path& p) { fs::resize_file(p, 1); }},
      {"replaced after the read", "close",
       [](const fs::path& p) {
         write_file(p.string() + ".new", "abcd");
         fs::rename(p.string() + ".new", p);
       }},
  };
  // Every case uses its own file name, so a hook left over from an earlier case can never match
  // this path.
  for (const auto& c : cases) {
    const fs::path path = file(std::string("subject-") + c.name);
    write_file(path, "abcd");
    // The flag makes the change happen once, at the first matching call, even if the reader
    // repeats that call.
    bool changed = false;
    ops_->before = [&](std::string_view call, const fs::path& at) {
      if (!changed && call == c.call && at == path) {
        changed = true;
        c.change(path);
      }
    };
    const std::string result = outcome(path, 100);
    // Confirms that the chosen call was reached; otherwise the case would pass without the change
    // ever being made.
    EXPECT_TRUE(changed) << c.name;
    EXPECT_EQ(result, c.expected) << c.name;
    // Descriptors must be closed on refusal and on failure alike.
    EXPECT_EQ(ops_->open_descriptors(), 0) << c.name;
  }
}

}  // namespace
}  // namespace kovra::recovery::testing
