#pragma once
// File-system paths shown in or read from widgets: the native form of a path
// as a QString and back, without a detour through the locale.

#include <filesystem>

#include <QString>

namespace kovra {

QString path_text(const std::filesystem::path& path);
std::filesystem::path path_from_text(const QString& text);

}  // namespace kovra
