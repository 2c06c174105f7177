// No line the program writes holds a web-session ticket. The user centre is
// opened while no browser can be started, in a child run whose standard
// error the test reads: offscreen here, and on a display under Xvfb
// (kovra_app.no_ticket_in_logs_on_a_display), where Qt names the address it
// could not hand to a browser. That the program's start-up installs the
// redaction is shown in application_test.cpp.

#include <sys/wait.h>

#include "app/platform/log_redaction.h"
#include "app/services/account/web_session_link.h"
#include "app/ui/account/account_header.h"
#include "tests/app/window_fixture.h"
#include "tests/support/child_test_run.h"
#include "tests/support/file_contents.h"

namespace kovra::testing {
namespace {

namespace fs = std::filesystem;

const std::string TICKET = "wt_0123456789TicketTextThatMustNotBeLogged";

class TicketLogChild : public WindowTest {};

// Runs only as the child of the test below.
TEST_F(TicketLogChild, DISABLED_OpensTheUserCentreWithoutABrowser) {
  install_log_redaction();  // as the program's start-up does
  // The desktop's own opener, not the fixture's recorder.
  adjust_options = [](MainWindowOptions& options) { options.url_opener = nullptr; };
  session->web_sessions.push_back([] {
    return client_session_url("www.kovra-cloud.cn", "https://www.kovra-cloud.cn/user/dashboard",
                              WebSessionTicket(TICKET));
  });
  open_signed_in();
  Q_EMIT window->header->account_requested();
  run_calls();
  ASSERT_FALSE(prompts->warnings.empty());
  EXPECT_EQ(prompts->warnings.back().first, "浏览器启动失败");
}

TEST(TicketLog, NoLineOnStandardErrorHoldsTheTicket) {
  TemporaryFolder folder;
  const fs::path no_programs = folder.path() / "no-programs";
  fs::create_directories(no_programs);
  const fs::path written = folder.path() / "standard-error.txt";
  // Nothing that names or finds a browser, so none is started.
  const pid_t child = spawn_child_test("TicketLogChild.DISABLED_OpensTheUserCentreWithoutABrowser",
                                       {"PATH=" + no_programs.string(), "BROWSER", "DEFAULT_BROWSER",
                                        "XDG_CURRENT_DESKTOP", "XDG_SESSION_DESKTOP", "DESKTOP_SESSION",
                                        "KDE_FULL_SESSION", "GNOME_DESKTOP_SESSION_ID", "SNAP"},
                                       {}, written);
  ASSERT_GT(child, 0);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  const std::string text = read_file(written);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << text;
  EXPECT_EQ(text.find(TICKET), std::string::npos) << text;
  // Qt did report the address it could not open: without its fragment.
  EXPECT_NE(text.find("/client-session.html#<redacted>"), std::string::npos) << text;
}

}  // namespace
}  // namespace kovra::testing
