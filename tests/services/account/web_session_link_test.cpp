#include "app/services/account/web_session_link.h"

#include <gtest/gtest.h>

#include "app/domain/errors.h"

namespace kovra {
namespace {

constexpr std::string_view HOST = "www.kovra.test";

TEST(WebSessionLinkTest, AcceptsExactlyTheFourPagesWithOrWithoutTheDefaultPort) {
  const std::vector<std::pair<std::string, std::string>> accepted = {
      {"https://www.kovra.test/user/dashboard", "https://www.kovra.test/user/dashboard"},
      {"https://www.kovra.test:443/user/dashboard", "https://www.kovra.test/user/dashboard"},
      {"https://www.kovra.test/user/invite", "https://www.kovra.test/user/invite"},
      {"https://www.kovra.test:443/user/invite", "https://www.kovra.test/user/invite"},
      {"https://www.kovra.test/user/subscription", "https://www.kovra.test/user/subscription"},
      {"https://www.kovra.test:443/user/subscription", "https://www.kovra.test/user/subscription"},
      {"https://www.kovra.test/user/subscription?product=rudadazivuzireduv",
       "https://www.kovra.test/user/subscription?product=rudadazivuzireduv"},
      {"https://www.kovra.test:443/user/subscription?product=rudadazivuzireduv",
       "https://www.kovra.test/user/subscription?product=rudadazivuzireduv"},
  };
  for (const auto& [target, normalised] : accepted) {
    EXPECT_EQ(validated_web_target(target, HOST), normalised) << target;
  }
}

TEST(WebSessionLinkTest, RefusesEveryOtherFormOfATarget) {
  const std::string dashboard = "https://www.kovra.test/user/dashboard";
  const std::vector<std::string> refused = {
      "",
      dashboard + "?" + std::string(2048, 'a'),
      " " + dashboard,
      dashboard + " ",
      dashboard + "\t",
      dashboard + "\n",
      "https://www.kovra.test/user/dash board",
      "https://www.kovra.test/user/dashboard\xC3\xA9",
      dashboard + "?",
      dashboard + "#",
      dashboard + "#next",
      "http://www.kovra.test/user/dashboard",
      "HTTPS://www.kovra.test/user/dashboard",
      "https://WWW.KOVRA.TEST/user/dashboard",
      "https://www.kovra.test./user/dashboard",
      "https://sub.www.kovra.test/user/dashboard",
      "https://www.kovra.test:8443/user/dashboard",
      "https://www.kovra.test:0443/user/dashboard",
      "https://www.kovra.test:/user/dashboard",
      "https://user@www.kovra.test/user/dashboard",
      "https://user:secret@www.kovra.test/user/dashboard",
      "https://www.kovra.test/user/dashboard/",
      "https://www.kovra.test/User/Dashboard",
      "https://www.kovra.test/user/%64ashboard",
      "https://www.kovra.test/user/settings",
      "https://www.kovra.test/",
      "//www.kovra.test/user/dashboard",
      "https://www.kovra.test/user/dashboard?product=rudadazivuzireduv",
      "https://www.kovra.test/user/invite?product=rudadazivuzireduv",
      "https://www.kovra.test/user/subscription?product=other",
      "https://www.kovra.test/user/subscription?product=rudadazivuzireduv&x=1",
      "https://evil.example/user/dashboard",
      "https://evil.example#@www.kovra.test/user/dashboard",
  };
  for (const std::string& target : refused) {
    EXPECT_THROW(validated_web_target(target, HOST), ProtocolError) << target;
  }
}

TEST(WebSessionLinkTest, TheAddressCarriesTheEncodedPageAndTheTicketInItsFragmentOnly) {
  const WebSessionTicket ticket("Ab-9_x.ticket.0123");
  const std::string url =
      client_session_url(HOST, "https://www.kovra.test/user/subscription?product=rudadazivuzireduv", ticket);
  EXPECT_EQ(url,
            "https://www.kovra.test/client-session.html"
            "#next=https%3A%2F%2Fwww.kovra.test%2Fuser%2Fsubscription%3Fproduct%3Drudadazivuzireduv"
            "&client_ticket=Ab-9_x.ticket.0123");
  EXPECT_EQ(url.find('?'), std::string::npos);

  EXPECT_EQ(client_session_url(HOST, "https://www.kovra.test/user/dashboard", ticket),
            "https://www.kovra.test/client-session.html#next=https%3A%2F%2Fwww.kovra.test%2Fuser%2Fdashboard"
            "&client_ticket=Ab-9_x.ticket.0123");
}

}  // namespace
}  // namespace kovra
