/*
 * Implements SessionState. Each public method takes lock_ once and, within that hold, reads or
 * changes the credential and the two counters and calls the store. Each session change advances
 * session_generation_ and, through advance_session_generation_locked, login_attempt_generation_ as
 * well, so every snapshot or attempt taken earlier stops matching. Store calls go through three
 * wrappers that turn any failure into CredentialStorageError.
 */
#include "app/services/account/session_state.h"

#include <QLoggingCategory>

#include "app/storage/credential_protector.h"

namespace kovra {
namespace {

Q_LOGGING_CATEGORY(session_state_log, "app.services.session_state")

}  // namespace

SessionState::SessionState(std::shared_ptr<CredentialStore> credential_store)
    : credential_store_(std::move(credential_store)) {
  if (!credential_store_) throw ConfigurationError();
}

SessionSnapshot SessionState::capture_session() const {
  const std::lock_guard guard(lock_);
  return capture_locked();
}

SessionCounters SessionState::counters() const {
  const std::lock_guard guard(lock_);
  return {session_generation_, login_attempt_generation_};
}

std::optional<std::uint64_t> SessionState::capture_signed_out() const {
  const std::lock_guard guard(lock_);
  if (credential_) return std::nullopt;
  return session_generation_;
}

LoginAttempt SessionState::begin_login_attempt() {
  const std::lock_guard guard(lock_);
  // Bumped before it is read, so the number is this attempt's own: from 4 the attempt gets 5, and
  // a later login, restore, logout or session change moves the counter to 6.
  invalidate_login_attempts_locked();
  return {login_attempt_generation_, capture_locked()};
}

bool SessionState::login_attempt_is_current(const LoginAttempt& attempt) const {
  const std::lock_guard guard(lock_);
  return login_attempt_generation_ == attempt.number && is_current_locked(attempt.session);
}

bool SessionState::session_is_current(const SessionSnapshot& expected) const {
  const std::lock_guard guard(lock_);
  return is_current_locked(expected);
}

RestoreStart SessionState::begin_restore() {
  const std::lock_guard guard(lock_);
  invalidate_login_attempts_locked();
  RestoreStart start{capture_locked(), credential_};
  // A current credential is reused as it is, so restoring while signed in never touches the store.
  if (start.saved) return start;
  try {
    start.saved = load_persisted_locked();
  } catch (const CorruptProtectedDataError&) {
    // Proven bad: it will never load, so removing it loses nothing.
    invalidate_locked();
    // Captured again because invalidate_locked advanced the generation; `saved` stays null, so the
    // restore goes on to an anonymous bootstrap under this snapshot.
    start.session = capture_locked();
  }
  // Any other storage error passes: the key store may be back later, and the
  // saved session must still be there then.
  return start;
}

LogoutStart SessionState::begin_logout() {
  const std::lock_guard guard(lock_);
  invalidate_login_attempts_locked();
  LogoutStart start{capture_locked(), credential_};
  if (start.to_revoke) return start;
  try {
    start.to_revoke = load_persisted_locked();
  } catch (const CredentialStorageError&) {
    // Nothing to revoke remotely; the local clear still removes the file.
  }
  return start;
}

bool SessionState::adopt_restored_if_current(const SharedCredential& saved, const SessionSnapshot& expected) {
  const std::lock_guard guard(lock_);
  if (!is_current_locked(expected)) return false;
  // With a non-null expected credential, `saved` is that same object, so neither the credential
  // nor the generation changes and other snapshots stay current.
  if (!expected.credential) {
    credential_ = saved;
    advance_session_generation_locked();
  }
  return true;
}

bool SessionState::install_authenticated_session(const SharedCredential& credential, const LoginAttempt& attempt) {
  const std::lock_guard guard(lock_);
  if (login_attempt_generation_ != attempt.number || !is_current_locked(attempt.session)) return false;
  // Made current before the save, so the login is in force whatever the store then does.
  credential_ = credential;
  advance_session_generation_locked();
  try {
    save_persisted_locked(credential);
    return true;
  } catch (const CredentialStorageError&) {
  }
  // Not saved: remove the old saved session, so that the next start cannot
  // bring back a session other than the one signed in now.
  try {
    clear_persisted_locked();
    return true;
  } catch (const CredentialStorageError&) {
    credential_.reset();
    // A second advance: from generation 7, the install made 8 and this sign-out makes 9, so
    // snapshots taken at 8 are stale as well.
    advance_session_generation_locked();
    throw;
  }
}

std::optional<std::uint64_t> SessionState::clear_if_current(const SessionSnapshot& expected) {
  const std::lock_guard guard(lock_);
  if (!is_current_locked(expected)) return std::nullopt;
  credential_.reset();
  advance_session_generation_locked();
  // Runs after the in-memory reset, so if it throws the state is still signed out, but no
  // generation is returned.
  clear_persisted_locked();
  return session_generation_;
}

bool SessionState::invalidate_if_current(const SessionSnapshot& expected) {
  const std::lock_guard guard(lock_);
  if (!is_current_locked(expected)) return false;
  invalidate_locked();
  return true;
}

bool SessionState::is_current_locked(const SessionSnapshot& expected) const {
  // A signed-out snapshot matches only while credential_ is also null and the generation has not
  // moved.
  return session_generation_ == expected.generation && credential_ == expected.credential;
}

void SessionState::invalidate_locked() {
  credential_.reset();
  advance_session_generation_locked();
  try {
    clear_persisted_locked();
  } catch (const CredentialStorageError&) {
    // The next restore reads it again and meets the same rejection.
    qCWarning(session_state_log,
              "Unable to remove a rejected local Kovra session; the server rejection remains authoritative");
  }
}

void SessionState::advance_session_generation_locked() {
  ++session_generation_;
  // A login begun before a sign-out, rejection or restore can therefore never install afterwards.
  invalidate_login_attempts_locked();
}

SharedCredential SessionState::load_persisted_locked() {
  try {
    return credential_store_->load();
  } catch (const CredentialStorageError&) {
    // The bare throw keeps the exception's own type, so a more specific storage error reaches the
    // caller as that type.
    throw;
  } catch (...) {
    throw CredentialStorageError();
  }
}

void SessionState::save_persisted_locked(const SharedCredential& credential) {
  try {
    credential_store_->save(credential);
  } catch (const CredentialStorageError&) {
    throw;
  } catch (...) {
    throw CredentialStorageError();
  }
}

void SessionState::clear_persisted_locked() {
  try {
    credential_store_->clear();
  } catch (const CredentialStorageError&) {
    throw;
  } catch (...) {
    throw CredentialStorageError();
  }
}

}  // namespace kovra
