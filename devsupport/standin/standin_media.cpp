#include "devsupport/standin/standin_media.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <system_error>

#include "devsupport/standin/standin_text.h"

namespace kovra::devsupport::standin {
namespace {

namespace fs = std::filesystem;

// Generated items are never smaller than this, so the video header (32 + 8 bytes) and the image's
// start table and two end bytes always fit.
constexpr std::uint64_t MIN_GENERATED_SIZE = 64;
// The piece size both for writing files and for streaming answers.
constexpr std::size_t STREAM_PIECE = 64 * 1024;
// 2024-01-01T00:00:00Z: generated files never change.
constexpr std::int64_t GENERATED_MODIFIED_MS = 1704067200000;

// An ISO "ftyp" box of a plain MP4 (brands isom, iso2, avc1, mp41), then the
// header of the "mdat" box that holds the rest of the file.
constexpr std::array<unsigned char, 32> MP4_FTYP{0x00, 0x00, 0x00, 0x20, 'f',  't', 'y', 'p', 'i', 's', 'o',
                                                 'm',  0x00, 0x00, 0x02, 0x00, 'i', 's', 'o', 'm', 'i', 's',
                                                 'o',  '2',  'a',  'v',  'c',  '1', 'm', 'p', '4', '1'};
// SOI and a JFIF APP0 segment; the file ends with EOI.
constexpr std::array<unsigned char, 20> JPEG_START{0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J',  'F',  'I',  'F',
                                                   0x00, 0x01, 0x01, 0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00};

// The well-known SplitMix64 mixing step: a fixed function of one 64-bit value, so equal inputs
// always give equal outputs.
std::uint64_t splitmix64(std::uint64_t value) {
  value += 0x9E3779B97F4A7C15ULL;
  value = (value ^ (value >> 30)) * 0xBF58476D1CE4E5B9ULL;
  value = (value ^ (value >> 27)) * 0x94D049BB133111EBULL;
  return value ^ (value >> 31);
}

// Computes the byte at `position` without keeping the file. Header bytes come from the tables.
// Every other byte comes from mixing the seed with the position's 8-byte block and taking byte
// position % 8 of the result. For example, position 45 lies in block 5 and takes bits 40 to 47 of
// that block's mix.
unsigned char generated_byte(const MediaItem& item, std::uint64_t position) {
  if (item.type == MediaType::VIDEO) {
    if (position < MP4_FTYP.size()) return MP4_FTYP[position];
    // Bytes 32 to 39 are the mdat box header: a 32-bit big-endian length covering everything after
    // the ftyp box, then the four letters. A 65536-byte file gives a length of 65504.
    if (position < MP4_FTYP.size() + 8) {
      const std::uint64_t box = item.size - MP4_FTYP.size();
      const std::uint64_t at = position - MP4_FTYP.size();
      if (at < 4) return static_cast<unsigned char>(box >> (8 * (3 - at)));
      return static_cast<unsigned char>("mdat"[at - 4]);
    }
  } else {
    // The start table wins over the end bytes, which only matters if the size were below 22;
    // MIN_GENERATED_SIZE rules that out.
    if (position < JPEG_START.size()) return JPEG_START[position];
    if (position == item.size - 2) return 0xFF;
    if (position == item.size - 1) return 0xD9;
  }
  const std::uint64_t block = splitmix64(item.seed ^ (position / 8) * 0xD1B54A32D192ED03ULL);
  return static_cast<unsigned char>(block >> (8 * (position % 8)));
}

// The seed is the first 16 hex digits (64 bits) of the name's SHA-256 digest, so it depends on the
// name alone.
std::uint64_t seed_of(std::string_view name) {
  const std::string digest = sha256_hex(name);
  std::uint64_t seed = 0;
  std::from_chars(digest.data(), digest.data() + 16, seed, 16);
  return seed;
}

// ASCII-only lowering; every other byte passes unchanged.
std::string lower(std::string text) {
  for (char& c : text) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  return text;
}

// Matches the lowered extension, so ".MP4" counts as video; an unknown extension gives nothing.
std::optional<std::pair<MediaType, std::string>> type_of_file(const fs::path& path) {
  const std::string extension = lower(path.extension().string());
  if (extension == ".mp4" || extension == ".m4v") return std::pair{MediaType::VIDEO, std::string("video/mp4")};
  if (extension == ".mov") return std::pair{MediaType::VIDEO, std::string("video/quicktime")};
  if (extension == ".webm") return std::pair{MediaType::VIDEO, std::string("video/webm")};
  if (extension == ".mkv") return std::pair{MediaType::VIDEO, std::string("video/x-matroska")};
  if (extension == ".jpg" || extension == ".jpeg") return std::pair{MediaType::IMAGE, std::string("image/jpeg")};
  if (extension == ".png") return std::pair{MediaType::IMAGE, std::string("image/png")};
  if (extension == ".webp") return std::pair{MediaType::IMAGE, std::string("image/webp")};
  if (extension == ".gif") return std::pair{MediaType::IMAGE, std::string("image/gif")};
  return std::nullopt;
}

// Names refused by is_media_name hold no slash and cannot start with a dot, so they are rejected
// before any path is built. symlink_status with is_regular_file refuses links, folders and missing
// files. A file with an unknown extension still yields an item, typed video with
// application/octet-stream.
std::optional<MediaItem> folder_item(const fs::path& folder, std::string_view name) {
  if (folder.empty() || !is_media_name(name)) return std::nullopt;
  const fs::path path = folder / std::string(name);
  std::error_code error;
  const fs::file_status status = fs::symlink_status(path, error);
  if (error || !fs::is_regular_file(status)) return std::nullopt;
  const auto type = type_of_file(path);
  const std::uint64_t size = fs::file_size(path, error);
  if (error) return std::nullopt;
  const auto modified = fs::last_write_time(path, error);
  if (error) return std::nullopt;
  const auto modified_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                               std::chrono::file_clock::to_sys(modified).time_since_epoch())
                               .count();
  MediaItem item;
  item.name = std::string(name);
  item.type = type ? type->first : MediaType::VIDEO;
  item.content_type = type ? type->second : "application/octet-stream";
  item.size = size;
  // The tag changes whenever the size or modification time does; If-Range in media_response
  // compares against it.
  item.etag = "\"" +
              sha256_hex(item.name + "|" + std::to_string(size) + "|" + std::to_string(modified_ms)).substr(0, 32) +
              "\"";
  item.last_modified = http_date(modified_ms);
  item.file = path;
  return item;
}

struct ByteRange {
  std::uint64_t first = 0;
  std::uint64_t last = 0;
};

// Parses the whole text as decimal. Empty text, a sign, trailing characters or overflow give
// nothing.
std::optional<std::uint64_t> number(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// What a "Range" field asks of a file of `size` bytes: nothing (serve it
// whole) for an absent, malformed or multi-part field, an empty optional
// range for an unsatisfiable one.
std::optional<std::optional<ByteRange>> requested_range(std::string_view field, std::uint64_t size) {
  constexpr std::string_view UNIT = "bytes=";
  // The unit is matched without regard to case, and a field that is just "bytes=" counts as
  // absent.
  if (field.size() <= UNIT.size() || lower(std::string(field.substr(0, UNIT.size()))) != UNIT) return std::nullopt;
  const std::string_view spec = field.substr(UNIT.size());
  const std::size_t dash = spec.find('-');
  // A list of ranges is served whole rather than as a multipart answer.
  if (dash == std::string_view::npos || spec.find(',') != std::string_view::npos) return std::nullopt;
  const auto first = number(spec.substr(0, dash));
  const auto last = number(spec.substr(dash + 1));
  // The suffix form "-N" asks for the last N bytes, clamped to the file. For example, "bytes=-500"
  // on a 300-byte file gives 0-299. "bytes=-0", or any suffix on an empty file, is unsatisfiable.
  if (!first) {
    if (!last) return std::nullopt;
    if (*last == 0 || size == 0) return std::optional<ByteRange>{};
    return std::optional<ByteRange>{ByteRange{size - std::min(*last, size), size - 1}};
  }
  // A reversed range is ignored and the file goes out whole. A start at or past the end is
  // unsatisfiable. An open or too-large end is clamped to the last byte, so "bytes=100-" on 300
  // bytes gives 100-299.
  if (last && *last < *first) return std::nullopt;
  if (*first >= size) return std::optional<ByteRange>{};
  return std::optional<ByteRange>{ByteRange{*first, last ? std::min(*last, size - 1) : size - 1}};
}

}  // namespace

// Accepts 1 to 128 characters of letters, digits, dot, underscore and hyphen, not starting with a
// dot.
bool is_media_name(std::string_view name) {
  if (name.empty() || name.size() > 128 || name.front() == '.') return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
           c == '-';
  });
}

