// A packaged build's fixed web links name the service's own web host; the
// development host exists only in development builds.

#include <gtest/gtest.h>

#include "app/build_config.h"
#include "app/ui/common/first_party_web_host.h"
#include "app/ui/widgets/contact_footer.h"
#include "app/ui/widgets/legal_link_bar.h"

namespace kovra {
namespace {

TEST(FirstPartyWebHostSeam, LinksAreOnTheServiceWebHost) {
  const QString prefix = QStringLiteral("https://") + QString::fromUtf8(build::WEB_HOST) + '/';
  EXPECT_EQ(first_party_web_host(), QString::fromUtf8(build::WEB_HOST));
  for (const LegalLink& link : legal_links()) EXPECT_TRUE(link.address.startsWith(prefix));
  EXPECT_TRUE(official_website_url().startsWith(prefix));
}

}  // namespace
}  // namespace kovra
