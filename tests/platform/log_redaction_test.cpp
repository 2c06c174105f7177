#include "app/platform/log_redaction.h"

#include <gtest/gtest.h>

namespace kovra {
namespace {

TEST(LogRedaction, AddressesKeepWhereTheyLeadButNotWhatTheyCarry) {
  const std::vector<std::pair<QString, QString>> cases{
      // What Qt writes when no browser can be started, on a desktop and offscreen.
      {"Unable to detect a web browser to launch 'https://www.kovra-cloud.cn/client-session.html"
       "#next=https%3A%2F%2Fwww.kovra-cloud.cn%2Fuser%2Fdashboard&client_ticket=wt_0123456789abcdefXYZ'",
       "Unable to detect a web browser to launch 'https://www.kovra-cloud.cn/client-session.html#<redacted>'"},
      {"This plugin does not support QPlatformServices::openUrl() for 'https://h.cn/p?ticket=abc#x'.",
       "This plugin does not support QPlatformServices::openUrl() for 'https://h.cn/p?<redacted>'."},
      {"Launch failed (xdg-open https://h.cn/a/b#client_ticket=wt_1234567890123456)",
       "Launch failed (xdg-open https://h.cn/a/b#<redacted>"},
      // Every address of a line, any scheme and case; a line ends an address.
      {"from HTTP://A.cn/x?k=v to wss://b.cn:8443/y#f\nnext",
       "from HTTP://A.cn/x?<redacted> to wss://b.cn:8443/y#<redacted>\nnext"},
      {"<https://a.cn/?q=1> \"https://b.cn/#f\"", "<https://a.cn/?<redacted>> \"https://b.cn/#<redacted>\""},
      // A ticket outside an address, plain or percent-encoded.
      {"next=%2Fuser&client_ticket=wt_abcdefghijklmnop&x=1", "next=%2Fuser&client_ticket=<redacted>&x=1"},
      {"page /user client_ticket%3Dwt_abcdefghijklmnop", "page /user client_ticket%3D<redacted>"},
      {"a split address: https://h.cn/a b#next=x&client_ticket=wt_abcdefghijklmnop",
       "a split address: https://h.cn/a b#next=x&client_ticket=<redacted>"},
      // A ticket parameter in any case: a name written by another hand is
      // still the same parameter.
      {"next=%2Fuser&Client_Ticket=wt_abcdefghijklmnop&x=1", "next=%2Fuser&Client_Ticket=<redacted>&x=1"},
      {"page /user CLIENT_TICKET%3dwt_abcdefghijklmnop", "page /user CLIENT_TICKET%3d<redacted>"},
      {"Ticket=wt_abcdefghijklmnop TICKET%3Dwt_qrstuvwxyz012345",
       "Ticket=<redacted> TICKET%3D<redacted>"},
      {"a split address: https://h.cn/a b#Next=x&CLIENT_TICKET=wt_abcdefghijklmnop",
       "a split address: https://h.cn/a b#Next=x&CLIENT_TICKET=<redacted>"},
      // Lines without either stay as they are.
      {"https://h.cn/path/only", "https://h.cn/path/only"},
      {"QStandardPaths: XDG_RUNTIME_DIR not set, defaulting to '/tmp/runtime-root'",
       "QStandardPaths: XDG_RUNTIME_DIR not set, defaulting to '/tmp/runtime-root'"},
      {"", ""},
  };
  for (const auto& [line, expected] : cases) {
    EXPECT_EQ(redact_log_text(line).toStdString(), expected.toStdString());
    EXPECT_EQ(redact_log_text(expected).toStdString(), expected.toStdString()) << "a redacted line stays as it is";
  }
}

}  // namespace
}  // namespace kovra
