/*
 * Tests SessionState, which holds the current credential with a session generation and counts
 * login, restore and logout starts with a login-attempt generation. Operations capture a
 * SessionSnapshot or LoginAttempt first and later make guarded changes that apply only while that
 * capture is still current. Sessions are compared by credential object identity and generation.
 * Installation, sign-out, invalidation and restore also write to, clear or read the credential
 * store, with different handling for each kind of store failure.
 */
#include "app/services/account/session_state.h"

#include <gtest/gtest.h>

#include <functional>
#include <typeinfo>

#include "tests/support/log_capture.h"
#include "tests/support/scripted_credential_store.h"

namespace kovra {
namespace {

using testing::LogCapture;
using testing::ScriptedCredentialStore;
using testing::StoreFailure;

// Each call creates a new object, so two credentials with the same text are still different
// sessions.
SharedCredential credential(std::string token) { return std::make_shared<const SessionCredential>(std::move(token)); }

class SessionStateTest : public ::testing::Test {
 protected:
  // Signs in with a credential of `token` through a login attempt.
  SharedCredential sign_in(std::string token) {
    SharedCredential signed_in = credential(std::move(token));
    // Every sign-in here must succeed; a stale attempt would fail the test.
    EXPECT_TRUE(state_.install_authenticated_session(signed_in, state_.begin_login_attempt()));
    return signed_in;
  }

