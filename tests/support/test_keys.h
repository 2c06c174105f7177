#pragma once
// The per-run key pairs live in devsupport, where the stand-in service
// shares them; tests keep reaching them under these names.

#include "devsupport/test_keys.h"

namespace kovra::testing {

using devsupport::generate_ec_key;
using devsupport::generate_rsa_key;
using devsupport::KeyPair;
using devsupport::private_pem;
using devsupport::public_der;
using devsupport::public_der_sha256_hex;
using devsupport::public_pem;
using devsupport::shared_rsa_key;

}  // namespace kovra::testing