MediaLibrary::MediaLibrary(fs::path folder) : folder_(std::move(folder)) {}

// A refused name throws std::invalid_argument before the lock is taken. A repeated name returns
// the first registration unchanged, even when the type or size differ. The tag hashes the name,
// the raised size and the type, so it is the same in every run.
MediaItem MediaLibrary::add_generated(const std::string& name, MediaType type, std::uint64_t size) {
  if (!is_media_name(name)) throw std::invalid_argument("media name");
  const std::lock_guard lock(mutex_);
  if (const auto found = generated_.find(name); found != generated_.end()) return found->second;
  MediaItem item;
  item.name = name;
  item.type = type;
  item.content_type = type == MediaType::VIDEO ? "video/mp4" : "image/jpeg";
  // Smaller sizes are raised, e.g. a request for 10 bytes gives a 64-byte item.
  item.size = std::max(size, MIN_GENERATED_SIZE);
  item.seed = seed_of(name);
  const std::string identity = name + "|" + std::to_string(item.size) + "|" + (type == MediaType::VIDEO ? "v" : "i");
  item.etag = "\"" + sha256_hex(identity).substr(0, 32) + "\"";
  item.last_modified = http_date(GENERATED_MODIFIED_MS);
  return generated_.emplace(name, item).first->second;
}