  std::shared_ptr<ScriptedCredentialStore> store_ = std::make_shared<ScriptedCredentialStore>();
  SessionState state_{store_};
};

TEST_F(SessionStateTest, StartsSignedOutAndNumbersEachLogin) {
  EXPECT_EQ(state_.capture_session().credential, nullptr);
  EXPECT_EQ(state_.capture_session().generation, 0u);
  // Construction reads nothing from the store.
  EXPECT_EQ(store_->loads, 0);  // the saved session waits for a restore

  const LoginAttempt first = state_.begin_login_attempt();
  EXPECT_EQ(first.number, 1u);
  // An attempt carries the session that was current when it began.
  EXPECT_EQ(first.session.credential, nullptr);
  EXPECT_EQ(first.session.generation, 0u);
  EXPECT_EQ(state_.begin_login_attempt().number, 2u);
  // Nothing has changed the session yet, so the initial signed-out snapshot is still current.
  EXPECT_TRUE(state_.session_is_current({nullptr, 0}));
}

// How far each event moves the two counters.
TEST_F(SessionStateTest, EveryChangeOfSessionMovesBothCountersAndEveryStartMovesTheAttempts) {
  struct Case {
    const char* event;
    // Prepares a fresh state and returns the event to measure.
    std::function<std::function<void()>(SessionState&, ScriptedCredentialStore&)> arrange;
    std::uint64_t session_steps;
    std::uint64_t attempt_steps;
  };
  const std::vector<Case> cases = {
      {"a login begins", [](SessionState& s, auto&) { return [&s] { s.begin_login_attempt(); }; }, 0, 1},
      {"a restore begins",
       [](SessionState& s, ScriptedCredentialStore& store) {
         store.saved = credential("saved");
         return [&s] { s.begin_restore(); };
       },
       0, 1},
      {"a logout begins", [](SessionState& s, auto&) { return [&s] { s.begin_logout(); }; }, 0, 1},
      {"a saved credential is adopted",
       [](SessionState& s, auto&) {
         return [&s] { EXPECT_TRUE(s.adopt_restored_if_current(credential("saved"), s.capture_session())); };
       },
       1, 1},
      {"a login's credential is installed",
       [](SessionState& s, auto&) {
         const LoginAttempt attempt = s.begin_login_attempt();
         return [&s, attempt] { EXPECT_TRUE(s.install_authenticated_session(credential("new"), attempt)); };
       },
       1, 1},
      {"an installed credential can be neither saved nor the old one removed",
       [](SessionState& s, ScriptedCredentialStore& store) {
         store.save_failure = StoreFailure::UNREACHABLE;
         store.clear_failure = StoreFailure::UNREACHABLE;
         const LoginAttempt attempt = s.begin_login_attempt();
         return [&s, attempt] {
           EXPECT_THROW(s.install_authenticated_session(credential("new"), attempt), CredentialStorageError);
         };
       },
       2, 2},
      {"sign-out", [](SessionState& s, auto&) { return [&s] { s.clear_if_current(s.capture_session()); }; }, 1, 1},
      {"invalidation", [](SessionState& s, auto&) { return [&s] { s.invalidate_if_current(s.capture_session()); }; }, 1,
       1},
      {"an unreadable saved credential at restore",
       [](SessionState& s, ScriptedCredentialStore& store) {
         store.load_failure = StoreFailure::CORRUPT;
         return [&s] { s.begin_restore(); };
       },
       1, 2},  // the restore's own start, then the invalidation
      {"a stale guarded change",
       [](SessionState& s, auto&) {
         return [&s] {
           EXPECT_FALSE(s.adopt_restored_if_current(credential("x"), {nullptr, 7}));
           EXPECT_FALSE(s.invalidate_if_current({nullptr, 7}));
           // A snapshot whose generation is 7 was never current, so none of the guarded changes
           // does anything.
           EXPECT_EQ(s.clear_if_current({nullptr, 7}), std::nullopt);
         };
       },
       0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.event);
    auto store = std::make_shared<ScriptedCredentialStore>();
    // A fresh state and store for each case, so the deltas do not accumulate.
    SessionState state(store);
    const std::function<void()> event = c.arrange(state, *store);
    const SessionCounters before = state.counters();
    event();
    const SessionCounters after = state.counters();
    EXPECT_EQ(after.session_generation - before.session_generation, c.session_steps);
    EXPECT_EQ(after.login_attempt_generation - before.login_attempt_generation, c.attempt_steps);
  }
}

TEST_F(SessionStateTest, ALoginAttemptIsStaleOnceAnythingBeganOrChangedAfterIt) {
  const std::vector<std::pair<const char*, std::function<void(SessionState&)>>> overtakers = {
      {"another login", [](SessionState& s) { s.begin_login_attempt(); }},
      {"a restore", [](SessionState& s) { s.begin_restore(); }},
      {"a logout", [](SessionState& s) { s.begin_logout(); }},
      {"a change of session", [](SessionState& s) { s.invalidate_if_current(s.capture_session()); }},
  };
  for (const auto& [name, overtake] : overtakers) {
    SCOPED_TRACE(name);
    auto store = std::make_shared<ScriptedCredentialStore>();
    SessionState state(store);
    // Right after it begins, the attempt is current.
    const LoginAttempt attempt = state.begin_login_attempt();
    EXPECT_TRUE(state.login_attempt_is_current(attempt));
    overtake(state);
    EXPECT_FALSE(state.login_attempt_is_current(attempt));
    // A stale attempt cannot install its credential, and nothing reaches the store.
    EXPECT_FALSE(state.install_authenticated_session(credential("late"), attempt));
    EXPECT_EQ(store->saves, 0);
  }
}

TEST_F(SessionStateTest, SessionsAreToldApartByObjectAndGenerationNotByTokenText) {
  const SessionSnapshot signed_out_before = state_.capture_session();
  const SharedCredential current = sign_in("same-text");
  // Generation 1 is the session installed by the sign-in.
  EXPECT_TRUE(state_.session_is_current({current, 1}));
  // Same text but a different object, so it is not the current session.
  EXPECT_FALSE(state_.session_is_current({credential("same-text"), 1}));

  ASSERT_TRUE(state_.clear_if_current(state_.capture_session()));
  // Signed out again, yet not the signed-out session of before.
  EXPECT_EQ(state_.capture_session().credential, nullptr);
  // Clearing moved the generation to 2, so the earlier signed-out snapshot with generation 0 no
  // longer matches.
  EXPECT_FALSE(state_.session_is_current(signed_out_before));
}

TEST_F(SessionStateTest, AdoptionFillsOnlyAnEmptySessionAndOnlyWhileItIsUnchanged) {
  const SharedCredential saved = credential("saved");
  // Adoption from an empty, unchanged session moves the generation from 0 to 1.
  ASSERT_TRUE(state_.adopt_restored_if_current(saved, {nullptr, 0}));
  EXPECT_EQ(state_.capture_session().credential, saved);
  EXPECT_EQ(state_.capture_session().generation, 1u);

  // Restored with the credential that was already current: nothing changes.
  EXPECT_TRUE(state_.adopt_restored_if_current(saved, {saved, 1}));
  EXPECT_EQ(state_.capture_session().generation, 1u);

  // The snapshot {nullptr, 0} is stale now, so a different credential is refused.
  EXPECT_FALSE(state_.adopt_restored_if_current(credential("other"), {nullptr, 0}));
  EXPECT_EQ(state_.capture_session().credential, saved);
  EXPECT_EQ(store_->saves, 0);  // adoption never writes what came from the store
}

// The store receives the credential object itself.
TEST_F(SessionStateTest, InstallationSavesTheCredentialOrAtLeastRemovesTheOldOne) {
  const SharedCredential installed = sign_in("new");
  EXPECT_EQ(store_->saved, installed);  // the very object, not a copy
  EXPECT_EQ(state_.capture_session().credential, installed);

  // Saving fails, removal works: signed in for this run, nothing saved.
  const LogCapture log;
  store_->save_failure = StoreFailure::UNREACHABLE;
  // The save fails, the removal of the old credential succeeds, and the sign-in stands in memory
  // only, without a log record.
  const SharedCredential memory_only = sign_in("memory-only");
  EXPECT_EQ(state_.capture_session().credential, memory_only);
  EXPECT_EQ(store_->saved, nullptr);
  // This outcome is silent, so nothing is logged.
  EXPECT_TRUE(log.records().empty());
}

TEST_F(SessionStateTest, InstallationThatCanNeitherSaveNorRemoveSignsOutEvenAnEarlierSession) {
  const SharedCredential earlier = sign_in("earlier");
  // FOREIGN failures on both save and removal.
  store_->save_failure = StoreFailure::FOREIGN;
  store_->clear_failure = StoreFailure::FOREIGN;
  const LoginAttempt attempt = state_.begin_login_attempt();
  const SessionCounters before = state_.counters();

  try {
    state_.install_authenticated_session(credential("new"), attempt);
    FAIL() << "no error";
  } catch (const CredentialStorageError& error) {
    // A new error that carries nothing of what the store raised.
    EXPECT_EQ(typeid(error), typeid(CredentialStorageError));
    // The error's user message is the generic one for CREDENTIAL_STORAGE_ERROR.
    EXPECT_EQ(error.user_message(), user_message(ErrorCode::CREDENTIAL_STORAGE_ERROR));
  }
  EXPECT_EQ(state_.capture_session().credential, nullptr);
  // The earlier credential is still saved but no longer current in memory.
  EXPECT_EQ(store_->saved, earlier);  // neither the save nor the removal took effect
  // Two steps: installing the new credential, then signing out because it could not be persisted.
  EXPECT_EQ(state_.counters().session_generation, before.session_generation + 2);
  EXPECT_EQ(state_.counters().login_attempt_generation, attempt.number + 2);
}

// The removal fails, but memory is signed out anyway, so the next launch could still find the
// saved session.
TEST_F(SessionStateTest, ASignOutThatCannotRemoveTheSavedSessionStillSignsOutInMemory) {
  sign_in("current");
  const SessionSnapshot current = state_.capture_session();
  store_->clear_failure = StoreFailure::UNREACHABLE;

  EXPECT_THROW(state_.clear_if_current(current), CredentialStorageError);
  EXPECT_EQ(state_.capture_session().credential, nullptr);
  EXPECT_EQ(state_.capture_session().generation, current.generation + 1);
  EXPECT_NE(store_->saved, nullptr);

  store_->clear_failure = StoreFailure::NONE;
  // The retry succeeds and returns the new generation, one past the failed sign-out.
  EXPECT_EQ(state_.clear_if_current(state_.capture_session()), current.generation + 2);
  EXPECT_EQ(store_->saved, nullptr);
}

TEST_F(SessionStateTest, InvalidationRemovesTheSavedSessionAndOnlyLogsAFailedRemoval) {
  // A signed-out snapshot that is still current is invalidated too: this is
  // how a rejected saved session is removed.
  store_->saved = credential("rejected");
  // There is no current credential, but the snapshot is unchanged, which is enough to remove the
  // rejected saved one.
  EXPECT_TRUE(state_.invalidate_if_current({nullptr, 0}));
  EXPECT_EQ(state_.capture_session().generation, 1u);
  EXPECT_EQ(store_->saved, nullptr);

  const SharedCredential current = sign_in("current");
  store_->clear_failure = StoreFailure::UNREACHABLE;
  const LogCapture log;
  // Invalidation still succeeds in memory when removal fails. It logs a warning instead of
  // raising.
  EXPECT_TRUE(state_.invalidate_if_current(state_.capture_session()));
  EXPECT_EQ(state_.capture_session().credential, nullptr);
  EXPECT_EQ(store_->saved, current);

  const auto records = log.records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].type, QtWarningMsg);
  EXPECT_EQ(records[0].message,
            "Unable to remove a rejected local Kovra session; the server rejection remains authoritative");
}

