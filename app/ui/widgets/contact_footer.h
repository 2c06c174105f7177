#pragma once
// The footer links of the main window's bottom action bar: the credit with
// the web-site link and the contact label (whose QR picture shows while the
// pointer rests on it), and the tutorial link. They open nothing: a left
// press becomes website_requested or tutorial_requested, always with the
// fixed address below, which the window opens only when it equals it.

#include <filesystem>
#include <optional>

#include <QLabel>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>
#include <QWidget>

namespace kovra {

// The service's home page and its usage tutorial video.
QString official_website_url();
QString official_tutorial_url();
// The host of the web-site address, as the credit shows it.
QString official_website_host();

// The contact handle shown after "联系我们：".
inline constexpr const char* CONTACT_HANDLE = "KovraAI-Service";

// "assets/qrcode.png" beside the program. The path is returned whether or not
// the picture exists.
std::filesystem::path contact_qr_path();

class TutorialLinkLabel : public QLabel {
  Q_OBJECT

 public:
  explicit TutorialLinkLabel(QWidget* parent = nullptr);

 Q_SIGNALS:
  void tutorial_requested(const QString& address);

 protected:
  // A left press emits; every press then reaches the base label.
  void mousePressEvent(QMouseEvent* event) override;
};

namespace detail {

// The host name in the credit; emits clicked() on a left press.
class WebsiteLabel : public QLabel {
  Q_OBJECT

 public:
  using QLabel::QLabel;

 Q_SIGNALS:
  void clicked();

 protected:
  void mousePressEvent(QMouseEvent* event) override;
};

// "联系我们：<handle>", with the QR popup shown while the pointer is on it.
class ContactQrLabel : public QLabel {
  Q_OBJECT

 public:
  static constexpr int QR_SIZE = 160;

  // `picture` defaults to contact_qr_path(); tests pass their own.
  explicit ContactQrLabel(QWidget* parent = nullptr, std::optional<std::filesystem::path> picture = std::nullopt);

  bool qr_available() const;
  void show_qr();
  void hide_qr();
  QLabel* popup() const { return qr_popup_; }

  // Where the popup's top-left corner goes for a label of `label_width` whose
  // top-left is `label_origin` on the screen, clamped into `available` when
  // a screen was found.
  static QPoint popup_position(QPoint label_origin, int label_width, QSize popup_size,
                               std::optional<QRect> available);

 protected:
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  QLabel* qr_popup_;
};

}  // namespace detail

class ContactFooterLabel : public QWidget {
  Q_OBJECT

 public:
  explicit ContactFooterLabel(QWidget* parent = nullptr);

  QLabel* by_label;
  detail::WebsiteLabel* website_label;
  QWidget* website_group;
  detail::ContactQrLabel* contact_label;

 Q_SIGNALS:
  void website_requested(const QString& address);
};

}  // namespace kovra
