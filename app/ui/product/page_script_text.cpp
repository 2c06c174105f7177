#include "app/ui/product/page_script_text.h"

#include <QString>
#include <QVariant>

namespace kovra {
namespace {

// Whether `text` holds more than `limit` code points, counted no further
// than needed.
bool longer_than(const QString& text, std::size_t limit) {
  const auto units = static_cast<std::size_t>(text.size());
  if (units <= limit) return false;
  // Every code point takes one or two units.
  if ((units + 1) / 2 > limit) return true;
  std::size_t count = 0;
  for (qsizetype at = 0; at < text.size(); ++at) {
    if (text.at(at).isHighSurrogate() && at + 1 < text.size() && text.at(at + 1).isLowSurrogate()) ++at;
    if (++count > limit) return true;
  }
  return false;
}

}  // namespace

std::optional<std::string> page_script_text(const QVariant& value, std::size_t max_characters) {
  if (value.typeId() != QMetaType::QString) return std::nullopt;
  const QString text = value.toString();  // shared with the variant, not copied
  if (longer_than(text, max_characters)) return std::nullopt;
  return text.toStdString();
}

}  // namespace kovra
