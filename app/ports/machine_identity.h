#pragma once
// The identity of this device as the backend knows it.

#include "app/domain/secrets.h"

namespace kovra {

class MachineIdentityProvider {
 public:
  virtual ~MachineIdentityProvider() = default;
  // Raises MachineIdentityError when the device's identifier cannot be read.
  virtual MachineDigest product_digest() = 0;

 protected:
  MachineIdentityProvider() = default;
  MachineIdentityProvider(const MachineIdentityProvider&) = default;
  MachineIdentityProvider& operator=(const MachineIdentityProvider&) = default;
};

}  // namespace kovra