// A generated item hides a folder file of the same name; the folder is searched outside the lock.
std::optional<MediaItem> MediaLibrary::find(std::string_view name) const {
  {
    const std::lock_guard lock(mutex_);
    if (const auto found = generated_.find(name); found != generated_.end()) return found->second;
  }
  return folder_item(folder_, name);
}

std::vector<MediaItem> MediaLibrary::generated_items() const {
  const std::lock_guard lock(mutex_);
  std::vector<MediaItem> items;
  for (const auto& [name, item] : generated_) items.push_back(item);
  return items;
}

// Only folder files with a known video extension and a nonzero size are listed, sorted by name so
// the order doesn't depend on directory iteration. An unreadable folder gives an empty list.
std::vector<MediaItem> MediaLibrary::folder_videos() const {
  std::vector<MediaItem> videos;
  std::error_code error;
  if (folder_.empty() || !fs::is_directory(folder_, error)) return videos;
  for (const auto& entry : fs::directory_iterator(folder_, error)) {
    const auto item = folder_item(folder_, entry.path().filename().string());
    if (item && item->type == MediaType::VIDEO && item->content_type != "application/octet-stream" && item->size > 0) {
      videos.push_back(*item);
    }
  }
  std::sort(videos.begin(), videos.end(), [](const MediaItem& a, const MediaItem& b) { return a.name < b.name; });
  return videos;
}

