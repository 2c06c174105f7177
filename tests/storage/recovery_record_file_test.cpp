// The record file: its exact bytes, and how the loader judges hand-made files.

#include <sys/stat.h>

#include "app/storage/recovery_record_codec.h"
#include "tests/storage/recovery_fixture.h"

namespace kovra::recovery::testing {
namespace {

// Saves one record and checks the file byte by byte: the magic, then a seal whose plaintext is
// compact JSON with a fixed member order, empty defaults for unset members and an expiry seven
// days after creation.
TEST_F(RecoveryStoreTest, RecordFileHoldsTheSealedCompactPayload) {
  RecoveryRecord::Fields fields = record_for(ID_A).fields();
  // A quote, a newline and a backslash, each of which must appear escaped in the payload.
  fields.material = "分享 \"链接\"\n\\ https://v.example/abc";
  store().save(RecoveryRecord(fields));

  const auto path = record_path(ID_A);
  EXPECT_EQ(read_file(path).substr(0, FILE_MAGIC.size()), FILE_MAGIC);
  EXPECT_EQ(open_sealed(path),
            "{\"version\":4,\"task_id\":\"" + ID_A +
                "\",\"material\":\"分享 \\\"链接\\\"\\n\\\\ https://v.example/abc\",\"recovery_ticket\":\"\","
                "\"filename_stem\":\"\",\"use_analysis_title\":false,\"output_dir\":\"/home/user/下载\","
                "\"owner\":{\"kind\":\"user\",\"key\":\"subject-1\"},"
                "\"created_at\":\"2025-03-01T09:30:00+08:00\",\"expires_at\":\"2025-03-08T09:30:00+08:00\"}");
  struct stat status {};
  ASSERT_EQ(::stat(path.c_str(), &status), 0);
  // The record file is readable and writable by its owner only.
  EXPECT_EQ(status.st_mode & 0777, 0600u);
  // Only the lock file and the record remain, so the save left no temporary behind.
  EXPECT_EQ(entries(folder()), (std::vector<std::string>{".recovery.lock", ID_A + ".bin"}));
}

TEST_F(RecoveryStoreTest, RecordsComeBackEqualWhicheverPayloadTheyHold) {
  // Every control character, in every text member: each must be escaped, or
  // the reader refuses the record and the loader deletes it as corrupt.
  std::string controls;
  // All 32 characters from 0x00 to 0x1F.
  for (char c = 0x00; c < 0x20; ++c) controls += c;

  RecoveryRecord::Fields ticket = record_for(ID_B).fields();
  ticket.material = "";
  ticket.recovery_ticket = "ticket-secret" + controls;
  ticket.filename_stem = "标题" + controls;
  ticket.use_analysis_title = true;
  // A machine owner with a 64-character key.
  ticket.owner = RecoveryOwner::machine(std::string(64, 'a'));
  // Offset zero plus a quarter second, so the fraction must survive the round trip; the check
  // below expects it written with six digits and +00:00.
  ticket.created_at = NOW.with_offset(0).plus_microseconds(250'000);
  const RecoveryRecord with_ticket(ticket);
  RecoveryRecord::Fields material = record_for(ID_A, "分享" + controls + "https://v.example/abc").fields();
  material.output_dir = "/home/user/" + controls;
  material.owner = RecoveryOwner::user("subject" + controls);
  const RecoveryRecord with_material(material);

  store().save(with_ticket);
  store().save(with_material);
  // The expected order puts ID_A's record before ID_B's, the order of their ids as text, not the
  // order of saving.
  EXPECT_EQ(store().load_all(), (std::vector<RecoveryRecord>{with_material, with_ticket}));
  EXPECT_NE(open_sealed(record_path(ID_B)).find("\"created_at\":\"2025-03-01T01:30:00.250000+00:00\""), std::string::npos);
}

// The payload of a hand-made record of ID_A, built from named members.
std::string payload(const std::map<std::string, std::string>& changes, const std::vector<std::string>& drop = {},
                    int version = 4) {
  // Starts from the full version-4 member list in encoder order; members named in `drop` are left
  // out, `changes` replace a member in place, and changes naming no listed member are appended at
  // the end, so payload({{"extra", "1"}}) gives all ten members and then "extra":1.
  std::vector<std::pair<std::string, std::string>> members = {
      {"version", std::to_string(version)},
      {"task_id", "\"" + ID_A + "\""},
      {"material", "\"https://v.example/abc\""},
      {"recovery_ticket", "\"\""},
      {"filename_stem", "\"\""},
      {"use_analysis_title", "false"},
      {"output_dir", "\"/out\""},
      {"owner", R"({"kind":"user","key":"k"})"},
      {"created_at", "\"2025-03-01T09:30:00+08:00\""},
      {"expires_at", "\"2025-03-08T09:30:00+08:00\""},
  };
  std::string text = "{";
  for (const auto& [name, value] : members) {
    if (std::find(drop.begin(), drop.end(), name) != drop.end()) continue;
    const auto changed = changes.find(name);
    // A comma goes before every member but the first, which is the one written while the text is
    // only the opening brace.
    text += (text.size() > 1 ? "," : "") + ("\"" + name + "\":") + (changed == changes.end() ? value : changed->second);
  }
  for (const auto& [name, value] : changes) {
    if (std::none_of(members.begin(), members.end(), [&](const auto& m) { return m.first == name; })) {
      text += ",\"" + name + "\":" + value;
    }
  }
  return text + "}";
}

// Each case lays out one file in an emptied folder and loads; the result counts as returned when a
// record comes back, kept when the file is still there, and deleted otherwise. Files whose content
// is wrong are deleted; files the protector cannot open are kept.
TEST_F(RecoveryStoreTest, LoaderDeletesCorruptFilesAndKeepsUnopenableOnes) {
  enum Outcome { RETURNED, DELETED, KEPT };
  struct Case {
    const char* name;
    std::function<void(RecoveryStoreTest&)> lay_out;
    Outcome expected;
  };
  // `sealed` writes the magic plus the test protector's seal of the text; `raw` writes the bytes
  // as given, with no seal.
  const auto sealed = [](std::string text) { return [text](RecoveryStoreTest& t) { t.write_sealed(ID_A + ".bin", text); }; };
  const auto raw = [](std::string bytes) {
    return [bytes](RecoveryStoreTest& t) {
      fs::create_directories(t.folder());
      write_file(t.record_path(ID_A), bytes);
    };
  };
  // The three members that version 1 lacks; each older version must hold exactly its own members.
  const std::vector<std::string> v1_drop = {"recovery_ticket", "filename_stem", "use_analysis_title"};
  const std::vector<Case> cases = {
      {"version 4", sealed(payload({})), RETURNED},
      {"version 1 with its seven members", sealed(payload({}, v1_drop, 1)), RETURNED},
      {"version 2", sealed(payload({}, {"filename_stem", "use_analysis_title"}, 2)), RETURNED},
      {"version 3", sealed(payload({}, {"use_analysis_title"}, 3)), RETURNED},
      {"version 1 with a filename stem", sealed(payload({}, {"recovery_ticket", "use_analysis_title"}, 1)), DELETED},
      {"version 4 without the title flag", sealed(payload({}, {"use_analysis_title"})), DELETED},
      {"version 4 with an extra member", sealed(payload({{"extra", "1"}})), DELETED},
      {"version 5", sealed(payload({}, {}, 5)), DELETED},
      {"version as text", sealed(payload({{"version", "\"4\""}})), DELETED},
      {"version as a fraction", sealed(payload({{"version", "4.0"}})), DELETED},
      {"no version", sealed(payload({}, {"version"})), DELETED},
      {"title flag as 1", sealed(payload({{"use_analysis_title", "1"}})), DELETED},
      {"owner with a third member", sealed(payload({{"owner", R"({"kind":"user","key":"k","x":1})"}})), DELETED},
      {"owner without key", sealed(payload({{"owner", R"({"kind":"user"})"}})), DELETED},
      {"owner of another kind", sealed(payload({{"owner", R"({"kind":"admin","key":"k"})"}})), DELETED},
      {"material as a number", sealed(payload({{"material", "5"}})), DELETED},
      {"time without offset", sealed(payload({{"created_at", "\"2025-03-01T09:30:00\""}})), DELETED},
      {"time that does not parse", sealed(payload({{"created_at", "\"yesterday\""}})), DELETED},
      {"expiry equal to creation", sealed(payload({{"expires_at", "\"2025-03-01T01:30:00+00:00\""}})), DELETED},
      {"times with Z", sealed(payload({{"created_at", "\"2025-03-01T01:30:00Z\""}})), RETURNED},
      {"another task's record", sealed(payload({{"task_id", "\"" + ID_B + "\""}})), DELETED},
      {"upper-case id in the payload", sealed(payload({{"task_id", "\"0F8FAD5B-D9CB-469F-A165-70867728950E\""}})), RETURNED},
      {"both payload texts", sealed(payload({{"recovery_ticket", "\"t\""}})), DELETED},
      {"not JSON", sealed("{\"version\":4,"), DELETED},
      {"not UTF-8", sealed(payload({{"material", "\"\xff\""}})), DELETED},
      {"a JSON array", sealed("[4]"), DELETED},
      {"sealed under another label", [](RecoveryStoreTest& t) { t.write_sealed(ID_A + ".bin", payload({}), "OTHER-LABEL"); }, KEPT},
      {"magic alone", raw(std::string(FILE_MAGIC)), DELETED},
      {"magic and one byte", raw(std::string(FILE_MAGIC) + "x"), KEPT},
      {"wrong magic", raw("KOVRA-RECOVERY-V2" + std::string(1, '\0') + "sealed"), DELETED},
      {"largest seal", raw(std::string(FILE_MAGIC) + std::string(MAX_CIPHERTEXT_BYTES, 'x')), KEPT},
      {"seal one byte too long", raw(std::string(FILE_MAGIC) + std::string(MAX_CIPHERTEXT_BYTES + 1, 'x')), DELETED},
      {"a folder of a record's name", [](RecoveryStoreTest& t) { fs::create_directories(t.record_path(ID_A)); }, KEPT},
  };
  for (const auto& c : cases) {
    // The folder is emptied for every case while the same store is reused across all of them.
    fs::remove_all(folder());
    c.lay_out(*this);
    const auto loaded = store().load_all();
    // The link status is used, so a link, a folder or a dangling entry counts as present.
    const bool present = fs::exists(fs::symlink_status(record_path(ID_A)));
    // An empty seal after the magic is deleted, while a one-byte seal or one of exactly
    // MAX_CIPHERTEXT_BYTES is kept as unopenable; one byte more is deleted.
    const Outcome outcome = !loaded.empty() ? RETURNED : present ? KEPT : DELETED;
    EXPECT_EQ(outcome, c.expected) << c.name;
    if (outcome == RETURNED) {
      EXPECT_EQ(loaded.front().task_id(), ID_A) << c.name;
      // A returned record's file stays in place.
      EXPECT_TRUE(present) << c.name;
    }
  }
}

// A version-1 record gets empty defaults for its missing members, and a member that appears twice
// keeps its later value.
TEST_F(RecoveryStoreTest, OlderVersionsReadWithDefaultsAndRepeatedMembersKeepTheLast) {
  write_sealed(ID_A + ".bin", payload({}, {"recovery_ticket", "filename_stem", "use_analysis_title"}, 1));
  // Dropping the payload's opening brace lets the extra "material" member come first, so material
  // appears twice, with "first" before the regular value.
  write_sealed(ID_B + ".bin", "{\"material\":\"first\"," + payload({{"task_id", "\"" + ID_B + "\""}}).substr(1));
  const auto loaded = store().load_all();
  ASSERT_EQ(loaded.size(), 2u);
  EXPECT_EQ(loaded[0].recovery_ticket(), "");
  EXPECT_EQ(loaded[0].filename_stem(), "");
  EXPECT_FALSE(loaded[0].use_analysis_title());
  EXPECT_EQ(loaded[0].output_dir(), fs::path("/out"));
  // Index 1 is ID_B's record, so the second material won over "first".
  EXPECT_EQ(loaded[1].material(), "https://v.example/abc");
}

// A seal one byte over the limit is deleted with zero unprotect calls, so the size is checked
// before the protector is asked.
TEST_F(RecoveryStoreTest, AnOversizedFileIsJudgedWithoutTheProtector) {
  fs::create_directories(folder());
  write_file(record_path(ID_A), std::string(FILE_MAGIC) + std::string(MAX_CIPHERTEXT_BYTES + 1, 'x'));
  EXPECT_TRUE(store().load_all().empty());
  EXPECT_EQ(protector_->unprotect_calls, 0);
  EXPECT_FALSE(fs::exists(record_path(ID_A)));
}

// A link named as ID_A's record that points at ID_B's file: the load removes the link, keeps its
// target and returns ID_B once.
TEST_F(RecoveryStoreTest, ALinkWithARecordNameIsRemovedAndItsTargetKept) {
  fs::create_directories(folder());
  store().save(record_for(ID_B));
  fs::create_symlink(record_path(ID_B), record_path(ID_A));
  EXPECT_EQ(task_ids(store().load_all()), std::vector<std::string>{ID_B});
  EXPECT_FALSE(fs::exists(fs::symlink_status(record_path(ID_A))));
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(record_path(ID_B))));
}

// The decoder works on bytes and the expected task id alone; re-encoding the decoded record must
// give back the exact text, so `payload` matches the encoder's format.
TEST(RecoveryPayloadDecoderTest, IsAPureFunctionOfBytes) {
  const std::string text = payload({});
  const RecoveryRecord record =
      decode_recovery_payload(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), ID_A);
  EXPECT_EQ(record.material(), "https://v.example/abc");
  EXPECT_EQ(encode_recovery_payload(record).view(), text);
  EXPECT_THROW(decode_recovery_payload({}, ID_A), CorruptRecoveryRecord);
  // A hundred thousand nested opening brackets must be reported as corruption, like the empty
  // input above.
  const std::string deep(100000, '[');
  EXPECT_THROW(decode_recovery_payload(std::span(reinterpret_cast<const std::uint8_t*>(deep.data()), deep.size()), ID_A),
               CorruptRecoveryRecord);
}

}  // namespace
}  // namespace kovra::recovery::testing
