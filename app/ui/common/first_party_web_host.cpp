/*
 * Resolves the link host: a non-packaged build first checks a function-local static override,
 * otherwise the compiled-in build::WEB_HOST is used.
 */
#include "app/ui/common/first_party_web_host.h"

#include "app/build_config.h"

namespace kovra {
namespace {

#if !KOVRA_PACKAGED_BUILD
QString& development_web_host() {
  static QString host;
  return host;
}
#endif

}  // namespace

QString first_party_web_host() {
#if !KOVRA_PACKAGED_BUILD
  // An empty override counts as unset.
  if (!development_web_host().isEmpty()) return development_web_host();
#endif
  return QString::fromUtf8(build::WEB_HOST);
}

#if !KOVRA_PACKAGED_BUILD
void set_development_web_host(const std::string& host) { development_web_host() = QString::fromStdString(host); }
#endif

}  // namespace kovra
