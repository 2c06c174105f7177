/*
 * Builds the application style sheet from the template and lets widgets restyle themselves when
 * their dynamic properties change. At static initialization, each "@key@" token in the template is
 * replaced with that key's hex value from COLORS, and the result is kept in APP_STYLESHEET.
 * set_style_property stores a property and then calls repolish, which unpolishes and polishes the
 * widget so the style matches its property selectors again. The sheet text never changes after
 * start-up, so a change in look comes only from a property change followed by a re-polish.
 */
#include "app/theme/style_sheet.h"

#include <QStyle>
#include <QVariant>
#include <QWidget>

#include "app/theme/colors.h"

namespace kovra {
namespace {

// "@key@" stands for the COLORS entry of that key; every other colour is a
// literal of the sheet.
constexpr const char* SHEET_TEMPLATE = R"QSS(
* { font-family: "Microsoft YaHei UI", "Segoe UI", sans-serif; color: @ink@; }
QMainWindow, QWidget#appRoot { background: @background@; }
QFrame#appHeader { background: @surface@; border-bottom: 1px solid @line@; }
QLabel#brandName { font-size: 20px; font-weight: 800; color: @ink@; }
QLabel#brandAi { font-size: 20px; font-weight: 800; color: @brand@; }
QLabel#brandSubtitle { font-size: 12px; color: @muted@; }

QLabel[role="muted"] { color: @muted@; }
QLabel[role="subtle"] { color: @subtle@; }
QLabel[role="success"] { color: @success@; font-weight: 650; }
QLabel[role="warning"] { color: @warning@; font-weight: 650; }
QLabel[role="error"] { color: @error@; font-weight: 650; }
QLabel[role="sectionTitle"] { font-size: 16px; font-weight: 750; }

QFrame#serviceChip { background: @success_soft@; border-radius: 8px; }
QLabel#serviceText { color: @success@; font-size: 11px; font-weight: 650; }
QFrame#serviceChip[mode="error"] { background: @error_soft@; }
QFrame#serviceChip[mode="error"] QLabel#serviceText { color: @error@; }
QFrame#accountStatusCluster[variant="member"] { background: @background@; border: none; border-radius: 10px; }
QFrame#quotaBlock, QFrame#permanentQuotaBlock { background: transparent; border: none; }
QFrame#accountDivider, QFrame#permanentQuotaDivider { background: @line@; border: none; }
QLabel#quotaCaption, QLabel#permanentQuotaCaption { color: @muted@; font-size: 10px; font-weight: 600; }
QLabel#quotaRemaining { color: @ink@; font-size: 15px; font-weight: 800; }
QLabel#permanentQuotaValue { color: @ink@; font-size: 11px; font-weight: 800; }
QLabel#quotaTotal { color: @muted@; font-size: 10px; font-weight: 650; }
QLabel#accountBadge { background: @success_soft@; color: @success@; padding: 4px 8px; border-radius: 8px; font-size: 11px; font-weight: 700; }
QLabel#accountBadge[mode="free"] { background: @brand_soft@; color: @brand@; }
QLabel#accountBadge[mode="error"] { background: @error_soft@; color: @error@; }
QLabel#accountEmail { color: @ink@; font-size: 11px; font-weight: 650; }
QLabel#accountExpiry { color: @muted@; font-size: 10px; }
QPushButton#identityBlock { background: transparent; border: none; border-radius: 10px; padding: 0; }
QPushButton#identityBlock:hover { background: @brand_soft@; }
QLabel#accountAvatar { background: @brand_soft@; border-radius: 14px; }
QLabel#accountIdentity { color: @ink@; font-size: 11px; font-weight: 700; }
QFrame#accountStatusRow { background: transparent; border: none; }
QLabel#accountStatusDot { background: @success@; border-radius: 3px; }
QLabel#accountStatusDot[state="free"] { background: @brand@; }
QLabel#accountStatusDot[state="error"] { background: @error@; }
QPushButton#subscriptionButton { padding: 0 11px; }
QPushButton#subscriptionButton[entitlement="purchase"] { color: #FFFFFF; background: @brand@; border-color: @brand@; }
QPushButton#subscriptionButton[entitlement="purchase"]:hover { background: @brand_hover@; }
QPushButton#subscriptionButton[entitlement="renew"] { color: @brand@; background: @brand_soft@; border-color: transparent; }
QPushButton#subscriptionButton[entitlement="renew"]:hover { background: #E0E7FF; }
QPushButton#userCenterButton { padding: 0 11px; color: @ink@; background: @surface@; border-color: @line@; }
QPushButton#userCenterButton:hover { background: @surface_alt@; }
QPushButton#logoutButton { padding: 0 10px; color: @muted@; background: transparent; border-color: transparent; }
QPushButton#logoutButton:hover { color: @error@; background: @error_soft@; border-color: transparent; }

QFrame[card="true"] { background: @surface@; border: 1px solid @line@; border-radius: 12px; }
QFrame#taskDetailDrawer { background: #FFFFFF; border: 1px solid #CBD5E1; border-radius: 14px; }
QPlainTextEdit, QLineEdit { background: @surface@; border: 1px solid @line@; border-radius: 8px; padding: 8px 10px; selection-background-color: @brand@; }
QPlainTextEdit:focus, QLineEdit:focus { border: 2px solid @brand@; padding: 7px 9px; }
QPushButton { min-height: 32px; background: @surface@; border: 1px solid @line@; border-radius: 8px; padding: 0 12px; font-size: 12px; font-weight: 650; }
QPushButton:hover { background: #F8FAFC; border-color: #CBD5E1; }
QPushButton:pressed { background: @surface_alt@; }
QPushButton:focus { border: 2px solid @brand@; }
QPushButton:disabled { color: @subtle@; background: @surface_alt@; }
QPushButton[variant="ghost"] { background: transparent; border-color: transparent; color: @muted@; }
QPushButton[variant="ghost"]:hover { background: @surface_alt@; color: @ink@; }
QPushButton[variant="icon"] { min-width: 32px; max-width: 32px; padding: 0; }
QPushButton[variant="filter"] { min-height: 29px; padding: 0 10px; color: @muted@; background: transparent; border-color: transparent; }
QPushButton[variant="filter"][active="true"] { color: @brand@; background: @brand_soft@; font-weight: 750; }

QFrame#materialDropZone { background: @surface@; border: 2px dashed #CBD5E1; border-radius: 12px; }
QFrame#materialDropZone:hover { border-color: @brand@; background: #FCFCFF; }
QLabel#dropZoneIcon { background: @brand_soft@; border-radius: 9px; }
QLabel#dropZoneTitle { font-size: 17px; font-weight: 750; color: @ink@; }
QLabel#aiCapabilityLine { color: @brand@; font-size: 11px; font-weight: 650; }
QLabel#saveCaption { color: @muted@; font-size: 11px; font-weight: 650; }
QLabel#detectedBadge { background: @surface_alt@; color: @muted@; border-radius: 7px; padding: 5px 9px; font-size: 11px; }
QPlainTextEdit#materialText { background: #FBFDFF; border: 1px solid @line@; border-radius: 8px; padding: 9px 11px; font-size: 12px; }
QLineEdit#outputPath { min-height: 16px; background: @surface_alt@; color: @muted@; }
QCheckBox#filenamePrefixToggle { color: @ink@; font-size: 11px; font-weight: 650; spacing: 6px; }
QLineEdit#filenamePrefixInput { min-height: 16px; background: #FBFDFF; color: @ink@; }
QLineEdit#filenamePrefixInput:disabled { background: @surface_alt@; color: @subtle@; }
QPushButton#processButton { min-height: 42px; min-width: 190px; color: #FFFFFF; background: @brand@; border: none; border-radius: 8px; font-size: 14px; font-weight: 750; }
QPushButton#processButton:hover { background: @brand_hover@; }
QPushButton#processButton:pressed { background: #3730A3; }
QPushButton#processButton:disabled { color: #E2E8F0; background: #A5B4FC; }

QFrame#taskPanel { background: @surface@; border: 1px solid @line@; border-radius: 12px; }
QLabel#taskTitle { font-size: 15px; font-weight: 750; color: @ink@; }
QLabel#taskCount { color: @subtle@; font-size: 11px; }
QLabel#taskAnnouncement { color: @brand@; font-size: 11px; font-weight: 650; }
QLabel#emptyIcon { background: @brand_soft@; border-radius: 19px; }
QLabel#emptyTitle { color: @ink@; font-size: 15px; font-weight: 750; }
QLabel#emptyDescription { color: @muted@; font-size: 11px; }

QFrame#taskRow { background: #F8FAFC; border: 1px solid @line@; border-radius: 9px; }
QFrame#taskRow:hover { background: #F5F3FF; border-color: #C7D2FE; }
QPushButton#mediaIcon { background: @brand_soft@; border: 1px solid transparent; border-radius: 9px; padding: 0; }
QPushButton#mediaIcon:hover { background: #E0E7FF; border-color: #C7D2FE; }
QPushButton#mediaIcon:pressed { background: #C7D2FE; border-color: #A5B4FC; }
QPushButton#mediaIcon:disabled { background: @surface_alt@; border-color: transparent; }
QLabel#taskRowTitle { font-size: 12px; font-weight: 750; color: @ink@; }
QLabel#taskFilename { color: @muted@; font-size: 10px; }
QLabel#qualityBadge { color: @brand@; background: @brand_soft@; border-radius: 6px; padding: 2px 6px; font-size: 9px; font-weight: 700; }
QLabel#taskStage { color: @brand@; font-size: 10px; font-weight: 700; }
QLabel#taskStage[state="error"] { color: @error@; }
QProgressBar { background: #E2E8F0; border: none; border-radius: 4px; min-height: 8px; max-height: 18px; text-align: center; color: @ink@; font-size: 10px; }
QProgressBar::chunk { background: @brand@; border-radius: 4px; }
QPushButton[variant="rowAction"] { min-height: 27px; padding: 0 8px; color: @muted@; background: #FFFFFF; border-color: @line@; font-size: 10px; }

QFrame#bottomActionBar { background: transparent; border: none; }
QLabel#footerBy, QLabel#footerWebsite, QLabel#footerContact, QLabel#footerTutorial { font-size: 12px; }
QLabel#footerBy, QLabel#footerContact { color: @subtle@; }
QLabel#footerWebsite, QLabel#footerTutorial { color: #2563EB; }
QLabel#footerWebsite:hover, QLabel#footerContact:hover, QLabel#footerTutorial:hover { color: @brand@; }
QLabel#privacyStatus { color: @subtle@; font-size: 10px; }
QLabel#workspaceNotice { color: @muted@; font-size: 11px; }
QLabel#workspaceNotice[role="success"] { color: @success@; font-weight: 650; }
QLabel#workspaceNotice[role="warning"] { color: @warning@; font-weight: 650; }
QLabel#workspaceNotice[role="error"] { color: @error@; font-weight: 650; }

QScrollArea { border: none; background: transparent; }
QScrollArea > QWidget > QWidget { background: transparent; }
QScrollBar:vertical { background: transparent; width: 8px; margin: 2px; }
QScrollBar::handle:vertical { background: #CBD5E1; border-radius: 4px; min-height: 28px; }
QScrollBar::handle:vertical:hover { background: #94A3B8; }
QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; }
QDialog { background: @background@; }
QToolTip { color: @ink@; background: #FFFFFF; border: 1px solid @line@; padding: 6px; }
)QSS";

// Substitutes every colour token of the template in one pass over COLORS, in table order. The '@'
// on both sides keeps keys that share a prefix apart: while "@brand@" is being replaced, the text
// "@brand_hover@" is left alone, because there "brand" is followed by '_' and not '@'. It is
// filled in only on its own entry's turn. Literal colours in the template, such as #E0E7FF, are
// never touched.
QString build_sheet() {
  // The template contains only ASCII characters, so reading it as UTF-8 gives the same text. The
  // replacements below change this copy, while SHEET_TEMPLATE stays as written.
  QString sheet = QString::fromUtf8(SHEET_TEMPLATE);
  for (const auto& entry : COLORS) {
    // The key is passed with its explicit size rather than relying on a terminating null. For the
    // entry {"muted", "#64748B"} the token is "@muted@".
    const QString token = QLatin1Char('@') + QString::fromLatin1(entry.key.data(), entry.key.size()) + QLatin1Char('@');
    // QString::replace swaps every occurrence, so a key used in many rules (ink, line, brand) is
    // filled in everywhere at once. A token whose key is not in COLORS has no entry to match and
    // stays in the sheet as literal text. A value never contains '@', so a replacement cannot form
    // a new token for a later entry.
    sheet.replace(token, QString::fromLatin1(entry.value.data(), entry.value.size()));
  }
  // Example: "color: @ink@;" comes out as "color: #0F172A;", the "ink" value of COLORS.
  return sheet;
}

}  // namespace

// This is built during dynamic initialization of this file. COLORS is constexpr and therefore
// constant-initialized, so its entries are already in place when build_sheet reads them. The text
// is computed once and shared by every reader.
const QString APP_STYLESHEET = build_sheet();

// Requires a non-null widget. Only this widget is handed to its style; nothing here walks its
// children.
void repolish(QWidget* widget) {
  // Unpolish comes first so the style drops what it derived from the widget's previous property
  // values before matching again.
  widget->style()->unpolish(widget);
  // Polish matches the widget against the sheet anew, using its current object name and dynamic
  // properties.
  widget->style()->polish(widget);
}

// Example: set_style_property(badge, "mode", QString("free")) on a QLabel named accountBadge makes
// the rule QLabel#accountBadge[mode="free"] match, which gives the badge the brand_soft
// background. The widget is re-polished even when the value is unchanged.
void set_style_property(QWidget* widget, const char* name, const QVariant& value) {
  // A name that is not a declared Qt property becomes a dynamic property of the widget, and the
  // sheet's attribute selectors read it under that same name.
  widget->setProperty(name, value);
  // The re-polish must follow setProperty. Done before it, the style would match the old value.
  repolish(widget);
}

}  // namespace kovra
