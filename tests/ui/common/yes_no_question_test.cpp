// Every confirmation box of the window in one style: the window's Yes/No
// questions (logout, clearing the history), the rename tab's rename and
// undo questions, and the submission prompts' repeated-link and quota
// boxes, all under the Chinese translation the program installs, answer
// with "是" and "否", and only "是" agrees.

#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include <QLibraryInfo>
#include <QTranslator>

#include "app/ui/common/window_prompts.h"
#include "app/ui/common/yes_no_question.h"
#include "app/ui/download/submission_dialogs.h"
#include "app/ui/rename/rename_dialogs.h"
#include "tests/support/message_box_answers.h"

namespace kovra {
namespace {

using testing::button_texts;
using testing::click;
using testing::press_escape;
using testing::when_shown;

// The toolkit's own button texts as the program shows them: "是(&Y)" for
// a standard Yes.
class ChineseButtons : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(translator_.load(QStringLiteral("qtbase_zh_CN"), QLibraryInfo::path(QLibraryInfo::TranslationsPath)));
    QCoreApplication::installTranslator(&translator_);
  }
  void TearDown() override { QCoreApplication::removeTranslator(&translator_); }

  QTranslator translator_;
};

struct Confirmation {
  const char* name;
  std::function<bool()> ask;
};

std::vector<Confirmation> confirmations() {
  auto prompts = std::make_shared<WindowPrompts>();
  auto dialogs = std::make_shared<SubmissionDialogs>();
  return {
      {"window question",
       [prompts] { return prompts->ask_yes_no(nullptr, QStringLiteral("退出登录"), QStringLiteral("确定？")); }},
      {"rename question",
       [] {
         return standard_rename_dialogs().confirm(nullptr, QStringLiteral("撤销上一次改名"),
                                                  QStringLiteral("是否继续？"));
       }},
      {"repeated link",
       [dialogs] {
         return dialogs->prompt_duplicate(nullptr, DuplicateMatch{1, {"旧任务"}, 0}, false) == DuplicateChoice::YES;
       }},
      {"quota", [dialogs] { return dialogs->confirm_quota(nullptr, 8, 3); }},
  };
}

TEST_F(ChineseButtons, EveryConfirmationAnswersWithTheSameTwoButtons) {
  for (const Confirmation& confirmation : confirmations()) {
    SCOPED_TRACE(confirmation.name);
    QStringList shown;
    when_shown([&shown](QMessageBox& box) {
      shown = button_texts(box);
      click(yes_answer_text())(box);
    });
    EXPECT_TRUE(confirmation.ask());
    shown.sort();
    EXPECT_EQ(shown.join(u' ').toStdString(), "否 是");

    when_shown(click(no_answer_text()));
    EXPECT_FALSE(confirmation.ask());
    when_shown(press_escape);
    EXPECT_FALSE(confirmation.ask());
    when_shown([](QMessageBox& box) { box.close(); });
    EXPECT_FALSE(confirmation.ask());
  }
}

TEST(YesNoQuestion, ShowsItsTextAsPlainTextAndDefaultsToNo) {
  const std::unique_ptr<QMessageBox> box =
      new_yes_no_box(nullptr, QStringLiteral("清除本地历史"), QStringLiteral("<b>a</b>\nb"));
  EXPECT_EQ(box->textFormat(), Qt::PlainText);
  EXPECT_EQ(box->icon(), QMessageBox::Question);
  EXPECT_EQ(box->defaultButton(), box->button(QMessageBox::No));
  EXPECT_EQ(box->escapeButton(), box->button(QMessageBox::No));
}

}  // namespace
}  // namespace kovra
