#pragma once
// The application-wide style sheet. Widgets are selected by class, by object
// name and by the dynamic properties role, mode, state, variant, entitlement,
// active and card, which the widgets set on themselves.

#include <QString>
#include <QVariant>

class QWidget;

namespace kovra {

// Built once from COLORS when the program starts; never changed afterwards.
extern const QString APP_STYLESHEET;

// Sets a dynamic property that the style sheet reads and re-polishes the
// widget so that the matching rule applies at once.
void set_style_property(QWidget* widget, const char* name, const QVariant& value);
// Unpolishes and polishes the widget's style.
void repolish(QWidget* widget);

}  // namespace kovra
