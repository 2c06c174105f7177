#pragma once
// Answering a modal message box from a test: the box is found once its
// event loop runs, and a button is clicked or a key pressed on it.

#include <gtest/gtest.h>

#include <functional>

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QStringList>
#include <QTest>
#include <QTimer>

namespace kovra::testing {

inline QStringList button_texts(QMessageBox& box) {
  QStringList texts;
  for (QAbstractButton* button : box.buttons()) texts << button->text();
  return texts;
}

inline QPushButton* button_named(QMessageBox& box, const QString& text) {
  for (QAbstractButton* button : box.buttons()) {
    if (button->text() == text) return qobject_cast<QPushButton*>(button);
  }
  return nullptr;
}

// Acts on the modal box once its event loop runs.
inline void when_shown(std::function<void(QMessageBox&)> act) {
  QTimer::singleShot(0, [act] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    ASSERT_NE(box, nullptr);
    act(*box);
  });
}

// Clicks the button labelled `text`; a box without one fails the test and
// is closed, so the code under test goes on.
inline std::function<void(QMessageBox&)> click(const QString& text) {
  return [text](QMessageBox& box) {
    QPushButton* button = button_named(box, text);
    if (!button) {
      ADD_FAILURE() << "no button " << text.toStdString() << " among " << button_texts(box).join(u',').toStdString();
      box.close();
      return;
    }
    button->click();
  };
}

inline void press_escape(QMessageBox& box) { QTest::keyClick(&box, Qt::Key_Escape); }

}  // namespace kovra::testing
