#pragma once
// The modal boxes of the batch rename tab: the file and folder choosers and
// the confirmation of a rename or undo (the window's one Yes/No question).
// The page opens them through this seam, so that a test answers them
// instead of a user.

#include <functional>

#include <QString>
#include <QStringList>

class QWidget;

namespace kovra {

struct RenameDialogs {
  // The chosen files; an empty list when cancelled.
  std::function<QStringList(QWidget* parent)> choose_files;
  // The chosen folder; the empty text when cancelled.
  std::function<QString(QWidget* parent)> choose_folder;
  // A Yes/No question whose default is No; true only for Yes.
  std::function<bool(QWidget* parent, const QString& title, const QString& text)> confirm;
};

// The toolkit's own file dialogs and question box.
RenameDialogs standard_rename_dialogs();

}  // namespace kovra
