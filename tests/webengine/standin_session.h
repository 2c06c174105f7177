#pragma once
// A session over the real API client against the web-view environment's
// stand-in, with nothing stored: the session the window's owner holds, once
// the demo account signs in.

#include <memory>
#include <string>

#include "app/api/kovra_client.h"
#include "app/api/settings.h"
#include "app/domain/digest.h"
#include "app/services/account/session_service.h"
#include "tests/support/scripted_credential_store.h"
#include "tests/support/webengine_environment.h"

namespace kovra::testing {

inline constexpr const char* DEMO_EMAIL = "demo@kovra.test";
inline constexpr const char* DEMO_PASSWORD = "kovra-demo-2026";

inline std::shared_ptr<SessionService> standin_session() {
  auto& standin = WebEngineEnvironment::get().standin();
  ApiSettings::Options options;
  options.base_url = standin.api_base_url();
  options.trusted_test_hosts = {"127.0.0.1"};
  options.public_key_paths = KeyPathRing{{standin.key_id(), standin.public_key_file()}};
  options.current_key_id = standin.key_id();
  options.ca_bundle_path = standin.ca_file();
  options.timeout_seconds = 60.0;  // the wait limit: only a fault ends an exchange
  return std::make_shared<SessionService>(std::make_shared<KovraApiClient>(ApiSettings(options)),
                                          std::make_shared<ScriptedCredentialStore>(),
                                          MachineDigest(std::string(64, 'c')), "V2.3");
}

}  // namespace kovra::testing
