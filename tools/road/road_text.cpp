/*
 * Turns account, quota, candidate and error records into display lines, and cleans text from
 * elsewhere with printable. The date and bitrate helpers stay local to this file. Each switch
 * falls through to a default text for NONE and for any value it does not list.
 */
#include "tools/road/road_text.h"

#include <cmath>
#include <cstdio>

#include "app/domain/enum_text.h"
#include "app/domain/text.h"
#include "app/models/task_state.h"

namespace kovra::road {
namespace {

std::string date_text(const DateTime& time) {
  // Room for any three ints, so the text is never cut whatever the fields hold.
  char buffer[36];
  // Zero-padded widths are minimums, so wider values widen the text rather than cut it; year 2026,
  // month 10, day 1 gives "2026-10-01".
  std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d", time.year(), time.month(), time.day());
  return buffer;
}

std::string bitrate_text(std::int64_t bits_per_second) {
  // Mbps only for whole megabits; 4'000'000 gives "4 Mbps", while integer division makes 4'500'000
  // give "4500 kbps" and 1'500 give "1 kbps".
  if (bits_per_second >= 1'000'000 && bits_per_second % 1'000'000 == 0) {
    return std::to_string(bits_per_second / 1'000'000) + " Mbps";
  }
  if (bits_per_second >= 1'000) return std::to_string(bits_per_second / 1'000) + " kbps";
  return std::to_string(bits_per_second) + " bps";
}

}  // namespace

std::string quota_text(const QuotaSnapshot& quota) {
  const std::string figures = std::to_string(quota.remaining()) + "/" + std::to_string(quota.limit());
  switch (quota.scope()) {
    case QuotaScope::SUBSCRIBER_DAILY: return "今日额度 " + figures;
    case QuotaScope::ACCOUNT_LIFETIME: return "永久额度 " + figures;
    case QuotaScope::NONE: break;
  }
  return "暂无分析额度";
}

std::string entitlement_text(const EntitlementSnapshot& entitlement) {
  switch (entitlement.mode()) {
    case EntitlementMode::SUBSCRIBER:
      // An inactive subscription is reported as expired before any expiry date is looked at.
      if (!entitlement.active()) return "订阅已过期";
      if (entitlement.expires_at()) return "订阅会员（有效期至 " + date_text(*entitlement.expires_at()) + "）";
      return "订阅会员";
    case EntitlementMode::FREE: return "免费账号";
    case EntitlementMode::NONE: break;
  }
  return "未开通订阅";
}

std::string candidate_text(const VideoCandidate& video) {
  // An empty label falls back to a generic word; the other parts are added only when their figures
  // are positive, the size only when both width and height are.
  std::string line = video.quality_label().empty() ? "视频" : printable(video.quality_label());
  if (video.is_original()) line += " · 原画";
  if (video.width() > 0 && video.height() > 0) {
    line += " · " + std::to_string(video.width()) + "×" + std::to_string(video.height());
  }
  if (video.bitrate_bps() > 0) line += " · " + bitrate_text(video.bitrate_bps());
  if (video.size_bytes() > 0) line += " · " + DownloadTask::format_file_size(video.size_bytes());
  return line;
}

std::string client_error_text(const ClientError& error) {
  return error.user_message() + "（" + std::string(to_text(error.code())) + "）";
}

std::string printable(std::string_view text) {
  const std::optional<std::u32string> code_points = text::decode_utf8(text);
  // Text that is not valid UTF-8 becomes a fixed notice rather than being printed as raw bytes.
  if (!code_points) return "（无法显示的文字）";
  std::u32string cleaned;
  for (char32_t c : *code_points) {
    // Line and paragraph separators and the bidirectional controls as well:
    // they would break or reorder the line.
    const bool control = c < 0x20 || (c >= 0x7F && c < 0xA0) || c == 0x2028 || c == 0x2029 ||
                         (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
    cleaned.push_back(control ? U' ' : c);
  }
  // Should encoding fail, the result is an empty string.
  return text::encode_utf8(cleaned).value_or(std::string());
}

}  // namespace kovra::road
