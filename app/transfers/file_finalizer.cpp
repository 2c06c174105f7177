/*
 * Turns arbitrary stems and extensions into file-name components that are valid on every system,
 * and claims free names in the output folder. Lengths are counted in UTF-16 units and, where
 * name_byte_limit reports a byte limit, also in UTF-8 bytes, so every cut goes through one
 * prefix-cutting routine. claim_free_name builds each candidate with safe_filename, then with
 * numbered_stem passed back through safe_filename, and hands it to a claim callback.
 * allocate_destination supplies a callback that creates the destination or its partial
 * exclusively.
 */
#include "app/transfers/file_finalizer.h"

#include <fcntl.h>
#include <unistd.h>

#include <QString>
#include <algorithm>
#include <array>
#include <cerrno>

#include "app/domain/text.h"
#include "app/transfers/checkpoint_directory.h"
#include "app/transfers/path_forms.h"

namespace kovra::transfers {
namespace {

constexpr std::u32string_view REPLACEMENT_STEM = U"download";
// Floor and total path budget for component_limit: a folder path of 30 units gives min(180, 240 −
// 30 − 1 = 209) = 180, and one of 220 units gives max(40, 19) = 40.
constexpr std::int64_t MIN_COMPONENT_LIMIT = 40;
constexpr std::int64_t PATH_BUDGET = 240;

// Matched against the upper-cased part before the first dot, so "con.txt" and "Com1" are caught,
// but "console" is not.
constexpr std::array<std::string_view, 22> RESERVED_DEVICE_NAMES{
    "CON",  "PRN",  "AUX",  "NUL",  "COM1", "COM2", "COM3", "COM4", "COM5", "COM6", "COM7",
    "COM8", "COM9", "LPT1", "LPT2", "LPT3", "LPT4", "LPT5", "LPT6", "LPT7", "LPT8", "LPT9",
};

// Looked up by exact match on the lower-cased media type without parameters.
constexpr std::array<std::pair<std::string_view, std::string_view>, 7> EXTENSIONS{{
    {"video/mp4", ".mp4"},
    {"video/webm", ".webm"},
    {"video/quicktime", ".mov"},
    {"image/jpeg", ".jpg"},
    {"image/png", ".png"},
    {"image/webp", ".webp"},
    {"image/gif", ".gif"},
}};

// Malformed UTF-8 (never expected from the callers) becomes U+FFFD, so every
// name written is well-formed.
std::u32string code_points(std::string_view value) {
  if (auto decoded = text::decode_utf8(value)) return *decoded;
  return QString::fromUtf8(value.data(), static_cast<qsizetype>(value.size())).toStdU32String();
}

// A failed encoding yields an empty string.
std::string utf8(std::u32string_view value) { return text::encode_utf8(value).value_or(std::string()); }

// A code point above U+FFFF needs a surrogate pair in UTF-16.
std::size_t units_of(char32_t c) { return c > 0xFFFF ? 2 : 1; }
// UTF-8 length of one code point, e.g. U+00E9 takes 2 bytes and the full-width bracket U+FF08
// takes 3.
std::size_t bytes_of(char32_t c) { return c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4; }

std::size_t utf8_bytes(std::u32string_view value) {
  std::size_t total = 0;
  for (char32_t c : value) total += bytes_of(c);
  return total;
}

// These are replaced by '_' in safe_filename.
bool is_forbidden(char32_t c) {
  return c < 0x20 || c == U'"' || c == U'*' || c == U'/' || c == U':' || c == U'<' || c == U'>' || c == U'?' ||
         c == U'\\' || c == U'|';
}

// The part before the first dot, upper-cased, is a Windows device name.
bool is_reserved(std::u32string_view stem) {
  const std::u32string_view head = stem.substr(0, stem.find(U'.'));
  // Every device name has 3 or 4 letters, and any non-ASCII character rules a match out.
  if (head.size() < 3 || head.size() > 4) return false;
  std::string upper;
  for (char32_t c : head) {
    if (c > 0x7F) return false;
    upper.push_back(static_cast<char>(c >= U'a' && c <= U'z' ? c - 32 : c));
  }
  return std::find(RESERVED_DEVICE_NAMES.begin(), RESERVED_DEVICE_NAMES.end(), upper) != RESERVED_DEVICE_NAMES.end();
}

void strip_trailing(std::u32string& value, std::u32string_view characters) {
  while (!value.empty() && characters.find(value.back()) != std::u32string_view::npos) value.pop_back();
}

// The longest prefix within `units` UTF-16 units and, where the system
// counts bytes, within `bytes`; stops at the first character that does not fit.
std::u32string cut(std::u32string_view value, std::int64_t units, std::optional<std::int64_t> bytes) {
  // Negative budgets clamp to zero, so the result is then empty.
  std::int64_t units_left = std::max<std::int64_t>(0, units);
  std::int64_t bytes_left = bytes ? std::max<std::int64_t>(0, *bytes) : 0;
  std::u32string out;
  for (char32_t c : value) {
    const auto unit_cost = static_cast<std::int64_t>(units_of(c));
    const auto byte_cost = static_cast<std::int64_t>(bytes_of(c));
    // Stopping instead of skipping keeps the result a prefix: with 3 units, "ab😀" gives "ab",
    // because the emoji costs 2 and only 1 unit is left.
    if (unit_cost > units_left || (bytes && byte_cost > bytes_left)) break;
    units_left -= unit_cost;
    bytes_left -= byte_cost;
    out.push_back(c);
  }
  return out;
}

// Bytes left for a stem whose name ends in `tail_bytes` bytes of number and
// extension, so that the longest derived name still fits the system's limit.
std::optional<std::int64_t> stem_byte_budget(std::size_t tail_bytes) {
  // On Linux with ".mp4", the stem gets 255 − 48 − 4 = 203 bytes, where 48 covers ".part", ".meta"
  // and the record temporary.
  const auto limit = name_byte_limit();
  if (!limit) return std::nullopt;
  return static_cast<std::int64_t>(*limit) - static_cast<std::int64_t>(LONGEST_DERIVED_NAME_EXTRA_BYTES) -
         static_cast<std::int64_t>(tail_bytes);
}

// "mp4" becomes ".mp4", and ".mp4" stays as it is.
std::u32string dotted(std::string_view extension) {
  std::u32string value = code_points(extension);
  if (value.empty() || value.front() != U'.') value.insert(value.begin(), U'.');
  return value;
}

std::u32string lower(std::u32string_view value) {
  return QString::fromStdU32String(std::u32string(value)).toLower().toStdU32String();
}

// Uses lstat, so a dangling link still counts as existing.
bool entry_exists(const std::filesystem::path& path) { return lstat_snapshot(path).has_value(); }

}  // namespace

std::optional<std::size_t> name_byte_limit() {
#if defined(__linux__)
  return 255;
#else
  return std::nullopt;
#endif
}

std::size_t utf16_units(std::string_view value) {
  std::size_t total = 0;
  for (char32_t c : code_points(value)) total += units_of(c);
  return total;
}

std::string truncate_utf16(std::string_view value, std::int64_t maximum_units) {
  return utf8(cut(code_points(value), maximum_units, std::nullopt));
}

std::string safe_filename(std::string_view stem, std::string_view extension, std::int64_t max_length) {
  const std::u32string suffix = dotted(extension);
  const std::u32string lowered_suffix = lower(suffix);

  std::u32string cleaned = code_points(stem);
  for (char32_t& c : cleaned) {
    if (is_forbidden(c)) c = U'_';
  }
  // White space is trimmed only after the replacement, so a stem made only of spaces ends up empty
  // and becomes "download".
  cleaned = code_points(text::strip_white_space(utf8(cleaned)));
  strip_trailing(cleaned, U"._ ");
  if (cleaned.empty() || is_reserved(cleaned)) cleaned = REPLACEMENT_STEM;

  // With a budget of 180 units and ".mp4", the stem may take 176 units; the floor of 1 keeps a
  // stem even when the extension is too long.
  const std::int64_t allowed = std::max<std::int64_t>(1, max_length - static_cast<std::int64_t>(utf16_units(utf8(suffix))));
  std::u32string result = cut(cleaned, allowed, stem_byte_budget(utf8_bytes(lowered_suffix)));
  // Cutting can leave trailing dots or spaces, or a bare device name such as "CON", so both checks
  // run again. Example: "a:b. " with "MP4" becomes "a_b.mp4".
  strip_trailing(result, U". ");
  if (result.empty() || is_reserved(result)) result = REPLACEMENT_STEM;
  return utf8(result + lowered_suffix);
}

std::string numbered_stem(std::string_view stem, std::int64_t index, std::string_view extension,
                          std::int64_t max_length) {
  const std::string normalised = utf8(lower(dotted(extension)));
  const std::string base_name = safe_filename(stem, normalised, max_length);
  // The safe name ends in exactly the normalised extension, so dropping its byte length leaves the
  // stem.
  const std::u32string base_stem = code_points(std::string_view(base_name).substr(0, base_name.size() - normalised.size()));

  // Full-width brackets take 1 unit and 3 bytes each, so index 2 gives "（2）", which is 3 units and
  // 7 bytes.
  const std::u32string number = U"（" + code_points(std::to_string(std::max<std::int64_t>(1, index))) + U"）";
  // The number's length is reserved before cutting, so only the stem shrinks. The returned stem
  // has no extension, and its caller runs it through safe_filename again.
  const std::int64_t allowed = std::max<std::int64_t>(
      1, max_length - static_cast<std::int64_t>(utf16_units(normalised)) -
             static_cast<std::int64_t>(utf16_units(utf8(number))));
  std::u32string result = cut(base_stem, allowed, stem_byte_budget(normalised.size() + utf8_bytes(number)));
  strip_trailing(result, U". ");
  if (result.empty()) result = REPLACEMENT_STEM;
  return utf8(result + number);
}

std::int64_t component_limit(const std::filesystem::path& output_dir) {
  const auto path_units = static_cast<std::int64_t>(utf16_units(written_form(output_dir).native()));
  return std::max(MIN_COMPONENT_LIMIT, std::min(DEFAULT_NAME_UNITS, PATH_BUDGET - path_units - 1));
}

bool create_name_exclusively(const std::filesystem::path& path) {
  // O_EXCL refuses any existing entry, a link included. The descriptor is closed at once, and the
  // empty file remains as the reservation.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd >= 0) {
    ::close(fd);
    return true;
  }
  // Only EEXIST means the name is taken. Every other errno goes to fail_file.
  if (errno != EEXIST) fail_file(errno, "reservation failed");
  return false;
}

