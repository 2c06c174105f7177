/*
 * Turns a RecoveryRecord into the compact JSON payload and back, and frames a sealed payload as a
 * record file behind FILE_MAGIC. Encoding runs write_payload twice through PayloadWriter: once
 * with no buffer, only counting bytes, then into a string reserved to that count. Decoding parses
 * with the last member winning, checks that the member set is exactly the one of the stated
 * version, builds the record and wipes the parsed strings on every exit. Any failure of shape or
 * value becomes CorruptRecoveryRecord.
 */
#include "app/storage/recovery_record_codec.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string>

#include "app/api/iso_datetime.h"
#include "app/domain/errors.h"
#include "app/domain/json.h"
#include "app/domain/value_errors.h"
#include "app/storage/recovery_format.h"

namespace kovra::recovery {
namespace {

// Compact JSON written into one buffer sized in advance: a measuring pass
// and a writing pass over the same members.
class PayloadWriter {
 public:
  // A null `out` makes this a measuring writer: each call only adds to size_, so a pass without a
  // buffer gives the exact length a pass with one will write.
  explicit PayloadWriter(std::string* out) : out_(out) {}

  void raw(std::string_view text) {
    if (out_) out_->append(text);
    size_ += text.size();
  }

  void string(std::string_view text) {
    raw("\"");
    for (const char c : text) {
      const auto byte = static_cast<unsigned char>(c);
      switch (c) {
        case '"': raw("\\\""); break;
        case '\\': raw("\\\\"); break;
        case '\b': raw("\\b"); break;
        case '\f': raw("\\f"); break;
        case '\n': raw("\\n"); break;
        case '\r': raw("\\r"); break;
        case '\t': raw("\\t"); break;
        default:
          if (byte < 0x20) {
            static constexpr char HEX[] = "0123456789abcdef";
            const std::array<char, 6> escape{'\\', 'u', '0', '0', HEX[byte >> 4], HEX[byte & 0xF]};
            raw(std::string_view(escape.data(), escape.size()));
          } else {
            raw(std::string_view(&c, 1));
          }
      }
    }
    raw("\"");
  }

  // Writes ,"name":"value", or the same without the comma when `first`; name_part alone is used
  // where the value is a number, a boolean or a nested object.
  void member(std::string_view name, std::string_view value, bool first = false) {
    name_part(name, first);
    string(value);
  }

  void name_part(std::string_view name, bool first) {
    if (!first) raw(",");
    string(name);
    raw(":");
  }

  std::size_t size() const { return size_; }

