/*
 * Tests SubmissionDialogs, whose build_* methods make the access, duplicate and quota message
 * boxes, and whose prompt_* and confirm_* methods show them and turn the clicked button into an
 * answer. when_shown scripts how the next shown box is answered: a click by text, Escape, or
 * close. ForeignAnswers shows that the answer is read from each button's "submissionAction"
 * property, and that an unknown value falls back to the refusing answer.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include <QLabel>
#include <QMessageBox>
#include <QTest>

#include "app/ui/download/submission_dialogs.h"
#include "tests/support/message_box_answers.h"

namespace kovra {
namespace {

using testing::button_named;
using testing::button_texts;
using testing::click;
using testing::press_escape;
using testing::when_shown;

// One row per refusal: the action and reason pair, the expected error code, the button texts in
// order, and the button that both Enter and Escape pick.
struct AccessCase {
  const char* action;
  const char* reason;
  ErrorCode code;
  QStringList buttons;
  QString default_button;
};

TEST(SubmissionDialogsTest, AccessBoxByDecision) {
  // For "login", the reason chooses the code and wording. cloud_error gives AUTH_REQUIRED with a
  // re-login button, login_required gives LOCAL_LOGIN_REQUIRED, and an unrecognised reason gives
  // AUTH_REQUIRED with the plain login button.
  const AccessCase cases[] = {
      {"account_disabled", "", ErrorCode::ACCOUNT_DISABLED, {"知道了"}, "知道了"},
      {"purchase", "login_required", ErrorCode::LOCAL_PURCHASE_REQUIRED, {"购买订阅", "取消"}, "取消"},
      {"login", "cloud_error", ErrorCode::AUTH_REQUIRED, {"重新登录", "取消"}, "取消"},
      {"login", "login_required", ErrorCode::LOCAL_LOGIN_REQUIRED, {"登录", "取消"}, "取消"},
      {"login", "unknown_snapshot", ErrorCode::AUTH_REQUIRED, {"登录", "取消"}, "取消"},
  };
  SubmissionDialogs dialogs;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.action + std::string("/") + c.reason);
    const AccessRefusal decision{c.action, c.reason};
    EXPECT_EQ(access_error_code(decision), c.code);
    // The builder hands back a heap box that the unique_ptr deletes; its text is user_message of
    // the expected code.
    std::unique_ptr<QMessageBox> box(dialogs.build_access_dialog(nullptr, decision));
    EXPECT_EQ(box->windowTitle(), QStringLiteral("处理前确认"));
    EXPECT_EQ(box->icon(), QMessageBox::Warning);
    EXPECT_EQ(box->text(), QString::fromStdString(user_message(c.code)));
    EXPECT_EQ(button_texts(*box), c.buttons);
    // The default and escape buttons are always the cancel button, or the only button when there
    // is one.
    EXPECT_EQ(box->defaultButton(), button_named(*box, c.default_button));
    EXPECT_EQ(box->escapeButton(), button_named(*box, c.default_button));
  }
}

TEST(SubmissionDialogsTest, AccessAnswersComeFromTheClickedButton) {
  SubmissionDialogs dialogs;
  const AccessRefusal purchase{"purchase", ""};
  when_shown(click(QStringLiteral("购买订阅")));
  EXPECT_EQ(dialogs.prompt_access(nullptr, purchase), AccessPromptAction::PURCHASE);
  when_shown(press_escape);
  // Escape and closing the box both map to CANCEL.
  EXPECT_EQ(dialogs.prompt_access(nullptr, purchase), AccessPromptAction::CANCEL);
  when_shown([](QMessageBox& box) { box.close(); });
  EXPECT_EQ(dialogs.prompt_access(nullptr, AccessRefusal{"login", "cloud_error"}), AccessPromptAction::CANCEL);
  when_shown(click(QStringLiteral("重新登录")));
  EXPECT_EQ(dialogs.prompt_access(nullptr, AccessRefusal{"login", "cloud_error"}), AccessPromptAction::LOGIN);
  when_shown(press_escape);
  // A disabled account's only button is also its escape button, so Escape answers ACK.
  EXPECT_EQ(dialogs.prompt_access(nullptr, AccessRefusal{"account_disabled", ""}), AccessPromptAction::ACK);
}

// A replacement whose buttons answer with texts that name no member.
class ForeignAnswers : public SubmissionDialogs {
 public:
  QMessageBox* build_access_dialog(QWidget* parent, const AccessRefusal& decision) override {
    QMessageBox* box = SubmissionDialogs::build_access_dialog(parent, decision);
    box->buttons().front()->setProperty("submissionAction", QStringLiteral("bogus"));
    return box;
  }
  QMessageBox* build_duplicate_dialog(QWidget* parent, const DuplicateMatch& match, bool allow_all) override {
    QMessageBox* box = SubmissionDialogs::build_duplicate_dialog(parent, match, allow_all);
    box->buttons().front()->setProperty("submissionAction", QVariant());
    return box;
  }
  QMessageBox* build_quota_dialog(QWidget* parent, int item_count, int remaining) override {
    QMessageBox* box = SubmissionDialogs::build_quota_dialog(parent, item_count, remaining);
    box->buttons().front()->setProperty("submissionAction", 1);
    return box;
  }
};

TEST(SubmissionDialogsTest, AnswersNamingNoMemberFallBack) {
  ForeignAnswers dialogs;
  when_shown(click(QStringLiteral("登录")));
  // Clicking the altered first button yields CANCEL, NO and false rather than the button's usual
  // answer.
  EXPECT_EQ(dialogs.prompt_access(nullptr, AccessRefusal{"login", ""}), AccessPromptAction::CANCEL);
  when_shown(click(QStringLiteral("是")));
  EXPECT_EQ(dialogs.prompt_duplicate(nullptr, DuplicateMatch{1, {"a"}, 0}, false), DuplicateChoice::NO);
  when_shown(click(QStringLiteral("是")));
  EXPECT_FALSE(dialogs.confirm_quota(nullptr, 8, 3));
}

TEST(SubmissionDialogsTest, DuplicateBoxListsTitlesAsPlainText) {
  SubmissionDialogs dialogs;
  std::unique_ptr<QMessageBox> box(
      dialogs.build_duplicate_dialog(nullptr, DuplicateMatch{3, {"第一", "<img src=file:///etc/passwd>"}, 2}, false));
  EXPECT_EQ(box->windowTitle(), QStringLiteral("发现本地重复记录"));
  EXPECT_EQ(box->text(), QStringLiteral("第 3 条素材曾处理完成，是否仍要处理？"));
  // Each title becomes a bulleted line, and the count of 2 hidden tasks follows on its own line.
  EXPECT_EQ(box->informativeText(), QStringLiteral("• 第一\n• <img src=file:///etc/passwd>\n另有 2 个本地任务"));
  auto* informative = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"));
  ASSERT_NE(informative, nullptr);
  EXPECT_EQ(informative->textFormat(), Qt::PlainText);
  EXPECT_EQ(button_texts(*box), (QStringList{"是", "否"}));
  EXPECT_EQ(box->escapeButton(), button_named(*box, QStringLiteral("否")));

  // With no titles and no hidden tasks the informative text is empty, and allow_all adds the two
  // "all" buttons after Yes and No.
  std::unique_ptr<QMessageBox> bare(dialogs.build_duplicate_dialog(nullptr, DuplicateMatch{1, {}, 0}, true));
  EXPECT_TRUE(bare->informativeText().isEmpty());
  EXPECT_EQ(button_texts(*bare), (QStringList{"是", "否", "全部选是", "全部选否"}));
  std::unique_ptr<QMessageBox> hidden_only(dialogs.build_duplicate_dialog(nullptr, DuplicateMatch{1, {}, 4}, false));
  // With no titles but 4 hidden tasks, the text opens with a newline before the count line.
  EXPECT_EQ(hidden_only->informativeText(), QStringLiteral("\n另有 4 个本地任务"));
}

TEST(SubmissionDialogsTest, DuplicateAnswers) {
  SubmissionDialogs dialogs;
  const DuplicateMatch match{2, {"旧任务"}, 0};
  const std::pair<QString, DuplicateChoice> clicks[] = {
      {QStringLiteral("是"), DuplicateChoice::YES},
      {QStringLiteral("否"), DuplicateChoice::NO},
      {QStringLiteral("全部选是"), DuplicateChoice::YES_ALL},
      {QStringLiteral("全部选否"), DuplicateChoice::NO_ALL},
  };
  for (const auto& [text, choice] : clicks) {
    when_shown(click(text));
    EXPECT_EQ(dialogs.prompt_duplicate(nullptr, match, true), choice) << text.toStdString();
  }
  when_shown(press_escape);
  // Escape gives NO, not NO_ALL, even when the "all" buttons are present.
  EXPECT_EQ(dialogs.prompt_duplicate(nullptr, match, true), DuplicateChoice::NO);
  when_shown(press_escape);
  EXPECT_EQ(dialogs.prompt_duplicate(nullptr, match, false), DuplicateChoice::NO);
}

TEST(SubmissionDialogsTest, QuotaBoxAgreesOnlyOnYes) {
  SubmissionDialogs dialogs;
  std::unique_ptr<QMessageBox> box(dialogs.build_quota_dialog(nullptr, 8, 3));
  EXPECT_EQ(box->windowTitle(), QStringLiteral("可用额度不足"));
  // The text names the 3 remaining and the 8 pending.
  EXPECT_EQ(box->text(), QStringLiteral("当前可用额度剩余 3 条，本次共有 8 条待处理。是否只处理前 3 条？"));
  when_shown(click(QStringLiteral("是")));
  EXPECT_TRUE(dialogs.confirm_quota(nullptr, 8, 3));
  when_shown(click(QStringLiteral("否")));
  EXPECT_FALSE(dialogs.confirm_quota(nullptr, 8, 3));
  when_shown(press_escape);
  EXPECT_FALSE(dialogs.confirm_quota(nullptr, 8, 3));
  // Return presses the default button, and it answers false, so the default is not the agreeing
  // button.
  when_shown([](QMessageBox& box) { QTest::keyClick(&box, Qt::Key_Return); });
  EXPECT_FALSE(dialogs.confirm_quota(nullptr, 8, 3));
}

}  // namespace
}  // namespace kovra
