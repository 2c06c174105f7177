#include "app/transfers/media_signature.h"

#include <array>

namespace kovra::transfers {
namespace {

using namespace std::string_view_literals;

// Still-image starts at offset 0.
constexpr std::array<std::string_view, 12> IMAGE_SIGNATURES{
    "\xFF\xD8\xFF"sv,                      // JPEG
    "\x89PNG\r\n\x1A\n"sv,                 // PNG
    "GIF87a"sv,                            // GIF
    "GIF89a"sv,                            // GIF
    "BM"sv,                                // BMP
    "II*\x00"sv,                           // TIFF, little-endian
    "MM\x00*"sv,                           // TIFF, big-endian
    "\x00\x00\x01\x00"sv,                  // ICO
    "\x00\x00\x02\x00"sv,                  // CUR
    "qoif"sv,                              // QOI
    "8BPS"sv,                              // PSD
    "\xFF\x0A"sv,                          // JPEG XL codestream
};
constexpr std::string_view JPEG_XL_CONTAINER = "\x00\x00\x00\x0CJXL \r\n\x87\n"sv;

// ISO base media brands of HEIF and AVIF stills and image sequences.
constexpr std::array<std::string_view, 8> IMAGE_FTYP_BRANDS{"mif1", "msf1", "heic", "heix",
                                                            "hevc", "hevx", "avif", "avis"};

bool starts_with(std::string_view value, std::string_view start) { return value.substr(0, start.size()) == start; }

bool bytes_at(std::string_view value, std::size_t offset, std::string_view expected) {
  return value.size() >= offset + expected.size() && value.substr(offset, expected.size()) == expected;
}

bool is_image_brand(std::string_view brand) {
  for (std::string_view image_brand : IMAGE_FTYP_BRANDS) {
    if (brand == image_brand) return true;
  }
  return false;
}

bool has_known_image_signature(std::string_view value) {
  for (std::string_view signature : IMAGE_SIGNATURES) {
    if (starts_with(value, signature)) return true;
  }
  if (starts_with(value, "RIFF") && bytes_at(value, 8, "WEBP")) return true;
  if (starts_with(value, JPEG_XL_CONTAINER)) return true;
  if (value.size() < 12 || value.substr(4, 4) != "ftyp") return false;
  // The major brand, then every whole 4-byte group from offset 16 to the end
  // of the prefix (bytes 12 to 15 are the minor version, never a brand). The
  // box's own size is not consulted.
  if (is_image_brand(value.substr(8, 4))) return true;
  for (std::size_t offset = 16; offset + 4 <= value.size(); offset += 4) {
    if (is_image_brand(value.substr(offset, 4))) return true;
  }
  return false;
}

bool has_container_start(std::string_view value) {
  if (value.size() >= 12) {
    const std::string_view box = value.substr(4, 4);
    if (box == "ftyp" || box == "moov" || box == "mdat" || box == "free") return true;
  }
  if (starts_with(value, "\x1A\x45\xDF\xA3"sv) || starts_with(value, "\xFF\xD8\xFF"sv) ||
      starts_with(value, "\x89PNG\r\n\x1A\n"sv)) {
    return true;
  }
  if (starts_with(value, "GIF87a") || starts_with(value, "GIF89a") || starts_with(value, "FLV")) return true;
  if (starts_with(value, "RIFF") && (bytes_at(value, 8, "AVI ") || bytes_at(value, 8, "WEBP"))) return true;
  if (starts_with(value, "\x00\x00\x01\xBA"sv) || starts_with(value, "\x00\x00\x01\xB3"sv)) return true;
  // MPEG transport stream: the sync bytes of the first two 188-byte packets.
  return value.size() >= 189 && value[0] == 0x47 && value[188] == 0x47;
}

}  // namespace

bool validate_media_prefix(std::string_view prefix, std::optional<std::string_view> kind) {
  if (starts_with(prefix, "MZ")) return false;
  if (kind == "video" && has_known_image_signature(prefix)) return false;
  return has_container_start(prefix);
}

}  // namespace kovra::transfers
