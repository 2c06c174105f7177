/*
 * The material card collects what a batch needs: pasted share texts, split into items by
 * material_lines, the folder to save to, and an optional filename prefix whose edit is checked by
 * a pattern. Edits to the box recount the items into the badge, and the paste button appends
 * clipboard items to those already there. set_condensed moves the badge and the paste and clear
 * buttons between rows, while set_batch_locked freezes the folder and prefix controls. The primary
 * and open buttons belong to the card but are placed by the window, and they only emit signals.
 */
#include "app/ui/download/material_input.h"

#include <QCheckBox>
#include <QClipboard>
#include <QFileDialog>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>

#include "app/domain/text.h"
#include "app/platform/home_folder.h"
#include "app/services/tasks/task_submission.h"
#include "app/theme/colors.h"
#include "app/ui/common/plain_text.h"
#include "app/ui/widgets/icons.h"

namespace kovra {
namespace {

// Used only when the constructor gets no folder; it is built under the current home folder.
QString default_output_folder() {
  return QString::fromStdString((current_home_folder() / "RororIzDownloads").string());
}

}  // namespace

// The same splitting serves the badge's count, paste and material_items, so the count shown always
// matches what a submission would read.
std::vector<std::string> material_lines(const QString& text) { return material_items(text.toStdString()); }

// A given default_output goes into the folder field as it is; otherwise the field starts at the
// home-folder default.
MaterialInputCard::MaterialInputCard(std::optional<std::filesystem::path> default_output, QWidget* parent)
    : QFrame(parent) {
  setObjectName(QStringLiteral("materialDropZone"));
  setMinimumHeight(MIN_WORKSPACE_HEIGHT);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(18, 12, 18, 14);
  layout->setSpacing(6);

  // The title row, the action bar and the capability line are hidden by set_condensed.
  title_row = new QWidget;
  auto* header_row = new QHBoxLayout(title_row);
  header_row->setContentsMargins(0, 0, 0, 0);
  header_row->setSpacing(9);
  auto* header_mark = new QLabel;
  header_mark->setObjectName(QStringLiteral("dropZoneIcon"));
  header_mark->setFixedSize(34, 34);
  header_mark->setAlignment(Qt::AlignCenter);
  header_mark->setPixmap(icon_pixmap(QStringLiteral("paste"), 20, color("brand")));
  header_row->addWidget(header_mark);
  title_label = new QLabel(QStringLiteral("让 Kovra AI 理解你的素材"));
  title_label->setObjectName(QStringLiteral("dropZoneTitle"));
  header_row->addWidget(title_label, 0, Qt::AlignVCenter);
  header_row->addStretch();
  layout->addWidget(title_row);

  action_bar = new QWidget;
  // Kept as a member so set_condensed can take widgets out of this row and put them back.
  action_row_ = new QHBoxLayout(action_bar);
  auto* action_row = action_row_;
  action_row->setContentsMargins(0, 0, 0, 0);
  action_row->setSpacing(8);
  detected_label = new QLabel(QStringLiteral("等待添加素材"));
  detected_label->setObjectName(QStringLiteral("detectedBadge"));
  action_row->addWidget(detected_label);
  batch_limit_label = new QLabel(QStringLiteral("单次上限%1条").arg(MAX_BATCH_ITEMS));
  batch_limit_label->setProperty("role", QStringLiteral("muted"));
  action_row->addWidget(batch_limit_label);
  action_row->addStretch();
  paste_button = new QPushButton(QStringLiteral("粘贴素材"));
  paste_button->setIcon(QIcon(icon_pixmap(QStringLiteral("paste"), 16, color("brand"))));
  connect(paste_button, &QPushButton::clicked, this, [this] { paste(); });
  action_row->addWidget(paste_button);
  clear_button = new QPushButton(QStringLiteral("清空"));
  clear_button->setProperty("variant", QStringLiteral("ghost"));
  action_row->addWidget(clear_button);
  layout->addWidget(action_bar);

  ai_capability_label = new QLabel(QStringLiteral("AI内容理解  ·  智能资源优选  ·  自适应任务编排"));
  ai_capability_label->setObjectName(QStringLiteral("aiCapabilityLine"));
  layout->addWidget(ai_capability_label);

  text_edit = new QPlainTextEdit;
  text_edit->setObjectName(QStringLiteral("materialText"));
  text_edit->setPlaceholderText(placeholder_text(false));
  text_edit->setMinimumHeight(120);
  // Links never hold a tab, and the keyboard must be able to leave the box.
  text_edit->setTabChangesFocus(true);
  // Every change recounts, including setPlainText from paste and the clear button's clear, so the
  // badge returns to "等待添加素材" when the box is emptied.
  connect(text_edit, &QPlainTextEdit::textChanged, this, [this] { refresh_detected_count(); });
  connect(clear_button, &QPushButton::clicked, text_edit, &QPlainTextEdit::clear);
  // The condensed card keeps the count of pasted lines beside the box.
  box_row_ = new QHBoxLayout;
  box_row_->setContentsMargins(0, 0, 0, 0);
  box_row_->setSpacing(8);
  box_row_->addWidget(text_edit, 1);
  layout->addLayout(box_row_, 1);

  // Grid columns: 0 caption, 1 folder field, 2 choose button, 3 and 5 fixed 12 px gaps, 4
  // checkbox, 6 prefix edit; columns 7 and 8 take paste and clear only while condensed.
  save_row_ = new QGridLayout;
  auto* save_row = save_row_;
  save_row->setContentsMargins(0, 0, 0, 0);
  save_row->setHorizontalSpacing(8);
  save_row->setVerticalSpacing(0);
  auto* save_caption = new QLabel(QStringLiteral("保存到"));
  save_caption->setObjectName(QStringLiteral("saveCaption"));
  save_row->addWidget(save_caption, 0, 0);
  path_edit = new QLineEdit(default_output ? QString::fromStdString(default_output->string())
                                           : default_output_folder());
  path_edit->setObjectName(QStringLiteral("outputPath"));
  path_edit->setToolTip(QStringLiteral("本地素材保存目录"));
  path_edit->setCursorPosition(0);
  path_edit->setMinimumWidth(220);
  path_edit->setMaximumWidth(460);
  save_row->addWidget(path_edit, 0, 1);
  choose_button = new QPushButton(QStringLiteral("更改位置"));
  connect(choose_button, &QPushButton::clicked, this, [this] { choose_directory(); });
  save_row->addWidget(choose_button, 0, 2);
  save_row->setColumnMinimumWidth(3, 12);
  filename_prefix_checkbox = new QCheckBox(QStringLiteral("批量定义文件前缀名"));
  filename_prefix_checkbox->setObjectName(QStringLiteral("filenamePrefixToggle"));
  filename_prefix_checkbox->setMinimumWidth(filename_prefix_checkbox->sizeHint().width() + 8);
  filename_prefix_checkbox->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  filename_prefix_checkbox->setToolTip(QStringLiteral("勾选后，当前批次下载文件使用同一个前缀并自动避让重名"));
  connect(filename_prefix_checkbox, &QCheckBox::toggled, this, [this] { sync_prefix_enabled(); });
  save_row->addWidget(filename_prefix_checkbox, 0, 4);
  save_row->setColumnMinimumWidth(5, 12);
  filename_prefix_edit = new QLineEdit;
  filename_prefix_edit->setObjectName(QStringLiteral("filenamePrefixInput"));
  filename_prefix_edit->setPlaceholderText(QStringLiteral("输入前缀，如：1"));
  filename_prefix_edit->setToolTip(QStringLiteral("例如输入 1，将依次保存为 1、1（1）、1（2）"));
  filename_prefix_edit->setMaxLength(80);
  // The validator lets has_valid_filename_prefix report whether the text matches
  // FILENAME_PREFIX_PATTERN; the edit also stops input at 80 characters.
  filename_prefix_edit->setValidator(new QRegularExpressionValidator(
      QRegularExpression(QString::fromLatin1(FILENAME_PREFIX_PATTERN)), filename_prefix_edit));
  filename_prefix_edit->setMinimumWidth(180);
  filename_prefix_edit->setMaximumWidth(240);
  // Starts disabled because the checkbox starts unchecked; sync_prefix_enabled keeps the two in
  // step afterwards.
  filename_prefix_edit->setEnabled(false);
  filename_prefix_edit->setClearButtonEnabled(true);
  save_row->addWidget(filename_prefix_edit, 0, 6);
  save_row->setColumnStretch(1, 3);
  save_row->setColumnStretch(6, 2);
  layout->addLayout(save_row);

  // Placed by the window, in its bottom action bar.
  primary_button = new QPushButton(QStringLiteral("AI智能分析并下载"), this);
  primary_button->setObjectName(QStringLiteral("processButton"));
  primary_button->setIcon(QIcon(icon_pixmap(QStringLiteral("spark"), 17, QStringLiteral("#FFFFFF"))));
  primary_button->setMinimumHeight(42);
  connect(primary_button, &QPushButton::clicked, this, &MaterialInputCard::process_requested);

  open_button = new QPushButton(QStringLiteral("打开目录"), this);
  open_button->setIcon(QIcon(icon_pixmap(QStringLiteral("folder"), 16, color("muted"))));
  open_button->hide();
  // A blank folder field still emits, with an empty string, and the receiver decides what that
  // means.
  connect(open_button, &QPushButton::clicked, this, [this] {
    try {
      const auto path = output_path();
      Q_EMIT open_directory_requested(path ? QString::fromStdString(path->string()) : QString());
    } catch (const std::exception&) {
      // An unknown user's tilde: nothing to open.
    }
  });

  // Tab from the paste box goes to the choose button, not into the folder
  // field, where the toolkit would select the whole path and the next key
  // typed would replace it.
  QWidget::setTabOrder(paste_button, clear_button);
  QWidget::setTabOrder(clear_button, text_edit);
  QWidget::setTabOrder(text_edit, choose_button);
  QWidget::setTabOrder(choose_button, path_edit);
  QWidget::setTabOrder(path_edit, filename_prefix_checkbox);
  QWidget::setTabOrder(filename_prefix_checkbox, filename_prefix_edit);

  // The default chooser is the toolkit's modal folder dialog; set_directory_chooser can replace
  // it, and choose_directory calls whichever is set.
  directory_chooser_ = [](QWidget* parent, const QString& title, const QString& start) {
    return QFileDialog::getExistingDirectory(parent, title, start);
  };
}

std::vector<std::string> MaterialInputCard::material_items() const { return material_lines(text_edit->toPlainText()); }

// Leading and trailing white space is stripped before the tilde is expanded, so "  ~/a " becomes
// the home folder's "a". A relative path comes back unchanged, and a blank field gives nothing.
std::optional<std::filesystem::path> MaterialInputCard::output_path() const {
  const std::string trimmed = text::strip_white_space(path_edit->text().toStdString());
  if (trimmed.empty()) return std::nullopt;
  return expand_user(trimmed);
}

// Nothing while the box is unchecked. When it is checked, a blank edit gives an empty string
// rather than nothing, and the caller must handle that.
std::optional<std::string> MaterialInputCard::filename_prefix() const {
  if (!filename_prefix_checkbox->isChecked()) return std::nullopt;
  return text::strip_white_space(filename_prefix_edit->text().toStdString());
}

// Looks at the edit alone, whether or not the checkbox is checked.
bool MaterialInputCard::has_valid_filename_prefix() const { return filename_prefix_edit->hasAcceptableInput(); }

// Locking disables the prefix edit through sync_prefix_enabled even when its box is checked, and
// unlocking re-enables it only if the box is still checked.
void MaterialInputCard::set_batch_locked(bool locked) {
  batch_locked_ = locked;
  path_edit->setEnabled(!locked);
  choose_button->setEnabled(!locked);
  filename_prefix_checkbox->setEnabled(!locked);
  sync_prefix_enabled();
}

void MaterialInputCard::set_condensed(bool condensed) {
  // Returning early keeps repeated calls from taking the widgets out and adding them again.
  if (condensed == condensed_) return;
  condensed_ = condensed;
  title_row->setVisible(!condensed);
  ai_capability_label->setVisible(!condensed);
  action_bar->setVisible(!condensed);
  // The count stays in view beside the box.
  action_row_->removeWidget(detected_label);
  box_row_->removeWidget(detected_label);
  if (condensed) {
    box_row_->addWidget(detected_label, 0, Qt::AlignVCenter);
  } else {
    action_row_->insertWidget(0, detected_label);
  }
  // Adding the badge to another layout can reparent it, which hides it, so it is shown again.
  detected_label->show();
  // The paste and clear buttons stay at hand at the end of the save row.
  for (QPushButton* button : {paste_button, clear_button}) {
    action_row_->removeWidget(button);
    save_row_->removeWidget(button);
  }
  if (condensed) {
    save_row_->addWidget(paste_button, 0, 7);
    save_row_->addWidget(clear_button, 0, 8);
  } else {
    action_row_->addWidget(paste_button);
    action_row_->addWidget(clear_button);
  }
  paste_button->show();
  clear_button->show();
  text_edit->setPlaceholderText(placeholder_text(condensed));
  // The top and bottom margins shrink from 12 and 14 to 6 and 6 while condensed; the 18 px sides
  // stay.
  layout()->setContentsMargins(18, condensed ? 6 : 12, 18, condensed ? 6 : 14);
}

QString MaterialInputCard::placeholder_text(bool condensed) {
  const QString first = QStringLiteral("在这里粘贴分享链接或包含链接的完整文案…");
  const QString second = QStringLiteral("多条素材请每条单独一行，粘贴按钮会继续追加到现有内容");
  // The condensed box holds one line: both sentences go on it, whole.
  return first + (condensed ? QStringLiteral("  ") : QStringLiteral("\n")) + second;
}

void MaterialInputCard::set_directory_chooser(DirectoryChooser chooser) { directory_chooser_ = std::move(chooser); }

// Appending rewrites the box: the existing text is replaced by its own items, followed by the
// clipboard's, one per line. A clipboard with no items leaves the box as it is.
void MaterialInputCard::paste() {
  const QClipboard* clipboard = QGuiApplication::clipboard();
  const QString clipboard_text = clipboard != nullptr ? clipboard->text() : QString();
  const std::vector<std::string> new_items = material_lines(clipboard_text);
  if (new_items.empty()) return;
  std::vector<std::string> items = material_items();
  items.insert(items.end(), new_items.begin(), new_items.end());
  QStringList lines;
  // Items are joined with bare line feeds, so splitting the result again yields the same items.
  for (const auto& item : items) lines << qt_text(item);
  text_edit->setPlainText(lines.join(QLatin1Char('\n')));
}

// The chooser opens at the field's current folder, or with no start folder when the field is
// blank.
void MaterialInputCard::choose_directory() {
  QString start;
  try {
    const auto current = output_path();
    if (current) start = QString::fromStdString(current->string());
  } catch (const std::exception&) {
    // A tilde naming an unknown user: the chooser does not open.
    return;
  }
  const QString chosen = directory_chooser_(this, QStringLiteral("选择素材保存目录"), start);
  // A cancelled dialog returns an empty string and leaves the field and the signal alone.
  if (chosen.isEmpty()) return;
  path_edit->setText(chosen);
  path_edit->setCursorPosition(0);
  // Emitted only when a folder is actually picked; typing in the field does not emit it.
  Q_EMIT output_directory_changed(chosen);
}

void MaterialInputCard::sync_prefix_enabled() {
  filename_prefix_edit->setEnabled(!batch_locked_ && filename_prefix_checkbox->isChecked());
}

// With three items the badge reads "已添加 3 条素材"; with none it goes back to the waiting text.
void MaterialInputCard::refresh_detected_count() {
  const std::size_t count = material_items().size();
  detected_label->setText(count == 0 ? QStringLiteral("等待添加素材")
                                     : QStringLiteral("已添加 %1 条素材").arg(count));
}

}  // namespace kovra
