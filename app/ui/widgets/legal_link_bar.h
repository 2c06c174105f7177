#pragma once
// The strip of four links to the service's invite and legal pages. It opens
// nothing itself: an activated link is reported through link_requested, and
// only when its address is on the fixed allow-list.

#include <array>
#include <string>

#include <QFrame>
#include <QString>

class QLabel;

namespace kovra {

struct LegalLink {
  QString label;
  QString address;  // absolute https address on the service's web host
};

// The four links in display order; the first is drawn emphasised. Built on
// each call, on the host first_party_web_host() names.
std::array<LegalLink, 4> legal_links();

// True exactly when `url` equals one of the four addresses, character for
// character (no trimming, case folding or normalisation).
bool is_allowed_legal_url(const QString& url);

class LegalLinkBar : public QFrame {
  Q_OBJECT

 public:
  explicit LegalLinkBar(QWidget* parent = nullptr);

  QLabel* link_label() const { return link_label_; }

 Q_SIGNALS:
  void link_requested(const QString& address);

 public Q_SLOTS:
  // The label's linkActivated: forwards allowed addresses, drops the rest.
  void request_link(const QString& url);

 private:
  QLabel* link_label_;
};

}  // namespace kovra
