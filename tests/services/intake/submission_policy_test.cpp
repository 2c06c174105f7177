/*
 * Tests the intake submission rules, which take in account states, completed download tasks and
 * submission batches. local_access_decision maps an optional account state to an action, a quota
 * and a reason. completed_duplicate_index groups completed tasks by fingerprint, newest group
 * first, under a title limit. cap_submission trims a batch to a quota. The helpers fix every field
 * a case does not vary, such as a limit of 10 and one calendar day, so each expectation follows
 * only from the arguments shown.
 */
#include "app/services/intake/submission_policy.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/shared_tasks.h"

namespace kovra {
namespace {

using testing::shared_tasks;

// The limit is always 10 and the email defaults to a non-blank address; the not-signed-in case
// passes a blank email together with EntitlementMode::NONE.
AccountState state(AccountMode mode, EntitlementMode entitlement, std::int64_t remaining,
                   std::optional<std::int64_t> permanent, std::string email = "user@example.cn") {
  return AccountState({.mode = mode,
                       .entitlement_mode = entitlement,
                       .email = std::move(email),
                       .remaining = remaining,
                       .limit = 10,
                       .permanent_remaining = permanent});
}

// Quotas are summed after clamping each figure at 0: 2 primary plus 5 permanent gives 7, and -4
// primary plus 1 permanent gives 1. In EXHAUSTED mode only the permanent figure counts, so 9 plus
// 4 gives 4. A total of 0 means PURCHASE, not ALLOW.
TEST(SubmissionPolicyTest, DecidesAccessFromTheAccountState) {
  struct Case {
    const char* what;
    std::optional<AccountState> state;
    AccessDecision decision;
  };
  using A = AccessAction;
  using M = AccountMode;
  using E = EntitlementMode;
  // Modes and entitlements cast from 42 fall outside the enumerations and must land on LOGIN with
  // "unknown_snapshot" rather than on any real branch.
  const std::vector<Case> cases = {
      {"free with quota", state(M::FREE, E::FREE, 3, std::nullopt), AccessDecision(A::ALLOW, 3, "account_quota")},
      {"subscriber, permanent only", state(M::SUBSCRIBER, E::SUBSCRIBER, 0, 5),
       AccessDecision(A::ALLOW, 5, "account_quota")},
      {"subscriber, both figures", state(M::SUBSCRIBER, E::SUBSCRIBER, 2, 5),
       AccessDecision(A::ALLOW, 7, "account_quota")},
      {"negative primary counts as 0", state(M::SUBSCRIBER, E::SUBSCRIBER, -4, 1),
       AccessDecision(A::ALLOW, 1, "account_quota")},
      {"negative permanent counts as 0", state(M::FREE, E::FREE, 2, -9),
       AccessDecision(A::ALLOW, 2, "account_quota")},
      {"subscriber, nothing left", state(M::SUBSCRIBER, E::SUBSCRIBER, 0, 0),
       AccessDecision(A::PURCHASE, 0, "quota_exhausted")},
      {"exhausted: primary does not count", state(M::EXHAUSTED, E::FREE, 9, std::nullopt),
       AccessDecision(A::PURCHASE, 0, "quota_exhausted")},
      {"exhausted with permanent quota", state(M::EXHAUSTED, E::FREE, 9, 4),
       AccessDecision(A::ALLOW, 4, "account_quota")},
      {"exhausted and not signed in", state(M::EXHAUSTED, E::NONE, 9, 4, " "),
       AccessDecision(A::LOGIN, 0, "unknown_snapshot")},
      {"disabled with quota", state(M::ACCOUNT_DISABLED, E::SUBSCRIBER, 1000, 1000),
       AccessDecision(A::ACCOUNT_DISABLED, 0, "account_disabled")},
      {"cloud error with quota", state(M::CLOUD_ERROR, E::SUBSCRIBER, 5, 5),
       AccessDecision(A::LOGIN, 0, "cloud_error")},
      {"signed out", AccountState::signed_out(), AccessDecision(A::LOGIN, 0, "login_required")},
      {"absent", std::nullopt, AccessDecision(A::LOGIN, 0, "unknown_snapshot")},
      {"entitlement outside the enumeration", state(M::FREE, static_cast<E>(42), 3, 3),
       AccessDecision(A::LOGIN, 0, "unknown_snapshot")},
      {"mode outside the enumeration", state(static_cast<M>(42), E::FREE, 3, 3),
       AccessDecision(A::LOGIN, 0, "unknown_snapshot")},
  };
  // Each case is checked three ways: the whole decision, allowed() agreeing with an ALLOW action,
  // and the quota matching local_available_quota only when allowed.
  for (const Case& c : cases) {
    const AccessDecision decision = local_access_decision(c.state);
    EXPECT_EQ(decision, c.decision) << c.what;
    EXPECT_EQ(decision.allowed(), c.decision.action() == A::ALLOW) << c.what;
    // ALLOW carries exactly the available quota; nothing else carries any.
    EXPECT_EQ(decision.available_quota(), decision.allowed() ? local_available_quota(c.state) : 0) << c.what;
  }
  // Signed-out and absent states both report zero quota, matching their LOGIN decisions above.
  EXPECT_EQ(local_available_quota(AccountState::signed_out()), 0);
  EXPECT_EQ(local_available_quota(std::nullopt), 0);
}

// The constructor clamps a negative quota to 0. Quota defaults to 0 and reason to empty. The
// static_assert keeps a bool from converting silently into the quota argument.
TEST(SubmissionPolicyTest, ADecisionNeverHoldsANegativeQuota) {
  EXPECT_EQ(AccessDecision(AccessAction::PURCHASE, -5).available_quota(), 0);
  EXPECT_TRUE(AccessDecision(AccessAction::ALLOW).allowed());
  EXPECT_EQ(AccessDecision(AccessAction::ALLOW).available_quota(), 0);
  EXPECT_EQ(AccessDecision(AccessAction::LOGIN).reason(), "");
  EXPECT_EQ(to_text(AccessAction::ACCOUNT_DISABLED), "account_disabled");
  static_assert(!std::is_constructible_v<AccessDecision, AccessAction, bool>);
}

// FINGERPRINT_B ends in a digit, so digits are accepted as well as lower-case letters.
const std::string FINGERPRINT_A(64, 'a');
const std::string FINGERPRINT_B = std::string(63, 'b') + "0";

// Status defaults to COMPLETED because only completed tasks enter the duplicate index.
DownloadTask task(std::string id, std::string title, std::string fingerprint, DateTime updated,
                  TaskStatus status = TaskStatus::COMPLETED) {
  return DownloadTask({.id = std::move(id),
                       .title = std::move(title),
                       .status = status,
                       .updated_at = updated,
                       .source_fingerprint = std::move(fingerprint)});
}

// Every time falls on the same day; the offset is in seconds, and without one the time is read as
// UTC.
DateTime at(int hour, int minute = 0, std::optional<int> offset = std::nullopt) {
  return DateTime(2024, 5, 1, hour, minute, 0, 0, offset);
}

// Group B's newest task is at 12:00 and group A's at 11:00, so B comes first. B's three tasks all
// titled "C" collapse to one title, and the collapsed copies do not count as extra.
TEST(SubmissionPolicyTest, GroupsCompletedTasksByFingerprintNewestFirst) {
  const DuplicateIndex index = completed_duplicate_index(shared_tasks({
      task("1", "A", FINGERPRINT_A, at(10)),
      task("2", "B", FINGERPRINT_A, at(11)),
      task("3", "C", FINGERPRINT_B, at(9)),
      task("4", "C", FINGERPRINT_B, at(12)),
      task("5", "C", FINGERPRINT_B, at(8)),
  }));
  ASSERT_EQ(index.size(), 2u);
  // The group whose newest task is newest comes first.
  EXPECT_EQ(index.groups()[0], DuplicateGroup(FINGERPRINT_B, {"C"}, 0));
  EXPECT_EQ(index.groups()[1], DuplicateGroup(FINGERPRINT_A, {"B", "A"}, 0));
  // find returns a pointer, null for a fingerprint with no group.
  ASSERT_NE(index.find(FINGERPRINT_A), nullptr);
  EXPECT_EQ(index.find(FINGERPRINT_A)->titles(), (std::vector<std::string>{"B", "A"}));
  EXPECT_EQ(index.find(std::string(64, 'c')), nullptr);
  EXPECT_TRUE(completed_duplicate_index({}).empty());
}

// Only the last task survives: failed, cancelled and active tasks are skipped, as are empty,
// upper-case, 63-character and 65-character fingerprints.
TEST(SubmissionPolicyTest, IgnoresUnfinishedTasksAndMalformedFingerprints) {
  const DuplicateIndex index = completed_duplicate_index(shared_tasks({
      task("1", "failed", FINGERPRINT_A, at(10), TaskStatus::FAILED),
      task("2", "cancelled", FINGERPRINT_A, at(10), TaskStatus::CANCELLED),
      task("3", "active", FINGERPRINT_A, at(10), TaskStatus::ACTIVE),
      task("4", "empty", "", at(10)),
      task("5", "upper", std::string(64, 'A'), at(10)),
      task("6", "short", std::string(63, 'a'), at(10)),
      task("7", "long", std::string(65, 'a'), at(10)),
      task("8", "kept", FINGERPRINT_A, at(10)),
  }));
  ASSERT_EQ(index.size(), 1u);
  EXPECT_EQ(index.groups()[0], DuplicateGroup(FINGERPRINT_A, {"kept"}, 0));
}

// Twelve copies at hours 0 to 11, titled "title 10" to "title 21". The default limit keeps the 10
// newest and counts 2 more. Limit 3 keeps 3 and counts 9. Zero or negative keeps none and counts
// all 12. Limit 50 still keeps only 10, so 10 is also an upper bound.
TEST(SubmissionPolicyTest, KeepsTheNewestTitlesUpToTheLimitAndCountsTheRest) {
  std::vector<DownloadTask> copies;
  for (int i = 0; i < 12; ++i) copies.push_back(task(std::to_string(i), "title " + std::to_string(10 + i),
                                                     FINGERPRINT_A, at(i)));
  const SharedTasks tasks = shared_tasks(std::move(copies));
  // Builds the expected titles from "title 21" downward, the newest first.
  const auto newest = [](int count) {
    std::vector<std::string> titles;
    for (int i = 11; i > 11 - count; --i) titles.push_back("title " + std::to_string(10 + i));
    return titles;
  };
  EXPECT_EQ(completed_duplicate_index(tasks).groups()[0], DuplicateGroup(FINGERPRINT_A, newest(10), 2));
  EXPECT_EQ(completed_duplicate_index(tasks, 3).groups()[0], DuplicateGroup(FINGERPRINT_A, newest(3), 9));
  EXPECT_EQ(completed_duplicate_index(tasks, 0).groups()[0], DuplicateGroup(FINGERPRINT_A, {}, 12));
  EXPECT_EQ(completed_duplicate_index(tasks, -1).groups()[0], DuplicateGroup(FINGERPRINT_A, {}, 12));
  EXPECT_EQ(completed_duplicate_index(tasks, 50).groups()[0], DuplicateGroup(FINGERPRINT_A, newest(10), 2));
}

TEST(SubmissionPolicyTest, OrdersByUtcTimeThenTitleThenId) {
  // 11:00 at +08:00 is 03:00 UTC, older than 10:00 without an offset (read
  // as UTC). Equal times sort by title, then id; titles compare exactly.
  const DuplicateIndex index = completed_duplicate_index(shared_tasks({
      task("b", "east", FINGERPRINT_A, at(11, 0, 8 * 3600)),
      task("z", "same", FINGERPRINT_A, at(10)),
      task("a", "Same", FINGERPRINT_A, at(10)),
      task("y", "same", FINGERPRINT_A, at(10)),
      task("c", "", FINGERPRINT_A, at(10)),
  }));
  // The three 10:00 tasks are newer than "east" at 03:00 UTC. Among them titles ascend by exact
  // byte order, so "" comes before "Same" before "same". Ids y and z share "same" and give one
  // entry.
  EXPECT_EQ(index.groups()[0].titles(), (std::vector<std::string>{"", "Same", "same", "east"}));
}

// Each item gets its own id and a distinct 64-character fingerprint.
TEST(SubmissionPolicyTest, CapsTheBatchToTheQuota) {
  std::vector<SubmissionItem> items;
  for (int i = 1; i <= 5; ++i) {
    items.emplace_back(i, "material " + std::to_string(i), "https://v.example.cn/" + std::to_string(i),
                       std::string(64, static_cast<char>('0' + i)));
  }
  // The first count items, in their original order.
  const auto first = [&](std::size_t count) { return std::vector<SubmissionItem>(items.begin(), items.begin() + count); };
  // Zero or negative quota yields nothing, and a quota at or above the batch size returns the
  // whole batch, whatever the flag says.
  for (bool accepted : {true, false}) {
    EXPECT_TRUE(cap_submission(items, 0, accepted).empty());
    EXPECT_TRUE(cap_submission(items, -2, accepted).empty());
    EXPECT_EQ(cap_submission(items, 5, accepted), items);
    EXPECT_EQ(cap_submission(items, 9, accepted), items);
    EXPECT_TRUE(cap_submission({}, 3, accepted).empty());
  }
  // Below the batch size the flag decides: true keeps the first items, false submits nothing at
  // all.
  EXPECT_EQ(cap_submission(items, 3, true), first(3));
  EXPECT_TRUE(cap_submission(items, 3, false).empty());
}

}  // namespace
}  // namespace kovra
