/*
 * Covers the JSON record kept beside a partial under its name plus .meta. It checks the exact
 * bytes written for versions 2 and 3, the file permissions, which inputs are skipped silently and
 * which raise, reading every version, treating malformed records as an empty checkpoint, and
 * raising on records that are links or too large. The fixture writes the partial before each test,
 * and read_with replaces the record's bytes before reading them back through the partial's path.
 * Writes go through a temporary that is renamed into place. The rename hook acts at that point,
 * and names_in proves that no stray file remains.
 */
#include "app/transfers/checkpoint_record.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/transfers/checkpoint_directory.h"
#include "tests/transfers/scratch_folder.h"

namespace kovra::transfers {
namespace {

using testing::entry_exists;
using testing::file_error_message;
using testing::read_file;
using testing::write_file;
namespace fs = std::filesystem;

const std::string F(64, 'f');
const std::string S = std::string(32, 'a') + std::string(32, '1');
const std::string R = std::string(64, '2');

// Sorting makes the comparisons independent of directory order.
std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

class CheckpointRecordTest : public ::testing::Test {
 protected:
  void SetUp() override { write_file(partial, "partial bytes"); }
  void TearDown() override { set_before_checkpoint_rename_hook(nullptr); }
  testing::ScratchFolder scratch;
  fs::path partial = scratch / "clip.mp4.part";
  fs::path record = scratch / "clip.mp4.part.meta";

  TransferCheckpoint read_with(const std::string& content) {
    write_file(record, content);
    return read_checkpoint(partial);
  }
};

TEST_F(CheckpointRecordTest, WritesExactCompactAsciiBytes) {
  EXPECT_EQ(validator_path("x/a.part").native(), "x/a.part.meta");

  // Without bindings the record is version 2: members in a fixed order, no spaces, and the
  // validator's quotes escaped.
  write_checkpoint(partial, {.validator = "\"v1\"", .total = 10});
  EXPECT_EQ(read_file(record), R"({"version":2,"validator":"\"v1\"","total":10,"candidate_fingerprint":""})");

  // Non-ASCII validators are escaped, a character above U+FFFF as a pair;
  // the solidus is not escaped.
  write_checkpoint(partial, {.validator = "W/\"\xC3\xA9\xF0\x9F\x98\x80\"", .total = 1, .candidate_fingerprint = F,
                             .source_binding = S, .resource_binding = R, .delivery_mode = "relay_original"});
  // With both bindings and a mode the record becomes version 3. The four-byte character is written
  // as a surrogate pair, and everything else stays ASCII.
  EXPECT_EQ(read_file(record), R"({"version":3,"validator":"W/\"\u00e9\ud83d\ude00\"","total":1,"candidate_fingerprint":")" +
                                   F + R"(","source_binding":")" + S + R"(","resource_binding":")" + R +
                                   R"(","delivery_mode":"relay_original"})");
  // Reading reverses the escapes and gives back the original UTF-8 bytes.
  const TransferCheckpoint back = read_checkpoint(partial);
  EXPECT_EQ(back.validator, "W/\"\xC3\xA9\xF0\x9F\x98\x80\"");
  EXPECT_EQ(back.source_binding, S);
  EXPECT_EQ(back.resource_binding, R);
  EXPECT_EQ(back.delivery_mode, "relay_original");
  // No temporary is left behind.
  EXPECT_EQ(names_in(scratch.path()), (std::vector<std::string>{"clip.mp4.part", "clip.mp4.part.meta"}));
}

