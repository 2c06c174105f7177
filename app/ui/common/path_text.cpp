/*
 * Converts between native path strings and QString: wide strings on Windows, elsewhere bytes
 * through Qt's file-name codec.
 */
#include "app/ui/common/path_text.h"

#include <QFile>

namespace kovra {

QString path_text(const std::filesystem::path& path) {
#ifdef Q_OS_WIN
  return QString::fromStdWString(path.native());
#else
  return QFile::decodeName(QByteArray::fromStdString(path.native()));
#endif
}

std::filesystem::path path_from_text(const QString& text) {
#ifdef Q_OS_WIN
  return std::filesystem::path(text.toStdWString());
#else
  // encodeName mirrors the decodeName used above.
  return std::filesystem::path(QFile::encodeName(text).toStdString());
#endif
}

}  // namespace kovra
