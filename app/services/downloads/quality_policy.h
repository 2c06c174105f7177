#pragma once
// In which order the video candidates of one analysis are tried: best
// first. Original quality before everything else, then more pixels, the
// taller frame, the higher bitrate, the larger file, what the quality label
// says, and finally the earlier source position. Pure and stateless.

#include <cstdint>
#include <string_view>
#include <tuple>
#include <vector>

#include "app/domain/resource.h"

namespace kovra {

// Every candidate once, best first; candidates that rank equal keep their
// input order.
std::vector<VideoCandidate> order_video_candidates(const std::vector<VideoCandidate>& candidates);

namespace detail {

// Tier of a label word or of the original-quality markers: above every
// frame height a label number can give (at most 9999).
inline constexpr std::int64_t ORIGINAL_LABEL_TIER = 10000;

// Larger is better, compared left to right: original flag, pixel count (the
// exact product, which 64 bits cannot always hold), height, bitrate, file
// size, label tier, minus the source position.
using CandidateRank = std::tuple<int, __int128, std::int64_t, std::int64_t, std::int64_t, std::int64_t, std::int64_t>;

CandidateRank rank(const VideoCandidate& candidate);

// The frame height a quality label stands for, 0 when it says nothing
// usable: "原画"/"原始" and "original"/"source" give 10000, "full hd" 1080,
// the words 8k, 4k, 2k, fhd and hd their heights, a number like 1080p its
// own value; the largest applies. Matching is case-insensitive under full
// Unicode case folding; digits may be any decimal digits.
std::int64_t label_tier(std::string_view label);

}  // namespace detail
}  // namespace kovra
