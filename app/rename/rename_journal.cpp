/*
 * Reads, validates, writes and locks the rename journal, a JSON document holding a version, an
 * "entries" group of rows and an optional "previous" group. decode_journal parses with a depth cap
 * and checks each member; encode_journal validates both groups and then writes the JSON by hand in
 * a fixed member order, while encoded_row_size and encoded_document_size count the same bytes
 * without building them. JournalDraft keeps each row's encoded form and refusals between saves, so
 * each save re-encodes only the row that changed. RenameJournal wraps load and save failures in
 * RenameJournalError, and operation() takes a per-process key and then an flock on the ".lock"
 * file, held until the JournalOperation is destroyed.
 */
#include "app/rename/rename_journal.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <exception>
#include <mutex>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "app/domain/json.h"
#include "app/domain/text.h"
#include "app/rename/path_identity.h"
#include "app/rename/rename_errors.h"
#include "app/storage/owner_only_permissions.h"

namespace kovra::rename {
namespace {

// Both limits count code points, not bytes.
constexpr std::size_t MAX_PATH_CHARACTERS = 32767;
constexpr std::size_t MAX_MESSAGE_CHARACTERS = 300;
// A valid document nests four levels deep; anything far deeper is refused
// by the parser before it costs much.
constexpr std::size_t MAX_DEPTH = 16;

[[noreturn]] void refuse(const char* reason) { throw InvalidValue(reason); }

// Every save checks every text of the document, so the common cases stay
// cheap: a text no longer in bytes than the limit is within it in characters.
bool within_characters(std::string_view value, std::size_t limit) {
  // The byte test skips the count in most cases: with a limit of 300, a 280-byte text passes at
  // once, and a 600-byte text of 200 three-byte characters is counted and passes at 200.
  return value.size() <= limit || text::code_point_count(value) <= limit;
}

bool is_ascii(std::string_view value) {
  return std::all_of(value.begin(), value.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Checking ASCII first avoids full UTF-8 validation for plain paths and messages.
bool is_utf8(std::string_view value) { return is_ascii(value) || text::is_valid_utf8(value); }

bool valid_path_text(std::string_view path) {
  return !path.empty() && !text::contains_nul(path) && path.front() == '/' &&
         within_characters(path, MAX_PATH_CHARACTERS);
}

bool valid_message(std::string_view message) { return within_characters(message, MAX_MESSAGE_CHARACTERS); }

struct PairHash {
  std::size_t operator()(const std::pair<std::string, std::string>& pair) const noexcept {
    const std::size_t first = std::hash<std::string>{}(pair.first);
    // The second hash is mixed with shifted copies of the first, so source and target do not
    // simply cancel out when they hash alike.
    return first ^ (std::hash<std::string>{}(pair.second) + 0x9e3779b97f4a7c15ULL + (first << 6) + (first >> 2));
  }
};
using PairSet = std::unordered_set<std::pair<std::string, std::string>, PairHash>;

void check_unique(PairSet& seen, std::string_view source, std::string_view target) {
  // Uniqueness is on the case-folded (source, target) pair, so "/a/X"→"/a/Y" duplicates
  // "/a/x"→"/a/y". A row that shares only its source or only its target with another row is
  // allowed.
  if (!seen.emplace(fold_case(source), fold_case(target)).second) refuse("duplicate journal entry");
}

// ----- reading -----

bool non_negative_integer(const Json& value) {
  // Unsigned values pass directly; a signed integer must be at least 0, so a negative stamp field
  // is refused.
  return value.is_number_unsigned() || (value.is_number_integer() && value.get<std::int64_t>() >= 0);
}

FileStamp decode_stamp(const Json& value) {
  if (!json::has_exact_members(value, {"device", "inode", "size", "mtime_ns"})) refuse("invalid journal identity");
  for (const char* member : {"device", "inode", "size", "mtime_ns"}) {
    if (!non_negative_integer(value.at(member))) refuse("invalid journal identity");
  }
  FileStamp stamp;
  // Safe to read as unsigned because every member passed the non-negative check above.
  stamp.device = value.at("device").get<std::uint64_t>();
  stamp.inode = value.at("inode").get<std::uint64_t>();
  std::int64_t size = 0;
  std::int64_t mtime_ns = 0;
  // Sizes and times beyond 64 signed bits come from no file status.
  if (!json::get_int64(value.at("size"), size) || !json::get_int64(value.at("mtime_ns"), mtime_ns)) {
    refuse("invalid journal identity");
  }
  stamp.size = size;
  stamp.mtime_ns = mtime_ns;
  // An inode of 0 is refused, since move_error treats a zero inode as a missing stamp.
  if (stamp.inode == 0) refuse("invalid journal identity");
  return stamp;
}

template <typename E>
E decode_choice(const Json& value, const char* reason) {
  if (!value.is_string()) refuse(reason);
  // The text must name a member of the enum exactly; any other text is refused with `reason`.
  const auto member = try_from_text<E>(value.get_ref<const std::string&>());
  if (!member) refuse(reason);
  return *member;
}

JournalRow decode_row(const Json& value, PairSet& seen) {
  if (!json::has_exact_members(value, {"source", "target", "stamp", "state", "status", "message"})) {
    refuse("invalid journal entry");
  }
  JournalRow row;
  for (const char* member : {"source", "target"}) {
    const Json& path = value.at(member);
    if (!path.is_string() || !valid_path_text(path.get_ref<const std::string&>())) refuse("invalid journal path");
  }
  row.source = value.at("source").get<std::string>();
  row.target = value.at("target").get<std::string>();
  // Checked before the stamp is decoded, so a row that is both a duplicate and badly stamped is
  // reported as a duplicate.
  check_unique(seen, row.source, row.target);
  row.stamp = decode_stamp(value.at("stamp"));
  row.state = decode_choice<RowState>(value.at("state"), "invalid journal state");
  row.status = decode_choice<ResultStatus>(value.at("status"), "invalid journal status");
  const Json& message = value.at("message");
  if (!message.is_string() || !valid_message(message.get_ref<const std::string&>())) refuse("invalid journal message");
  row.message = message.get<std::string>();
  return row;
}

std::vector<JournalRow> decode_group(const Json& value) {
  // The entry count is checked before any row is decoded, so an oversized array costs no row work.
  if (!value.is_array() || value.size() > JOURNAL_MAX_ENTRIES) refuse("invalid journal entries");
  std::vector<JournalRow> rows;
  rows.reserve(value.size());
  // The uniqueness set is per group, so the same pair may appear once in "entries" and once in
  // "previous".
  PairSet seen;
  for (const Json& row : value) rows.push_back(decode_row(row, seen));
  return rows;
}

// ----- writing -----

// The rules of one row that follow its paths and their uniqueness.
void validate_outcome(const JournalRow& row) {
  // These bounds mirror what decoding accepts, so a row this code writes can be read back.
  if (row.stamp.inode == 0 || row.stamp.size < 0 || row.stamp.mtime_ns < 0) refuse("invalid journal identity");
  // is_member refuses enum values outside the named members, which to_text could not name.
  if (!is_member(row.state)) refuse("invalid journal state");
  if (!is_member(row.status)) refuse("invalid journal status");
  if (!valid_message(row.message)) refuse("invalid journal message");
  // decode_journal refuses a document that is not UTF-8, so writing refuses non-UTF-8 text rather
  // than save a journal it cannot load.
  if (!is_utf8(row.source) || !is_utf8(row.target) || !is_utf8(row.message)) refuse("journal text is not UTF-8");
}

// The rules of one row that its paths decide: they never change once the
// row is written.
void validate_paths(PairSet& seen, const JournalRow& row) {
  if (!valid_path_text(row.source) || !valid_path_text(row.target)) refuse("invalid journal path");
  check_unique(seen, row.source, row.target);
}

void validate_row(PairSet& seen, const JournalRow& row) {
  validate_paths(seen, row);
  validate_outcome(row);
}

void validate_group(const std::vector<JournalRow>& rows) {
  if (rows.size() > JOURNAL_MAX_ENTRIES) refuse("invalid journal entries");
  PairSet seen;
  for (const JournalRow& row : rows) validate_row(seen, row);
}

std::size_t escaped_size(std::string_view value) {
  std::size_t size = 2;
  for (const char c : value) {
    switch (c) {
      case '"': case '\\': case '\b': case '\f': case '\n': case '\r': case '\t':
        size += 2;
        break;
      default:
        size += static_cast<unsigned char>(c) < 0x20 ? 6 : 1;
    }
  }
  return size;
}

void append_text(std::string& out, std::string_view value) {
  static constexpr char HEX[] = "0123456789abcdef";
  out.push_back('"');
  std::size_t plain = 0;  // start of the run of characters written as themselves
  for (std::size_t i = 0; i < value.size(); ++i) {
    const char c = value[i];
    // Bytes of 0x20 and above, other than quote and backslash, stay in the plain run and are later
    // copied in one append; the unsigned cast keeps UTF-8 bytes of 0x80 and above, which may be
    // negative as char, in that run.
    if (c != '"' && c != '\\' && static_cast<unsigned char>(c) >= 0x20) continue;
    out.append(value.substr(plain, i - plain));
    plain = i + 1;
    switch (c) {
      case '"': out.append("\\\""); break;
      case '\\': out.append("\\\\"); break;
      case '\b': out.append("\\b"); break;
      case '\f': out.append("\\f"); break;
      case '\n': out.append("\\n"); break;
      case '\r': out.append("\\r"); break;
      case '\t': out.append("\\t"); break;
      default:
        out.append("\\u00");
        out.push_back(HEX[(c >> 4) & 0xF]);
        out.push_back(HEX[c & 0xF]);
    }
  }
  out.append(value.substr(plain));
  out.push_back('"');
}

template <typename Integer>
std::size_t digits(Integer value) {
  // Counts with to_string, the same call append_row uses, so a minus sign would be counted as
  // well.
  return std::to_string(value).size();
}

// append_row and encoded_row_size share these pieces, so the computed size and the written text
// cannot drift apart.
constexpr std::string_view ROW_HEAD = "{\"source\":";
constexpr std::string_view ROW_TARGET = ",\"target\":";
constexpr std::string_view ROW_DEVICE = ",\"stamp\":{\"device\":";
constexpr std::string_view ROW_INODE = ",\"inode\":";
constexpr std::string_view ROW_SIZE = ",\"size\":";
constexpr std::string_view ROW_MTIME = ",\"mtime_ns\":";
constexpr std::string_view ROW_STATE = "},\"state\":";
constexpr std::string_view ROW_STATUS = ",\"status\":";
constexpr std::string_view ROW_MESSAGE = ",\"message\":";
constexpr std::string_view DOC_HEAD = "{\"version\":1,\"entries\":";
constexpr std::string_view DOC_PREVIOUS = ",\"previous\":";

void append_row(std::string& out, const JournalRow& row) {
  out.append(ROW_HEAD);
  append_text(out, row.source);
  out.append(ROW_TARGET);
  append_text(out, row.target);
  out.append(ROW_DEVICE).append(std::to_string(row.stamp.device));
  out.append(ROW_INODE).append(std::to_string(row.stamp.inode));
  out.append(ROW_SIZE).append(std::to_string(row.stamp.size));
  out.append(ROW_MTIME).append(std::to_string(row.stamp.mtime_ns));
  out.append(ROW_STATE);
  append_text(out, to_text(row.state));
  out.append(ROW_STATUS);
  append_text(out, to_text(row.status));
  out.append(ROW_MESSAGE);
  append_text(out, row.message);
  out.push_back('}');
}

std::size_t group_size(const std::vector<JournalRow>& rows) {
  // Two brackets plus one comma between neighbours: three rows add 2 + 2 bytes to the sum of their
  // encoded sizes, and an empty group is just "[]".
  std::size_t size = 2 + (rows.empty() ? 0 : rows.size() - 1);
  for (const JournalRow& row : rows) size += encoded_row_size(row);
  return size;
}

void append_group(std::string& out, const std::vector<JournalRow>& rows) {
  out.push_back('[');
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (i > 0) out.push_back(',');
    append_row(out, rows[i]);
  }
  out.push_back(']');
}

// ----- the operation lock -----

std::mutex& locks_guard() {
  // Function-local statics; the mutex guards every access to held_keys.
  static std::mutex guard;
  return guard;
}

// Keys of the journals that an operation of this process holds.
std::unordered_set<std::string>& held_keys() {
  static std::unordered_set<std::string> keys;
  return keys;
}

void release_key(const std::string& key) {
  std::lock_guard lock(locks_guard());
  held_keys().erase(key);
}

// The folder is taken from the absolute pure text: a journal at "/s/j" gives "/s", and one at "/j"
// gives "/".
std::string folder_of(const std::filesystem::path& path) { return parent_text(absolute_text(path.native())); }

}  // namespace

// ----- the format -----

JournalDocument decode_journal(std::string_view bytes) {
  if (!text::is_valid_utf8(bytes)) refuse("journal is not UTF-8");
  const Json value = json::parse_last_member_wins(bytes, MAX_DEPTH);
  if (!json::has_exact_members(value, {"version", "entries", "previous"})) refuse("invalid journal");
  const Json& version = value.at("version");
  // Only an integer version equal to JOURNAL_VERSION is accepted; a float or a string is refused.
  if (!version.is_number_integer() || version.get<std::int64_t>() != JOURNAL_VERSION) {
    refuse("invalid journal version");
  }
  JournalDocument document;
  document.entries = decode_group(value.at("entries"));
  // A JSON null means no previous group; anything else must be a valid group.
  if (!value.at("previous").is_null()) document.previous = decode_group(value.at("previous"));
  return document;
}

std::size_t encoded_row_size(const JournalRow& row) {
  // Adds, in append_row's order, each fixed piece, each escaped text and each number's digit
  // count, plus 1 for the closing brace.
  return ROW_HEAD.size() + escaped_size(row.source) + ROW_TARGET.size() + escaped_size(row.target) +
         ROW_DEVICE.size() + digits(row.stamp.device) + ROW_INODE.size() + digits(row.stamp.inode) +
         ROW_SIZE.size() + digits(row.stamp.size) + ROW_MTIME.size() + digits(row.stamp.mtime_ns) +
         ROW_STATE.size() + escaped_size(to_text(row.state)) + ROW_STATUS.size() +
         escaped_size(to_text(row.status)) + ROW_MESSAGE.size() + escaped_size(row.message) + 1;
}

std::size_t encoded_document_size(const JournalDocument& document) {
  // 4 is the length of "null" written for an absent previous group, and the final 1 is the closing
  // brace.
  return DOC_HEAD.size() + group_size(document.entries) + DOC_PREVIOUS.size() +
         (document.previous ? group_size(*document.previous) : 4) + 1;
}

std::string encode_journal(const JournalDocument& document) {
  // Validation comes first, so nothing is built for a document that breaks a rule, and the refusal
  // names the first rule broken in entries before any in previous.
  validate_group(document.entries);
  if (document.previous) validate_group(*document.previous);
  std::string out;
  // Reserves the exact final size, so the appends below do not reallocate.
  out.reserve(encoded_document_size(document));
  out.append(DOC_HEAD);
  append_group(out, document.entries);
  out.append(DOC_PREVIOUS);
  if (document.previous) {
    append_group(out, *document.previous);
  } else {
    out.append("null");
  }
  out.push_back('}');
  return out;
}

// ----- the draft -----

namespace {

// The refusal `check` throws, or none.
template <typename Check>
std::exception_ptr refusal_of(Check&& check) {
  // Only InvalidValue is captured and returned; any other exception passes through to the caller.
  try {
    check();
  } catch (const InvalidValue&) {
    return std::current_exception();
  }
  return nullptr;
}

}  // namespace

// One group of rows with each row's writing form and the keys of the
// uniqueness rule, kept between saves. Each row keeps the first rule it
// breaks, so a refusal lasts exactly as long as a row that breaks a rule is
// in the group, and names the rule the whole encoder would name first.
struct JournalDraft::Group {
  std::vector<JournalRow> rows;
  std::vector<std::string> encoded;
  std::vector<std::exception_ptr> path_refusals;     // invalid path or duplicate: fixed once added
  std::vector<std::exception_ptr> outcome_refusals;  // follows the row's outcome
  std::size_t refused_rows = 0;
  PairSet keys;
  // Starts at 2 for the brackets; add and settle keep it equal to the length append_to writes.
  std::size_t bytes = 2;  // the writing form of the group: brackets, rows and commas