 private:
  std::string* out_;
  std::size_t size_ = 0;
};

// Both passes must make exactly the same calls, because the writing pass's buffer is reserved to
// the size the measuring pass counted. The times and output directory come in already converted to
// text, so both passes write identical bytes.
void write_payload(PayloadWriter& writer, const RecoveryRecord& record, const std::string& output_dir,
                   const std::string& created_at, const std::string& expires_at) {
  writer.raw("{");
  writer.name_part("version", true);
  writer.raw(std::to_string(VERSION));
  writer.member("task_id", record.task_id());
  writer.member("material", record.material());
  writer.member("recovery_ticket", record.recovery_ticket());
  writer.member("filename_stem", record.filename_stem());
  writer.name_part("use_analysis_title", false);
  writer.raw(record.use_analysis_title() ? "true" : "false");
  writer.member("output_dir", output_dir);
  writer.name_part("owner", false);
  writer.raw("{");
  writer.member("kind", record.owner().kind(), true);
  writer.member("key", record.owner().key());
  writer.raw("}");
  writer.member("created_at", created_at);
  writer.member("expires_at", expires_at);
  writer.raw("}");
}

[[noreturn]] void corrupt() { throw CorruptRecoveryRecord(); }

// Called only after the exact-member check has proven the member present; a value that is not a
// string is corrupt. The returned reference points into `object` and lives only as long as the
// parsed payload.
const std::string& text_member(const Json& object, const char* name) {
  const Json& value = object.at(name);
  if (!value.is_string()) corrupt();
  return value.get_ref<const std::string&>();
}

// Copies the text so that a trailing Z or z can be rewritten to +00:00 before parsing; text that
// still does not parse is corrupt.
DateTime time_member(const Json& object, const char* name) {
  std::string text = text_member(object, name);
  // The writer gives "+00:00"; a "Z" for UTC is read as the same.
  if (!text.empty() && (text.back() == 'Z' || text.back() == 'z')) text.replace(text.size() - 1, 1, "+00:00");
  const auto parsed = parse_iso_date_time(text);
  if (!parsed) corrupt();
  return *parsed;
}

// Checks in this order: an object with an integer version, exactly that version's member set, an
// owner of exactly kind and key, and for version 4 or later a boolean use_analysis_title. Only
// then are values read; members the version lacks stay empty text or false. A value the record
// constructor rejects with InvalidValue is corrupt too.
RecoveryRecord record_from(const Json& payload, std::string_view file_task_id) {
  if (!payload.is_object() || !payload.contains("version")) corrupt();
  const Json& version_value = payload.at("version");
  std::int64_t version = 0;
  if (!json::is_integer(version_value) || !json::get_int64(version_value, version)) corrupt();
  bool members_match = false;
  switch (version) {
    case 1:
      members_match = json::has_exact_members(
          payload, {"version", "task_id", "material", "output_dir", "owner", "created_at", "expires_at"});
      break;
    case 2:
      members_match = json::has_exact_members(payload, {"version", "task_id", "material", "recovery_ticket",
                                                        "output_dir", "owner", "created_at", "expires_at"});
      break;
    case 3:
      members_match =
          json::has_exact_members(payload, {"version", "task_id", "material", "recovery_ticket", "filename_stem",
                                            "output_dir", "owner", "created_at", "expires_at"});
      break;
    case VERSION:
      members_match = json::has_exact_members(
          payload, {"version", "task_id", "material", "recovery_ticket", "filename_stem", "use_analysis_title",
                    "output_dir", "owner", "created_at", "expires_at"});
      break;
    default:
      corrupt();
  }
  if (!members_match) corrupt();
  const Json& owner = payload.at("owner");
  if (!owner.is_object() || !json::has_exact_members(owner, {"kind", "key"})) corrupt();

  bool use_analysis_title = false;
  if (version >= 4) {
    const Json& flag = payload.at("use_analysis_title");
    if (!flag.is_boolean()) corrupt();
    use_analysis_title = flag.get<bool>();
  }
  try {
    RecoveryRecord record(RecoveryRecord::Fields{
        .task_id = text_member(payload, "task_id"),
        .material = text_member(payload, "material"),
        .output_dir = std::filesystem::path(text_member(payload, "output_dir")),
        .owner = RecoveryOwner(text_member(owner, "kind"), text_member(owner, "key")),
        .created_at = time_member(payload, "created_at"),
        .expires_at = time_member(payload, "expires_at"),
        .recovery_ticket = version >= 2 ? text_member(payload, "recovery_ticket") : std::string(),
        .filename_stem = version >= 3 ? text_member(payload, "filename_stem") : std::string(),
        .use_analysis_title = use_analysis_title});
    // Ties the payload to its file: a record stored under another task's file name is rejected
    // instead of being loaded as that task.
    if (record.task_id() != file_task_id) corrupt();
    return record;
  } catch (const InvalidValue&) {
    corrupt();
  }
}

}  // namespace

SecureBytes encode_recovery_payload(const RecoveryRecord& record) {
  // A non-const copy, so it can be wiped once both passes are done.
  std::string output_dir = record.output_dir().string();
  const std::string created_at = record.created_at().iso_text();
  const std::string expires_at = record.expires_at().iso_text();

  PayloadWriter measure(nullptr);
  write_payload(measure, record, output_dir, created_at, expires_at);
  std::string text;
  // Reserving the measured size means the text never reallocates, so no earlier, unwiped buffer of
  // it is left behind when it is wiped below.
  text.reserve(measure.size());
  PayloadWriter writer(&text);
  write_payload(writer, record, output_dir, created_at, expires_at);

  SecureBytes plaintext(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  wipe(text);
  wipe(output_dir);
  return plaintext;
}

RecoveryRecord decode_recovery_payload(std::span<const std::uint8_t> plaintext, std::string_view file_task_id) {
  const std::string_view text(reinterpret_cast<const char*>(plaintext.data()), plaintext.size());
  Json payload;
  try {
    // Only InvalidValue from the parser is caught here and turned into a corrupt record.
    payload = json::parse_last_member_wins(text);
  } catch (const InvalidValue&) {
    corrupt();
  }
  try {
    RecoveryRecord record = record_from(payload, file_task_id);
    json::wipe_strings(payload);
    return record;
  } catch (...) {
    json::wipe_strings(payload);
    throw;
  }
}

Bytes record_file_bytes(const Bytes& sealed) {
  // An empty seal or one over MAX_CIPHERTEXT_BYTES is refused before any file is built, so every
  // file built here has at least one byte after the magic.
  if (sealed.empty() || sealed.size() > MAX_CIPHERTEXT_BYTES) throw RecoveryStorageError();
  Bytes file(FILE_MAGIC.size() + sealed.size());
  std::copy(FILE_MAGIC.begin(), FILE_MAGIC.end(), file.begin());
  std::copy(sealed.begin(), sealed.end(), file.begin() + static_cast<std::ptrdiff_t>(FILE_MAGIC.size()));
  return file;
}

Bytes sealed_part_of_record_file(std::span<const std::uint8_t> file) {
  // A file no longer than the magic has no sealed part. The whole-file limit MAX_RECORD_FILE_BYTES
  // and the magic bytes are checked in the same step, before anything is copied.
  if (file.size() <= FILE_MAGIC.size() || file.size() > MAX_RECORD_FILE_BYTES ||
      std::string_view(reinterpret_cast<const char*>(file.data()), FILE_MAGIC.size()) != FILE_MAGIC) {
    corrupt();
  }
  return Bytes(file.begin() + static_cast<std::ptrdiff_t>(FILE_MAGIC.size()), file.end());
}

}  // namespace kovra::recovery
