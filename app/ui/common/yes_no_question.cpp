/*
 * Builds the window's one Yes/No question box, with relabelled buttons and No as both default and
 * escape, and runs it modally so that only Yes counts as agreement.
 */
#include "app/ui/common/yes_no_question.h"

#include <QAbstractButton>

namespace kovra {

QString yes_answer_text() { return QStringLiteral("是"); }

QString no_answer_text() { return QStringLiteral("否"); }

std::unique_ptr<QMessageBox> new_yes_no_box(QWidget* parent, const QString& title, const QString& text) {
  auto box =
      std::make_unique<QMessageBox>(QMessageBox::Question, title, text, QMessageBox::Yes | QMessageBox::No, parent);
  // Texts may carry a server's message or a file name: never markup.
  box->setTextFormat(Qt::PlainText);
  // Only the labels change; the buttons keep their roles, so exec() still returns QMessageBox::Yes
  // or No.
  box->button(QMessageBox::Yes)->setText(yes_answer_text());
  box->button(QMessageBox::No)->setText(no_answer_text());
  box->setDefaultButton(QMessageBox::No);
  // Escape, and closing the box, both answer No.
  box->setEscapeButton(QMessageBox::No);
  return box;
}

bool ask_yes_no_question(QWidget* parent, const QString& title, const QString& text) {
  // The unique_ptr deletes the box when the call returns, even though it has a parent.
  const std::unique_ptr<QMessageBox> box = new_yes_no_box(parent, title, text);
  return box->exec() == QMessageBox::Yes;
}

}  // namespace kovra