  void add(JournalRow row) {
    // A row that breaks a rule is still added, with its refusal stored, so the draft mirrors the
    // document and the refusal lasts exactly as long as that row.
    std::exception_ptr path_refusal = refusal_of([&] { validate_paths(keys, row); });
    std::exception_ptr outcome_refusal = refusal_of([&] { validate_outcome(row); });
    // refused_rows counts rows with any refusal, letting refusal() skip its scan while the count
    // is zero.
    if (path_refusal || outcome_refusal) ++refused_rows;
    path_refusals.push_back(std::move(path_refusal));
    outcome_refusals.push_back(std::move(outcome_refusal));
    std::string form;
    form.reserve(encoded_row_size(row));
    append_row(form, row);
    // Each row after the first also adds a comma.
    bytes += form.size() + (rows.empty() ? 0 : 1);
    encoded.push_back(std::move(form));
    rows.push_back(std::move(row));
  }

  void settle(std::size_t index, RowState state, ResultStatus status, std::string message) {
    JournalRow& row = rows.at(index);
    row.state = state;
    row.status = status;
    row.message = std::move(message);
    const bool was_refused = path_refusals[index] || outcome_refusals[index];
    // Only the outcome rule is checked again: source and target never change after add, so the
    // path refusal stays as it was.
    outcome_refusals[index] = refusal_of([&] { validate_outcome(row); });
    const bool is_refused = path_refusals[index] || outcome_refusals[index];
    // The counter moves only when the row crosses between refused and not refused.
    if (was_refused != is_refused) is_refused ? ++refused_rows : --refused_rows;
    std::string form;
    form.reserve(encoded_row_size(row));
    append_row(form, row);
    // Adjusted by the size difference between the old and new forms, so the total stays exact
    // without summing every row again.
    bytes = bytes - encoded[index].size() + form.size();
    encoded[index] = std::move(form);
  }

