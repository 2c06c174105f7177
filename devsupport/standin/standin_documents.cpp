#include "devsupport/standin/standin_documents.h"

#include <map>

#include "devsupport/standin/standin_text.h"

namespace kovra::devsupport::standin {
namespace {

// One quota object from the figures. "resets_at" is written only when the caller asks: bootstrap
// asks, analysis and release answers don't. It is JSON null when the figures carry no reset time,
// otherwise an ISO time shifted by the figures' offset in minutes.
Json quota_document(const QuotaFigures& figures, bool with_resets_at) {
  Json quota = Json::object();
  quota["scope"] = figures.scope;
  quota["limit"] = figures.limit;
  quota["used"] = figures.used;
  quota["remaining"] = figures.remaining;
  if (with_resets_at) {
    quota["resets_at"] = figures.resets_at_ms
                             ? Json(iso_at_offset(*figures.resets_at_ms, figures.resets_offset_minutes))
                             : Json(nullptr);
  }
  return quota;
}

// A video candidate as the client sees it, with the handle under which its media is fetched; the
// spec's order goes out as "source_order".
Json video_document(const CandidateSpec& video, const std::string& handle) {
  Json document = Json::object();
  document["candidate_id"] = video.candidate_id;
  document["transfer_handle"] = handle;
  document["quality_label"] = video.quality_label;
  document["is_original"] = video.is_original;
  document["width"] = video.width;
  document["height"] = video.height;
  document["bitrate_bps"] = video.bitrate_bps;
  document["size_bytes"] = video.size_bytes;
  document["source_order"] = video.order;
  return document;
}

// An image candidate carries only its id, handle, ordinal (the spec's order) and size; quality,
// dimensions and bitrate are left out.
Json image_document(const CandidateSpec& image, const std::string& handle) {
  Json document = Json::object();
  document["candidate_id"] = image.candidate_id;
  document["transfer_handle"] = handle;
  document["ordinal"] = image.order;
  document["size_bytes"] = image.size_bytes;
  return document;
}

// Adds the quota figures of an analysis or release answer.
void add_figures(Json& document, int schema, const QuotaFigures& reserved, const QuotaFigures& daily,
                 const QuotaFigures& permanent) {
  // Only schema 3 splits the figures. Every other schema number, not just 2, takes the single
  // daily "quota" object, and the reserved and permanent figures are dropped.
  if (schema == 3) {
    document["schema_version"] = 3;
    document["reserved_quota"] = quota_document(reserved, false);
    document["display_quota"] = quota_document(daily, false);
    document["permanent_quota"] = quota_document(permanent, false);
  } else {
    document["quota"] = quota_document(daily, false);
  }
}

// One row of the refusal table: the HTTP status, the policy's category, reason and action, its
// retry delay in seconds and attempt cap, and the user-facing message.
struct CodeTraits {
  int status;
  const char* category;
  const char* reason;
  const char* action;
  int retry_after_seconds;
  int max_attempts;
  const char* message;
};

// Built once on first use as a function-local static. Keyed with std::less<> so string_view codes
// are looked up without building a std::string. A reason need not equal its code: ANALYSIS_BUSY
// gives CAPACITY_BUSY and RESOURCE_UNAVAILABLE gives DELIVERY_FAILED.
const std::map<std::string, CodeTraits, std::less<>>& code_traits() {
  static const std::map<std::string, CodeTraits, std::less<>> traits{
      {"AUTH_REQUIRED", {401, "authorization", "AUTH_REQUIRED", "login", 0, 0, "登录已失效，请重新登录后继续"}},
      {"INVALID_CREDENTIALS",
       {401, "authorization", "INVALID_CREDENTIALS", "user_action", 0, 0, "邮箱或密码不正确，请检查后重试"}},
      {"ACCOUNT_DISABLED", {403, "authorization", "ACCOUNT_DISABLED", "stop", 0, 0, "账号已停用，请联系客服处理"}},
      {"ENTITLEMENT_REQUIRED",
       {402, "authorization", "ENTITLEMENT_REQUIRED", "user_action", 0, 0, "当前没有可用权益，请购买订阅后继续"}},
      {"DAILY_QUOTA_EXHAUSTED",
       {429, "quota", "DAILY_QUOTA_EXHAUSTED", "wait", 0, 0, "今日分析额度已用完，明日零点恢复"}},
      {"MATERIAL_UNSUPPORTED", {422, "material", "MATERIAL_UNSUPPORTED", "stop", 0, 0, "暂不支持该素材，请更换链接"}},
      {"ANALYSIS_BUSY", {503, "capacity", "CAPACITY_BUSY", "retry_same_task", 30, 2, "云端分析繁忙，稍后自动重试"}},
      {"NETWORK_UNSTABLE",
       {503, "network", "NETWORK_TRANSIENT", "retry_same_task", 5, 2, "云端网络波动，稍后自动重试"}},
      {"TICKET_EXPIRED", {410, "delivery", "TICKET_EXPIRED", "refresh_analysis", 0, 1, "资源授权已过期，正在重新获取"}},
      {"RESOURCE_UNAVAILABLE",
       {424, "delivery", "DELIVERY_FAILED", "retry_same_task", 10, 1, "资源暂时无法获取，请稍后重试"}},
  };
  return traits;
}

// An unknown code borrows the ANALYSIS_BUSY traits, so error_policy always has a row to use; the
// at() call relies on that entry staying in the table.
const CodeTraits& traits_of(std::string_view code) {
  const auto found = code_traits().find(code);
  if (found == code_traits().end()) return code_traits().at("ANALYSIS_BUSY");
  return found->second;
}

}  // namespace

std::string user_center_link(std::string_view web_host) {
  return "https://" + std::string(web_host) + "/user/dashboard";
}

// The bootstrap answer uses this one address for both its "purchase" and "renew" links.
std::string subscription_link(std::string_view web_host) {
  return "https://" + std::string(web_host) + "/user/subscription?product=" + std::string(PURCHASE_PRODUCT);
}

Json login_document(const LoginView& login) {
  Json document = Json::object();
  document["session_token"] = login.session_token;
  // The expiry goes out as an ISO UTC time made from milliseconds.
  document["expires_at"] = iso_utc(login.expires_ms);
  return document;
}

Json logout_document() {
  Json document = Json::object();
  document["revoked"] = true;
  return document;
}

Json web_session_document(const std::string& ticket) {
  Json document = Json::object();
  document["ticket"] = ticket;
  // A fixed 120, whatever the ticket.
  document["expires_in"] = 120;
  return document;
}

// Schema 3 adds "schema_version", the account's "subject_id" and separate display and permanent
// quotas; other schemas send the daily figures as "quota". The quotas here carry "resets_at". An
// entitlement without an expiry gets a null "expires_at".
Json bootstrap_document(const AccountView& account, std::int64_t now_ms, int schema, std::string_view web_host,
                        bool error_policy_confirmed) {
  Json document = Json::object();
  if (schema == 3) document["schema_version"] = 3;
  document["server_time"] = iso_utc(now_ms);
  Json account_member = Json::object();
  account_member["signed_in"] = account.signed_in;
  account_member["display_email"] = account.email;
  if (schema == 3) account_member["subject_id"] = account.subject_id;
  document["account"] = std::move(account_member);
  Json entitlement = Json::object();
  entitlement["mode"] = account.entitlement_mode;
  entitlement["active"] = account.entitlement_active;
  entitlement["expires_at"] =
      account.entitlement_expires_ms ? Json(iso_utc(*account.entitlement_expires_ms)) : Json(nullptr);
  document["entitlement"] = std::move(entitlement);
  if (schema == 3) {
    document["display_quota"] = quota_document(account.daily, true);
    document["permanent_quota"] = quota_document(account.permanent, true);
  } else {
    document["quota"] = quota_document(account.daily, true);
  }
  Json links = Json::object();
  links["user_center"] = user_center_link(web_host);
  links["purchase"] = subscription_link(web_host);
  links["renew"] = subscription_link(web_host);
  document["links"] = std::move(links);
  if (error_policy_confirmed) document["error_policy_version"] = 1;
  return document;
}

// Videos and images keep the view's order. handles.at() throws std::out_of_range when a candidate
// has no handle in the view, so every candidate id must be a key there.
Json analysis_document(const AnalysisView& analysis, int schema) {
  Json document = Json::object();
  document["request_id"] = analysis.request_id;
  document["analysis_receipt"] = analysis.receipt;
  document["kind"] = analysis.kind;
  Json videos = Json::array();
  for (const CandidateSpec& video : analysis.videos) {
    videos.push_back(video_document(video, analysis.handles.at(video.candidate_id)));
  }
  Json images = Json::array();
  for (const CandidateSpec& image : analysis.images) {
    images.push_back(image_document(image, analysis.handles.at(image.candidate_id)));
  }
  document["videos"] = std::move(videos);
  document["images"] = std::move(images);
  document["ticket_expires_at"] = iso_utc(analysis.ticket_expires_ms);
  document["title"] = analysis.title;
  add_figures(document, schema, analysis.reserved, analysis.daily, analysis.permanent);
  return document;
}

Json release_document(const ReleaseView& release, int schema) {
  Json document = Json::object();
  document["released"] = release.released;
  // A release answer is only the flag plus the same quota figures as an analysis answer, without
  // reset times.
  add_figures(document, schema, release.reserved, release.daily, release.permanent);
  return document;
}

// Without a relay token this is a plain transfer grant of target and expiry. With one, the token
// and its source binding are added together, never one without the other.
Json grant_document(const GrantView& grant) {
  Json document = Json::object();
  document["target_url"] = grant.target_url;
  document["expires_at"] = iso_utc(grant.expires_ms);
  if (!grant.relay_token.empty()) {
    document["relay_token"] = grant.relay_token;
    document["source_binding"] = grant.source_binding;
  }
  return document;
}

// An unknown code answers 400, unlike error_policy, which falls back to the busy row. For example,
// "FOO" gives status 400 but a policy with category "capacity" and action "retry_same_task".
int status_for_code(std::string_view code) {
  const auto found = code_traits().find(code);
  return found == code_traits().end() ? 400 : found->second.status;
}

// A version 1 policy filled from the code's row; the diagnostic id is copied in as given.
Json error_policy(std::string_view code, std::string_view diagnostic_id) {
  const CodeTraits& traits = traits_of(code);
  Json policy = Json::object();
  policy["version"] = 1;
  policy["category"] = traits.category;
  policy["reason"] = traits.reason;
  policy["diagnostic_id"] = std::string(diagnostic_id);
  policy["action"] = traits.action;
  policy["retry_after_seconds"] = traits.retry_after_seconds;
  policy["max_attempts"] = traits.max_attempts;
  policy["message"] = traits.message;
  return policy;
}

// "code" always; the policy and scheduling objects are copied in exactly as given.
Json error_document(std::string_view code, bool schema_3, const std::optional<Json>& policy,
                    const std::optional<Json>& scheduling) {
  Json error = Json::object();
  error["code"] = std::string(code);
  if (schema_3) error["schema_version"] = 3;
  if (policy) error["policy"] = *policy;
  if (scheduling) error["scheduling"] = *scheduling;
  return error;
}

}  // namespace kovra::devsupport::standin
