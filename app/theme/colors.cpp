#include "app/theme/colors.h"

#include <stdexcept>
#include <string>

namespace kovra {

std::string_view color_text(std::string_view key) {
  for (const auto& entry : COLORS) {
    if (entry.key == key) return entry.value;
  }
  throw std::out_of_range("unknown colour key: " + std::string(key));
}

QString color(std::string_view key) {
  const std::string_view value = color_text(key);
  return QString::fromLatin1(value.data(), static_cast<qsizetype>(value.size()));
}

QPalette application_palette() {
  QPalette palette;
  const auto entry = [](std::string_view key) { return QColor(color(key)); };
  // The role-only setColor fills every colour group, disabled included.
  palette.setColor(QPalette::Window, entry("background"));
  palette.setColor(QPalette::WindowText, entry("ink"));
  palette.setColor(QPalette::Base, entry("surface"));
  palette.setColor(QPalette::AlternateBase, entry("surface_alt"));
  palette.setColor(QPalette::Text, entry("ink"));
  palette.setColor(QPalette::Button, entry("surface"));
  palette.setColor(QPalette::ButtonText, entry("ink"));
  palette.setColor(QPalette::Highlight, entry("brand"));
  // A literal, not the surface entry: selected text stays white whatever the
  // surface colour is.
  palette.setColor(QPalette::HighlightedText, QColor(QStringLiteral("#FFFFFF")));
  return palette;
}

}  // namespace kovra