std::filesystem::path claim_free_name(const std::filesystem::path& output_dir, std::string_view stem,
                                      std::string_view extension, NameBudget budget, const NameClaim& claim) {
  ensure_safe_output_directory(output_dir);
  // Names that checkpoint lookups rebuild need the fixed default budget, so that they do not
  // depend on the folder's depth.
  const std::int64_t limit = budget == NameBudget::folder_dependent ? component_limit(output_dir) : DEFAULT_NAME_UNITS;

  std::filesystem::path candidate = output_dir / safe_filename(stem, extension, limit);
  // The loop ends only when claim succeeds or throws. For example, if "clip.mp4" is taken,
  // "clip（1）.mp4" is tried next.
  for (std::int64_t index = 1;; ++index) {
    const std::filesystem::path partial(candidate.native() + std::string(PARTIAL_SUFFIX));
    // A link, even a dangling one, counts as taken: nothing here follows links.
    if (!entry_exists(candidate) && !entry_exists(partial) && claim(candidate)) return candidate;
    candidate = output_dir / safe_filename(numbered_stem(stem, index, extension, limit), extension, limit);
  }
}

std::filesystem::path allocate_destination(const std::filesystem::path& output_dir, std::string_view stem,
                                           std::string_view extension, Reservation reservation, NameBudget budget) {
  return claim_free_name(output_dir, stem, extension, budget, [&](const std::filesystem::path& candidate) {
    if (reservation == Reservation::none) return true;
    return create_name_exclusively(reservation == Reservation::destination
                                       ? candidate
                                       : std::filesystem::path(candidate.native() + std::string(PARTIAL_SUFFIX)));
  });
}

std::string extension_for_content_type(std::string_view content_type, std::string_view kind) {
  // Case folding is ASCII only: "Video/MP4; codecs=avc1" becomes "video/mp4", which maps to
  // ".mp4".
  std::string type = text::strip_white_space(content_type.substr(0, content_type.find(';')));
  for (char& c : type) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  for (const auto& [media_type, extension] : EXTENSIONS) {
    if (media_type == type) return std::string(extension);
  }
  return kind == "image" ? ".jpg" : ".mp4";
}

}  // namespace kovra::transfers