  // The refusal the whole encoder gives this group, or none: a scan only
  // while some row breaks a rule.
  std::exception_ptr refusal() const {
    // The count limit is checked first, as validate_group checks it before any row.
    if (rows.size() > JOURNAL_MAX_ENTRIES) return refusal_of([] { refuse("invalid journal entries"); });
    if (refused_rows == 0) return nullptr;
    // The first refused row in order wins, and its path refusal comes before its outcome refusal,
    // matching validate_row's order, so the draft names the same rule encode_journal would.
    for (std::size_t i = 0; i < rows.size(); ++i) {
      if (path_refusals[i]) return path_refusals[i];
      if (outcome_refusals[i]) return outcome_refusals[i];
    }
    return nullptr;
  }

  void append_to(std::string& out) const {
    out.push_back('[');
    for (std::size_t i = 0; i < encoded.size(); ++i) {
      if (i > 0) out.push_back(',');
      out.append(encoded[i]);
    }
    out.push_back(']');
  }
};

// Rows are copied from the document; afterwards the draft changes only through append_entry,
// settle_entry and drop_previous.
JournalDraft::JournalDraft(const JournalDocument& document) : entries_(std::make_unique<Group>()) {
  for (const JournalRow& row : document.entries) entries_->add(row);
  if (document.previous) {
    previous_ = std::make_unique<Group>();
    for (const JournalRow& row : *document.previous) previous_->add(row);
  }
}

JournalDraft::~JournalDraft() = default;
JournalDraft::JournalDraft(JournalDraft&&) noexcept = default;
JournalDraft& JournalDraft::operator=(JournalDraft&&) noexcept = default;

const std::vector<JournalRow>& JournalDraft::entries() const { return entries_->rows; }

bool JournalDraft::has_previous() const { return previous_ != nullptr; }

void JournalDraft::append_entry(JournalRow row) { entries_->add(std::move(row)); }

void JournalDraft::settle_entry(std::size_t index, RowState state, ResultStatus status, std::string message) {
  entries_->settle(index, state, status, std::move(message));
}

// With no previous group, encode writes "previous": null, so the batch before can no longer be
// undone.
void JournalDraft::drop_previous() { previous_.reset(); }

std::string JournalDraft::encode() const {
  // The entries refusal is raised before any in previous, as in encode_journal.
  if (const std::exception_ptr refusal = entries_->refusal()) std::rethrow_exception(refusal);
  if (previous_) {
    if (const std::exception_ptr refusal = previous_->refusal()) std::rethrow_exception(refusal);
  }
  std::string out;
  // The exact size: head, entries, the previous key, the previous group or "null", and the closing
  // brace.
  out.reserve(DOC_HEAD.size() + entries_->bytes + DOC_PREVIOUS.size() + (previous_ ? previous_->bytes : 4) + 1);
  out.append(DOC_HEAD);
  entries_->append_to(out);
  out.append(DOC_PREVIOUS);
  if (previous_) {
    previous_->append_to(out);
  } else {
    out.append("null");
  }
  out.push_back('}');
  return out;
}

JournalDocument JournalDraft::document() const {
  JournalDocument document;
  document.entries = entries_->rows;
  if (previous_) document.previous = previous_->rows;
  return document;
}

// ----- the location -----

void check_regular_path(const std::filesystem::path& path, bool missing_ok) {
  // Walks from the absolute form of the path up to the root, lstat-ing each level.
  std::string candidate = absolute_text(path.native());
  bool first = true;
  while (true) {
    struct stat status {};
    if (::lstat(candidate.c_str(), &status) != 0) {
      // A missing level is passed over only when `missing_ok`; its parents are still checked.
      if (errno != ENOENT || !missing_ok) throw posix::FileError(errno, "status of journal location failed");
    } else {
      // A symbolic link at any level is refused, because lstat does not follow it.
      if (S_ISLNK(status.st_mode)) throw RenameJournalError("改名记录所在位置不安全，已停止操作");
      if (!first && !S_ISDIR(status.st_mode)) throw RenameJournalError("改名记录所在位置不可用，已停止操作");
      // The path itself may be a regular file or a folder; every level above it must be a folder.
      if (first && !S_ISREG(status.st_mode) && !S_ISDIR(status.st_mode)) {
        throw RenameJournalError("改名记录不可用，已停止操作");
      }
    }
    const std::string parent = parent_text(candidate);
    // parent_text("/") is "/", so the walk stops at the root: "/s/j" checks "/s/j", "/s" and "/",
    // then ends.
    if (parent.empty() || parent == candidate) break;
    candidate = parent;
    first = false;
  }
}

// ----- the journal -----

RenameJournal::RenameJournal(std::filesystem::path path)
    : path_(std::move(path)), lock_path_(path_.native() + ".lock") {}

#if !KOVRA_PACKAGED_BUILD
RenameJournal::RenameJournal(std::filesystem::path path, JournalHooks hooks) : RenameJournal(std::move(path)) {
  hooks_ = std::move(hooks);
}
#endif

JournalDocument RenameJournal::load() const {
  try {
    check_regular_path(path_, true);
    Bytes bytes;
    try {
      bytes = posix::read_regular_file(path_, MAX_BYTES);
    } catch (const posix::FileError& error) {
      // A journal that does not exist yet reads as the empty document.
      if (error.error_number() == ENOENT) return empty();
      // An EFBIG read error is turned into the oversize refusal.
      if (error.error_number() == EFBIG) refuse("oversize journal");
      throw;
    }
    return decode_journal(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  } catch (...) {
    // Every failure, refusals included, is nested under one RenameJournalError, so callers catch a
    // single OS-family type while the cause stays reachable.
    std::throw_with_nested(RenameJournalError("改名记录损坏或无法读取，已停止操作"));
  }
}

void RenameJournal::save(const JournalDocument& document) const {
  try {
    // encode_journal validates before anything is written, so a document that breaks a rule never
    // reaches disk.
    write(encode_journal(document));
  } catch (...) {
    std::throw_with_nested(RenameJournalError("改名记录无法保存，已停止后续操作"));
  }
}

void RenameJournal::save(const JournalDraft& draft) const {
  try {
    write(draft.encode());
  } catch (...) {
    std::throw_with_nested(RenameJournalError("改名记录无法保存，已停止后续操作"));
  }
}

void RenameJournal::write(std::string_view bytes) const {
  // The size is checked before any disk step. The journal location may be missing, but after
  // create_private_folders its folder must exist and hold no symbolic link before the hooks and
  // the atomic write run.
  if (bytes.size() > MAX_BYTES) refuse("oversize journal");
  check_regular_path(path_, true);
  const std::string folder = folder_of(path_);
  // The journal's folder is the program's state folder: made owner-only.
  create_private_folders(folder);
  check_regular_path(folder, false);
  if (hooks_.before_save) hooks_.before_save();
  posix::write_private_file_atomically(path_, reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
  if (hooks_.after_save) hooks_.after_save();
}

JournalOperation RenameJournal::operation() const {
  // The key is the case-folded pure text of the journal path, so spellings that differ only in
  // case, "." parts or repeated separators share one key.
  std::string key = fold_case(pure_text(path_.native()));
  {
    std::lock_guard lock(locks_guard());
    // A second operation in this process on the same key is refused here, before any file is
    // touched.
    if (!held_keys().insert(key).second) throw RenameJournalBusy();
  }
  try {
    check_regular_path(lock_path_, true);
    const std::string folder = folder_of(path_);
    // The journal's folder is the program's state folder: made owner-only.
    create_private_folders(folder);
    check_regular_path(folder, false);
    // O_NOFOLLOW refuses a symbolic link as the lock file, and 0600 makes a newly created lock
    // file owner-only.
    posix::UniqueFd lock_file(::open(lock_path_.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!lock_file.valid()) throw posix::FileError(errno, "open journal lock failed");
    // LOCK_NB makes a lock held elsewhere fail at once instead of waiting; the errno is kept as
    // the nested cause of RenameJournalBusy.
    if (::flock(lock_file.get(), LOCK_EX | LOCK_NB) != 0) {
      try {
        throw posix::FileError(errno, "journal lock refused");
      } catch (...) {
        std::throw_with_nested(RenameJournalBusy());
      }
    }
    return JournalOperation(std::move(key), std::move(lock_file));
  } catch (...) {
    // Any failure releases the key, so a later attempt in this process is not refused as busy.
    release_key(key);
    throw;
  }
}

JournalOperation::JournalOperation(std::string key, posix::UniqueFd lock_file)
    : key_(std::move(key)), lock_file_(std::move(lock_file)) {}

JournalOperation::JournalOperation(JournalOperation&& other) noexcept
    : key_(std::move(other.key_)), lock_file_(std::move(other.lock_file_)) {
  // Clearing the moved-from key stops its destructor from releasing a key this object now owns.
  other.key_.clear();
}

JournalOperation::~JournalOperation() {
  // A moved-from operation has an empty key and an invalid descriptor and does nothing.
  if (!lock_file_.valid() && key_.empty()) return;
  // The descriptor is closed before the key is released, so by the time this process accepts
  // another operation on the key, the file lock has already ended.
  lock_file_.reset();  // closing the descriptor ends the file lock
  if (!key_.empty()) release_key(key_);
}

}  // namespace kovra::rename
