#pragma once
// The answer documents of the stand-in service: what each operation's body
// holds in the current quota schema (3) and the older one (2), the service's
// first-party links, and its error objects with their server policies.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/domain/json.h"
#include "devsupport/standin/standin_model.h"

namespace kovra::devsupport::standin {

// The product that the purchase and renew links name.
inline constexpr std::string_view PURCHASE_PRODUCT = "rudadazivuzireduv";

// "https://<web host>/user/dashboard", and the one subscription address
// that the purchase window admits.
std::string user_center_link(std::string_view web_host);
std::string subscription_link(std::string_view web_host);

Json login_document(const LoginView& login);
Json logout_document();
Json web_session_document(const std::string& ticket);
// `error_policy_confirmed` adds "error_policy_version" 1 (the opt-in).
Json bootstrap_document(const AccountView& account, std::int64_t now_ms, int schema, std::string_view web_host,
                        bool error_policy_confirmed);
Json analysis_document(const AnalysisView& analysis, int schema);
Json release_document(const ReleaseView& release, int schema);
// A transfer grant, or a relay grant when the view carries a relay token.
Json grant_document(const GrantView& grant);

// The HTTP status the service answers a refusal of `code` with.
int status_for_code(std::string_view code);
// A server policy for `code` that the client's policy check accepts, tied to
// the exchange's request id.
Json error_policy(std::string_view code, std::string_view diagnostic_id);
// {"code"}, with "schema_version" 3 when `schema_3`, and the policy and
// scheduling advice when given.
Json error_document(std::string_view code, bool schema_3, const std::optional<Json>& policy = std::nullopt,
                    const std::optional<Json>& scheduling = std::nullopt);

}  // namespace kovra::devsupport::standin
