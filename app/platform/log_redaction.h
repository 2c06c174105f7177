#pragma once
// Keeps secrets that travel in addresses out of every line the program logs.
// Qt itself writes whole addresses into its warnings (an address the desktop
// could not open, for one), and a one-time web-session ticket rides in the
// fragment of such an address; a program started from a desktop menu has
// its standard error end up in the user's system log.
//
// The program's start-up installs a Qt message handler in front of Qt's own
// that passes every message through redact_log_text first.

#include <QString>

namespace kovra {

// `text` with the query and fragment of every address in it ("scheme://"
// up to white space, a quotation mark, "<" or ">") replaced by "<redacted>"
// after their "?" or "#", and the value of every "ticket=" parameter outside
// an address too (its name in any case, its "=" also as "%3D" or "%3d"). Scheme, host and path stay, so a line still says where
// the program went.
QString redact_log_text(const QString& text);

// Installs the redacting message handler in front of the handler that is
// in place; once per process, from any thread.
void install_log_redaction();

}  // namespace kovra
