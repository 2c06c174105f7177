/*
 * Keeps the JSON record beside each partial file. write_checkpoint builds the payload, then inside
 * the pinned folder creates a fresh temporary, writes and syncs it, renames it over the record,
 * syncs the folder and reads the record back to compare; a failure before the rename removes the
 * temporary. read_checkpoint and parse_checkpoint_record turn any missing or malformed record into
 * the empty record, accepting versions 1 to 3 and the validator-only legacy form.
 * record_temporary_partial maps a temporary's name back to its partial.
 */
#include "app/transfers/checkpoint_record.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "app/domain/json.h"
#include "app/domain/text.h"
#include "app/transfers/checkpoint_directory.h"
#include "app/transfers/checkpoint_file.h"
#include "app/transfers/file_finalizer.h"
#include "app/transfers/path_forms.h"
#include "app/transfers/transfer_records.h"

namespace kovra::transfers {
namespace {

constexpr std::int64_t WRITTEN_VERSION = 2;
constexpr std::int64_t BOUND_VERSION = 3;

bool is_binding(const std::string& value) { return text::is_lower_hex(value, 64); }
bool is_fingerprint(const std::string& value) { return value.empty() || text::is_lower_hex(value, 64); }
bool is_delivery_mode(const std::string& value) {
  return value == DELIVERY_DIRECT || value == DELIVERY_RELAY_ORIGINAL;
}

// An empty validator passes here; checkpoint_payload refuses it only together with a total of 0,
// and the legacy form of parse_checkpoint_record drops it.
bool acceptable_validator(const std::string& value) {
  return text::is_valid_utf8(value) && text::code_point_count(value) <= MAX_VALIDATOR_CHARACTERS &&
         value.find('\r') == std::string::npos && value.find('\n') == std::string::npos;
}

constexpr std::string_view TEMPORARY_SUFFIX = ".tmp";
constexpr std::size_t TEMPORARY_HEX_DIGITS = 32;

// Builds "." + record name + "." + the UUID's characters without dashes + ".tmp", for example
// ".v.part.meta.<digits>.tmp", a new name for each write.
std::string temporary_name(const std::string& record_name) {
  std::string hex;
  for (char c : text::new_uuid4()) {
    if (c != '-') hex.push_back(c);
  }
  return "." + record_name + "." + hex + std::string(TEMPORARY_SUFFIX);
}

std::string as_text(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// What became of the record's temporary, for the clean-up after a failure.
struct TemporaryState {
  // Set as soon as the temporary exists, so any failure after that point removes it.
  bool created = false;
  bool moved = false;
};

// Writes the temporary and moves it over the record, inside the pinned folder.
void replace_record(PinnedDirectory& folder, const std::filesystem::path& partial, const std::filesystem::path& record,
                    const std::string& temporary, const std::string& payload, TemporaryState& state,
                    const TransferFileOps& ops) {
  // A record is written only beside an existing partial; a missing one fails with EIO.
  if (!safe_checkpoint_exists(partial)) fail_file(EIO, "missing checkpoint");
  // Called for its check alone: an unsafe entry under the record's name throws before anything is
  // created.
  safe_checkpoint_exists(record);

  // O_EXCL with O_NOFOLLOW refuses any existing entry or link of this name, so only a file this
  // call created is written.
  posix::UniqueFd fd(
      ::openat(folder.fd(), temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd.valid()) fail_file(errno, "create temporary failed");
  state.created = true;
  require_regular_checkpoint(fstat_snapshot(fd.get()));
  CheckpointStream stream(std::move(fd));
  ops.write_all(stream.fd(), reinterpret_cast<const std::uint8_t*>(payload.data()), payload.size());
  // Synced before the rename so the new record's bytes are on disk before it replaces the old one.
  ops.fsync(stream.fd());
  // Status is taken on the descriptor before closing it, then checked against the size cap and the
  // payload's length.
  const FileSnapshot written = fstat_snapshot(stream.fd());
  stream.close();
  require_regular_checkpoint(written, MAX_CHECKPOINT_METADATA_BYTES);
  if (written.size != static_cast<off_t>(payload.size())) fail_file(EIO, "checkpoint metadata write failed");

  before_checkpoint_rename();
  safe_checkpoint_exists(record);
  ops.rename(folder.fd(), temporary, written_name(record), true);
  state.moved = true;
  // A record lost in a crash would make its partial look unresumable.
  folder.sync();
}

}  // namespace

// Appends to the path text instead of replacing an extension: "a/v.mp4.part" gives
// "a/v.mp4.part.meta".
std::filesystem::path validator_path(const std::filesystem::path& partial) {
  return std::filesystem::path(partial.native() + std::string(RECORD_SUFFIX));
}

std::optional<std::string> record_temporary_partial(std::string_view entry_name) {
  // "." + partial + RECORD_SUFFIX + "." + hex digits + ".tmp"
  const std::size_t tail = 1 + TEMPORARY_HEX_DIGITS + TEMPORARY_SUFFIX.size();
  // tail is 1 + 32 + 4 = 37; the length test leaves at least one character of partial name before
  // RECORD_SUFFIX.
  if (entry_name.size() <= 1 + RECORD_SUFFIX.size() + tail || entry_name.front() != '.' ||
      !entry_name.ends_with(TEMPORARY_SUFFIX)) {
    return std::nullopt;
  }
  // For ".v.part.meta" + "." + 32 digits + ".tmp" (49 characters) the digits start at 13, the dot
  // checked below sits at 12, and record is "v.part.meta", giving "v.part".
  const std::string_view digits = entry_name.substr(entry_name.size() - tail + 1, TEMPORARY_HEX_DIGITS);
  const std::string_view record = entry_name.substr(1, entry_name.size() - 1 - tail);
  if (entry_name[entry_name.size() - tail] != '.' || !text::is_lower_hex(digits, TEMPORARY_HEX_DIGITS) ||
      !record.ends_with(RECORD_SUFFIX)) {
    return std::nullopt;
  }
  return std::string(record.substr(0, record.size() - RECORD_SUFFIX.size()));
}

std::optional<std::string> checkpoint_payload(const CheckpointWrite& values) {
  // Unusable values give nothing rather than an error; for example an empty validator with total
  // 0.
  if (!acceptable_validator(values.validator) || values.total < 0 || (values.validator.empty() && values.total <= 0) ||
      !is_fingerprint(values.candidate_fingerprint)) {
    return std::nullopt;
  }
  Json record = Json::object();
  record["version"] = WRITTEN_VERSION;
  record["validator"] = values.validator;
  record["total"] = values.total;
  record["candidate_fingerprint"] = values.candidate_fingerprint;
  // A version-3 record needs both bindings; with only one set, neither is stored. Once bound, a
  // malformed binding or delivery mode throws instead of returning nothing.
  if (!values.source_binding.empty() && !values.resource_binding.empty()) {
    if (!is_binding(values.source_binding) || !is_binding(values.resource_binding) ||
        !is_delivery_mode(values.delivery_mode)) {
      fail_file(EINVAL, "invalid checkpoint identity");
    }
    record["version"] = BOUND_VERSION;
    record["source_binding"] = values.source_binding;
    record["resource_binding"] = values.resource_binding;
    record["delivery_mode"] = values.delivery_mode;
  }
  return json::write_compact_ascii(record);
}

void write_checkpoint(const std::filesystem::path& partial, const CheckpointWrite& values,
                      const TransferFileOps& ops) {
  const auto payload = checkpoint_payload(values);
  if (!payload) return;
  // The cap is checked before the folder is touched, so an oversized record fails with EFBIG and
  // the old record stays.
  if (static_cast<std::int64_t>(payload->size()) > MAX_CHECKPOINT_METADATA_BYTES) {
    fail_file(EFBIG, "checkpoint metadata is too large");
  }

  const std::filesystem::path record = validator_path(partial);
  const std::filesystem::path folder_path = written_parent(record);
  const std::string temporary = temporary_name(written_name(record));
  TemporaryState state;
  try {
    with_pinned_checkpoint_directory(folder_path, [&](PinnedDirectory& folder) {
      replace_record(folder, partial, record, temporary, *payload, state, ops);
      if (as_text(read_bounded_checkpoint(record, MAX_CHECKPOINT_METADATA_BYTES)) != *payload) {
        fail_file(EIO, "checkpoint metadata replacement failed");
      }
    });
  } catch (...) {
    // Only a temporary of our own is removed, and only while it is one.
    if (state.created && !state.moved) {
      // Removing the leftover is best effort; its own failure is swallowed so that the rethrow
      // below reports the original error.
      try {
        safe_unlink_checkpoint(folder_path / temporary);
      } catch (const posix::FileError&) {
        // The first error stands.
      }
    }
    throw;
  }
}

TransferCheckpoint read_checkpoint(const std::optional<std::filesystem::path>& partial) {
  // A missing partial means no checkpoint even when a record lingers; an unsafe entry under the
  // partial's name throws.
  if (!partial || !safe_checkpoint_exists(*partial)) return {};
  std::string stored;
  try {
    stored = as_text(read_bounded_checkpoint(validator_path(*partial), MAX_CHECKPOINT_METADATA_BYTES));
  } catch (const posix::FileError& error) {
    // Only a missing record reads as empty; every other file error reaches the caller.
    if (error.error_number() == ENOENT) return {};
    throw;
  }
  return parse_checkpoint_record(stored);
}

TransferCheckpoint parse_checkpoint_record(std::string_view stored) {
  // Every flaw of the content reads as the empty record.
  if (!text::is_valid_utf8(stored)) return {};
  Json object;
  try {
    // A repeated member keeps its last value, so duplicates alone do not invalidate the record.
    object = json::parse_last_member_wins(stored);
  } catch (const InvalidValue&) {
    return {};
  }
  if (!object.is_object()) return {};

  // The legacy form has exactly one member; a non-string, empty or unacceptable validator yields
  // the empty record.
  if (json::has_exact_members(object, {"validator"})) {
    const Json& value = object.at("validator");
    TransferCheckpoint legacy;
    if (value.is_string()) {
      const auto& validator = value.get_ref<const std::string&>();
      if (!validator.empty() && acceptable_validator(validator)) legacy.validator = validator;
    }
    return legacy;
  }

  std::int64_t version = 0;
  if (!object.contains("version") || !json::get_int64(object.at("version"), version)) return {};
  bool members_match = false;
  if (version == 1) {
    members_match = json::has_exact_members(object, {"version", "total", "validator"});
  } else if (version == 2) {
    members_match = json::has_exact_members(object, {"version", "total", "candidate_fingerprint", "validator"});
  } else if (version == 3) {
    members_match = json::has_exact_members(object, {"version", "total", "candidate_fingerprint", "validator",
                                                     "source_binding", "resource_binding", "delivery_mode"});
  }
  if (!members_match) return {};

  const Json& validator = object.at("validator");
  const Json& total = object.at("total");
  const Json fingerprint = version == 1 ? Json("") : object.at("candidate_fingerprint");
  TransferCheckpoint record;
  if (!validator.is_string() || !acceptable_validator(validator.get_ref<const std::string&>())) return {};
  if (!json::get_int64(total, record.total) || record.total < 0) return {};
  if (!fingerprint.is_string() || !is_fingerprint(fingerprint.get_ref<const std::string&>())) return {};
  record.validator = validator.get<std::string>();
  record.candidate_fingerprint = fingerprint.get<std::string>();

  if (version == 3) {
    const Json& source = object.at("source_binding");
    const Json& resource = object.at("resource_binding");
    const Json& mode = object.at("delivery_mode");
    // The three bound fields are taken together, or the whole record is refused.
    if (!source.is_string() || !is_binding(source.get_ref<const std::string&>()) || !resource.is_string() ||
        !is_binding(resource.get_ref<const std::string&>()) || !mode.is_string() ||
        !is_delivery_mode(mode.get_ref<const std::string&>())) {
      return {};
    }
    record.source_binding = source.get<std::string>();
    record.resource_binding = resource.get<std::string>();
    record.delivery_mode = mode.get<std::string>();
  }
  return record;
}

void cleanup_published_checkpoint_metadata(const std::filesystem::path& partial) {
  try {
    safe_unlink_checkpoint(validator_path(partial));
  } catch (const posix::FileError&) {
    // The record has no file left to describe; a leftover is harmless.
  }
}

}  // namespace kovra::transfers
