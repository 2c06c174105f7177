#pragma once
// Which video of an analysis to download.

#include <vector>

#include "app/domain/resource.h"

namespace kovra::road {

// The first original rendition in the backend's order, else the first
// video; null when the analysis found no video.
const VideoCandidate* choose_video(const std::vector<VideoCandidate>& videos);

}  // namespace kovra::road
