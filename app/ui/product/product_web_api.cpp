#include "app/ui/product/product_web_api.h"

#include <QFile>
#include <stdexcept>
#include <string_view>

#include "app/domain/json.h"
#include "app/domain/text.h"
#include "app/domain/value_errors.h"
#include "app/services/product/product_capture.h"

// The scripts live in a static library: their resource is registered by hand.
static void register_product_scripts() { Q_INIT_RESOURCE(product_scripts); }

namespace kovra {
namespace {

std::string resource_text(const char* name) {
  register_product_scripts();
  QFile file(QStringLiteral(":/product_scripts/") + QLatin1String(name));
  if (!file.open(QIODevice::ReadOnly)) throw std::logic_error(std::string("missing page script ") + name);
  return file.readAll().toStdString();
}

// Every `placeholder` of `script` replaced by `value`.
std::string replaced(const std::string& script, std::string_view placeholder, const std::string& value) {
  std::string filled;
  std::size_t from = 0;
  for (std::size_t at = script.find(placeholder); at != std::string::npos; at = script.find(placeholder, from)) {
    filled.append(script, from, at - from).append(value);
    from = at + placeholder.size();
  }
  filled.append(script, from, std::string::npos);
  return filled;
}

// A script that answers through the capture script, with its longest answer.
std::string bounded_answer_script(const char* name, std::size_t limit) {
  return replaced(resource_text(name), "__ANSWER_LIMIT__", std::to_string(limit));
}

}  // namespace

const std::string& product_capture_script() {
  static const std::string text = resource_text("capture.js");
  return text;
}

const std::string& product_snapshot_script() {
  static const std::string text = bounded_answer_script("snapshot.js", SNAPSHOT_TEXT_LIMIT);
  return text;
}

const std::string& web_product_state_script() {
  static const std::string text = bounded_answer_script("web_product_state.js", WEB_PRODUCT_STATE_LIMIT);
  return text;
}

const std::string& web_product_reset_script() {
  static const std::string text = resource_text("web_product_reset.js");
  return text;
}

std::string fill_web_product_script(const std::string& script, const std::string& product_id,
                                    const std::vector<std::string>& kinds) {
  // Decimal digits of any script, as the engine reads packet ids.
  if (!text::full_match("\\d{5,30}", product_id)) throw InvalidValue("Invalid product identity");
  // Written as the standard JSON text: digits of other scripts escaped.
  std::string options = "{\"id\": " + json::write_compact_ascii(Json(product_id)) + ", \"kinds\": [";
  bool first = true;
  for (const std::string& kind : kinds) {
    if (kind != "sku" && kind != "review") continue;
    if (!first) options += ", ";
    options += "\"" + kind + "\"";
    first = false;
  }
  options += "]}";

  return replaced(script, "__OPTIONS__", options);
}

std::string web_product_script(const std::string& product_id, const std::vector<std::string>& kinds) {
  static const std::string script = resource_text("web_product.js");
  return fill_web_product_script(script, product_id, kinds);
}

}  // namespace kovra
