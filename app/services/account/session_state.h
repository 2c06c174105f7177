#pragma once
// The account session's state: the signed-in credential, the session
// generation and the login attempt counter, all behind one lock, and the only
// way to the credential store.
//
// The account session never calls the backend while it holds this lock. An
// operation takes a snapshot here, calls the backend with no lock held, and
// then asks here whether its snapshot is still current; every change below
// makes that test and its change within one hold of the lock, so a snapshot
// is current as a whole or stale as a whole.
//
// Credentials are compared by object identity, never by token text: two
// credentials with equal text are two sessions. The state never reads a
// token; it hands credential objects to the store and to its callers.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include "app/storage/credential_store.h"

namespace kovra {

// The current credential (null when signed out) and the session generation,
// read together.
struct SessionSnapshot {
  SharedCredential credential;
  std::uint64_t generation = 0;
};

// A login that has begun: its number and the session it began from.
struct LoginAttempt {
  std::uint64_t number = 0;
  SessionSnapshot session;
};

// What a restore starts from: the session it began with and the credential it
// bootstraps with (the current one, else the saved one, else null).
struct RestoreStart {
  SessionSnapshot session;
  SharedCredential saved;
};

// What a logout starts from: the session it began with and the credential
// whose server session it revokes (the current one, else the saved one, else
// null).
struct LogoutStart {
  SessionSnapshot session;
  SharedCredential to_revoke;
};

// Both counters read together, for diagnostics and tests.
struct SessionCounters {
  std::uint64_t session_generation = 0;
  std::uint64_t login_attempt_generation = 0;
  bool operator==(const SessionCounters&) const = default;
};

class SessionState {
 public:
  // Reads nothing from the store: the state starts signed out with both
  // counters at 0, and only a restore brings a saved credential back.
  // A null store is refused with ConfigurationError.
  explicit SessionState(std::shared_ptr<CredentialStore> credential_store);

  SessionState(const SessionState&) = delete;
  SessionState& operator=(const SessionState&) = delete;

  SessionSnapshot capture_session() const;
  SessionCounters counters() const;

  // The session generation while signed out, or nothing while a credential
  // is current.
  std::optional<std::uint64_t> capture_signed_out() const;

  // Numbers a new login; every login begun before is stale from now on.
  LoginAttempt begin_login_attempt();

  // Whether no login, restore or logout began after `attempt` and the
  // session is still the one it began from.
  bool login_attempt_is_current(const LoginAttempt& attempt) const;

  bool session_is_current(const SessionSnapshot& expected) const;

  // Makes every login in flight stale and picks the credential to restore:
  // the current one (the saved session is then not read), else the saved one.
  // A saved session that is proven bad (CorruptProtectedDataError) is removed
  // and the session invalidated, so the restore goes on signed out. Any other
  // CredentialStorageError means the key store could not be reached: the
  // saved session is kept for a later attempt and the error is raised.
  RestoreStart begin_restore();

  // Makes every login in flight stale and picks the credential to revoke:
  // the current one, else the saved one. A saved session that cannot be read
  // counts as none, whatever the reason, since the logout removes it anyway.
  LogoutStart begin_logout();

  // The last step of a restore that the backend accepted. From an unchanged
  // signed-out session `saved` becomes current under a new generation; from
  // an unchanged signed-in session (then `saved` is the current credential)
  // nothing changes. False, and nothing changed, when the session moved on.
  bool adopt_restored_if_current(const SharedCredential& saved, const SessionSnapshot& expected);

  // The last step of a login that the backend accepted: `credential` becomes
  // current under a new generation and is saved. False, and nothing changed,
  // when the attempt is stale. When saving fails the saved session is
  // removed instead and the login stands for this run only; when the removal
  // fails too, the session is signed out (the generation has then moved by
  // two) and the removal's CredentialStorageError is raised.
  bool install_authenticated_session(const SharedCredential& credential, const LoginAttempt& attempt);

  // The local sign-out: signed out under a new generation, saved session
  // removed. Returns the new generation, or nothing (and changes nothing)
  // when the session moved on. A failed removal is raised after the
  // in-memory sign-out, and the saved session then stays.
  std::optional<std::uint64_t> clear_if_current(const SessionSnapshot& expected);

  // After the backend rejected the session of `expected`: signs out under a
  // new generation and removes the saved session, if `expected` is still
  // current (a signed-out snapshot included). A late rejection of an older
  // session leaves a newer one alone. A failed removal is only logged.
  bool invalidate_if_current(const SessionSnapshot& expected);

 private:
  bool is_current_locked(const SessionSnapshot& expected) const;
  SessionSnapshot capture_locked() const { return {credential_, session_generation_}; }
  void invalidate_locked();
  void advance_session_generation_locked();
  void invalidate_login_attempts_locked() { ++login_attempt_generation_; }

  // The store's failures all arrive as CredentialStorageError; any other
  // error is replaced by one that carries nothing of it.
  SharedCredential load_persisted_locked();
  void save_persisted_locked(const SharedCredential& credential);
  void clear_persisted_locked();

  const std::shared_ptr<CredentialStore> credential_store_;

  // Held only for the steps that read or change the fields below and for the
  // store's calls; never while the backend is called.
  mutable std::mutex lock_;
  SharedCredential credential_;
  // Both only grow, one step per event; 64 bits never wrap in a process's life.
  std::uint64_t session_generation_ = 0;
  std::uint64_t login_attempt_generation_ = 0;
};

}  // namespace kovra
