#pragma once
// The recovery record of one unfinished task: everything needed to take the
// task up again after a crash or a restart, and who may take it up. Both
// records are immutable and check every field when built, so every existing
// record is valid; a changed copy passes the same checks.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "app/domain/datetime.h"

namespace kovra {

// How long a task stays recoverable: 7 days.
inline constexpr std::int64_t RECOVERY_TTL_SECONDS = 604'800;

// The canonical form of a recovery task id: the text lower-cased when that is
// 36 characters of hexadecimal digits in groups of 8, 4, 4, 4 and 12 joined
// by hyphens (any UUID version); nothing for every other text (32 digits
// without hyphens, braces, a URN prefix, surrounding white space).
std::optional<std::string> canonical_recovery_task_id(std::string_view task_id);

// The signed-in account ("user") or the device ("machine") that owns a task.
class RecoveryOwner {
 public:
  static constexpr std::size_t MAX_KEY_CHARACTERS = 128;

  // Refuses with InvalidValue: "invalid recovery owner kind", then "invalid
  // recovery owner key" (empty, over 128 characters or not UTF-8; never trimmed).
  RecoveryOwner(std::string kind, std::string key);

  // kind "user"; the account's stable subject id (or a digest of its e-mail
  // address), unchanged.
  static RecoveryOwner user(std::string subject_id);
  // kind "machine"; the revealed text of the device's MachineDigest, never
  // the wrapper's redacted text form.
  static RecoveryOwner machine(std::string machine_digest);

  const std::string& kind() const { return kind_; }
  const std::string& key() const { return key_; }

  // "RecoveryOwner(kind='user', key=<redacted>)".
  std::string repr() const;
  bool operator==(const RecoveryOwner&) const = default;

 private:
  std::string kind_;
  std::string key_;
};

class RecoveryRecord {
 public:
  static constexpr std::size_t MAX_MATERIAL_CHARACTERS = 20'000;
  static constexpr std::size_t MAX_TICKET_CHARACTERS = 8'192;
  static constexpr std::size_t MAX_FILENAME_STEM_CHARACTERS = 180;
  static constexpr std::size_t MAX_OUTPUT_DIR_CHARACTERS = 4'096;

  struct Fields {
    std::string task_id;  // a UUID text in the canonical layout, either case; kept lower-cased
    std::string material;  // the pasted line holding the share link; blank when a ticket is held
    std::filesystem::path output_dir;
    RecoveryOwner owner;
    DateTime created_at;  // with a UTC offset
    DateTime expires_at;  // with a UTC offset, strictly later than created_at
    std::string recovery_ticket = {};  // the service's ticket for resuming the analysis; blank when material is held
    std::string filename_stem = {};
    bool use_analysis_title = false;
    bool operator==(const Fields&) const = default;
  };

  // What a new task's record is made from.
  struct NewTask {
    std::string task_id;
    std::string material;
    std::filesystem::path output_dir;
    RecoveryOwner owner;
    std::optional<DateTime> now = std::nullopt;  // the task's creation time; the current UTC time when absent
    std::string filename_stem = {};
    bool use_analysis_title = false;
  };

  // Checks, in this order, refusing with InvalidValue and the first message
  // that applies: "invalid recovery task id", "recovery task id must be
  // canonical", "invalid recovery payload" (a text that is not UTF-8; both or
  // neither of material and ticket blank), "recovery material is too large",
  // "recovery ticket is too large", "recovery filename stem is too large",
  // "invalid recovery output directory", "recovery timestamps must be
  // timezone-aware", "invalid recovery expiry". Lengths count code points
  // with their white space; only the blank test ignores white space.
  //
  // An id given with upper-case digits is kept lower-cased, so the record
  // always names the file that the store keeps it in.
  explicit RecoveryRecord(Fields fields);
  RecoveryRecord(const RecoveryRecord&) = default;
  RecoveryRecord(RecoveryRecord&&) = default;
  RecoveryRecord& operator=(const RecoveryRecord&) = default;
  RecoveryRecord& operator=(RecoveryRecord&&) = default;
  // Overwrites the material and the ticket with zero bytes: a record lives
  // in memory only while a task run or a store call needs it.
  ~RecoveryRecord();

  // A new task's record: created now (or at `now`, whose offset both times
  // keep), expiring RECOVERY_TTL_SECONDS later, without a ticket. Adds no
  // check of its own: a blank material or a `now` without an offset is
  // refused by the constructor.
  static RecoveryRecord create(NewTask task);

  // A copy with another file-name stem; the constructor's checks run again.
  RecoveryRecord with_filename_stem(std::string filename_stem) const;

  const Fields& fields() const { return fields_; }
  const std::string& task_id() const { return fields_.task_id; }
  const std::string& material() const { return fields_.material; }
  const std::filesystem::path& output_dir() const { return fields_.output_dir; }
  const RecoveryOwner& owner() const { return fields_.owner; }
  const DateTime& created_at() const { return fields_.created_at; }
  const DateTime& expires_at() const { return fields_.expires_at; }
  const std::string& recovery_ticket() const { return fields_.recovery_ticket; }
  const std::string& filename_stem() const { return fields_.filename_stem; }
  bool use_analysis_title() const { return fields_.use_analysis_title; }

  // "RecoveryRecord(task_id='…', payload=<redacted>, output_dir=<redacted>,
  // owner=<redacted>, created_at=…, expires_at=…)": never the material,
  // ticket, folder, owner or file-name stem.
  std::string repr() const;
  bool operator==(const RecoveryRecord&) const = default;

 private:
  Fields fields_;
};

}  // namespace kovra

template <>
struct std::hash<kovra::RecoveryOwner> {
  std::size_t operator()(const kovra::RecoveryOwner& owner) const noexcept;
};

template <>
struct std::hash<kovra::RecoveryRecord> {
  std::size_t operator()(const kovra::RecoveryRecord& record) const noexcept;
};
