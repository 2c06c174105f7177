/*
 * Tests RecoveryRecord: its validating constructor from Fields, the create factory, copies made by
 * with_filename_stem, equality, hashing and redacted text. It also tests RecoveryOwner and
 * canonical_recovery_task_id. fields() is a valid baseline. Each case changes one or two fields,
 * and outcome() reports "accepted" or the thrown message. Cases with two faults fix which check
 * runs first.
 */
#include "app/domain/recovery.h"

#include <gtest/gtest.h>

#include <functional>
#include <unordered_set>

#include "app/domain/value_errors.h"
#include "tests/domain/value_outcome.h"

namespace kovra {
namespace {

using testing::values::outcome;
using testing::values::repeat;

// CREATED and EXPIRES share a +08:00 offset and lie 7 days apart, that is 7 * 86,400 = 604,800 s.
const std::string ID = "0f8fad5b-d9cb-469f-a165-70867728950e";
const DateTime CREATED(2025, 3, 1, 9, 30, 0, 0, 8 * 3600);
const DateTime EXPIRES(2025, 3, 8, 9, 30, 0, 0, 8 * 3600);

// Has a material but no recovery ticket and no filename stem, so a row that changes nothing is
// accepted.
RecoveryRecord::Fields fields() {
  return {.task_id = ID,
          .material = "分享 https://v.example/abc",
          .output_dir = "/home/user/下载",
          .owner = RecoveryOwner::user("subject-1"),
          .created_at = CREATED,
          .expires_at = EXPIRES};
}

// Exactly one of material and ticket must be present, and a material of only spaces counts as
// absent. Limits count characters, not bytes: 20000 three-byte characters pass. A blank material
// beside a ticket is still measured against the material limit. Expiry equal to creation is
// refused even when the same instant is written with another offset, so instants are compared. The
// task id is checked before the payload, and the payload before the folder.
TEST(RecoveryRecordTest, ChecksEveryFieldInOrder) {
  struct Case {
    const char* name;
    std::function<void(RecoveryRecord::Fields&)> change;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"valid", [](auto&) {}, "accepted"},
      {"upper-case id", [](auto& f) { f.task_id = "0F8FAD5B-D9CB-469F-A165-70867728950E"; }, "accepted"},
      {"all-zero id", [](auto& f) { f.task_id = "00000000-0000-0000-0000-000000000000"; }, "accepted"},
      {"id without hyphens", [](auto& f) { f.task_id = "0f8fad5bd9cb469fa16570867728950e"; }, "recovery task id must be canonical"},
      {"braced id", [](auto& f) { f.task_id = "{" + ID + "}"; }, "recovery task id must be canonical"},
      {"urn id", [](auto& f) { f.task_id = "urn:uuid:" + ID; }, "recovery task id must be canonical"},
      {"no uuid", [](auto& f) { f.task_id = "task-1"; }, "invalid recovery task id"},
      {"bad id before bad payload", [](auto& f) { f.task_id = ""; f.material = ""; }, "invalid recovery task id"},
      {"material of spaces, no ticket", [](auto& f) { f.material = "   "; }, "invalid recovery payload"},
      {"material and ticket", [](auto& f) { f.recovery_ticket = "ticket"; }, "invalid recovery payload"},
      {"ticket only", [](auto& f) { f.material = ""; f.recovery_ticket = "ticket"; }, "accepted"},
      {"material not UTF-8", [](auto& f) { f.material = "\xff"; }, "invalid recovery payload"},
      {"material 20000", [](auto& f) { f.material = repeat("链", 20000); }, "accepted"},
      {"material 20001", [](auto& f) { f.material = repeat("链", 20001); }, "recovery material is too large"},
      {"blank material of 25000 with ticket",
       [](auto& f) { f.material = repeat(" ", 25000); f.recovery_ticket = "t"; }, "recovery material is too large"},
      {"ticket 8192", [](auto& f) { f.material = ""; f.recovery_ticket = repeat("t", 8192); }, "accepted"},
      {"ticket 8193", [](auto& f) { f.material = ""; f.recovery_ticket = repeat("t", 8193); }, "recovery ticket is too large"},
      {"stem 180", [](auto& f) { f.filename_stem = repeat("名", 180); }, "accepted"},
      {"stem 181", [](auto& f) { f.filename_stem = repeat("名", 181); }, "recovery filename stem is too large"},
      {"folder 4096", [](auto& f) { f.output_dir = repeat("d", 4096); }, "accepted"},
      {"folder 4097", [](auto& f) { f.output_dir = repeat("d", 4097); }, "invalid recovery output directory"},
      {"empty folder", [](auto& f) { f.output_dir = ""; }, "invalid recovery output directory"},
      {"bad payload before bad folder", [](auto& f) { f.material = ""; f.output_dir = ""; }, "invalid recovery payload"},
      {"created without offset", [](auto& f) { f.created_at = DateTime(2025, 3, 1, 9, 30); }, "recovery timestamps must be timezone-aware"},
      {"expires without offset", [](auto& f) { f.expires_at = DateTime(2025, 3, 8, 9, 30); }, "recovery timestamps must be timezone-aware"},
      {"expiry equal", [](auto& f) { f.expires_at = f.created_at.with_offset(0); }, "invalid recovery expiry"},
      {"expiry before", [](auto& f) { f.expires_at = CREATED; f.created_at = EXPIRES; }, "invalid recovery expiry"},
  };
  for (const auto& c : cases) {
    RecoveryRecord::Fields changed = fields();
    c.change(changed);
    // outcome runs the constructor and turns the result or the thrown message into text.
    EXPECT_EQ(outcome([&] { RecoveryRecord{changed}; }), c.expected) << c.name;
  }
}

// An upper-case id is stored lower-cased, so the record equals one built from the lower-case
// baseline.
TEST(RecoveryRecordTest, KeepsTheTaskIdLowerCased) {
  RecoveryRecord::Fields upper = fields();
  upper.task_id = "0F8FAD5B-D9CB-469F-A165-70867728950E";
  EXPECT_EQ(RecoveryRecord(upper).task_id(), ID);
  EXPECT_EQ(RecoveryRecord(upper), RecoveryRecord(fields()));
}

// The kind must be "user" or "machine". The key holds 1 to 128 characters and is not trimmed, so "
// " passes. Equality and hashing use both kind and key, so the same key under another kind is a
// different owner.
TEST(RecoveryRecordTest, OwnerChecks) {
  EXPECT_EQ(outcome([] { RecoveryOwner("user", repeat("k", 128)); }), "accepted");
  EXPECT_EQ(outcome([] { RecoveryOwner("machine", " "); }), "accepted");
  EXPECT_EQ(outcome([] { RecoveryOwner::user(repeat("k", 129)); }), "invalid recovery owner key");
  EXPECT_EQ(outcome([] { RecoveryOwner::machine(""); }), "invalid recovery owner key");
  EXPECT_EQ(outcome([] { RecoveryOwner("admin", ""); }), "invalid recovery owner kind");
  EXPECT_EQ(RecoveryOwner::user("a"), RecoveryOwner("user", "a"));
  EXPECT_NE(RecoveryOwner::user("a"), RecoveryOwner::machine("a"));
  const std::unordered_set<RecoveryOwner> current{RecoveryOwner::user("a"), RecoveryOwner::machine("m")};
  EXPECT_TRUE(current.contains(RecoveryOwner("user", "a")));
  EXPECT_FALSE(current.contains(RecoveryOwner("machine", "a")));
}

// With now given, created_at is now and expires_at lies RECOVERY_TTL_SECONDS later in the same
// offset. Without it, the current UTC time is used. The ticket defaults to empty and
// use_analysis_title to false. create applies the constructor's checks.
TEST(RecoveryRecordTest, CreateTiesExpiryToTheTimeToLive) {
  const RecoveryRecord local = RecoveryRecord::create(
      {.task_id = ID, .material = "m", .output_dir = "/out", .owner = RecoveryOwner::user("s"), .now = CREATED});
  EXPECT_EQ(local.created_at(), CREATED);
  EXPECT_EQ(local.expires_at(), EXPIRES);  // same offset, 604,800 s later
  EXPECT_EQ(local.recovery_ticket(), "");
  EXPECT_FALSE(local.use_analysis_title());

  // Taken before create, so created_at can only be equal or later.
  const std::int64_t before = DateTime::now_utc().unix_us();
  const RecoveryRecord now =
      RecoveryRecord::create({.task_id = ID, .material = "m", .output_dir = "/out", .owner = RecoveryOwner::user("s")});
  EXPECT_TRUE(now.created_at().is_utc());
  EXPECT_GE(now.created_at().unix_us(), before);
  EXPECT_EQ(now.expires_at().unix_us() - now.created_at().unix_us(), RECOVERY_TTL_SECONDS * 1'000'000);

  EXPECT_EQ(outcome([] {
              RecoveryRecord::create({.task_id = ID,
                                      .material = "m",
                                      .output_dir = "/out",
                                      .owner = RecoveryOwner::user("s"),
                                      .now = DateTime(2025, 3, 1, 9, 30)});
            }),
            "recovery timestamps must be timezone-aware");
  EXPECT_EQ(outcome([] {
              RecoveryRecord::create(
                  {.task_id = ID, .material = " ", .output_dir = "/out", .owner = RecoveryOwner::user("s"), .now = CREATED});
            }),
            "invalid recovery payload");
}

// The copy carries the new stem and passes the same size check, throwing for 181 characters. Equal
// fields give equal hashes, and this test also expects the renamed copy to hash differently.
TEST(RecoveryRecordTest, ChangedCopiesPassTheSameChecks) {
  const RecoveryRecord record(fields());
  const RecoveryRecord renamed = record.with_filename_stem("标题");
  EXPECT_EQ(renamed.filename_stem(), "标题");
  EXPECT_NE(renamed, record);
  EXPECT_NE(std::hash<RecoveryRecord>{}(renamed), std::hash<RecoveryRecord>{}(record));
  EXPECT_EQ(std::hash<RecoveryRecord>{}(RecoveryRecord(fields())), std::hash<RecoveryRecord>{}(record));
  EXPECT_EQ(outcome([&] { record.with_filename_stem(repeat("x", 181)); }), "recovery filename stem is too large");
}

// repr shows the task id and both timestamps with their offsets and redacts payload, folder and
// owner. The stem and use_analysis_title do not appear at all.
TEST(RecoveryRecordTest, TextFormsHideThePayloadAndTheOwner) {
  RecoveryRecord::Fields with_stem = fields();
  with_stem.filename_stem = "stem-secret";
  with_stem.use_analysis_title = true;
  const std::string text = RecoveryRecord(with_stem).repr();
  EXPECT_EQ(text, "RecoveryRecord(task_id='" + ID +
                      "', payload=<redacted>, output_dir=<redacted>, owner=<redacted>, "
                      "created_at=2025-03-01T09:30:00+08:00, expires_at=2025-03-08T09:30:00+08:00)");
  EXPECT_EQ(RecoveryOwner::user("subject-secret").repr(), "RecoveryOwner(kind='user', key=<redacted>)");
}

// Only the hyphenated 8-4-4-4-12 hexadecimal form is accepted, and it is returned lower-cased.
// Trailing space, braces, a urn prefix, missing or misplaced hyphens and non-hex letters give no
// value.
TEST(RecoveryTaskIdTest, CanonicalForm) {
  EXPECT_EQ(canonical_recovery_task_id("0F8FAD5B-D9CB-469F-A165-70867728950E"), ID);
  EXPECT_EQ(canonical_recovery_task_id(ID), ID);
  for (const std::string& bad : {std::string(""), ID + " ", "{" + ID + "}", "urn:uuid:" + ID,
                                std::string("0f8fad5bd9cb469fa16570867728950e"),
                                std::string("0f8fad5b-d9cb469f-a165-70867728950e-"), std::string("0f8fad5g-d9cb-469f-a165-70867728950e")}) {
    EXPECT_FALSE(canonical_recovery_task_id(bad)) << bad;
  }
}

}  // namespace
}  // namespace kovra
