#include "app/services/downloads/quality_policy.h"

#include <unicode/regex.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <array>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>

#include "app/domain/text.h"

namespace kovra {
namespace detail {
namespace {

constexpr std::array<std::pair<std::string_view, std::int64_t>, 7> WORD_TIERS{{
    {"original", ORIGINAL_LABEL_TIER},
    {"source", ORIGINAL_LABEL_TIER},
    {"8k", 4320},
    {"4k", 2160},
    {"2k", 1440},
    {"fhd", 1080},
    {"hd", 720},
}};
constexpr std::int64_t FULL_HD_TIER = 1080;

// Compiled once; ICU patterns are immutable and may be shared by threads.
// Word boundaries, white space and digits are Unicode's: a Chinese
// character is a word character, a full-width digit a digit.
const icu::RegexPattern& compiled(const char16_t* pattern) {
  UErrorCode status = U_ZERO_ERROR;
  icu::RegexPattern* result = icu::RegexPattern::compile(icu::UnicodeString(pattern), 0, status);
  if (U_FAILURE(status) || !result) throw std::logic_error("quality label pattern does not compile");
  return *result;
}

const icu::RegexPattern& full_hd_pattern() {
  static const icu::RegexPattern& pattern = compiled(u"\\bfull[\\s_\\-]*hd\\b");
  return pattern;
}

const icu::RegexPattern& frame_height_pattern() {
  static const icu::RegexPattern& pattern = compiled(u"(?<!\\d)(\\d{3,4})p(?!\\d)");
  return pattern;
}

std::unique_ptr<icu::RegexMatcher> matcher_for(const icu::RegexPattern& pattern, const icu::UnicodeString& input) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::RegexMatcher> matcher(pattern.matcher(input, status));
  if (U_FAILURE(status) || !matcher) throw std::runtime_error("quality label matcher unavailable");
  return matcher;
}

std::int64_t word_tier(const std::string& word) {
  for (const auto& [name, tier] : WORD_TIERS) {
    if (word == name) return tier;
  }
  return 0;
}

bool is_ascii_word_character(char16_t unit) { return (unit >= u'a' && unit <= u'z') || (unit >= u'0' && unit <= u'9'); }

// The largest tier among the maximal runs of a-z and 0-9.
std::int64_t largest_word_tier(const icu::UnicodeString& normalized) {
  std::int64_t tier = 0;
  std::string word;
  for (int32_t at = 0; at <= normalized.length(); ++at) {
    const char16_t unit = at < normalized.length() ? normalized.charAt(at) : u' ';
    if (is_ascii_word_character(unit)) {
      word.push_back(static_cast<char>(unit));
    } else if (!word.empty()) {
      tier = std::max(tier, word_tier(word));
      word.clear();
    }
  }
  return tier;
}

// The value of the first three or four digits followed by "p", with no
// digit before or after.
std::int64_t frame_height(const icu::UnicodeString& normalized) {
  const auto matcher = matcher_for(frame_height_pattern(), normalized);
  UErrorCode status = U_ZERO_ERROR;
  if (!matcher->find(status) || U_FAILURE(status)) return 0;
  const icu::UnicodeString digits = matcher->group(1, status);
  if (U_FAILURE(status)) return 0;
  std::int64_t value = 0;
  for (int32_t at = 0; at < digits.length(); at = digits.moveIndex32(at, 1)) {
    value = value * 10 + u_charDigitValue(digits.char32At(at));
  }
  return value;
}

}  // namespace

std::int64_t label_tier(std::string_view label) {
  const std::string stripped = text::strip_white_space(label);
  icu::UnicodeString normalized = icu::UnicodeString::fromUTF8(icu::StringPiece(stripped.data(), stripped.size()));
  // Full case folding ("ß" becomes "ss"), not only lower case.
  normalized.foldCase(U_FOLD_CASE_DEFAULT);

  if (normalized.indexOf(icu::UnicodeString(u"原画")) >= 0 || normalized.indexOf(icu::UnicodeString(u"原始")) >= 0) {
    return ORIGINAL_LABEL_TIER;
  }
  UErrorCode status = U_ZERO_ERROR;
  if (matcher_for(full_hd_pattern(), normalized)->find(status) && U_SUCCESS(status)) return FULL_HD_TIER;
  return std::max(largest_word_tier(normalized), frame_height(normalized));
}

CandidateRank rank(const VideoCandidate& candidate) {
  return {candidate.is_original() ? 1 : 0,
          static_cast<__int128>(candidate.width()) * static_cast<__int128>(candidate.height()),
          candidate.height(),
          candidate.bitrate_bps(),
          candidate.size_bytes(),
          label_tier(candidate.quality_label()),
          -candidate.source_order()};
}

}  // namespace detail

std::vector<VideoCandidate> order_video_candidates(const std::vector<VideoCandidate>& candidates) {
  std::vector<std::pair<detail::CandidateRank, const VideoCandidate*>> ranked;
  ranked.reserve(candidates.size());
  for (const VideoCandidate& candidate : candidates) ranked.emplace_back(detail::rank(candidate), &candidate);
  // Descending and stable: equal candidates keep their input order (sorting
  // ascending and reversing would turn them round).
  std::stable_sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  std::vector<VideoCandidate> ordered;
  ordered.reserve(ranked.size());
  for (const auto& entry : ranked) ordered.push_back(*entry.second);
  return ordered;
}

}  // namespace kovra
