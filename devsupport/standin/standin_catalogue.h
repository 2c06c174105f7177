#pragma once
// What the stand-in "finds" behind a submitted material: a publication with
// video renditions and images whose media files the library serves. The
// publication follows from the material's first web link alone, so the same
// link gives the same candidates, media names and addresses in every run
// (which lets interrupted downloads resume across restarts).
//
// Links that hold "unsupported" are refused, links with "/note/" give a
// picture set (images only), links with "mixed" give videos and images, and
// every other link a video in three renditions, the first the original.

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "devsupport/standin/standin_media.h"

namespace kovra::devsupport::standin {

struct CandidateSpec {
  std::string candidate_id;
  std::string media_name;
  MediaType type = MediaType::VIDEO;
  std::string quality_label;  // videos
  bool is_original = false;   // videos
  std::int64_t width = 0;
  std::int64_t height = 0;
  std::int64_t bitrate_bps = 0;
  std::int64_t size_bytes = 0;
  std::int64_t order = 0;  // a video's source order, an image's ordinal
};

struct Publication {
  std::string title;
  std::string kind;  // "video", "image" or "mixed"
  std::vector<CandidateSpec> videos;
  std::vector<CandidateSpec> images;
};

struct CatalogueOptions {
  std::uint64_t video_bytes = 2 * 1024 * 1024;  // the original rendition; the others are a half and a quarter
  std::uint64_t image_bytes = 256 * 1024;
};

// The first "http://" or "https://" link of a material, up to white space.
std::optional<std::string> first_link(std::string_view material);

class Catalogue {
 public:
  Catalogue(MediaLibrary& library, CatalogueOptions options);

  // The publication behind the material, its media registered with the
  // library; nothing when the material holds no link or an unsupported one.
  std::optional<Publication> publication_for(std::string_view material);

  // Puts `publication` behind `link` in place of the generated one (its
  // media must be in the library: generated or in the media folder).
  void define(const std::string& link, Publication publication);

 private:
  Publication generated_publication(const std::string& link);

  MediaLibrary& library_;
  CatalogueOptions options_;
  std::mutex mutex_;
  std::map<std::string, Publication> defined_;
};

}  // namespace kovra::devsupport::standin
