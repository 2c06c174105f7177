#pragma once
// Who a task belongs to: the signed-in account, or the device while nobody
// is signed in. New tasks carry the current owner; a task may run only while
// its owner is one of the current identity's owners (its aliases).

#include <string>
#include <string_view>
#include <vector>

#include "app/domain/account.h"
#include "app/domain/recovery.h"
#include "app/domain/secrets.h"

namespace kovra {

struct TaskOwners {
  RecoveryOwner current;
  // The owners that count as the current identity, `current` first.
  std::vector<RecoveryOwner> aliases;
};

// "email:" and the lower-case SHA-256 digest of the address, trimmed and
// fully case-folded; empty for a blank address.
std::string email_owner_key(std::string_view display_email);

// The owners of an identity. An account scope (subscriber daily or account
// lifetime) gives the user owner of the trimmed subject id and the user
// owner of the e-mail key, each when there is one; anything else, or an
// account with neither, gives the device owner. A subject id that cannot
// form an owner key (over 128 characters, not UTF-8) is left out, so the
// account is still known by its e-mail key. Never raises.
TaskOwners owners_for_subject(QuotaScope scope, std::string_view subject_id, std::string_view display_email,
                              const MachineDigest& machine_digest);

}  // namespace kovra
