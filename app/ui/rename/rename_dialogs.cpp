/*
 * Builds the real dialog set for the rename page: the toolkit's multi-file chooser with an
 * all-files filter, its folder chooser and the shared Yes/No question.
 */
#include "app/ui/rename/rename_dialogs.h"

#include <QFileDialog>

#include "app/ui/common/yes_no_question.h"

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
  dialogs.confirm = ask_yes_no_question;
  return dialogs;
}

}  // namespace kovra
