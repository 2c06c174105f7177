// A packaged build reaches public addresses only: loopback is refused like
// every other non-public address, and no engine setting can change that.

#include <gtest/gtest.h>

#include <concepts>

#include "app/transfers/http_transfer.h"
#include "app/transfers/public_address.h"
#include "tests/transfers/scratch_folder.h"

namespace kovra::transfers {
namespace {

// Holds only if AddressPolicy has a static admitting_loopback. The static_assert below makes the
// build fail where it exists.
template <typename Policy>
concept CanAdmitLoopback = requires {
  Policy::admitting_loopback();
};
// Holds only when the options have all three members at once.
template <typename Options>
concept HasDevelopmentSeams = requires(Options options) {
  options.address_policy;
  options.ca_bundle;
  options.relay_endpoint;
};

static_assert(!CanAdmitLoopback<AddressPolicy>);
static_assert(!HasDevelopmentSeams<HttpTransferOptions>);

TEST(PackagedAddressGuard, RefusesLoopbackLiteralsAndNamesThatResolveToIt) {
  const AddressPolicy policy;
  for (const char* text : {"127.0.0.1", "127.1.2.3", "::1"}) EXPECT_FALSE(policy.admits(*IpAddress::parse(text)));

  testing::ScratchFolder folder;
  bool requested = false;
  HttpTransferOptions options;
  options.transport = InProcessTransport([&](const HttpRequest&) {
    requested = true;
    return InProcessAnswer{};
  });
  options.resolver = [](const std::string& host) -> std::vector<std::string> {
    return {host == "v4.example.com" ? "127.0.0.1" : "::1"};
  };
  HttpTransfer engine(options);
  for (const char* url : {"https://127.0.0.1/v.mp4", "https://[::1]/v.mp4", "https://v4.example.com/v.mp4",
                          "https://v6.example.com/v.mp4"}) {
    try {
      engine.transfer(
          TransferCommand{.source_url = url, .output_dir = folder.path(), .filename_stem = "clip", .kind = "video"});
      ADD_FAILURE() << url;
    } catch (const TransferFailure& failure) {
      EXPECT_EQ(failure.kind, TransferFailureKind::UNSAFE) << url;
    }
  }
  // The transport was never called, so every refusal came before any request was sent.
  EXPECT_FALSE(requested);
}

}  // namespace
}  // namespace kovra::transfers
