#include "app/platform/log_redaction.h"

#include <QRegularExpression>
#include <mutex>

namespace kovra {
namespace {

QtMessageHandler previous_handler = nullptr;

void redacting_handler(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  // A message handler is called from Qt's C-style logging: nothing may leave it.
  try {
    previous_handler(type, context, redact_log_text(message));
  } catch (...) {
    try {
      previous_handler(type, context, QStringLiteral("<log message withheld>"));
    } catch (...) {
    }
  }
}

}  // namespace

QString redact_log_text(const QString& text) {
  // Scheme, "://", then authority and path up to the first "?" or "#"; the
  // rest of the address goes.
  static const QRegularExpression ADDRESS_TAIL(
      QStringLiteral(R"(([A-Za-z][A-Za-z0-9+.\-]*://[^\s?#'"<>]*)([?#])[^\s'"<>]+)"));
  // A ticket parameter outside an address, also percent-encoded.
  static const QRegularExpression TICKET_VALUE(QStringLiteral(R"((ticket(?:=|%3[Dd]))[^\s&'"<>]+)"),
                                               QRegularExpression::CaseInsensitiveOption);
  QString redacted = text;
  redacted.replace(ADDRESS_TAIL, QStringLiteral("\\1\\2<redacted>"));
  redacted.replace(TICKET_VALUE, QStringLiteral("\\1<redacted>"));
  return redacted;
}

void install_log_redaction() {
  static std::once_flag once;
  // The previous handler is Qt's default one when none was installed.
  std::call_once(once, [] { previous_handler = qInstallMessageHandler(redacting_handler); });
}

}  // namespace kovra