TEST_F(CheckpointRecordTest, WritesNonAsciiPathsAndStaysPrivate) {
  const fs::path folder = scratch / "\xE4\xB8\xAD\xE6\x96\x87";
  fs::create_directory(folder);
  const fs::path chinese_partial = folder / "\xE8\xA7\x86\xE9\xA2\x91.mp4.part";
  write_file(chinese_partial, "x");
  write_checkpoint(chinese_partial, {.validator = "", .total = 5});
  EXPECT_EQ(read_file(validator_path(chinese_partial)),
            R"({"version":2,"validator":"","total":5,"candidate_fingerprint":""})");
  // Only the owner's read and write bits are set, whatever the process umask would allow.
  EXPECT_EQ(fs::status(validator_path(chinese_partial)).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(CheckpointRecordTest, BindingsDecideTheVersion) {
  // Both bindings without a mode are stored as version 3 and read back with the mode direct.
  write_checkpoint(partial, {.validator = "\"e\"", .total = 3, .source_binding = S, .resource_binding = R});
  EXPECT_EQ(read_checkpoint(partial), (TransferCheckpoint{"\"e\"", 3, "", S, R, "direct"}));

  // One binding alone is not stored: the record stays version 2.
  write_checkpoint(partial, {.validator = "\"e\"", .total = 3, .source_binding = S, .delivery_mode = "bogus"});
  // The bogus mode is dropped along with the lone binding instead of raising.
  EXPECT_EQ(read_checkpoint(partial), (TransferCheckpoint{"\"e\"", 3, "", "", "", ""}));

  const std::string before = read_file(record);
  // An uppercase binding, or the mode relay, raises before anything is written, so the earlier
  // record's bytes survive.
  for (const CheckpointWrite& bad : {CheckpointWrite{.validator = "v", .total = 1, .source_binding = "ABC",
                                                     .resource_binding = R},
                                     CheckpointWrite{.validator = "v", .total = 1, .source_binding = S,
                                                     .resource_binding = R, .delivery_mode = "relay"}}) {
    EXPECT_EQ(file_error_message([&] { write_checkpoint(partial, bad); }), "invalid checkpoint identity");
  }
  EXPECT_EQ(read_file(record), before);
}

TEST_F(CheckpointRecordTest, SilentlyRefusesValuesThatFormNoRecord) {
  write_checkpoint(partial, {.validator = "\"keep\"", .total = 9});
  const std::string before = read_file(record);
  // The cases are: an empty validator with total 0, a validator over the 512-character limit, a
  // validator with CR or LF, a negative total, and an uppercase or short fingerprint.
  const std::vector<CheckpointWrite> refused{
      {.validator = "", .total = 0},
      {.validator = std::string(513, 'v'), .total = 1},
      {.validator = "a\nb", .total = 1},
      {.validator = "a\rb", .total = 1},
      {.validator = "v", .total = -1},
      {.validator = "v", .total = 1, .candidate_fingerprint = std::string(64, 'F')},
      {.validator = "v", .total = 1, .candidate_fingerprint = "abc"},
  };
  for (const auto& values : refused) {
    // These are skipped without an exception, and the previous record stays byte for byte.
    EXPECT_NO_THROW(write_checkpoint(partial, values));
    EXPECT_EQ(read_file(record), before);
  }
  // An empty validator with a total, and a validator with total 0, are recorded.
  write_checkpoint(partial, {.validator = "", .total = 4});
  EXPECT_EQ(read_checkpoint(partial).total, 4);
  write_checkpoint(partial, {.validator = "v", .total = 0});
  EXPECT_EQ(read_checkpoint(partial).validator, "v");
}

TEST_F(CheckpointRecordTest, WriteFailuresLeaveNoTemporary) {
  // 512 characters above U+FFFF pass the character limit but escape to more
  // than 4096 bytes.
  std::string wide;
  // Each character escapes to 12 bytes, so 512 of them give 6144 bytes, which is over the 4096
  // limit.
  for (int i = 0; i < 512; ++i) wide += "\xF0\x9F\x98\x80";
  EXPECT_EQ(file_error_message([&] { write_checkpoint(partial, {.validator = wide, .total = 1}); }),
            "checkpoint metadata is too large");

  const fs::path lonely = scratch / "gone.mp4.part";
  // A record is refused when its partial does not exist.
  EXPECT_EQ(file_error_message([&] { write_checkpoint(lonely, {.validator = "v", .total = 1}); }), "missing checkpoint");

  // A link put under the record's name once the temporary is written: the
  // write is refused, the temporary removed, and the link's target untouched.
  set_before_checkpoint_rename_hook([&] { fs::create_symlink(scratch / "elsewhere", record); });
  EXPECT_EQ(file_error_message([&] { write_checkpoint(partial, {.validator = "v", .total = 1}); }),
            "unsafe checkpoint file");
  set_before_checkpoint_rename_hook(nullptr);
  // The meta name listed here is the link itself. The temporary is gone, and the link was never
  // followed.
  EXPECT_EQ(names_in(scratch.path()), (std::vector<std::string>{"clip.mp4.part", "clip.mp4.part.meta"}));
  EXPECT_FALSE(entry_exists(scratch / "elsewhere"));
}

TEST_F(CheckpointRecordTest, ReadsEveryVersion) {
  // Version 1 members may come in any order.
  const std::string v1 = R"({"total":7,"version":1,"validator":"\"a\""})";
  EXPECT_EQ(read_with(v1), (TransferCheckpoint{"\"a\"", 7, "", "", "", ""}));
  // A total at the int64 maximum is still accepted.
  const std::string v2 = R"({"version":2,"validator":"","total":9223372036854775807,"candidate_fingerprint":")" + F + "\"}";
  EXPECT_EQ(read_with(v2), (TransferCheckpoint{"", 9223372036854775807, F, "", "", ""}));
  const std::string v3 = R"({"version":3,"validator":"\"b\"","total":1,"candidate_fingerprint":"","source_binding":")" +
                         S + R"(","resource_binding":")" + R + R"(","delivery_mode":"direct"})";
  EXPECT_EQ(read_with(v3), (TransferCheckpoint{"\"b\"", 1, "", S, R, "direct"}));
  // A record with only a validator reads as legacy, with total 0.
  EXPECT_EQ(read_with(R"({"validator":"\"legacy\""})"), (TransferCheckpoint{"\"legacy\"", 0, "", "", "", ""}));
  // A repeated member counts with its last value.
  EXPECT_EQ(read_with(R"({"version":1,"total":1,"validator":"x","total":2})").total, 2);
  // Exactly 512 characters is within the limit.
  EXPECT_EQ(read_with("{\"version\":2,\"validator\":\"" + std::string(512, 'v') +
                      "\",\"total\":1,\"candidate_fingerprint\":\"\"}")
                .validator.size(),
            512u);
}

