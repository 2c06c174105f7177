/*
 * Builds the three message boxes of the submission road and runs them modally. Each build method
 * makes a plain-text QMessageBox, adds buttons that carry their answer text in a dynamic property,
 * and releases the box to the caller. Each prompt method takes that box back into a unique_ptr,
 * runs it, and maps the clicked button's text to an enum. When the box closes with no usable
 * answer, the prompt falls back to CANCEL, NO or false.
 */
#include "app/ui/download/submission_dialogs.h"

#include <memory>

#include <QAbstractButton>
#include <QLabel>
#include <QPushButton>
#include <QStringList>
#include <QVariant>

#include "app/ui/common/plain_text.h"
#include "app/ui/common/yes_no_question.h"

namespace kovra {
namespace {

// button writes this property and run reads it. If only one side changes, every prompt falls back
// to its default answer.
constexpr const char* ANSWER_PROPERTY = "submissionAction";

std::unique_ptr<QMessageBox> new_box(QWidget* parent, QMessageBox::Icon icon, const QString& title) {
  // NoButton means only the buttons added afterwards appear.
  auto box = std::make_unique<QMessageBox>(icon, title, QString(), QMessageBox::NoButton, parent);
  // Titles of earlier tasks come from the user or the server: never markup.
  box->setTextFormat(Qt::PlainText);
  return box;
}

// Enter and Escape both pick this button. Callers pass the cautious answer (cancel or no), or the
// only button the box has.
void settle_default(QMessageBox& box, QPushButton* button) {
  box.setDefaultButton(button);
  box.setEscapeButton(button);
}

}  // namespace

// The action is tested before the reason. For example, action "purchase" with reason
// "login_required" gives LOCAL_PURCHASE_REQUIRED. Anything unmatched, including the reason
// "cloud_error", gives AUTH_REQUIRED.
ErrorCode access_error_code(const AccessRefusal& decision) {
  if (decision.action == "account_disabled") return ErrorCode::ACCOUNT_DISABLED;
  if (decision.action == "purchase") return ErrorCode::LOCAL_PURCHASE_REQUIRED;
  if (decision.reason == "login_required") return ErrorCode::LOCAL_LOGIN_REQUIRED;
  return ErrorCode::AUTH_REQUIRED;
}

QPushButton* SubmissionDialogs::button(QMessageBox& box, const QString& text, QMessageBox::ButtonRole role,
                                       std::string_view value) {
  QPushButton* added = box.addButton(text, role);
  added->setProperty(ANSWER_PROPERTY, qt_text(value));
  return added;
}

QMessageBox* SubmissionDialogs::build_access_dialog(QWidget* parent, const AccessRefusal& decision) {
  auto box = new_box(parent, QMessageBox::Warning, QStringLiteral("处理前确认"));
  box->setText(qt_text(user_message(access_error_code(decision))));
  const QString cancel = QStringLiteral("取消");
  // A disabled account gets only an acknowledgement button. The other branches make cancel the
  // default.
  if (decision.action == "account_disabled") {
    settle_default(*box, button(*box, QStringLiteral("知道了"), QMessageBox::AcceptRole, to_text(AccessPromptAction::ACK)));
  } else if (decision.action == "purchase") {
    button(*box, QStringLiteral("购买订阅"), QMessageBox::AcceptRole, to_text(AccessPromptAction::PURCHASE));
    settle_default(*box, button(*box, cancel, QMessageBox::RejectRole, to_text(AccessPromptAction::CANCEL)));
  } else {
    // The reason "cloud_error" changes only the button's label; the answer stays LOGIN.
    const QString login = decision.reason == "cloud_error" ? QStringLiteral("重新登录") : QStringLiteral("登录");
    button(*box, login, QMessageBox::AcceptRole, to_text(AccessPromptAction::LOGIN));
    settle_default(*box, button(*box, cancel, QMessageBox::RejectRole, to_text(AccessPromptAction::CANCEL)));
  }
  return box.release();
}

AccessPromptAction SubmissionDialogs::prompt_access(QWidget* parent, const AccessRefusal& decision) {
  std::unique_ptr<QMessageBox> box(build_access_dialog(parent, decision));
  // The empty text that run returns for a box closed without an answer names no member, so it
  // parses to nothing and becomes CANCEL.
  return try_from_text<AccessPromptAction>(run(*box)).value_or(AccessPromptAction::CANCEL);
}

QMessageBox* SubmissionDialogs::build_duplicate_dialog(QWidget* parent, const DuplicateMatch& match, bool allow_all) {
  auto box = new_box(parent, QMessageBox::Question, QStringLiteral("发现本地重复记录"));
  box->setText(QStringLiteral("第 %1 条素材曾处理完成，是否仍要处理？").arg(match.input_number));
  QStringList lines;
  for (const auto& title : match.task_titles) lines << QStringLiteral("• ") + qt_text(title);
  QString details = lines.join(QLatin1Char('\n'));
  // For example, hidden_count 3 adds a final line counting 3 more local tasks that are not listed.
  if (match.hidden_count != 0) details += QStringLiteral("\n另有 %1 个本地任务").arg(match.hidden_count);
  box->setInformativeText(details);
  // The box's text format does not reach the informative label it makes
  // here; the titles must still show as the characters they are.
  if (auto* informative = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"))) {
    informative->setTextFormat(Qt::PlainText);
  }
  button(*box, yes_answer_text(), QMessageBox::AcceptRole, to_text(DuplicateChoice::YES));
  QPushButton* no = button(*box, no_answer_text(), QMessageBox::RejectRole, to_text(DuplicateChoice::NO));
  // The two batch answers appear only when more than one item repeats. YesRole and NoRole only
  // affect where the buttons are placed.
  if (allow_all) {
    button(*box, QStringLiteral("全部选是"), QMessageBox::YesRole, to_text(DuplicateChoice::YES_ALL));
    button(*box, QStringLiteral("全部选否"), QMessageBox::NoRole, to_text(DuplicateChoice::NO_ALL));
  }
  settle_default(*box, no);
  return box.release();
}

DuplicateChoice SubmissionDialogs::prompt_duplicate(QWidget* parent, const DuplicateMatch& match, bool allow_all) {
  std::unique_ptr<QMessageBox> box(build_duplicate_dialog(parent, match, allow_all));
  return try_from_text<DuplicateChoice>(run(*box)).value_or(DuplicateChoice::NO);
}

QMessageBox* SubmissionDialogs::build_quota_dialog(QWidget* parent, int item_count, int remaining) {
  auto box = new_box(parent, QMessageBox::Question, QStringLiteral("可用额度不足"));
  // Both %1 markers take remaining and %2 takes item_count. With 3 remaining and 5 items, the text
  // reads 3, 5, 3.
  box->setText(QStringLiteral("当前可用额度剩余 %1 条，本次共有 %2 条待处理。是否只处理前 %1 条？")
                   .arg(remaining)
                   .arg(item_count));
  // The quota box reuses DuplicateChoice's yes and no texts as its answers.
  button(*box, yes_answer_text(), QMessageBox::AcceptRole, to_text(DuplicateChoice::YES));
  settle_default(*box, button(*box, no_answer_text(), QMessageBox::RejectRole, to_text(DuplicateChoice::NO)));
  return box.release();
}

bool SubmissionDialogs::confirm_quota(QWidget* parent, int item_count, int remaining) {
  std::unique_ptr<QMessageBox> box(build_quota_dialog(parent, item_count, remaining));
  // Only the yes button gives true; a closed box gives the empty text, so false.
  return run(*box) == to_text(DuplicateChoice::YES);
}

std::string SubmissionDialogs::run(QMessageBox& box) {
  // exec blocks in a local event loop until the box closes.
  box.exec();
  const QAbstractButton* clicked = box.clickedButton();
  if (clicked == nullptr) return {};
  const QVariant answer = clicked->property(ANSWER_PROPERTY);
  // Only a text names a member; any other kind of value answers nothing.
  if (answer.typeId() != QMetaType::QString) return {};
  return answer.toString().toStdString();
}

}  // namespace kovra
