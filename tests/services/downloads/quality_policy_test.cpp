// The order in which video candidates are tried, and what a quality label
// is worth.

#include "app/services/downloads/quality_policy.h"

#include <gtest/gtest.h>

#include <limits>

#include "tests/services/downloads/download_test_support.h"

namespace kovra {
namespace {

using testing::video;
using testing::VideoTraits;

std::vector<std::string> ids(const std::vector<VideoCandidate>& videos) {
  std::vector<std::string> result;
  for (const VideoCandidate& candidate : videos) result.push_back(candidate.candidate_id());
  return result;
}

TEST(LabelTier, ReadsWordsNumbersAndMarkersUnderFullCaseFolding) {
  const std::vector<std::pair<std::string, std::int64_t>> cases{
      {"原画", 10000},
      {"原始画质", 10000},
      {"原画 720p", 10000},
      {"Source", 10000},
      {"ORIGINAL", 10000},
      {"Full HD", 1080},
      {"full-hd", 1080},
      {"full_hd", 1080},
      {"FULLHD", 1080},
      {"FHD", 1080},
      {"HD 720P", 720},
      {"蓝光1080P", 1080},
      {"１０８０p", 1080},  // full-width digits count with their value
      {"2160p", 2160},
      {"8K", 4320},
      {"\u212A4", 0},      // the Kelvin sign folds to k, but "k4" is no word
      {"4\u212A", 2160},   // ... while "4k" is
      {"  720p\u3000", 720},
      {"x_full_hd", 720},  // no boundary before "full": only the run "hd" counts
      {"2k 480p", 1440},   // the larger of word and number
      {"", 0},
      {" \t ", 0},
      {"uhd", 0},
      {"1080p60", 0},
      {"21080p", 0},
      {"fullhd60", 0},
      {"4k60", 0},
      {"超清fullhd", 0},  // a Chinese character is a word character: no boundary before "full"
      {"标清", 0},
  };
  for (const auto& [label, tier] : cases) EXPECT_EQ(detail::label_tier(label), tier) << label;
}

TEST(OrderVideoCandidates, PutsOriginalsFirstThenPixelsHeightBitrateSizeLabelAndSourceOrder) {
  EXPECT_TRUE(order_video_candidates({}).empty());
  EXPECT_EQ(ids(order_video_candidates({video("only")})), std::vector<std::string>{"only"});

  // An original portrait video before a larger landscape one that is not.
  EXPECT_EQ(ids(order_video_candidates({video("uhd", {.width = 3840, .height = 2160}),
                                        video("orig", {.original = true, .width = 720, .height = 1280})})),
            (std::vector<std::string>{"orig", "uhd"}));
  // Equal pixels: the taller frame first; then bitrate, then size.
  EXPECT_EQ(ids(order_video_candidates({video("wide", {.width = 1280, .height = 720}),
                                        video("tall", {.width = 720, .height = 1280})})),
            (std::vector<std::string>{"tall", "wide"}));
  EXPECT_EQ(ids(order_video_candidates({video("small", {.bitrate = 1, .size = 900}),
                                        video("fast", {.bitrate = 2, .size = 100}),
                                        video("big", {.bitrate = 1, .size = 901})})),
            (std::vector<std::string>{"fast", "big", "small"}));
  // Numbers equal: the label decides, whatever the source order.
  EXPECT_EQ(ids(order_video_candidates({video("plain", {.label = "清晰", .order = 0}),
                                        video("fullhd", {.label = "1080p", .order = 1}),
                                        video("fourk", {.label = "4K", .order = 2})})),
            (std::vector<std::string>{"fourk", "fullhd", "plain"}));
  // Labels equal too: the earlier source position.
  EXPECT_EQ(ids(order_video_candidates({video("late", {.order = 5}), video("early", {.order = 1})})),
            (std::vector<std::string>{"early", "late"}));
}

TEST(OrderVideoCandidates, KeepsTheInputOrderOfEqualCandidates) {
  // Sorting ascending and reversing would turn these round.
  const std::vector<VideoCandidate> equal{video("a", {.label = "hd"}), video("b", {.label = "HD"}),
                                          video("c", {.label = "hd"})};
  EXPECT_EQ(ids(order_video_candidates(equal)), (std::vector<std::string>{"a", "b", "c"}));
}

TEST(OrderVideoCandidates, ComparesPixelCountsBeyondSixtyFourBits) {
  constexpr std::int64_t HUGE = std::numeric_limits<std::int64_t>::max();
  // HUGE × HUGE wraps in 64 bits; HUGE × 2 would then look larger.
  const std::vector<VideoCandidate> ordered = order_video_candidates(
      {video("two", {.width = HUGE, .height = 2}), video("square", {.width = HUGE, .height = HUGE})});
  EXPECT_EQ(ids(ordered), (std::vector<std::string>{"square", "two"}));
}

}  // namespace
}  // namespace kovra