// Returns up to `size` bytes from `offset`: fewer near the end, none at or past it. For a folder
// file, the result is cut to what the stream actually read, which is also shorter if the file
// shrank or could not be opened.
std::string MediaLibrary::read(const MediaItem& item, std::uint64_t offset, std::size_t size) const {
  if (offset >= item.size) return {};
  const std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(size, item.size - offset));
  std::string out(count, '\0');
  if (item.file) {
    std::ifstream in(*item.file, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(offset));
    in.read(out.data(), static_cast<std::streamsize>(count));
    out.resize(static_cast<std::size_t>(in.gcount()));
    return out;
  }
  for (std::size_t i = 0; i < count; ++i) out[i] = static_cast<char>(generated_byte(item, offset + i));
  return out;
}

std::string MediaLibrary::bytes(const MediaItem& item) const {
  return read(item, 0, static_cast<std::size_t>(item.size));
}

// Writes in STREAM_PIECE pieces, so a large generated item is never held whole. Any existing file
// is truncated. A failed open or write shows only at the end, as std::runtime_error.
fs::path MediaLibrary::write_to(const MediaItem& item, const fs::path& folder) const {
  const fs::path path = folder / item.name;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  for (std::uint64_t offset = 0; offset < item.size; offset += STREAM_PIECE) {
    const std::string piece = read(item, offset, STREAM_PIECE);
    out.write(piece.data(), static_cast<std::streamsize>(piece.size()));
  }
  if (!out) throw std::runtime_error("cannot write a media file");
  return path;
}

ServerResponse media_response(const MediaLibrary& library, const MediaItem& item, const ServerRequest& request,
                              const HeaderFields& extra_headers, std::optional<std::uint64_t> cut_after_bytes) {
  ServerResponse response;
  std::optional<std::optional<ByteRange>> range = requested_range(request.header("Range"), item.size);
  const std::string if_range = request.header("If-Range");
  // If-Range names the entity tag or the modification date the client holds;
  // anything else means the file changed, and it goes out whole.
  if (range && !if_range.empty() && if_range != item.etag && if_range != item.last_modified) range.reset();

  if (range && !*range) {
    response.status = 416;
    response.headers = {{"Content-Range", "bytes */" + std::to_string(item.size)},
                        {"Content-Length", "0"},
                        {"ETag", item.etag},
                        {"Last-Modified", item.last_modified},
                        {"Accept-Ranges", "bytes"}};
    response.headers.insert(response.headers.end(), extra_headers.begin(), extra_headers.end());
    return response;
  }
  // Without a range the whole file goes out. An empty file keeps the span 0-0 but a length of 0.
  const ByteRange span = range ? **range : ByteRange{0, item.size == 0 ? 0 : item.size - 1};
  const std::uint64_t length = item.size == 0 ? 0 : span.last - span.first + 1;
  response.status = range ? 206 : 200;
  response.headers = {{"Content-Type", item.content_type},
                      {"Content-Length", std::to_string(length)},
                      {"ETag", item.etag},
                      {"Last-Modified", item.last_modified},
                      {"Accept-Ranges", "bytes"}};
  if (range) {
    response.headers.emplace_back("Content-Range", "bytes " + std::to_string(span.first) + "-" +
                                                       std::to_string(span.last) + "/" + std::to_string(item.size));
  }
  response.headers.insert(response.headers.end(), extra_headers.begin(), extra_headers.end());
  // cut_after_bytes shortens only the bytes actually streamed, while Content-Length still
  // announces the full length, so the client sees a transfer cut short.
  const std::uint64_t to_send = std::min(length, cut_after_bytes.value_or(length));
  // The lambda copies the item but holds the library by reference, so the library must outlive the
  // stream. It stops early on an empty read or a failed write.
  response.stream = [&library, item, first = span.first, to_send](ResponseStream& out) {
    for (std::uint64_t sent = 0; sent < to_send;) {
      const std::string piece = library.read(
          item, first + sent, static_cast<std::size_t>(std::min<std::uint64_t>(STREAM_PIECE, to_send - sent)));
      if (piece.empty() || !out.write(piece)) return;
      sent += piece.size();
    }
  };
  return response;
}

}  // namespace kovra::devsupport::standin
