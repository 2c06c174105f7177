#include "tests/support/webengine_environment.h"

#include <QByteArray>
#include <QProcess>
#include <QStringList>
#include <stdexcept>
#include <string>

#include "app/services/purchase_navigation.h"
#include "tests/support/test_keys.h"
#include "tests/support/tls_fixtures.h"

namespace kovra::testing {
namespace {

std::unique_ptr<WebEngineEnvironment>& instance() {
  static std::unique_ptr<WebEngineEnvironment> environment;
  return environment;
}

void certutil(const QStringList& arguments) {
  QProcess process;
  process.setProcessChannelMode(QProcess::MergedChannels);
  process.start(QStringLiteral("certutil"), arguments);
  if (!process.waitForFinished(30000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
    throw std::runtime_error("certutil failed (is libnss3-tools installed?): " + process.readAll().toStdString());
  }
}

// A new NSS database in `home` that trusts `ca_file` for servers.
void trust_in_nss(const std::filesystem::path& home, const std::filesystem::path& ca_file) {
  const std::filesystem::path database = home / ".pki" / "nssdb";
  std::filesystem::create_directories(database);
  const QString location = QStringLiteral("sql:") + QString::fromStdString(database.string());
  certutil({QStringLiteral("-N"), QStringLiteral("-d"), location, QStringLiteral("--empty-password")});
  certutil({QStringLiteral("-A"), QStringLiteral("-d"), location, QStringLiteral("-n"), QStringLiteral("kovra-test-ca"),
            QStringLiteral("-t"), QStringLiteral("C,,"), QStringLiteral("-i"),
            QString::fromStdString(ca_file.string())});
}

void set_folder(const char* name, const std::filesystem::path& folder) {
  std::filesystem::create_directories(folder);
  qputenv(name, QByteArray::fromStdString(folder.string()));
}

}  // namespace

WebEngineEnvironment::WebEngineEnvironment() {
  trust_in_nss(home(), test_pki().ca_bundle());
  set_folder("HOME", home());
  set_folder("XDG_CONFIG_HOME", home() / ".config");
  set_folder("XDG_CACHE_HOME", home() / ".cache");
  set_folder("XDG_DATA_HOME", home() / ".local" / "share");
  set_folder("XDG_RUNTIME_DIR", home() / "runtime");
  std::filesystem::permissions(home() / "runtime", std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::replace);

  devsupport::standin::StandinOptions options;
  options.pki = &test_pki();
  options.keys = {{"standin-webengine-current", shared_rsa_key(0)}};
  options.web_host = std::string(purchase::WEB_HOST);
  options.payment_provider = true;
  standin_ = std::make_unique<devsupport::standin::StandinService>(std::move(options));

  const std::string target = "127.0.0.1:" + std::to_string(standin_->port());
  std::string rules;
  for (const std::string_view host :
       {purchase::WEB_HOST, purchase::GATEWAY_HOST, purchase::CASHIER_HOSTS[0], purchase::CASHIER_HOSTS[1]}) {
    rules += "MAP " + std::string(host) + " " + target + ", ";
  }
  rules += "MAP * ~NOTFOUND";
  QByteArray flags = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
  for (const QByteArray& required : {QByteArray("--no-sandbox"), QByteArray("--disable-gpu")}) {
    if (!flags.split(' ').contains(required)) flags += " " + required;
  }
  // Quoted: the engine splits the variable at spaces.
  flags += " --host-resolver-rules=\"" + QByteArray::fromStdString(rules) + "\"";
  qputenv("QTWEBENGINE_CHROMIUM_FLAGS", flags.trimmed());
}

void WebEngineEnvironment::start() {
  if (!instance()) instance().reset(new WebEngineEnvironment());
}

void WebEngineEnvironment::stop() { instance().reset(); }

WebEngineEnvironment& WebEngineEnvironment::get() {
  if (!instance()) throw std::logic_error("the web engine environment was not started");
  return *instance();
}

}  // namespace kovra::testing
