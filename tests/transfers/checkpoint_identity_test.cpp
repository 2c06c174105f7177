/*
 * Checks the pure helpers that derive checkpoint stems and identities, the strong-ETag test, the
 * decision whether a stored record may be trusted for resuming, and the order in which
 * observe_checkpoint calls a command's receivers. Expected hashes are fixed strings, so any change
 * to hashing or escaping shows up here. TrustTest's SetUp writes a partial that starts with the
 * MP4 constant followed by 100 filler bytes, and builds a command and a record that agree. Each
 * case then changes one field and expects a refusal.
 */
#include "app/transfers/checkpoint_identity.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/transfers/scratch_folder.h"

namespace kovra::transfers {
namespace {

using namespace std::string_literals;
using testing::file_error_message;
using testing::write_file;
namespace fs = std::filesystem;

// F is 64 lowercase 'f', S is 32 'a' then 32 '1', and R is 64 '2'. Each is 64 lowercase hex
// characters.
const std::string F(64, 'f');
const std::string S = std::string(32, 'a') + std::string(32, '1');
const std::string R(64, '2');
// The s suffix makes a std::string of the full literal, so the embedded zero bytes are kept. A
// plain char pointer would end at the first one.
const std::string MP4 = "\x00\x00\x00\x18" "ftypisom\x00\x00\x02\x00" "isomavc1"s;

TEST(SourceCheckpointStem, HashesAFingerprintTailAndAppendsOtherwise) {
  // A stem ending in an underscore and 64 lowercase hex characters has that tail replaced by a
  // 64-character hash, so its length is unchanged.
  const std::string stem = "task_video_" + F;
  const std::string bound = source_checkpoint_stem(stem, S);
  EXPECT_EQ(bound, "task_video_9d4b3251b5f5455482419c420eb7b8467ede05ddde3074f9504c5b3a6aee5aa5");
  EXPECT_EQ(bound.size(), stem.size());

  // In every other case the first 16 characters of the binding are appended after an underscore.
  // Uppercase tails and 63-character tails do not take the hashing path.
  EXPECT_EQ(source_checkpoint_stem("task", S), "task_aaaaaaaaaaaaaaaa");
  EXPECT_EQ(source_checkpoint_stem("task_video", S), "task_video_aaaaaaaaaaaaaaaa");
  EXPECT_EQ(source_checkpoint_stem("t_" + std::string(64, 'F'), S), "t_" + std::string(64, 'F') + "_aaaaaaaaaaaaaaaa");
  EXPECT_EQ(source_checkpoint_stem("t_" + std::string(63, 'f'), S), "t_" + std::string(63, 'f') + "_aaaaaaaaaaaaaaaa");
  // A binding shorter than 16 characters is appended whole.
  EXPECT_EQ(source_checkpoint_stem("t", "short"), "t_short");
}

TEST(StrongEtag, AcceptsOnlyQuotedStrongTags) {
  // A strong tag is a pair of double quotes around characters with no quote and no space, and the
  // empty pair counts. The weak prefix, a bare value and a date are all refused.
  EXPECT_TRUE(is_strong_etag("\"abc\""));
  EXPECT_TRUE(is_strong_etag("\"\""));
  EXPECT_TRUE(is_strong_etag("\"\xC3\xA9\""));  // U+00E9 is in the upper half of Latin-1
  EXPECT_FALSE(is_strong_etag("W/\"abc\""));
  EXPECT_FALSE(is_strong_etag("abc"));
  EXPECT_FALSE(is_strong_etag("\"a\"b\""));
  EXPECT_FALSE(is_strong_etag("\"a b\""));
  EXPECT_FALSE(is_strong_etag("\"\xC4\x80\""));  // U+0100
  EXPECT_FALSE(is_strong_etag("\""));
  EXPECT_FALSE(is_strong_etag("Wed, 21 Oct 2015 07:28:00 GMT"));
}

TEST(CheckpointIdentity, HashesTheAsciiEscapedArray) {
  // The partial path holds non-ASCII bytes, so the expected hash fixes how they are escaped before
  // hashing. The delivery mode is part of the hashed input, so the two modes give different
  // identities.
  const fs::path partial = "/out/\xE8\xA7\x86\xE9\xA2\x91.mp4.part";
  EXPECT_EQ(checkpoint_identity("direct", partial, S, R),
            "1a1beec4284e2d8422364945f4de559678cdb0cd62404b998ce186bda546a5bd");
  EXPECT_EQ(checkpoint_identity("relay_original", partial, S, R),
            "b9fe20df4320bc5d444cfb9ad25de47303ba485adfc23eff985cad60340fe5bf");
  // Relative paths are made absolute, nothing else: another spelling is another identity.
  EXPECT_EQ(checkpoint_identity("direct", "a.part", S, R),
            checkpoint_identity("direct", fs::current_path() / "a.part", S, R));
  // The dot-dot segment is not collapsed, so these two spellings of one file get different
  // identities.
  EXPECT_NE(checkpoint_identity("direct", "/out/x/../a.part", S, R), checkpoint_identity("direct", "/out/a.part", S, R));
}

class TrustTest : public ::testing::Test {
 protected:
  void SetUp() override {
    write_file(partial, MP4 + std::string(100, 'x'));
    command.source_url = "https://example.invalid/v";
    command.output_dir = scratch.path();
    command.filename_stem = "clip";
    command.kind = "video";
    command.source_binding = S;
    command.candidate_fingerprint = F;
  }
  testing::ScratchFolder scratch;
  fs::path partial = scratch / "clip.mp4.part";
  TransferCommand command;
  // The total of 120 equals the offset, the validator is a strong tag, and the fingerprint and
  // bindings match the command set up above.
  TransferCheckpoint trusted{"\"etag\"", 120, F, S, R, "direct"};
  std::int64_t offset = 120;
};

TEST_F(TrustTest, TrustsOnlyCompleteMatchingRecords) {
  EXPECT_TRUE(trusted_bound_checkpoint(trusted, command, offset, partial));

  // The record's delivery mode plays no part.
  command.delivery_mode = "relay_original";
  EXPECT_TRUE(trusted_bound_checkpoint(trusted, command, offset, partial));

  struct Case {
    const char* name;
    TransferCheckpoint checkpoint;
    std::int64_t offset;
  };
  auto with = [&](auto change) {
    TransferCheckpoint changed = trusted;
    change(changed);
    return changed;
  };
  // Each case breaks one condition. The version 2 record has no bindings. Sixty shifted by 30 is
  // 60 GiB, which is above the cap. An empty candidate does not match the command's F.
  const std::vector<Case> refused{
      {"version 2 record", TransferCheckpoint{"\"etag\"", 120, F, "", "", ""}, 120},
      {"other source", with([](auto& c) { c.source_binding = std::string(64, '3'); }), 120},
      {"short resource binding", with([](auto& c) { c.resource_binding = "22"; }), 120},
      {"weak tag", with([](auto& c) { c.validator = "W/\"etag\""; }), 120},
      {"date validator", with([](auto& c) { c.validator = "Wed, 21 Oct 2015 07:28:00 GMT"; }), 120},
      {"total below offset", with([](auto& c) { c.total = 119; }), 120},
      {"total above the cap", with([](auto& c) { c.total = std::int64_t{60} << 30; }), 120},
      {"other candidate", with([](auto& c) { c.candidate_fingerprint = ""; }), 120},
  };
  for (const Case& c : refused) {
    EXPECT_FALSE(trusted_bound_checkpoint(c.checkpoint, command, c.offset, partial)) << c.name;
  }

  // When the command knows its size, that size must equal the record's total: 121 against 120 is
  // refused, and 120 is accepted.
  command.expected_size = 121;
  EXPECT_FALSE(trusted_bound_checkpoint(trusted, command, offset, partial));
  command.expected_size = 120;
  EXPECT_TRUE(trusted_bound_checkpoint(trusted, command, offset, partial));

  command.candidate_fingerprint = "";
  // With no fingerprint on either side, the empty candidates match.
  EXPECT_TRUE(trusted_bound_checkpoint(with([](auto& c) { c.candidate_fingerprint = ""; }), command, offset, partial));
}

TEST_F(TrustTest, JudgesThePartialsFirstBytes) {
  // Offset 0 never opens the file: a link there would otherwise raise.
  fs::remove(partial);
  fs::create_symlink(scratch / "nowhere", partial);
  EXPECT_FALSE(trusted_bound_checkpoint(trusted, command, 0, partial));
  // At offset 120 the file is opened, and the link raises instead of being judged.
  EXPECT_EQ(file_error_message([&] { trusted_bound_checkpoint(trusted, command, offset, partial); }),
            "unsafe checkpoint file");

  fs::remove(partial);
  // These first bytes do not fit a video, so they are refused until the command's kind is image.
  write_file(partial, "\xFF\xD8\xFF\xE0 a still image"s);
  EXPECT_FALSE(trusted_bound_checkpoint(trusted, command, offset, partial));
  command.kind = "image";
  EXPECT_TRUE(trusted_bound_checkpoint(trusted, command, offset, partial));
}

TEST_F(TrustTest, ObservesIdentityThenOffset) {
  std::vector<std::string> events;
  command.checkpoint_identity_observed = [&](const std::string& identity) { events.push_back("identity " + identity); };
  command.checkpoint_observed = [&](std::int64_t at) { events.push_back("offset " + std::to_string(at)); };

  // The identity is reported before the offset, and it is derived from the direct mode and the
  // command's source binding.
  observe_checkpoint(command, partial, 5, R);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0], "identity " + checkpoint_identity("direct", partial, S, R));
  EXPECT_EQ(events[1], "offset 5");

  events.clear();
  // With no partial path, or with an empty resource binding, only the offset is reported.
  observe_checkpoint(command, std::nullopt, 0, R);
  observe_checkpoint(command, partial, 3, "");
  EXPECT_EQ(events, (std::vector<std::string>{"offset 0", "offset 3"}));

  // A failing identity receiver stops the report there.
  events.clear();
  command.checkpoint_identity_observed = [](const std::string&) { throw std::runtime_error("receiver failed"); };
  EXPECT_THROW(observe_checkpoint(command, partial, 1, R), std::runtime_error);
  EXPECT_TRUE(events.empty());

  // A default command has no receivers, so reporting is a no-op and does not throw.
  TransferCommand silent;
  EXPECT_NO_THROW(observe_checkpoint(silent, partial, 1, R));
}

}  // namespace
}  // namespace kovra::transfers
