#pragma once
// The one form of every confirmation box in the window: a question whose
// answers read "是" and "否", as the submission prompts label theirs, with
// "否" the default and the answer of Escape and of closing the box. The
// toolkit's own Yes and No buttons would read "是(Y)" and "否(N)" under the
// Chinese translation: a second style beside the first.

#include <memory>

#include <QMessageBox>
#include <QString>

class QWidget;

namespace kovra {

// The labels of a confirmation's two answers.
QString yes_answer_text();
QString no_answer_text();

// A question box, not yet shown, with its text as plain text and the
// standard Yes and No buttons labelled as above, No the default and the
// escape button.
std::unique_ptr<QMessageBox> new_yes_no_box(QWidget* parent, const QString& title, const QString& text);

// Runs that box modally; true only when Yes was chosen.
bool ask_yes_no_question(QWidget* parent, const QString& title, const QString& text);

}  // namespace kovra
