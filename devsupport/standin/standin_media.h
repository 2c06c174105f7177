#pragma once
// The media files the stand-in hands out: files generated from a seed (with
// the start of a real MP4 or JPEG file, so that signature checks pass and
// any byte range can be produced without holding the file) and the files of
// an optional folder. The same bytes are served at /media/<name> and through
// the relay endpoint, and can be written out for another server (nginx).

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "devsupport/tls_test_server.h"

namespace kovra::devsupport::standin {

enum class MediaType { VIDEO, IMAGE };

struct MediaItem {
  std::string name;  // one path segment: letters, digits, ".", "_", "-"
  MediaType type = MediaType::VIDEO;
  std::string content_type;
  std::uint64_t size = 0;
  std::string etag;  // strong, quoted
  std::string last_modified;
  std::uint64_t seed = 0;                     // generated files
  std::optional<std::filesystem::path> file;  // files of the media folder
};

class MediaLibrary {
 public:
  // `folder`, when not empty, is served besides the generated files.
  explicit MediaLibrary(std::filesystem::path folder = {});

  // Registers (or finds again) the generated file `name`; the same name,
  // type and size always give the same bytes.
  MediaItem add_generated(const std::string& name, MediaType type, std::uint64_t size);
  // A generated file, or a regular file of the folder by that name.
  std::optional<MediaItem> find(std::string_view name) const;
  // The folder's video files, by name.
  std::vector<MediaItem> folder_videos() const;
  // Every generated file registered so far, by name.
  std::vector<MediaItem> generated_items() const;

  // `size` bytes of the item from `offset` on (fewer at its end).
  std::string read(const MediaItem& item, std::uint64_t offset, std::size_t size) const;
  // The whole file, and the whole file written into `folder` under its name.
  std::string bytes(const MediaItem& item) const;
  std::filesystem::path write_to(const MediaItem& item, const std::filesystem::path& folder) const;

  const std::filesystem::path& folder() const { return folder_; }

 private:
  std::filesystem::path folder_;
  mutable std::mutex mutex_;
  std::map<std::string, MediaItem, std::less<>> generated_;
};

// True for a name that may stand in a media path: 1 to 128 characters of
// letters, digits, ".", "_" and "-", not starting with ".".
bool is_media_name(std::string_view name);

// The answer to one GET or HEAD of a media file: 200 with the whole file,
// 206 for one satisfiable "bytes=" range (honouring If-Range with the
// entity tag or the modification date), 416 with
// "bytes */<size>" for a range that starts at or past the end; ETag,
// Last-Modified, Accept-Ranges and the file's Content-Type on each. The body
// streams from the library; `extra_headers` are added as they are. With
// `cut_after_bytes` the body stops after that many bytes although the full
// length was declared, as when a server dies mid-answer.
ServerResponse media_response(const MediaLibrary& library, const MediaItem& item, const ServerRequest& request,
                              const HeaderFields& extra_headers = {},
                              std::optional<std::uint64_t> cut_after_bytes = std::nullopt);

}  // namespace kovra::devsupport::standin
