#pragma once
// The pure rules of the submission road, applied after the link check and
// before any task exists: whether the account may submit and how much
// (local_access_decision), which pasted links repeat completed downloads
// (completed_duplicate_index), and how a batch is cut to the quota
// (cap_submission). No network, file or clock; safe on any thread.
//
// The road runs them in this order: link check (material_validation.h),
// access decision, duplicate index with the user's answers, batch cap with
// the user's over-quota answer.

#include <array>
#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "app/domain/enum_text.h"
#include "app/models/account_state.h"
#include "app/models/task_state.h"

namespace kovra {

// What the submission road must do.
enum class AccessAction { ALLOW, LOGIN, PURCHASE, ACCOUNT_DISABLED };

template <>
struct EnumTraits<AccessAction> {
  static constexpr std::string_view name = "AccessAction";
  static constexpr std::array<std::pair<AccessAction, std::string_view>, 4> values{{
      {AccessAction::ALLOW, "allow"},
      {AccessAction::LOGIN, "login"},
      {AccessAction::PURCHASE, "purchase"},
      {AccessAction::ACCOUNT_DISABLED, "account_disabled"},
  }};
};

// The reasons that local_access_decision gives; callers branch on them.
inline constexpr std::string_view REASON_UNKNOWN_SNAPSHOT = "unknown_snapshot";
inline constexpr std::string_view REASON_ACCOUNT_DISABLED = "account_disabled";
inline constexpr std::string_view REASON_CLOUD_ERROR = "cloud_error";
inline constexpr std::string_view REASON_LOGIN_REQUIRED = "login_required";
inline constexpr std::string_view REASON_ACCOUNT_QUOTA = "account_quota";
inline constexpr std::string_view REASON_QUOTA_EXHAUSTED = "quota_exhausted";

class AccessDecision {
 public:
  // A negative quota is stored as 0; a flag is no quota and does not compile.
  explicit AccessDecision(AccessAction action, std::int64_t available_quota = 0, std::string reason = {});
  template <std::same_as<bool> Flag>
  AccessDecision(AccessAction, Flag, std::string = {}) = delete;

  AccessAction action() const { return action_; }
  std::int64_t available_quota() const { return available_quota_; }
  const std::string& reason() const { return reason_; }
  // True exactly for ALLOW (also when built by hand with quota 0).
  bool allowed() const { return action_ == AccessAction::ALLOW; }

  bool operator==(const AccessDecision&) const = default;

 private:
  AccessAction action_;
  std::int64_t available_quota_;
  std::string reason_;
};

// The quota the state shows as usable now: 0 unless the state is well-formed
// (mode and entitlement are members of their enumerations), signed in, and
// neither disabled, in a cloud error nor signed out; then the primary figure
// (only while the mode lets the primary quota be used) plus the permanent
// figure, each at least 0. An absent state gives 0.
std::int64_t local_available_quota(const std::optional<AccountState>& state);

// Whether the account may submit, and how many items. First match wins:
//   not well-formed        LOGIN            "unknown_snapshot"
//   ACCOUNT_DISABLED       ACCOUNT_DISABLED "account_disabled"
//   CLOUD_ERROR            LOGIN            "cloud_error"
//   SIGNED_OUT             LOGIN            "login_required"
//   not signed in          LOGIN            "unknown_snapshot"
//   quota above 0          ALLOW (quota)    "account_quota"
//   otherwise              PURCHASE         "quota_exhausted"
// Only ALLOW carries a quota above 0.
AccessDecision local_access_decision(const std::optional<AccountState>& state);

// One pasted item that is to be submitted. Checks nothing.
class SubmissionItem {
 public:
  // `source_index` counts from 1 and is shown as the item's number; `link` is
  // first_valid_link(material); `fingerprint` its history fingerprint.
  SubmissionItem(int source_index, std::string material, std::string link, std::string fingerprint)
      : source_index_(source_index),
        material_(std::move(material)),
        link_(std::move(link)),
        fingerprint_(std::move(fingerprint)) {}

  int source_index() const { return source_index_; }
  const std::string& material() const { return material_; }
  const std::string& link() const { return link_; }
  const std::string& fingerprint() const { return fingerprint_; }
  bool operator==(const SubmissionItem&) const = default;

 private:
  int source_index_;
  std::string material_;
  std::string link_;
  std::string fingerprint_;
};

// The completed tasks that share one source fingerprint. Checks nothing.
class DuplicateGroup {
 public:
  DuplicateGroup(std::string fingerprint, std::vector<std::string> titles, int hidden_count = 0)
      : fingerprint_(std::move(fingerprint)), titles_(std::move(titles)), hidden_count_(hidden_count) {}

  const std::string& fingerprint() const { return fingerprint_; }
  // Distinct titles, most recently updated first, at most the title limit.
  const std::vector<std::string>& titles() const { return titles_; }
  // How many further distinct titles exist beyond `titles`.
  int hidden_count() const { return hidden_count_; }
  bool operator==(const DuplicateGroup&) const = default;

 private:
  std::string fingerprint_;
  std::vector<std::string> titles_;
  int hidden_count_;
};

// Groups in the order their fingerprints first appear (newest task first),
// looked up by fingerprint.
class DuplicateIndex {
 public:
  explicit DuplicateIndex(std::vector<DuplicateGroup> groups = {});

  const std::vector<DuplicateGroup>& groups() const { return groups_; }
  // The group of `fingerprint`, or null when no completed task has it.
  const DuplicateGroup* find(std::string_view fingerprint) const;
  bool empty() const { return groups_.empty(); }
  std::size_t size() const { return groups_.size(); }

 private:
  std::vector<DuplicateGroup> groups_;
  std::unordered_map<std::string, std::size_t> position_;
};

// Upper bound of the titles kept per group, and the default title limit.
inline constexpr int MAX_VISIBLE_TITLES = 10;

// Groups the COMPLETED tasks whose source fingerprint is exactly 64 lower-case
// hexadecimal digits; every other task is ignored. Tasks are taken most
// recently updated first (a time without an offset read as UTC), then by
// title, then by id; equal keys keep their order. Each group holds its
// distinct titles (compared exactly) up to `max_titles`, clamped to 0 to 10,
// and counts the rest in hidden_count.
DuplicateIndex completed_duplicate_index(const SharedTasks& tasks, int max_titles = MAX_VISIBLE_TITLES);
template <std::same_as<bool> Flag>
DuplicateIndex completed_duplicate_index(const SharedTasks&, Flag) = delete;

// The batch cut to the quota: nothing when `remaining` is 0 or less; all
// items when they fit; else the first `remaining` items when the user
// `accepted` the cut, and nothing when not. Never reorders or thins the
// middle.
std::vector<SubmissionItem> cap_submission(const std::vector<SubmissionItem>& items, std::int64_t remaining,
                                           bool accepted);
template <std::same_as<bool> Flag>
std::vector<SubmissionItem> cap_submission(const std::vector<SubmissionItem>&, Flag, bool) = delete;

}  // namespace kovra
