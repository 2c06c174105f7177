/*
 * Builds the rich-text strip of invite and legal links and forwards a clicked link only after
 * checking it against the fixed list. `legal_links` supplies both the labels that `links_markup`
 * renders and the addresses that `is_allowed_legal_url` accepts, so the list is the single source
 * for what is shown and what is let through. The label opens nothing itself:
 * `LegalLinkBar::request_link` receives every activation and re-emits only listed addresses.
 */
#include "app/ui/widgets/legal_link_bar.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QStringList>

#include "app/ui/common/first_party_web_host.h"

namespace kovra {
namespace {

QString web_page(const char* path) {
  return QStringLiteral("https://") + first_party_web_host() + QString::fromLatin1(path);
}

// The five characters that matter in an attribute or text, the ampersand first.
QString html_escaped(const QString& text) {
  // Replacing the ampersand after the others would turn an already escaped "<", now "&lt;", into
  // "&amp;lt;", and it would show literally.
  QString escaped = text;
  escaped.replace(QLatin1Char('&'), QLatin1String("&amp;"));
  escaped.replace(QLatin1Char('<'), QLatin1String("&lt;"));
  escaped.replace(QLatin1Char('>'), QLatin1String("&gt;"));
  escaped.replace(QLatin1Char('"'), QLatin1String("&quot;"));
  escaped.replace(QLatin1Char('\''), QLatin1String("&#x27;"));
  return escaped;
}

QString links_markup() {
  QStringList anchors;
  // The counter picks out the first link, which is drawn in the first colour, at weight 600 and at
  // 12px; the other three get the second colour, weight 400 and 11px.
  int position = 0;
  for (const auto& link : legal_links()) {
    const bool first = position++ == 0;
    anchors << QStringLiteral("<a href=\"") + html_escaped(link.address) + QStringLiteral("\" style=\"color:") +
                   (first ? QStringLiteral("#2563EB") : QStringLiteral("#64748B")) +
                   QStringLiteral(";text-decoration:none;font-weight:") +
                   (first ? QStringLiteral("600") : QStringLiteral("400")) + QStringLiteral(";font-size:") +
                   (first ? QStringLiteral("12px") : QStringLiteral("11px")) + QStringLiteral(";\">") +
                   html_escaped(link.label) + QStringLiteral("</a>");
  }
  // Four anchors give three separators; each is a full-width vertical bar with two non-breaking
  // spaces on each side.
  return anchors.join(QStringLiteral("&nbsp;&nbsp;\uFF5C&nbsp;&nbsp;"));
}

}  // namespace

std::array<LegalLink, 4> legal_links() {
  return {{
      {QStringLiteral("邀请好友获取时长奖励"), web_page("/user/invite")},
      {QStringLiteral("《用户服务协议》"), web_page("/terms")},
      {QStringLiteral("《免责声明》"), web_page("/disclaimer")},
      {QStringLiteral("《隐私政策》"), web_page("/privacy")},
  }};
}

bool is_allowed_legal_url(const QString& url) {
  for (const auto& link : legal_links()) {
    if (link.address == url) return true;
  }
  return false;
}

LegalLinkBar::LegalLinkBar(QWidget* parent) : QFrame(parent), link_label_(new QLabel) {
  setObjectName(QStringLiteral("legalLinkBar"));
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  // The markup is built here from fixed texts only; nothing outside reaches it.
  link_label_->setText(links_markup());
  link_label_->setTextFormat(Qt::RichText);
  link_label_->setTextInteractionFlags(Qt::TextBrowserInteraction);
  // With this off, a click only emits linkActivated, so every address goes through `request_link`
  // and its allow-list check.
  link_label_->setOpenExternalLinks(false);
  link_label_->setAccessibleName(QStringLiteral("邀请好友、用户服务协议、免责声明和隐私政策"));
  connect(link_label_, &QLabel::linkActivated, this, &LegalLinkBar::request_link);
  layout->addWidget(link_label_);
}

void LegalLinkBar::request_link(const QString& url) {
  // An address that is not on the list is dropped without any notice.
  if (is_allowed_legal_url(url)) Q_EMIT link_requested(url);
}

}  // namespace kovra