TEST_F(SessionStateTest, RestoreStartsFromTheCurrentCredentialWithoutReadingTheStore) {
  const SharedCredential current = sign_in("current");
  // A load failure is set, but a signed-in restore never loads, so it cannot surface.
  store_->load_failure = StoreFailure::UNREACHABLE;
  const RestoreStart start = state_.begin_restore();
  EXPECT_EQ(start.saved, current);
  EXPECT_EQ(start.session.credential, current);
  EXPECT_EQ(store_->loads, 0);
}

// A saved session that is proven bad is removed; one that could not be read
// now is kept for the next restore, and the failure reported.
TEST_F(SessionStateTest, RestoreRemovesOnlyASavedSessionThatIsProvenBad) {
  struct Case {
    StoreFailure failure;
    bool removed;
  };
  for (const Case& c : {Case{StoreFailure::CORRUPT, true}, Case{StoreFailure::UNREACHABLE, false},
                        Case{StoreFailure::FOREIGN, false}}) {
    SCOPED_TRACE(static_cast<int>(c.failure));
    auto store = std::make_shared<ScriptedCredentialStore>();
    SessionState state(store);
    const SharedCredential saved = credential("saved");
    store->saved = saved;
    store->load_failure = c.failure;

    if (c.removed) {
      const RestoreStart start = state.begin_restore();
      EXPECT_EQ(start.saved, nullptr);
      // Generation 1 comes from the invalidation of the corrupt credential, and the restore starts
      // from that new snapshot.
      EXPECT_EQ(start.session.generation, 1u);  // invalidated, and captured again
      EXPECT_TRUE(state.session_is_current(start.session));
      EXPECT_EQ(store->saved, nullptr);
    } else {
      EXPECT_THROW(state.begin_restore(), CredentialStorageError);
      EXPECT_EQ(store->saved, saved);
      EXPECT_EQ(store->clears, 0);
      EXPECT_EQ(state.counters(), (SessionCounters{0, 1}));
    }
  }
}

TEST_F(SessionStateTest, LogoutStartsFromTheCurrentElseTheSavedElseNoCredential) {
  const SharedCredential saved = credential("saved");
  store_->saved = saved;
  // Signed out, logout revokes the saved credential.
  EXPECT_EQ(state_.begin_logout().to_revoke, saved);

  store_->load_failure = StoreFailure::UNREACHABLE;
  // The store cannot be read, so there is nothing known to revoke.
  EXPECT_EQ(state_.begin_logout().to_revoke, nullptr);

  const SharedCredential current = sign_in("current");
  // A current credential wins over anything saved.
  EXPECT_EQ(state_.begin_logout().to_revoke, current);
}

}  // namespace
}  // namespace kovra
