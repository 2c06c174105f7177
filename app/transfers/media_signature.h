#pragma once
// Whether the first bytes of a file look like media of the expected kind.
// Applied to at most the first 512 bytes of a partial or finished download
// before it is resumed, continued or published.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "app/domain/bytes.h"

namespace kovra::transfers {

// The most bytes of a file that the callers test.
inline constexpr std::size_t MEDIA_PREFIX_BYTES = 512;

// True when `prefix` starts with a known container or image signature, does
// not start like a Windows executable and, for the exact kind "video", does
// not start like a still image (an ISO "ftyp" box with an image brand among
// them). Every other kind, or none, is treated alike.
bool validate_media_prefix(std::string_view prefix, std::optional<std::string_view> kind = std::nullopt);
inline bool validate_media_prefix(const Bytes& prefix, std::optional<std::string_view> kind = std::nullopt) {
  return validate_media_prefix(std::string_view(reinterpret_cast<const char*>(prefix.data()), prefix.size()), kind);
}

}  // namespace kovra::transfers
