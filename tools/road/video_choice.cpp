/*
 * Picks the first original rendition in the given order, else the first video; the pointer points
 * into the vector and is valid only while that vector lives unchanged.
 */
#include "tools/road/video_choice.h"

#include <algorithm>

namespace kovra::road {

const VideoCandidate* choose_video(const std::vector<VideoCandidate>& videos) {
  if (videos.empty()) return nullptr;
  const auto original =
      std::find_if(videos.begin(), videos.end(), [](const VideoCandidate& video) { return video.is_original(); });
  return original != videos.end() ? &*original : &videos.front();
}

}  // namespace kovra::road
