// The window's fixed web links follow the development web host while one is
// set (a run against the local stand-in), and the built-in host otherwise.

#include <gtest/gtest.h>

#include <QLabel>
#include <QStringList>

#include "app/build_config.h"
#include "app/ui/account/login_dialog.h"
#include "app/ui/common/first_party_web_host.h"
#include "app/ui/widgets/contact_footer.h"
#include "app/ui/widgets/legal_link_bar.h"

namespace kovra {
namespace {

// Every address the legal bar, the login dialog and the footer can open.
QStringList first_party_addresses() {
  QStringList addresses;
  for (const LegalLink& link : legal_links()) addresses << link.address;
  addresses << LoginDialog::register_url() << LoginDialog::forgot_password_url() << official_website_url()
            << official_tutorial_url();
  return addresses;
}

class FirstPartyWebHostTest : public ::testing::Test {
 protected:
  void TearDown() override { set_development_web_host(""); }
};

TEST_F(FirstPartyWebHostTest, LinksAreBuiltOnTheHostInForce) {
  const QString built_in = QString::fromUtf8(build::WEB_HOST);
  struct Case {
    std::string development_host;
    QString expected_host;
  };
  for (const Case& c : {Case{"", built_in}, Case{"127.0.0.1", QStringLiteral("127.0.0.1")},
                        Case{"standin.test", QStringLiteral("standin.test")}, Case{"", built_in}}) {
    set_development_web_host(c.development_host);
    EXPECT_EQ(first_party_web_host(), c.expected_host);
    EXPECT_EQ(official_website_host(), c.expected_host);
    for (const QString& address : first_party_addresses()) {
      EXPECT_TRUE(address.startsWith(QStringLiteral("https://") + c.expected_host + '/')) << address.toStdString();
    }
  }
}

TEST_F(FirstPartyWebHostTest, TheBarShowsAndAdmitsOnlyTheStandInsAddresses) {
  const QString built_in_terms = legal_links()[1].address;
  set_development_web_host("127.0.0.1");
  LegalLinkBar bar;
  EXPECT_TRUE(bar.link_label()->text().contains(QStringLiteral("https://127.0.0.1/terms")));
  EXPECT_FALSE(bar.link_label()->text().contains(QString::fromUtf8(build::WEB_HOST)));
  EXPECT_TRUE(is_allowed_legal_url(QStringLiteral("https://127.0.0.1/terms")));
  EXPECT_FALSE(is_allowed_legal_url(built_in_terms));
}

}  // namespace
}  // namespace kovra
