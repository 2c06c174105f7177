#pragma once
// The optional ZIP archive of a finished product folder, written beside it
// under the folder's name with ".zip" appended.

#include <cstddef>
#include <filesystem>
#include <string_view>

#include "app/transfers/control_event.h"

namespace kovra::product {

// What the archive's and its partial's names add to the folder's name; the
// folder's own name is chosen so that both fit.
inline constexpr std::string_view ARCHIVE_SUFFIX = ".zip";
inline constexpr std::string_view PARTIAL_ARCHIVE_SUFFIX = ".zip.part";
// libzip writes the partial archive through a temporary beside it named
// "<partial>.XXXXXX", which is the longest name of the whole run.
inline constexpr std::size_t ARCHIVE_WRITER_TEMPORARY_BYTES = 7;
// What the longest name of the run adds to the folder's name.
inline constexpr std::size_t ARCHIVE_NAME_EXTRA_BYTES = PARTIAL_ARCHIVE_SUFFIX.size() + ARCHIVE_WRITER_TEMPORARY_BYTES;

// Packs everything below `folder` into "<folder>.zip": entries named by
// their path relative to the folder ("/" separated, no top-level folder),
// folders as entries ending in "/" (empty ones too), files deflate-
// compressed and copied in pieces of 64 KiB. The archive is first written as
// "<folder>.zip.part", created exclusively, and moved into place when
// complete; the partial archive never survives the call. Symbolic links and
// special files are left out. Checks `cancel` for every entry, before every
// piece and once before the move (CollectionCancelled). Throws
// filesystem_error for file failures (an existing partial archive
// included). Returns the archive's path.
std::filesystem::path write_product_archive(const std::filesystem::path& folder,
                                            const transfers::ControlEvent& cancel);

}  // namespace kovra::product
