#pragma once
// The names a download puts into the output folder: safe file names,
// numbered alternatives, free destinations claimed on disk, and the file
// extension of a media type.
//
// Names are budgeted in UTF-16 code units (a character above U+FFFF counts 2)
// so that they fit the same limits on every system. Where the file system
// counts bytes per name (Linux: 255), the stem is also cut until the longest
// name derived from it, the checkpoint record's temporary, fits; every place
// that builds or recognises these names goes through safe_filename and
// numbered_stem, so they all agree.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace kovra::transfers {

// Default budget of one name, in UTF-16 code units.
inline constexpr std::int64_t DEFAULT_NAME_UNITS = 180;

// A partial file is its destination's path followed by PARTIAL_SUFFIX, its
// checkpoint record the partial's path followed by RECORD_SUFFIX; the record
// is written through a temporary "." + record name + "." + 32 hex digits + ".tmp".
inline constexpr std::string_view PARTIAL_SUFFIX = ".part";
inline constexpr std::string_view RECORD_SUFFIX = ".meta";
inline constexpr std::size_t RECORD_TEMPORARY_EXTRA_BYTES = 1 + 1 + 32 + 4;
// How much longer than a published name the longest derived name is.
inline constexpr std::size_t LONGEST_DERIVED_NAME_EXTRA_BYTES =
    PARTIAL_SUFFIX.size() + RECORD_SUFFIX.size() + RECORD_TEMPORARY_EXTRA_BYTES;

// Bytes one name may take on this system, when the system counts bytes.
std::optional<std::size_t> name_byte_limit();

std::size_t utf16_units(std::string_view value);
// The longest prefix of `value` within `maximum_units`, never splitting a character.
std::string truncate_utf16(std::string_view value, std::int64_t maximum_units);

// One file-name component made from `stem` and `extension` (with or without
// its dot): no separator, no character Windows refuses, no control
// character, no device name, no trailing dots or spaces, at most
// `max_length` UTF-16 units (unless the extension leaves too little room for
// a stem), ending in the lower-cased extension. Never empty.
std::string safe_filename(std::string_view stem, std::string_view extension,
                          std::int64_t max_length = DEFAULT_NAME_UNITS);

// The stem of the index-th alternative name: the safe stem, cut so that the
// number always survives, followed by "（index）" (an index below 1 counts as 1).
std::string numbered_stem(std::string_view stem, std::int64_t index, std::string_view extension,
                          std::int64_t max_length);

// The name budget that a folder's path leaves: max(40, min(180, 239 − units
// of the path as written)).
std::int64_t component_limit(const std::filesystem::path& output_dir);

// What allocate_destination claims for the name it settles on.
enum class Reservation {
  none,         // nothing: the name is only free at the moment of the check
  partial,      // the partial sibling (name + ".part"), created empty with 0600
  destination,  // the destination itself, created empty with 0600
};

// Which budget a name is cut to.
enum class NameBudget {
  folder_dependent,  // component_limit(output_dir): the published name
  lookup_default,    // DEFAULT_NAME_UNITS: names that checkpoint lookups rebuild
};

// Takes a free name found by claim_free_name: true when the name is now
// the caller's, false when something took it after the check (the next
// number is tried then). Any other failure throws and ends the search.
using NameClaim = std::function<bool(const std::filesystem::path& candidate)>;

// Finds a free name for `stem` and `extension` in `output_dir` (created and
// proven safe when missing): the plain safe name first, then "（1）", "（2）"
// and so on. A name is taken when it or its ".part" sibling exists (links
// included). Each free name goes to `claim`, whose own exclusive step
// settles a race for it; returns output_dir / the name it took.
std::filesystem::path claim_free_name(const std::filesystem::path& output_dir, std::string_view stem,
                                      std::string_view extension, NameBudget budget, const NameClaim& claim);

// Creates `path` empty with 0600, exclusively and never through a link;
// false when something has the name already.
bool create_name_exclusively(const std::filesystem::path& path);

// claim_free_name that claims the name per `reservation` by exclusive creation.
std::filesystem::path allocate_destination(const std::filesystem::path& output_dir, std::string_view stem,
                                           std::string_view extension, Reservation reservation = Reservation::none,
                                           NameBudget budget = NameBudget::folder_dependent);

// The extension for a response's media type (parameters, case and outer
// white space ignored); unknown types give ".jpg" for kind "image" and ".mp4"
// for every other kind.
std::string extension_for_content_type(std::string_view content_type, std::string_view kind);

}  // namespace kovra::transfers
