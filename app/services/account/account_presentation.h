#pragma once
// How the window turns what the account session reports into the account
// state that the header shows and the submission checks read: a snapshot, a
// quota report after an analysis, or a failed account operation. Also the
// start-up reconnect's back-off. Pure functions of their arguments.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/domain/account.h"
#include "app/domain/errors.h"
#include "app/models/account_state.h"

namespace kovra {

// Error titles with a meaning of their own.
inline constexpr std::string_view LOGOUT_ERROR_TITLE = "退出失败";
inline constexpr std::string_view RESTORE_ERROR_TITLE = "权益验证失败";
inline constexpr std::string_view LOGIN_ERROR_TITLE = "登录失败";
inline constexpr std::string_view QUOTA_SYNC_ERROR_TITLE = "额度同步失败";
inline constexpr std::string_view WEB_SESSION_ERROR_TITLE = "网页登录同步失败";

// Shown from the window's construction until the first snapshot or error.
AccountState verifying_account_state();

// The header's state for a snapshot.
AccountState account_state_from_snapshot(const AccountSnapshot& snapshot);

// The expiry text of a subscription: "订阅有效 · N天M小时" from one day on,
// else "订阅有效 · H小时M分钟".
std::string subscription_expiry_text(const DateTime& server_time, const DateTime& expires_at);

// The state after the task engine reports quota figures, or nothing when the
// report must be ignored: a report is folded only into a signed-in account
// that is usable or exhausted (mode SUBSCRIBER, FREE or EXHAUSTED with an
// e-mail), so a late report after a sign-out, or one for a disabled or
// failing account, cannot make the header claim the quota is used up.
std::optional<AccountState> fold_quota_summary(const AccountState& current, const QuotaSummary& summary);

// The state after a failed account operation, or nothing when the header
// keeps its state. `error` is already a ClientError (anything else counts as
// ANALYSIS_BUSY before this is asked).
std::optional<AccountState> account_state_after_error(const AccountState& current, ErrorCode code,
                                                      std::string_view title);

struct Notice {
  std::string text;
  std::string role;  // "success", "warning", "error" or "muted"
  bool operator==(const Notice&) const = default;
};

// The notice line that goes with a newly applied state, or nothing when the
// line is to stay as it is: while the page works (tasks queued or running,
// or a batch unfinished), an ordinary state (a quota update, a restored
// session) must not claim the page is idle, so only the exhausted and
// cloud-error states replace what the work reported.
std::optional<Notice> account_notice(const AccountState& state, bool page_working);

// Start-up reconnect back-off: three retries after 3000, 8000 and 20000 ms,
// each times a factor from 1.0 to 1.2, rounded half to even.
inline constexpr std::int64_t STARTUP_RECONNECT_DELAYS_MS[] = {3000, 8000, 20000};
inline constexpr int STARTUP_RECONNECT_RETRIES = 3;
bool is_startup_reconnect_error(ErrorCode code);
std::int64_t startup_reconnect_delay_ms(int attempt_index, double factor);
// The waiting notice's whole seconds, rounded up.
std::int64_t reconnect_notice_seconds(std::int64_t delay_ms);
double random_reconnect_factor();

}  // namespace kovra
