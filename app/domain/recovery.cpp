/*
 * Validates and builds the recovery records declared in the header, and gives them hashes. The
 * record constructor is the single gate: create supplies the times and an empty ticket,
 * with_filename_stem copies the fields, and both pass through it, so every check runs on every
 * record. The task id is first read loosely by uuid_digits, only to tell a text that is no UUID at
 * all from one written in another form, and is then replaced by its lower-cased canonical text.
 * The destructor zeroes the two secret texts through SecretText::wipe_buffer.
 */
#include "app/domain/recovery.h"

#include "app/domain/hashing.h"
#include "app/domain/repr.h"
#include "app/domain/secret_text.h"
#include "app/domain/text.h"
#include "app/domain/value_errors.h"

namespace kovra {
namespace {

// ASCII digits and letters a to f in either case; uuid_digits lower-cases what it collects
// afterwards.
bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// The 32 hexadecimal digits of any written form of a UUID that the record's
// first check reads (hyphens anywhere, braces, a URN prefix), lower-cased.
std::optional<std::string> uuid_digits(std::string_view text) {
  std::string rest(text);
  // Each prefix is erased wherever it occurs, not only at the start, so "urn:uuid:" before the
  // digits leaves just the digits; every search after an erase starts again from the beginning.
  for (std::string_view prefix : {std::string_view("urn:"), std::string_view("uuid:")}) {
    for (auto at = rest.find(prefix); at != std::string::npos; at = rest.find(prefix)) rest.erase(at, prefix.size());
  }
  // Braces are stripped only at the two ends, in any number; a brace left inside fails the
  // hexadecimal test below.
  std::size_t begin = 0;
  std::size_t end = rest.size();
  while (begin < end && (rest[begin] == '{' || rest[begin] == '}')) ++begin;
  while (end > begin && (rest[end - 1] == '{' || rest[end - 1] == '}')) --end;
  std::string digits;
  for (std::size_t i = begin; i < end; ++i) {
    // Hyphens are skipped at any position, so grouping is not checked here;
    // canonical_recovery_task_id checks it.
    if (rest[i] == '-') continue;
    if (!is_hex_digit(rest[i])) return std::nullopt;
    digits += rest[i];
  }
  // The canonical 36-character form gives 32 digits once its four hyphens are dropped; 31 or 33
  // digits give nothing.
  if (digits.size() != 32) return std::nullopt;
  return text::ascii_lower(digits);
}

bool is_blank(const std::string& text) { return text::strip_white_space(text).empty(); }

}  // namespace

// Lower-casing comes before the checks, so upper-case digits are accepted and returned
// lower-cased. A text of any other length fails at once, including one with surrounding white
// space or braces.
std::optional<std::string> canonical_recovery_task_id(std::string_view task_id) {
  const std::string lowered = text::ascii_lower(task_id);
  if (lowered.size() != 36) return std::nullopt;
  for (std::size_t i = 0; i < lowered.size(); ++i) {
    const char c = lowered[i];
    // Positions 8, 13, 18 and 23 hold the hyphens: 8 digits at 0 to 7, 4 at 9 to 12, 4 at 14 to
    // 17, 4 at 19 to 22 and 12 at 24 to 35.
    const bool hyphen_place = i == 8 || i == 13 || i == 18 || i == 23;
    if (hyphen_place ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return std::nullopt;
  }
  return lowered;
}

RecoveryOwner::RecoveryOwner(std::string kind, std::string key) : kind_(std::move(kind)), key_(std::move(key)) {
  // The kind is checked first, so when both are wrong the kind's message is the one thrown. The
  // key limit counts code points, not bytes, and any white space in the key counts too.
  if (kind_ != "user" && kind_ != "machine") throw InvalidValue("invalid recovery owner kind");
  if (key_.empty() || !text::is_valid_utf8(key_) || text::code_point_count(key_) > MAX_KEY_CHARACTERS) {
    throw InvalidValue("invalid recovery owner key");
  }
}

RecoveryOwner RecoveryOwner::user(std::string subject_id) { return RecoveryOwner("user", std::move(subject_id)); }

RecoveryOwner RecoveryOwner::machine(std::string machine_digest) {
  return RecoveryOwner("machine", std::move(machine_digest));
}

// The kind alone is shown; the key, which identifies an account or a device, is withheld.
std::string RecoveryOwner::repr() const { return "RecoveryOwner(kind=" + repr::quoted(kind_) + ", key=<redacted>)"; }

RecoveryRecord::RecoveryRecord(Fields fields) : fields_(std::move(fields)) {
  // Braced, URN-prefixed or bare 32-digit forms pass this test and then fail the canonical one, so
  // they get the "must be canonical" message while any other text gets "invalid recovery task id".
  if (!uuid_digits(fields_.task_id)) throw InvalidValue("invalid recovery task id");
  std::optional<std::string> canonical = canonical_recovery_task_id(fields_.task_id);
  if (!canonical) throw InvalidValue("recovery task id must be canonical");
  // Keeping the lowered text makes records built from the same id in different case compare and
  // hash equal.
  fields_.task_id = std::move(*canonical);

  if (!text::is_valid_utf8(fields_.material) || !text::is_valid_utf8(fields_.recovery_ticket) ||
      !text::is_valid_utf8(fields_.filename_stem)) {
    throw InvalidValue("invalid recovery payload");
  }
  // Equal blank states mean both blank or both filled, so a record holds exactly one of material
  // and ticket; white space alone counts as blank.
  if (is_blank(fields_.material) == is_blank(fields_.recovery_ticket)) throw InvalidValue("invalid recovery payload");
  if (text::code_point_count(fields_.material) > MAX_MATERIAL_CHARACTERS) {
    throw InvalidValue("recovery material is too large");
  }
  if (text::code_point_count(fields_.recovery_ticket) > MAX_TICKET_CHARACTERS) {
    throw InvalidValue("recovery ticket is too large");
  }
  if (text::code_point_count(fields_.filename_stem) > MAX_FILENAME_STEM_CHARACTERS) {
    throw InvalidValue("recovery filename stem is too large");
  }
  // The folder is measured by its string text in code points; an empty path is refused.
  const std::string folder = fields_.output_dir.string();
  if (folder.empty() || !text::is_valid_utf8(folder) || text::code_point_count(folder) > MAX_OUTPUT_DIR_CHARACTERS) {
    throw InvalidValue("invalid recovery output directory");
  }
  if (!fields_.created_at.has_offset() || !fields_.expires_at.has_offset()) {
    throw InvalidValue("recovery timestamps must be timezone-aware");
  }
  // Microseconds since the epoch compare instants, so times with different offsets are ordered by
  // the moment they name; an expiry equal to the creation instant is refused.
  if (fields_.expires_at.unix_us() <= fields_.created_at.unix_us()) throw InvalidValue("invalid recovery expiry");
}

RecoveryRecord RecoveryRecord::create(NewTask task) {
  const DateTime created = task.now ? *task.now : DateTime::now_utc();
  // A time without an offset has no instant to add to: the constructor
  // refuses it with the timestamp message, whatever the expiry holds.
  const DateTime expires = created.has_offset() ? created.plus_microseconds(RECOVERY_TTL_SECONDS * 1'000'000) : created;
  // The expiry lies 604800 × 1000000 microseconds, exactly 7 days, after the creation time. With
  // the ticket left empty, the constructor requires a material that is not blank.
  return RecoveryRecord(Fields{.task_id = std::move(task.task_id),
                              .material = std::move(task.material),
                              .output_dir = std::move(task.output_dir),
                              .owner = std::move(task.owner),
                              .created_at = created,
                              .expires_at = expires,
                              .recovery_ticket = "",
                              .filename_stem = std::move(task.filename_stem),
                              .use_analysis_title = task.use_analysis_title});
}

RecoveryRecord::~RecoveryRecord() {
  // Runs for every copy as well, since the copy and move members are defaulted and each copy owns
  // its own strings.
  SecretText::wipe_buffer(fields_.material);
  SecretText::wipe_buffer(fields_.recovery_ticket);
}

RecoveryRecord RecoveryRecord::with_filename_stem(std::string filename_stem) const {
  // The id is already canonical, so its checks pass again; the new stem is the only field that can
  // make this throw.
  Fields changed = fields_;
  changed.filename_stem = std::move(filename_stem);
  return RecoveryRecord(std::move(changed));
}

std::string RecoveryRecord::repr() const {
  // Only the id and the two times are shown; the stem is left out entirely.
  return "RecoveryRecord(task_id=" + repr::quoted(task_id()) +
         ", payload=<redacted>, output_dir=<redacted>, owner=<redacted>, created_at=" + repr::date_time(created_at()) +
         ", expires_at=" + repr::date_time(expires_at()) + ")";
}

}  // namespace kovra

std::size_t std::hash<kovra::RecoveryOwner>::operator()(const kovra::RecoveryOwner& owner) const noexcept {
  // Hashes the same two members that the defaulted == compares, so equal owners give equal hashes.
  return kovra::hash_values(owner.kind(), owner.key());
}

std::size_t std::hash<kovra::RecoveryRecord>::operator()(const kovra::RecoveryRecord& record) const noexcept {
  // Every field that the defaulted == compares goes into the hash, the secret texts included.
  std::size_t seed = kovra::hash_values(record.task_id(), record.material(), record.owner(), record.created_at(),
                                        record.expires_at(), record.recovery_ticket(), record.filename_stem(),
                                        record.use_analysis_title());
  // The folder is folded in separately with the standard path hash, which gives equal values for
  // paths that compare equal.
  kovra::hash_combine(seed, std::filesystem::hash_value(record.output_dir()));
  return seed;
}
