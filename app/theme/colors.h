#pragma once
// The one table of named colours of the interface and the application palette
// made from it. The style sheet copies its colours from the same table, and
// widgets that colour something themselves (an icon's tint) read it by key.

#include <array>
#include <string_view>

#include <QColor>
#include <QPalette>
#include <QString>

namespace kovra {

struct NamedColor {
  std::string_view key;
  std::string_view value;  // "#RRGGBB", upper-case hexadecimal digits
};

// Read-only; the order is the table's own.
inline constexpr std::array<NamedColor, 18> COLORS{{
    {"background", "#F8FAFC"},
    {"surface", "#FFFFFF"},
    {"surface_alt", "#F1F5F9"},
    {"ink", "#0F172A"},
    {"muted", "#64748B"},
    {"subtle", "#94A3B8"},
    {"line", "#E2E8F0"},
    {"kovra_blue", "#29258F"},
    {"kovra_orange", "#F08A00"},
    {"brand", "#4F46E5"},
    {"brand_hover", "#4338CA"},
    {"brand_soft", "#EEF2FF"},
    {"success", "#16A34A"},
    {"success_soft", "#F0FDF4"},
    {"warning", "#D97706"},
    {"warning_soft", "#FFFBEB"},
    {"error", "#DC2626"},
    {"error_soft", "#FEF2F2"},
}};

// The colour text of `key`. Every key the program names exists; any other key
// is a programming error and raises std::out_of_range.
std::string_view color_text(std::string_view key);
// The same as a QString, ready for icon_pixmap and inline style sheets.
QString color(std::string_view key);

// A new palette: Window, WindowText, Base, AlternateBase, Text, Button,
// ButtonText and Highlight from the table in every colour group, and white
// highlighted text; every other role keeps Qt's default.
QPalette application_palette();

}  // namespace kovra
