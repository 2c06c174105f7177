#pragma once
// The Simplified Chinese lines kovra-road prints: the account, quota
// figures, video candidates and client errors. Nothing here ever holds a secret:
// the records' secrets are never read.

#include <cstdint>
#include <string>
#include <string_view>

#include "app/domain/account.h"
#include "app/domain/errors.h"
#include "app/domain/resource.h"

namespace kovra::road {

// "今日额度 19/20", "永久额度 3/5" or "暂无分析额度": remaining / limit of the figure's scope.
std::string quota_text(const QuotaSnapshot& quota);

// "订阅会员（有效期至 2026-10-01）", "订阅已过期", "免费账号" or "未开通订阅".
std::string entitlement_text(const EntitlementSnapshot& entitlement);

// "1080P · 原画 · 1920×1080 · 4 Mbps · 2.1 MB".
std::string candidate_text(const VideoCandidate& video);

// The user message with its code: "素材不支持或没有可用视频（MATERIAL_UNSUPPORTED）".
std::string client_error_text(const ClientError& error);

// `text` with every control character replaced by a space, so that a title
// or link from elsewhere cannot move the terminal's cursor or change its state.
std::string printable(std::string_view text);

}  // namespace kovra::road
