#include "app/platform/application_paths.h"

#include <QCoreApplication>
#include <QFile>

#include "app/domain/errors.h"

namespace kovra {

std::filesystem::path application_directory() {
  try {
    std::filesystem::path directory;
    if (QCoreApplication::instance() != nullptr) {
      directory = QFile::encodeName(QCoreApplication::applicationDirPath()).toStdString();
    } else {
      // Before the application object exists (and in programs without one)
      // the kernel still knows the executable.
      directory = std::filesystem::read_symlink("/proc/self/exe").parent_path();
    }
    if (directory.empty()) throw ConfigurationError();
    return std::filesystem::canonical(directory);
  } catch (...) {
    throw ConfigurationError();
  }
}

const std::filesystem::path& api_resources_directory() {
  static const std::filesystem::path directory = application_directory() / "api" / "resources";
  return directory;
}

}  // namespace kovra
