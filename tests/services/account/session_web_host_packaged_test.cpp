// A packaged build opens signed-in pages only on the service's own web host:
// no other host can be handed to the session service.

#include <gtest/gtest.h>

#include <type_traits>

#include "app/build_config.h"
#include "app/services/account/session_service.h"
#include "tests/support/scripted_backend.h"

namespace kovra {
namespace {

using Gateway = std::shared_ptr<BackendGateway>;
using Store = std::shared_ptr<CredentialStore>;

static_assert(!std::is_constructible_v<SessionService, Gateway, Store, MachineDigest, std::string, std::string>);
static_assert(std::is_constructible_v<SessionService, Gateway, Store, MachineDigest, std::string>);

TEST(SessionWebHostSeam, AddressesAreOnTheServiceWebHost) {
  SessionService service(std::make_shared<testing::ScriptedBackend>(), std::make_shared<MemoryCredentialStore>(),
                         MachineDigest(std::string(64, 'd')), "V2.3");
  service.login("user@example.com", "pw");
  const std::string host = build::WEB_HOST;
  const std::string url = service.create_web_session_url("https://" + host + "/user/dashboard");
  EXPECT_EQ(url.rfind("https://" + host + "/client-session.html#next=", 0), 0u);
}

}  // namespace
}  // namespace kovra
