#pragma once
// A one-line label that keeps a full text and shows as much of it as fits its
// width, eliding the middle; the full text is always its tool tip.

#include <QLabel>
#include <QString>

namespace kovra {

class ElidedLabel : public QLabel {
  Q_OBJECT

 public:
  explicit ElidedLabel(QWidget* parent = nullptr);

  // Stores the text, makes it the tool tip and shows it elided at once. The
  // base setText is not for owners: the next resize would replace its text.
  void set_full_text(const QString& text);
  const QString& full_text() const { return full_text_; }

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void refresh_text();

  QString full_text_;
};

}  // namespace kovra
