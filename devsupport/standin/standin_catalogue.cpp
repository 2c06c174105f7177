/*
 * Maps the first web link in a piece of material to a Publication. A link registered with define
 * returns a copy of what was stored. Any other link gets a publication generated from its SHA-256,
 * with media taken from or added to the shared MediaLibrary. mutex_ guards only the defined links.
 * Generation runs outside the lock and may add library items on every call.
 */
#include "devsupport/standin/standin_catalogue.h"

#include <algorithm>

#include "devsupport/standin/standin_text.h"

namespace kovra::devsupport::standin {
namespace {

struct Rendition {
  const char* suffix;
  const char* label;
  std::int64_t width;
  std::int64_t height;
  std::int64_t bitrate_bps;
  std::uint64_t size_divisor;
};

// The renditions are listed in descending quality, and only the first is marked original.
// Generated video sizes are divided by size_divisor, so video_bytes 8000000 gives files of
// 8000000, 4000000 and 2000000 bytes.
constexpr Rendition RENDITIONS[] = {
    {"1080p", "1080P", 1920, 1080, 4000000, 1},
    {"720p", "720P", 1280, 720, 2000000, 2},
    {"540p", "540P", 960, 540, 1000000, 4},
};
constexpr int IMAGES_PER_PUBLICATION = 3;

// Matches the same six characters that std::isspace accepts in the C locale.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

}  // namespace

std::optional<std::string> first_link(std::string_view material) {
  std::size_t start = std::string_view::npos;
  for (std::string_view scheme : {"https://", "http://"}) start = std::min(start, material.find(scheme));
  if (start == std::string_view::npos) return std::nullopt;
  std::size_t end = start;
  while (end < material.size() && !is_space(material[end])) ++end;
  return std::string(material.substr(start, end - start));
}

Catalogue::Catalogue(MediaLibrary& library, CatalogueOptions options) : library_(library), options_(options) {}

std::optional<Publication> Catalogue::publication_for(std::string_view material) {
  const auto link = first_link(material);
  // A link containing "unsupported" anywhere has no publication.
  if (!link || link->find("unsupported") != std::string::npos) return std::nullopt;
  {
    const std::lock_guard lock(mutex_);
    // The lock covers only the lookup; the stored publication is returned as a copy.
    if (const auto found = defined_.find(*link); found != defined_.end()) return found->second;
  }
  return generated_publication(*link);
}

void Catalogue::define(const std::string& link, Publication publication) {
  const std::lock_guard lock(mutex_);
  defined_[link] = std::move(publication);
}

Publication Catalogue::generated_publication(const std::string& link) {
  // The first 12 hex characters of the link's SHA-256 name every generated id and file, so the
  // same link always gets the same ids.
  const std::string id = sha256_hex(link).substr(0, 12);
  Publication publication;
  publication.title = "Kovra 演示作品 " + id;
  // A "/note/" link gives images only, a link with "mixed" gives videos and images, and any other
  // link gives video only.
  const bool images_only = link.find("/note/") != std::string::npos;
  const bool mixed = !images_only && link.find("mixed") != std::string::npos;
  publication.kind = images_only ? "image" : mixed ? "mixed" : "video";

  if (!images_only) {
    const std::vector<MediaItem> folder_videos = library_.folder_videos();
    for (std::size_t i = 0; i < std::size(RENDITIONS); ++i) {
      const Rendition& rendition = RENDITIONS[i];
      MediaItem item;
      // When the library folder holds videos, they are used in order, one per rendition, and
      // generation is skipped. With two folder videos only the 1080p and 720p entries appear.
      if (!folder_videos.empty()) {
        if (i >= folder_videos.size()) break;
        item = folder_videos[i];
      } else {
        item = library_.add_generated(id + "-" + rendition.suffix + ".mp4", MediaType::VIDEO,
                                      options_.video_bytes / rendition.size_divisor);
      }
      publication.videos.push_back({
          .candidate_id = id + "-v" + rendition.suffix,
          .media_name = item.name,
          .type = MediaType::VIDEO,
          .quality_label = rendition.label,
          .is_original = i == 0,
          .width = rendition.width,
          .height = rendition.height,
          .bitrate_bps = rendition.bitrate_bps,
          .size_bytes = static_cast<std::int64_t>(item.size),
          .order = static_cast<std::int64_t>(i),
      });
    }
  }
  if (images_only || mixed) {
    // Images are always generated, numbered from 1, each options_.image_bytes long, even for a
    // link seen before.
    for (int ordinal = 1; ordinal <= IMAGES_PER_PUBLICATION; ++ordinal) {
      const MediaItem item = library_.add_generated(id + "-img" + std::to_string(ordinal) + ".jpg", MediaType::IMAGE,
                                                    options_.image_bytes);
      publication.images.push_back({
          .candidate_id = id + "-i" + std::to_string(ordinal),
          .media_name = item.name,
          .type = MediaType::IMAGE,
          .size_bytes = static_cast<std::int64_t>(item.size),
          .order = ordinal,
      });
    }
  }
  return publication;
}

}  // namespace kovra::devsupport::standin
