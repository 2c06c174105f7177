/*
 * Builds the footer's link labels and works out where the contact QR popup goes. The web-site and
 * tutorial addresses are built from first_party_web_host(), and each clickable label turns a left
 * press into a signal carrying the address instead of opening it. ContactQrLabel owns a separate
 * frameless tool-tip window holding the scaled QR picture. The popup is shown when the pointer
 * enters and hidden on leave or when the label hides. show_qr picks a screen and hands its
 * geometry to the static popup_position, which does the arithmetic. ContactFooterLabel puts the
 * by-label and host link flush in one group beside the contact label.
 */
#include "app/ui/widgets/contact_footer.h"

#include <algorithm>
#include <cmath>
#include <system_error>

#include <QCoreApplication>
#include <QEnterEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPixmap>
#include <QScreen>

#include "app/ui/common/first_party_web_host.h"

namespace kovra {

QString official_website_host() { return first_party_web_host(); }

// The address is the scheme, the host and a trailing slash, so it follows whatever host
// first_party_web_host() returns.
QString official_website_url() { return QStringLiteral("https://") + official_website_host() + QStringLiteral("/"); }

QString official_tutorial_url() {
  return QStringLiteral("https://") + official_website_host() +
         QStringLiteral("/media/rudadazivuzireduv/usage-tutorial-20260726.mp4");
}

std::filesystem::path contact_qr_path() {
  // The program's own folder stands for the application package; links in it
  // are resolved first.
  std::filesystem::path folder = QCoreApplication::applicationDirPath().toStdString();
  // If resolving fails, for example on an unreadable folder, the unresolved folder is kept rather
  // than failing the call.
  std::error_code error;
  const auto resolved = std::filesystem::weakly_canonical(folder, error);
  if (!error) folder = resolved;
  return folder / "assets" / "qrcode.png";
}

TutorialLinkLabel::TutorialLinkLabel(QWidget* parent) : QLabel(QStringLiteral("使用教程"), parent) {
  setObjectName(QStringLiteral("footerTutorial"));
  setTextFormat(Qt::PlainText);
  setAlignment(Qt::AlignCenter);
  setCursor(Qt::PointingHandCursor);
  setAccessibleName(QStringLiteral("打开 RudadAzIvuzireduv 官网使用视频教程"));
}

void TutorialLinkLabel::mousePressEvent(QMouseEvent* event) {
  // A null event still emits, but skips the base-class call since there is no event to pass on.
  if (event == nullptr) {
    Q_EMIT tutorial_requested(official_tutorial_url());
    return;
  }
  if (event->button() == Qt::LeftButton) Q_EMIT tutorial_requested(official_tutorial_url());
  QLabel::mousePressEvent(event);
}

namespace detail {

void WebsiteLabel::mousePressEvent(QMouseEvent* event) {
  if (event == nullptr) {
    Q_EMIT clicked();
    return;
  }
  if (event->button() == Qt::LeftButton) Q_EMIT clicked();
  QLabel::mousePressEvent(event);
}

ContactQrLabel::ContactQrLabel(QWidget* parent, std::optional<std::filesystem::path> picture)
    : QLabel(QStringLiteral("联系我们：") + QString::fromUtf8(CONTACT_HANDLE), parent) {
  setObjectName(QStringLiteral("footerContact"));
  setTextFormat(Qt::PlainText);
  setCursor(Qt::PointingHandCursor);
  setAccessibleName(text());

  // Owned by the label's top-level widget at construction, as a window of
  // its own outside every layout.
  qr_popup_ = new QLabel(window());
  // The tool-tip flag makes the popup a top-level window of its own, so it can extend past the
  // label's window; the background stays opaque so the style sheet's white fill is painted.
  qr_popup_->setObjectName(QStringLiteral("contactQrPopup"));
  qr_popup_->setWindowFlags(Qt::ToolTip | Qt::FramelessWindowHint);
  qr_popup_->setAttribute(Qt::WA_TranslucentBackground, false);
  qr_popup_->setAlignment(Qt::AlignCenter);
  qr_popup_->setAccessibleName(QString::fromUtf8(CONTACT_HANDLE) + QStringLiteral(" 微信二维码"));
  qr_popup_->setStyleSheet(
      QStringLiteral("QLabel {background: white;border: 2px solid #E2E8F0;border-radius: 8px;padding: 8px;}"));

  // A missing, unreadable or undecodable picture leaves the popup empty: the
  // label keeps working and hovering it shows nothing.
  const std::filesystem::path path = picture.value_or(contact_qr_path());
  std::error_code error;
  // Passing an error_code makes a missing path or unreadable folder yield false instead of
  // throwing.
  if (std::filesystem::is_regular_file(path, error)) {
    const QPixmap loaded(QString::fromStdString(path.string()));
    if (!loaded.isNull()) {
      // KeepAspectRatio fits the picture inside QR_SIZE by QR_SIZE: a 640 by 480 picture becomes
      // 160 by 120.
      const QPixmap scaled = loaded.scaled(QR_SIZE, QR_SIZE, Qt::KeepAspectRatio, Qt::SmoothTransformation);
      if (!scaled.isNull()) qr_popup_->setPixmap(scaled);
    }
  }
  qr_popup_->adjustSize();
  qr_popup_->hide();
}

// True only when the constructor managed to set a picture; an empty popup holds a null pixmap.
bool ContactQrLabel::qr_available() const { return !qr_popup_->pixmap().isNull(); }

QPoint ContactQrLabel::popup_position(QPoint label_origin, int label_width, QSize popup_size,
                                      std::optional<QRect> available) {
  // Centred over the label, rounding toward negative infinity, 8 px above it.
  const int dx = static_cast<int>(std::floor((label_width - popup_size.width()) / 2.0));
  // Example: a 100 px label and a popup 177 px wide and 176 px tall give dx = floor(-38.5) = -39
  // and dy = -184.
  const int dy = -popup_size.height() - 8;
  QPoint anchor = label_origin + QPoint(dx, dy);
  if (available) {
    // right() is left + width - 1, so this limit puts the popup's last column on the area's last
    // column: an area spanning x 0 to 1919 and a 177 px popup give 1743. If the popup is wider
    // than the area, this limit wins over the left edge. Vertically only the top is clamped.
    const int right_limit = available->right() - popup_size.width() + 1;
    anchor.setX(std::min(std::max(anchor.x(), available->left()), right_limit));
    anchor.setY(std::max(anchor.y(), available->top()));
  }
  return anchor;
}

void ContactQrLabel::show_qr() {
  if (!qr_available()) return;
  qr_popup_->adjustSize();
  // This unclamped corner only serves to find which screen the popup would land on; popup_position
  // recomputes it from the label's global origin.
  const int dx = static_cast<int>(std::floor((width() - qr_popup_->width()) / 2.0));
  const QPoint unclamped = mapToGlobal(QPoint(dx, -qr_popup_->height() - 8));
  QScreen* screen = QGuiApplication::screenAt(unclamped);
  // A point on no screen falls back to the primary screen; with no screen at all the position is
  // left unclamped.
  if (screen == nullptr) screen = QGuiApplication::primaryScreen();
  std::optional<QRect> available;
  if (screen != nullptr) available = screen->availableGeometry();
  qr_popup_->move(popup_position(mapToGlobal(QPoint(0, 0)), width(), qr_popup_->size(), available));
  qr_popup_->show();
  qr_popup_->raise();
}

void ContactQrLabel::hide_qr() { qr_popup_->hide(); }

void ContactQrLabel::enterEvent(QEnterEvent* event) {
  show_qr();
  // A null event still shows the popup but skips the base handler.
  if (event != nullptr) QLabel::enterEvent(event);
}

void ContactQrLabel::leaveEvent(QEvent* event) {
  hide_qr();
  if (event != nullptr) QLabel::leaveEvent(event);
}

void ContactQrLabel::hideEvent(QHideEvent* event) {
  // Hiding the label, for instance with its window, also hides the popup, which as a separate
  // window would otherwise stay on screen.
  hide_qr();
  QLabel::hideEvent(event);
}

}  // namespace detail

ContactFooterLabel::ContactFooterLabel(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("footerCredit"));
  setAccessibleName(QStringLiteral("by：") + official_website_host() + QStringLiteral("，联系我们：") +
                    QString::fromUtf8(CONTACT_HANDLE));
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(16);

  // by_label and website_label start without a parent; group_layout reparents them into
  // website_group when they are added.
  by_label = new QLabel(QStringLiteral("by："));
  by_label->setObjectName(QStringLiteral("footerBy"));
  website_label = new detail::WebsiteLabel(official_website_host());
  website_label->setObjectName(QStringLiteral("footerWebsite"));
  website_label->setCursor(Qt::PointingHandCursor);
  website_label->setAccessibleName(QStringLiteral("打开 Kovra 官方网站"));
  // The plain clicked() becomes website_requested with the full address built here.
  connect(website_label, &detail::WebsiteLabel::clicked, this,
          [this] { Q_EMIT website_requested(official_website_url()); });
  contact_label = new detail::ContactQrLabel(this);

  website_group = new QWidget(this);
  auto* group_layout = new QHBoxLayout(website_group);
  group_layout->setContentsMargins(0, 0, 0, 0);
  // Zero spacing keeps "by：" and the host reading as one piece, while the outer layout keeps 16 px
  // between that group and the contact label.
  group_layout->setSpacing(0);
  group_layout->addWidget(by_label);
  group_layout->addWidget(website_label);

  layout->addWidget(website_group);
  layout->addWidget(contact_label);
}

}  // namespace kovra
