/*
 * Gives every ErrorCode a fixed user message and a retryability flag, and builds ClientError. The
 * constructor validates any scheduling advice against the code, then stores the advice and the
 * policy. It prefers the policy's message to the fixed one.
 */
#include "app/domain/errors.h"

#include <map>

namespace kovra {
namespace {

// Lists all 24 codes. An ErrorCode cast from an integer outside them makes user_message's at()
// throw std::out_of_range.
const std::map<ErrorCode, std::string>& messages() {
  static const std::map<ErrorCode, std::string> table{
      {ErrorCode::AUTH_REQUIRED, "未登录或登录状态已失效，请重新登录"},
      {ErrorCode::INVALID_CREDENTIALS, "邮箱或密码错误，请重新输入"},
      {ErrorCode::ACCOUNT_DISABLED, "当前账号暂不可用，请联系 Kovra 支持"},
      {ErrorCode::ENTITLEMENT_REQUIRED, "当前产品权益不可用，请购买订阅后重试"},
      {ErrorCode::DAILY_QUOTA_EXHAUSTED, "今日订阅分析额度已用完"},
      {ErrorCode::MATERIAL_UNSUPPORTED, "素材不支持或没有可用视频"},
      {ErrorCode::ANALYSIS_BUSY, "Kovra AI 云端暂时繁忙，请稍后重试"},
      {ErrorCode::NETWORK_UNSTABLE, "网络连接不稳定，正在智能重试"},
      {ErrorCode::GATEWAY_TIMEOUT, "云端响应超时，请稍后重试"},
      {ErrorCode::GATEWAY_UNAVAILABLE, "云端通信暂不可用，请稍后重试"},
      {ErrorCode::TICKET_EXPIRED, "资源授权已更新，正在继续下载"},
      {ErrorCode::RESOURCE_UNAVAILABLE, "当前资源暂不可用，请稍后重试"},
      {ErrorCode::DOWNLOAD_DELIVERY_FAILED, "下载通道暂时异常，请重试"},
      {ErrorCode::RECOVERY_SOURCE_EXPIRED, "旧任务资源已过期，请重新粘贴原链接后处理"},
      {ErrorCode::LOCAL_STORAGE_ERROR, "无法写入保存目录，请检查空间或权限"},
      {ErrorCode::PROTOCOL_ERROR, "安全通信校验失败，请稍后重试"},
      {ErrorCode::CONFIGURATION_ERROR, "客户端安全配置不可用"},
      {ErrorCode::CREDENTIAL_STORAGE_ERROR, "无法安全保存登录状态"},
      {ErrorCode::RECOVERY_STORAGE_ERROR, "无法安全保存任务恢复信息，请检查本地存储权限"},
      {ErrorCode::MACHINE_IDENTITY_UNAVAILABLE, "无法读取本机设备标识，请检查系统环境后重试"},
      {ErrorCode::LOCAL_LOGIN_REQUIRED, "请登录拥有可用权益的账号后继续"},
      {ErrorCode::LOCAL_PURCHASE_REQUIRED, "当前账号暂无可用分析额度，请购买订阅后继续"},
      {ErrorCode::LOCAL_HISTORY_ERROR, "本地历史查重信息不可用，请检查本地数据目录权限后重试"},
      {ErrorCode::INTERNAL_ERROR, "客户端发生内部错误，请查看异常诊断后重试"},
  };
  return table;
}

// Advice needs both halves and is allowed only on ANALYSIS_BUSY or NETWORK_UNSTABLE. "maintenance"
// is accepted only with ANALYSIS_BUSY, for 1 to 360 seconds. "capacity" and "recovering" are
// accepted for 1 to 60 seconds. Example: NETWORK_UNSTABLE with 30 and "recovering" passes, but
// with "maintenance" it fails.
bool advice_is_valid(ErrorCode code, const ClientErrorDetails& details) {
  if (!details.retry_after_seconds || !details.scheduling_reason) return false;
  if (code != ErrorCode::ANALYSIS_BUSY && code != ErrorCode::NETWORK_UNSTABLE) return false;
  const std::string& reason = *details.scheduling_reason;
  const bool maintenance = reason == "maintenance";
  if (!maintenance && reason != "capacity" && reason != "recovering") return false;
  if (maintenance && code != ErrorCode::ANALYSIS_BUSY) return false;
  const std::int64_t seconds = details.retry_after_seconds->value();
  return seconds >= 1 && seconds <= (maintenance ? 360 : 60);
}

}  // namespace

const std::string& user_message(ErrorCode code) { return messages().at(code); }

bool is_retryable(ErrorCode code) {
  switch (code) {
    case ErrorCode::ANALYSIS_BUSY:
    case ErrorCode::NETWORK_UNSTABLE:
    case ErrorCode::GATEWAY_TIMEOUT:
    case ErrorCode::GATEWAY_UNAVAILABLE:
    case ErrorCode::TICKET_EXPIRED:
    case ErrorCode::RESOURCE_UNAVAILABLE:
    case ErrorCode::DOWNLOAD_DELIVERY_FAILED:
      return true;
    default:
      return false;
  }
}

// retryable depends on the code alone, whatever advice or policy accompanies it.
ClientError::ClientError(ErrorCode code, ClientErrorDetails details) : code_(code), retryable_(is_retryable(code)) {
  const bool has_advice = details.retry_after_seconds || details.scheduling_reason;
  // Either half alone triggers validation, so a lone delay or a lone reason is refused rather than
  // dropped.
  if (has_advice && !advice_is_valid(code, details)) throw InvalidValue("invalid scheduling advice");
  if (details.retry_after_seconds) retry_after_seconds_ = details.retry_after_seconds->value();
  scheduling_reason_ = std::move(details.scheduling_reason);
  policy_ = std::move(details.policy);
  // A policy comes only from parse_error_policy, so its message has passed the safety checks or is
  // a fixed message.
  user_message_ = policy_ ? policy_->message() : kovra::user_message(code);
}

std::string ClientError::repr() const { return "ClientError(code='" + std::string(to_text(code_)) + "')"; }

}  // namespace kovra