TEST_F(CheckpointRecordTest, MalformedRecordsReadAsEmpty) {
  const std::string v2_head = R"({"version":2,"validator":"v","candidate_fingerprint":"",)";
  // The cases include an unknown member, a total that is not a non-negative int64, an unknown,
  // missing or non-integer version, a version 3 record without a valid mode, bad validators or
  // fingerprints, input that is not an object or not JSON, stray leading bytes, and an empty file.
  const std::vector<std::string> malformed{
      v2_head + R"("total":1,"extra":0})",
      v2_head + R"("total":true})",
      v2_head + R"("total":1.5})",
      v2_head + R"("total":-1})",
      v2_head + R"("total":9223372036854775808})",
      R"({"version":4,"validator":"v","candidate_fingerprint":"","total":1})",
      R"({"validator":"v","candidate_fingerprint":"","total":1})",
      R"({"version":2.0,"validator":"v","candidate_fingerprint":"","total":1})",
      R"({"version":3,"validator":"v","candidate_fingerprint":"","total":1,"source_binding":")" + S +
          R"(","resource_binding":")" + R + "\"}",
      R"({"version":3,"validator":"v","candidate_fingerprint":"","total":1,"source_binding":")" + S +
          R"(","resource_binding":")" + R + R"(","delivery_mode":"relay"})",
      "{\"version\":2,\"validator\":\"" + std::string(513, 'v') + "\",\"total\":1,\"candidate_fingerprint\":\"\"}",
      R"({"version":2,"validator":"a\nb","total":1,"candidate_fingerprint":""})",
      R"({"version":2,"validator":"v","total":1,"candidate_fingerprint":"ABC"})",
      R"({"validator":"a\nb"})",
      R"({"validator":""})",
      R"({"validator":5})",
      "{\"validator\":\"" + std::string(513, 'v') + "\"}",
      "[1,2]",
      "not json",
      "{\"validator\":\"\xC3\x28\"}",
      "\xEF\xBB\xBF{\"validator\":\"v\"}",
      "",
  };
  for (const std::string& content : malformed) {
    EXPECT_TRUE(read_with(content).empty()) << content;
  }
  // No path, an absent partial, and a missing record all read as empty rather than raising.
  EXPECT_TRUE(read_checkpoint(std::nullopt).empty());
  EXPECT_TRUE(read_checkpoint(scratch / "absent.part").empty());
  fs::remove(record);
  EXPECT_TRUE(read_checkpoint(partial).empty());
}

TEST_F(CheckpointRecordTest, UnsafeRecordFilesRaise) {
  // 4097 bytes is over the 4096 bound, so this raises instead of reading as empty.
  write_file(record, std::string(4097, ' '));
  EXPECT_EQ(file_error_message([&] { read_checkpoint(partial); }), "unsafe checkpoint file");
  write_file(scratch / "real-record", R"({"validator":"v"})");
  fs::remove(record);
  fs::create_symlink(scratch / "real-record", record);
  EXPECT_EQ(file_error_message([&] { read_checkpoint(partial); }), "unsafe checkpoint file");

  cleanup_published_checkpoint_metadata(partial);  // never fails, removes no link
  EXPECT_TRUE(entry_exists(record));
  fs::remove(record);
  // The record is a plain file this time, so cleanup removes it whatever its content.
  write_file(record, "{}");
  cleanup_published_checkpoint_metadata(partial);
  EXPECT_FALSE(entry_exists(record));
}

}  // namespace
}  // namespace kovra::transfers
