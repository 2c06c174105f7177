#include "app/services/tasks/task_owner.h"

#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include "app/domain/digest.h"
#include "app/domain/text.h"
#include "app/domain/value_errors.h"

namespace kovra {

std::string email_owner_key(std::string_view display_email) {
  const std::string trimmed = text::strip_white_space(display_email);
  if (trimmed.empty()) return {};
  // Folding works on Unicode text rather than bytes, so case folding covers letters beyond ASCII.
  icu::UnicodeString folded = icu::UnicodeString::fromUTF8(icu::StringPiece(trimmed.data(), trimmed.size()));
  folded.foldCase(U_FOLD_CASE_DEFAULT);
  std::string utf8;
  folded.toUTF8String(utf8);
  return "email:" + sha256_hex(utf8);
}

TaskOwners owners_for_subject(QuotaScope scope, std::string_view subject_id, std::string_view display_email,
                              const MachineDigest& machine_digest) {
  std::vector<RecoveryOwner> owners;
  if (scope == QuotaScope::SUBSCRIBER_DAILY || scope == QuotaScope::ACCOUNT_LIFETIME) {
    const std::string subject = text::strip_white_space(subject_id);
    if (!subject.empty()) {
      try {
        // RecoveryOwner::user may reject the id with InvalidValue; the id is then skipped and the
        // e-mail key is still tried.
        owners.push_back(RecoveryOwner::user(subject));
      } catch (const InvalidValue&) {
        // An id the owner record cannot hold: the account is known by its
        // e-mail key instead of keeping the previous identity.
      }
    }
    const std::string email_key = email_owner_key(display_email);
    if (!email_key.empty()) owners.push_back(RecoveryOwner::user(email_key));
  }
  // The machine owner is used for non-account scopes, or for an account with neither a usable id
  // nor an e-mail.
  if (owners.empty()) owners.push_back(RecoveryOwner::machine(machine_digest.reveal()));
  // front() is safe because owners is never empty here; the subject-id owner, when present,
  // becomes current.
  return TaskOwners{.current = owners.front(), .aliases = owners};
}

}  // namespace kovra
