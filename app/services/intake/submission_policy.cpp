/*
 * Implements the submission rules as functions of their arguments alone. The account state yields
 * the usable quota and the access decision, the completed tasks yield a duplicate index keyed by
 * fingerprint, and the batch is cut to the quota. The decision and the cap share
 * nonnegative_quota, so negative or unknown figures count as zero throughout.
 */
#include "app/services/intake/submission_policy.h"

#include <algorithm>
#include <set>
#include <tuple>
#include <unordered_map>

#include "app/domain/text.h"

namespace kovra {
namespace {

constexpr std::size_t FINGERPRINT_DIGITS = 64;

// A quota figure counts as itself when it is not negative, else as 0; an
// unknown figure counts as 0.
std::int64_t nonnegative_quota(std::optional<std::int64_t> value) { return value ? std::max<std::int64_t>(0, *value) : 0; }

bool is_well_formed(const std::optional<AccountState>& state) {
  // A state is not well-formed when it is absent or when its mode or entitlement falls outside its
  // enumeration.
  return state && is_member(state->mode()) && is_member(state->entitlement_mode());
}

}  // namespace

AccessDecision::AccessDecision(AccessAction action, std::int64_t available_quota, std::string reason)
    : action_(action), available_quota_(nonnegative_quota(available_quota)), reason_(std::move(reason)) {}

std::int64_t local_available_quota(const std::optional<AccountState>& state) {
  if (!is_well_formed(state)) return 0;
  switch (state->mode()) {
    case AccountMode::ACCOUNT_DISABLED:
    case AccountMode::CLOUD_ERROR:
    case AccountMode::SIGNED_OUT:
      return 0;
    default:
      break;
  }
  if (!state->signed_in()) return 0;
  // With remaining 5, a usable primary quota and permanent -3, the result is 5 + 0 = 5. With the
  // primary quota unusable, it is 0 + 0 = 0.
  const std::int64_t primary = state->primary_quota_usable() ? nonnegative_quota(state->remaining()) : 0;
  return primary + nonnegative_quota(state->permanent_remaining());
}

AccessDecision local_access_decision(const std::optional<AccountState>& state) {
  if (!is_well_formed(state)) {
    return AccessDecision(AccessAction::LOGIN, 0, std::string(REASON_UNKNOWN_SNAPSHOT));
  }
  if (state->mode() == AccountMode::ACCOUNT_DISABLED) {
    return AccessDecision(AccessAction::ACCOUNT_DISABLED, 0, std::string(REASON_ACCOUNT_DISABLED));
  }
  if (state->mode() == AccountMode::CLOUD_ERROR) {
    return AccessDecision(AccessAction::LOGIN, 0, std::string(REASON_CLOUD_ERROR));
  }
  // For SIGNED_OUT this value is already 0; only the last two branches read it.
  const std::int64_t quota = local_available_quota(state);
  if (state->mode() == AccountMode::SIGNED_OUT) {
    return AccessDecision(AccessAction::LOGIN, 0, std::string(REASON_LOGIN_REQUIRED));
  }
  if (!state->signed_in()) return AccessDecision(AccessAction::LOGIN, 0, std::string(REASON_UNKNOWN_SNAPSHOT));
  if (quota > 0) return AccessDecision(AccessAction::ALLOW, quota, std::string(REASON_ACCOUNT_QUOTA));
  return AccessDecision(AccessAction::PURCHASE, 0, std::string(REASON_QUOTA_EXHAUSTED));
}

DuplicateIndex::DuplicateIndex(std::vector<DuplicateGroup> groups) : groups_(std::move(groups)) {
  // try_emplace keeps the first position of a repeated fingerprint, so find returns the earliest
  // such group.
  for (std::size_t i = 0; i < groups_.size(); ++i) position_.try_emplace(groups_[i].fingerprint(), i);
}

const DuplicateGroup* DuplicateIndex::find(std::string_view fingerprint) const {
  const auto found = position_.find(std::string(fingerprint));
  return found == position_.end() ? nullptr : &groups_[found->second];
}

DuplicateIndex completed_duplicate_index(const SharedTasks& tasks, int max_titles) {
  // A limit of 25 becomes 10 and -1 becomes 0, in which case every title goes to hidden_count.
  const int limit = std::clamp(max_titles, 0, MAX_VISIBLE_TITLES);

  std::vector<const DownloadTask*> selected;
  for (const SharedTask& task : tasks) {
    if (task->status == TaskStatus::COMPLETED && text::is_lower_hex(task->source_fingerprint, FINGERPRINT_DIGITS)) {
      selected.push_back(task.get());
    }
  }
  // Newest first, then title, then id, all by code point (UTF-8 byte order).
  std::stable_sort(selected.begin(), selected.end(), [](const DownloadTask* a, const DownloadTask* b) {
    // Negating the microsecond time puts the newest task first under ascending tuple order.
    return std::make_tuple(-a->updated_at.unix_us_naive_as_utc(), std::string_view(a->title), std::string_view(a->id)) <
           std::make_tuple(-b->updated_at.unix_us_naive_as_utc(), std::string_view(b->title), std::string_view(b->id));
  });

  struct Titles {
    std::string fingerprint;
    std::vector<std::string> ordered;
    std::set<std::string, std::less<>> seen;
  };
  std::vector<Titles> lists;
  // The keys are views into the tasks' own fingerprint strings, which stay alive for the whole
  // call.
  std::unordered_map<std::string_view, std::size_t> list_of_fingerprint;
  for (const DownloadTask* task : selected) {
    const auto [entry, added] = list_of_fingerprint.try_emplace(task->source_fingerprint, lists.size());
    if (added) lists.push_back(Titles{task->source_fingerprint, {}, {}});
    Titles& list = lists[entry->second];
    // A title that repeats within one fingerprint is kept once, at its newest position.
    if (list.seen.insert(task->title).second) list.ordered.push_back(task->title);
  }

  std::vector<DuplicateGroup> groups;
  groups.reserve(lists.size());
  for (Titles& list : lists) {
    const int total = static_cast<int>(list.ordered.size());
    // With 13 distinct titles and a limit of 10, 10 titles are kept and hidden_count is 3.
    const int shown = std::min(total, limit);
    list.ordered.resize(static_cast<std::size_t>(shown));
    groups.emplace_back(std::move(list.fingerprint), std::move(list.ordered), total - shown);
  }
  return DuplicateIndex(std::move(groups));
}

std::vector<SubmissionItem> cap_submission(const std::vector<SubmissionItem>& items, std::int64_t remaining,
                                           bool accepted) {
  const std::int64_t quota = nonnegative_quota(remaining);
  if (quota == 0) return {};
  // With 5 items and remaining 3, an accepted cut gives the first 3 and a refused one gives none.
  // With remaining 5 or more, all 5 are returned whatever the answer.
  if (static_cast<std::int64_t>(items.size()) <= quota) return items;
  if (!accepted) return {};
  return std::vector<SubmissionItem>(items.begin(), items.begin() + quota);
}

}  // namespace kovra
