#pragma once
// Names and types of the files a product download writes: the file-system
// safe form of platform text (a product title, an asset's label), and the
// extension of a downloaded media body judged by its first bytes and its
// declared type. This naming rule is the product engine's own, apart from
// the download workspace's safe_filename.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace kovra::product {

inline constexpr std::size_t MAX_NAME_CHARS = 90;
// The longest file name most file systems take, in bytes (UTF-8 on Linux
// and macOS); Chinese text takes three bytes a character.
inline constexpr std::size_t MAX_FILE_NAME_BYTES = 255;
inline constexpr const char* DEFAULT_NAME = "商品";

inline constexpr const char* PAGE_OR_ERROR_MESSAGE = "服务器返回了网页或错误信息，而非素材。";
inline constexpr const char* UNSUPPORTED_FORMAT_MESSAGE = "服务器返回了不支持的素材格式。";

// A name desktop file systems accept: each of < > : " / \ | ? * and every
// control character U+0000 to U+001F becomes "_"; spaces and full stops are
// trimmed at both ends; the first 90 characters are kept, and then as many
// whole characters as fit `max_bytes`, and the end is trimmed again after
// that cut; nothing left gives "商品"; a reserved device name (CON, PRN,
// AUX, NUL, COM1-9, LPT1-9 before the first full stop, any ASCII case) gets
// a leading "_", which counts against both limits. Never empty, never ending
// in a space or a full stop; a second pass leaves the name unchanged.
std::string _safe(std::string_view value, std::size_t max_bytes = MAX_FILE_NAME_BYTES);

// The media type a Content-Type value declares: before any ";", trimmed,
// ASCII lower case ("" when none).
std::string declared_media_type(std::string_view content_type);

// Whether a declared media type (as declared_media_type gives it) is that of
// a web page or an error answer rather than media.
bool is_page_type(std::string_view declared);

// The extension of a media body: ".png", ".jpg", ".gif", ".webp", ".avif",
// ".heic", ".mp4" or ".webm". `content_type` is the declared type as
// received ("" when none); `head` is the body's first 64 bytes (fewer when
// the body is shorter). Throws ProductError with PAGE_OR_ERROR_MESSAGE for a
// web page or error answer (a declared text/html, application/json or
// text/plain, or a body that begins, after ASCII white space, with "<", "{"
// or "[") and with UNSUPPORTED_FORMAT_MESSAGE for anything unknown.
std::string _extension(std::string_view content_type, std::span<const std::uint8_t> head);

// Whether an extension of _extension is a video type.
bool is_video_extension(std::string_view extension);

}  // namespace kovra::product
