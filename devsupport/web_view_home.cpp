/*
 * Prepares the process environment for an embedded web engine: a private home whose NSS database
 * trusts a test CA, and host rules that send chosen names to local ports and all others nowhere.
 * make_web_view_home builds the NSS database first, then points HOME and the XDG folders below
 * that home. map_web_view_hosts appends its rules to QTWEBENGINE_CHROMIUM_FLAGS. Both only change
 * files and variables, so the engine must start after them.
 */
#include "devsupport/web_view_home.h"

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <stdexcept>

namespace kovra::devsupport {
namespace {

// Output is merged so the exception carries certutil's messages; a run over 60 seconds, a crash or
// a nonzero exit all throw.
void certutil(const QStringList& arguments) {
  QProcess process;
  process.setProcessChannelMode(QProcess::MergedChannels);
  process.start(QStringLiteral("certutil"), arguments);
  if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
    throw std::runtime_error("certutil failed (is libnss3-tools installed?): " + process.readAll().toStdString());
  }
}

// A new NSS database in `home` that trusts `ca_file` for servers.
void trust_in_nss(const std::filesystem::path& home, const std::filesystem::path& ca_file) {
  const std::filesystem::path database = home / ".pki" / "nssdb";
  std::filesystem::create_directories(database);
  const QString location = QStringLiteral("sql:") + QString::fromStdString(database.string());
  certutil({QStringLiteral("-N"), QStringLiteral("-d"), location, QStringLiteral("--empty-password")});
  // Trust "C,," trusts the CA for server certificates only, not for email or code signing.
  certutil({QStringLiteral("-A"), QStringLiteral("-d"), location, QStringLiteral("-n"), QStringLiteral("kovra-test-ca"),
            QStringLiteral("-t"), QStringLiteral("C,,"), QStringLiteral("-i"),
            QString::fromStdString(ca_file.string())});
}

void set_folder(const char* name, const std::filesystem::path& folder) {
  std::filesystem::create_directories(folder);
  qputenv(name, QByteArray::fromStdString(folder.string()));
}

}  // namespace

void make_web_view_home(const std::filesystem::path& home, const std::filesystem::path& ca_file) {
  trust_in_nss(home, ca_file);
  set_folder("HOME", home);
  set_folder("XDG_CONFIG_HOME", home / ".config");
  set_folder("XDG_CACHE_HOME", home / ".cache");
  set_folder("XDG_DATA_HOME", home / ".local" / "share");
  set_folder("XDG_RUNTIME_DIR", home / "runtime");
  // Replaces the folder's mode with owner read, write and execute only.
  std::filesystem::permissions(home / "runtime", std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::replace);
}

void map_web_view_hosts(const std::vector<std::pair<std::string, std::uint16_t>>& hosts) {
  std::string rules;
  for (const auto& [host, port] : hosts) rules += "MAP " + host + " 127.0.0.1:" + std::to_string(port) + ", ";
  rules += "MAP * ~NOTFOUND";
  QByteArray flags = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
  for (const QByteArray& required : {QByteArray("--no-sandbox"), QByteArray("--disable-gpu")}) {
    // A flag already present as a space-separated word is not added again.
    if (!flags.split(' ').contains(required)) flags += " " + required;
  }
  // Quoted: the engine splits the variable at spaces.
  flags += " --host-resolver-rules=\"" + QByteArray::fromStdString(rules) + "\"";
  // Trimming drops the leading space left when the variable started empty.
  qputenv("QTWEBENGINE_CHROMIUM_FLAGS", flags.trimmed());
}

}  // namespace kovra::devsupport
