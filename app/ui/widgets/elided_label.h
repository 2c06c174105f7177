#pragma once
// A one-line label that keeps a full text and shows as much of it as fits its
// width, elided in the middle or at the end; the full text is always its tool
// tip. It asks its layout for the room of the whole text, so it is elided only
// where the layout has less to give.

#include <QLabel>
#include <QString>

namespace kovra {

class ElidedLabel : public QLabel {
  Q_OBJECT

 public:
  explicit ElidedLabel(QWidget* parent = nullptr, Qt::TextElideMode mode = Qt::ElideMiddle);

  // Stores the text, makes it the tool tip and shows it elided at once. The
  // base setText is not for owners: the next resize would replace its text.
  void set_full_text(const QString& text);
  const QString& full_text() const { return full_text_; }

  QSize sizeHint() const override;

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void refresh_text();

  QString full_text_;
  Qt::TextElideMode mode_;
};

}  // namespace kovra
