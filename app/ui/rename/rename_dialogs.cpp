#include "app/ui/rename/rename_dialogs.h"

#include <QFileDialog>
#include <QMessageBox>

namespace kovra {

RenameDialogs standard_rename_dialogs() {
  RenameDialogs dialogs;
  dialogs.choose_files = [](QWidget* parent) {
    return QFileDialog::getOpenFileNames(parent, QStringLiteral("选择需要改名的文件"), QString(),
                                         QStringLiteral("所有文件 (*)"));
  };
  dialogs.choose_folder = [](QWidget* parent) {
    return QFileDialog::getExistingDirectory(parent, QStringLiteral("选择文件夹"));
  };
  dialogs.confirm = [](QWidget* parent, const QString& title, const QString& text) {
    return QMessageBox::question(parent, title, text, QMessageBox::Yes | QMessageBox::No, QMessageBox::No) ==
           QMessageBox::Yes;
  };
  return dialogs;
}

}  // namespace kovra
