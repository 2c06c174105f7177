/*
 * Builds the batch-rename page: a files card with a checkable table and buttons to add and remove
 * files, a rules card holding the rule panel, and a bottom bar with the message line and the undo,
 * stop and execute buttons. User actions become signals, and bind() forwards each signal to a
 * RenameIntents receiver, catching its failures. The controller answers through set_plan,
 * apply_results, set_busy, set_message and set_undo_available. Any change to the files, the
 * checks, the sort order or the rules drops the current plan before the controller hears of it,
 * and refresh_counts rebuilds every count and button state from the table, ready_count_, busy_ and
 * undo_available_.
 */
#include "app/ui/rename/batch_rename_page.h"

#include <exception>
#include <utility>

#include <QCheckBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QIcon>
#include <QLabel>
#include <QLoggingCategory>
#include <QMimeData>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QUrl>
#include <QVBoxLayout>

#include "app/theme/colors.h"
#include "app/ui/common/path_text.h"
#include "app/ui/common/plain_text.h"
#include "app/ui/rename/rename_file_table.h"
#include "app/ui/rename/rename_rule_panel.h"
#include "app/ui/widgets/icons.h"

namespace kovra {
namespace {

// Failed requests forwarded by bind() are logged under this category.
Q_LOGGING_CATEGORY(batch_rename_page_log, "app.ui.widgets.batch_rename_page")

namespace fs = std::filesystem;

// Shown until the first set_message replaces it.
const QString INITIAL_MESSAGE = QStringLiteral("添加文件并设置规则，即可预览改名");

QLabel* muted_label(const QString& text) {
  auto* label = new QLabel(text);
  label->setProperty("role", QStringLiteral("muted"));
  return label;
}

QFrame* make_card() {
  auto* card = new QFrame;
  card->setProperty("card", true);
  card->setMinimumWidth(0);
  return card;
}

QString page_style_sheet() {
  return QStringLiteral(
             "QWidget#batchRenamePage { background: %1; }\n"
             "QPushButton { padding: 0 8px; }\n"
             "QTableWidget#renameTable { border: 1px solid %2; border-radius: 7px; background: white; "
             "selection-background-color: %3; selection-color: %4; }\n"
             "QTableWidget#renameTable::item { padding: 3px; border-bottom: 1px solid #F1F5F9; }\n"
             "QHeaderView::section { background: #F8FAFC; padding: 9px 4px; border: none; "
             "border-bottom: 1px solid %2; color: %5; }\n"
             "QFrame#renameDropZone { border: 1px dashed #CBD5E1; border-radius: 8px; background: #FBFCFF; }\n"
             "QPushButton#renameExecuteButton { color: white; background: %6; border: none; font-size: 14px; }\n"
             "QPushButton#renameExecuteButton:hover { background: %7; }\n"
             "QPushButton#renameExecuteButton:disabled { background: #A5B4FC; color: #F1F5F9; }\n")
      .arg(color("background"), color("line"), color("brand_soft"), color("ink"), color("muted"), color("brand"),
           color("brand_hover"));
}

// A request of the page must not carry a failure of its receiver back into
// the toolkit's event handling.
template <typename Call>
void deliver(const char* request, Call&& call) {
  try {
    call();
  } catch (const std::exception& failure) {
    // Only the request name and the failure's text are logged; the user sees nothing, and the page
    // keeps its state.
    qCWarning(batch_rename_page_log) << request << "failed:" << failure.what();
  } catch (...) {
    qCWarning(batch_rename_page_log) << request << "failed";
  }
}

}  // namespace

// dialogs_ starts with the standard dialogs; set_dialogs can replace them later.
BatchRenamePage::BatchRenamePage(QWidget* parent) : QWidget(parent), dialogs_(standard_rename_dialogs()) {
  setObjectName(QStringLiteral("batchRenamePage"));
  // A plain widget paints a style-sheet background only when asked to.
  setAttribute(Qt::WA_StyledBackground, true);
  // Drops are accepted on the whole page; dragEnterEvent decides per drag, and set_busy switches
  // this off.
  setAcceptDrops(true);

  auto* root = new QVBoxLayout(this);
  root->setContentsMargins(16, 12, 16, 10);
  root->setSpacing(10);

  auto* cards = new QHBoxLayout;
  cards->setSpacing(12);
  // Stretch 1: the cards take all height above the bottom bar.
  root->addLayout(cards, 1);

  // The files card.
  files_card = make_card();
  auto* left = new QVBoxLayout(files_card);
  left->setContentsMargins(14, 14, 14, 12);
  left->setSpacing(10);
  // The files card and the rules card share width 3:2 (factor 2 at the rules card).
  cards->addWidget(files_card, 3);

  auto* heading = new QHBoxLayout;
  auto* title = new QLabel(QStringLiteral("文件列表"));
  title->setProperty("role", QStringLiteral("sectionTitle"));
  heading->addWidget(title);
  count_label = muted_label(QStringLiteral("已添加 0 个文件"));
  heading->addWidget(count_label);
  heading->addStretch();
  left->addLayout(heading);

  auto* actions = new QHBoxLayout;
  actions->setSpacing(6);
  files_button = make_button(QStringLiteral("选择文件"), QStringLiteral("folder"));
  folders_button = make_button(QStringLiteral("选择文件夹"), QStringLiteral("folder"));
  completed_button = make_button(QStringLiteral("导入已完成下载"), QStringLiteral("download"));
  clear_button = make_button(QStringLiteral("清空"));
  clear_button->setProperty("variant", QStringLiteral("ghost"));
  actions->addWidget(files_button);
  actions->addWidget(folders_button);
  actions->addWidget(completed_button);
  actions->addStretch();
  actions->addWidget(clear_button);
  left->addLayout(actions);
  // These buttons only emit; choosing and importing happen in the receiver connected through
  // bind().
  connect(files_button, &QPushButton::clicked, this, [this] { Q_EMIT files_requested(); });
  connect(folders_button, &QPushButton::clicked, this, [this] { Q_EMIT folders_requested(); });
  connect(completed_button, &QPushButton::clicked, this, [this] { Q_EMIT completed_requested(); });
  // Clear and remove change the table directly and then invalidate the plan.
  connect(clear_button, &QPushButton::clicked, this, &BatchRenamePage::clear_rows);

  auto* check_row = new QHBoxLayout;
  recursive_checkbox = new QCheckBox(QStringLiteral("包含子文件夹"));
  recursive_checkbox->setToolTip(QStringLiteral("选择或拖入文件夹时，同时添加其子文件夹内的文件"));
  select_all_checkbox = new QCheckBox(QStringLiteral("全选"));
  // Tristate, so it can show a partial selection; refresh_counts sets that state while its signals
  // are blocked.
  select_all_checkbox->setTristate(true);
  check_row->addWidget(recursive_checkbox);
  check_row->addStretch();
  check_row->addWidget(select_all_checkbox);
  left->addLayout(check_row);
  // Partly checked counts as checked: a click on an unchecked or partly
  // checked box checks every row.
  connect(select_all_checkbox, &QCheckBox::stateChanged, this,
          [this](int state) { select_all(state != Qt::Unchecked); });

  table = new RenameFileTable;
  left->addWidget(table, 1);
  // Re-sorting reorders the rows and is treated like a selection change: the plan is dropped and a
  // preview is requested.
  connect(table->horizontalHeader(), &QHeaderView::sortIndicatorChanged, this,
          [this] { note_selection_change(); });
  // item_changed passes on only changes in the check column.
  connect(table, &QTableWidget::itemChanged, this, &BatchRenamePage::item_changed);

  drop_zone = new QFrame;
  drop_zone->setObjectName(QStringLiteral("renameDropZone"));
  drop_zone->setMinimumHeight(62);
  auto* drop_layout = new QHBoxLayout(drop_zone);
  drop_layout->addStretch();
  auto* drop_icon = new QLabel;
  drop_icon->setPixmap(icon_pixmap(QStringLiteral("folder"), 26, color("subtle")));
  drop_layout->addWidget(drop_icon);
  drop_layout->addWidget(muted_label(QStringLiteral("拖入文件或文件夹，继续添加")));
  drop_layout->addStretch();
  left->addWidget(drop_zone);

  auto* footer = new QHBoxLayout;
  footer->addWidget(muted_label(QStringLiteral("按列表顺序编号")));
  remove_button = make_button(QStringLiteral("移除勾选项"));
  remove_button->setProperty("variant", QStringLiteral("ghost"));
  remove_button->setToolTip(QStringLiteral("仅从列表移除，不删除本地文件"));
  footer->addWidget(remove_button);
  footer->addStretch();
  selection_label = muted_label(QStringLiteral("已选 0 项"));
  footer->addWidget(selection_label);
  left->addLayout(footer);
  connect(remove_button, &QPushButton::clicked, this, &BatchRenamePage::remove_checked_rows);

  // The rules card.
  rules_card = make_card();
  auto* right = new QVBoxLayout(rules_card);
  right->setContentsMargins(14, 14, 14, 12);
  right->setSpacing(12);
  cards->addWidget(rules_card, 2);
  auto* rule_title = new QLabel(QStringLiteral("命名规则"));
  rule_title->setProperty("role", QStringLiteral("sectionTitle"));
  right->addWidget(rule_title);
  rules_scroll = new QScrollArea;
  rules_scroll->setWidgetResizable(true);
  rules_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  rule_panel = new RenameRulePanel;
  rules_scroll->setWidget(rule_panel);
  right->addWidget(rules_scroll, 1);
  // A rule edit drops the plan and, unless busy, asks for a new preview.
  connect(rule_panel, &RenameRulePanel::options_changed, this, &BatchRenamePage::note_options_change);

  // The bottom bar.
  bottom_bar = new QFrame;
  auto* bottom = new QHBoxLayout(bottom_bar);
  bottom->setContentsMargins(2, 0, 2, 0);
  bottom->setSpacing(10);
  root->addWidget(bottom_bar);
  auto* shield = new QLabel;
  shield->setPixmap(icon_pixmap(QStringLiteral("shield"), 28, color("success")));
  bottom->addWidget(shield);
  auto* messages = new QVBoxLayout;
  messages->setSpacing(3);
  message_label = new QLabel(INITIAL_MESSAGE);
  // File names and engine messages are user text: never markup.
  message_label->setTextFormat(Qt::PlainText);
  message_label->setWordWrap(true);
  // The ignored horizontal policy keeps a long message from widening the window; it wraps instead.
  message_label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  messages->addWidget(message_label);
  local_hint = muted_label(QStringLiteral("文件与操作记录仅保存在本机 · 不消耗解析额度"));
  messages->addWidget(local_hint);
  bottom->addLayout(messages, 1);

  undo_button = make_button(QStringLiteral("撤销上一次"), QStringLiteral("retry"));
  undo_button->setMinimumHeight(38);
  bottom->addWidget(undo_button);
  cancel_button = make_button(QStringLiteral("停止"));
  cancel_button->setMinimumHeight(38);
  bottom->addWidget(cancel_button);
  // The count in the caption is ready_count_; refresh_counts rewrites it.
  execute_button = make_button(QStringLiteral("开始改名（0）"));
  execute_button->setObjectName(QStringLiteral("renameExecuteButton"));
  execute_button->setMinimumSize(168, 40);
  bottom->addWidget(execute_button);
  connect(undo_button, &QPushButton::clicked, this, [this] { Q_EMIT undo_requested(); });
  connect(cancel_button, &QPushButton::clicked, this, [this] { Q_EMIT cancel_requested(); });
  connect(execute_button, &QPushButton::clicked, this, [this] { Q_EMIT execute_requested(); });

  setStyleSheet(page_style_sheet());
  refresh_counts();
}

// Icons are 15 px and tinted in the brand colour; an empty icon name gives a text-only button.
QPushButton* BatchRenamePage::make_button(const QString& text, const QString& icon) {
  auto* button = new QPushButton(text);
  if (!icon.isEmpty()) button->setIcon(QIcon(icon_pixmap(icon, 15, color("brand"))));
  return button;
}

void BatchRenamePage::set_dialogs(RenameDialogs dialogs) { dialogs_ = std::move(dialogs); }

// Each page signal maps to one RenameIntents call, delivered in receiver's context, so the
// connections end when receiver is destroyed. intents is held by address and must outlive those
// connections.
void BatchRenamePage::bind(QObject* receiver, RenameIntents& intents) {
  RenameIntents* target = &intents;
  connect(this, &BatchRenamePage::files_requested, receiver,
          [target] { deliver("choose files", [target] { target->choose_files(); }); });
  connect(this, &BatchRenamePage::folders_requested, receiver,
          [target] { deliver("choose folder", [target] { target->choose_folder(); }); });
  connect(this, &BatchRenamePage::completed_requested, receiver,
          [target] { deliver("import completed", [target] { target->import_completed(); }); });
  // paths is captured by reference; deliver finishes the call before this slot returns.
  connect(this, &BatchRenamePage::dropped_paths, receiver, [target](const std::vector<fs::path>& paths) {
    deliver("import dropped paths", [target, &paths] { target->import_paths(paths); });
  });
  // Option and selection changes both lead to the same preview request.
  connect(this, &BatchRenamePage::options_changed, receiver,
          [target] { deliver("preview", [target] { target->request_preview(); }); });
  connect(this, &BatchRenamePage::selection_changed, receiver,
          [target] { deliver("preview", [target] { target->request_preview(); }); });
  connect(this, &BatchRenamePage::execute_requested, receiver,
          [target] { deliver("rename", [target] { target->execute(); }); });
  connect(this, &BatchRenamePage::undo_requested, receiver,
          [target] { deliver("undo", [target] { target->undo(); }); });
  connect(this, &BatchRenamePage::cancel_requested, receiver,
          [target] { deliver("stop", [target] { target->cancel(); }); });
}

std::vector<fs::path> BatchRenamePage::all_paths() const { return table->all_paths(); }

std::vector<fs::path> BatchRenamePage::selected_paths() const { return table->selected_paths(); }

rename::RenameOptions BatchRenamePage::options() const { return rule_panel->options(); }

bool BatchRenamePage::recursive() const { return recursive_checkbox->isChecked(); }

void BatchRenamePage::add_files(const std::vector<fs::path>& paths) {
  // Ignored while busy; the plan is invalidated only when the table reports that rows were added.
  if (busy_) return;
  if (table->add_files(paths)) note_selection_change();
}

void BatchRenamePage::set_plan(const std::vector<rename::RenameEntry>& entries) {
  // ready_count_ is the count the table returns for the entries it placed.
  ready_count_ = table->set_plan(entries);
  refresh_counts();
}

void BatchRenamePage::apply_results(const std::vector<rename::RenameResult>& items) {
  table->apply_results(items);
  // After results arrive, the ready count goes back to zero until a new plan is set.
  invalidate_plan();
}

void BatchRenamePage::invalidate_plan() {
  ready_count_ = 0;
  refresh_counts();
}

void BatchRenamePage::set_busy(bool busy, const std::string& message) {
  busy_ = busy;
  // Going busy drops the plan, so execute stays disabled until a new plan arrives.
  if (busy) ready_count_ = 0;
  // Every input is disabled while busy; undo, stop and execute get their state in refresh_counts.
  for (QWidget* input : std::initializer_list<QWidget*>{rule_panel, table, files_button, folders_button,
                                                        completed_button, clear_button, remove_button,
                                                        recursive_checkbox, select_all_checkbox}) {
    input->setEnabled(!busy);
  }
  // Drops are refused as well; both drag handlers also check busy_.
  setAcceptDrops(!busy);
  // An empty message leaves the current one in place.
  if (!message.empty()) set_message(message, false);
  refresh_counts();
}

void BatchRenamePage::set_message(const std::string& text, bool error) {
  const QString shown = qt_text(text);
  message_label->setText(shown);
  // The full text also goes into the tooltip through plain_tooltip.
  message_label->setToolTip(plain_tooltip(shown));
  // Errors use the theme's error colour, everything else its ink colour.
  message_label->setStyleSheet(QStringLiteral("color: %1;").arg(color(error ? "error" : "ink")));
}

void BatchRenamePage::set_undo_available(bool available) {
  undo_available_ = available;
  refresh_counts();
}

// Execute becomes the retry-save button; the next refresh_counts restores its normal caption and
// enablement.
void BatchRenamePage::show_save_retry(bool enabled) {
  execute_button->setText(QStringLiteral("重试保存记录"));
  execute_button->setEnabled(enabled);
}

std::vector<fs::path> BatchRenamePage::choose_files() {
  std::vector<fs::path> paths;
  // With no file dialog installed the list stays empty.
  if (!dialogs_.choose_files) return paths;
  for (const QString& file : dialogs_.choose_files(this)) paths.push_back(path_from_text(file));
  return paths;
}

std::optional<fs::path> BatchRenamePage::choose_folder() {
  if (!dialogs_.choose_folder) return std::nullopt;
  const QString folder = dialogs_.choose_folder(this);
  // An empty answer means no folder was chosen.
  if (folder.isEmpty()) return std::nullopt;
  return path_from_text(folder);
}

bool BatchRenamePage::confirm(const std::string& title, const std::string& text) {
  // Without a confirm dialog the answer is no.
  return dialogs_.confirm && dialogs_.confirm(this, qt_text(title), qt_text(text));
}

std::vector<fs::path> BatchRenamePage::local_drop_paths(const QMimeData* data) {
  std::vector<fs::path> paths;
  if (!data) return paths;
  for (const QUrl& url : data->urls()) {
    // Only local files without a host: a file URL that names a network host is skipped.
    if (!url.isLocalFile() || !url.host().isEmpty()) continue;
    const QString local = url.toLocalFile();
    if (!local.isEmpty()) paths.push_back(path_from_text(local));
  }
  return paths;
}

void BatchRenamePage::dragEnterEvent(QDragEnterEvent* event) {
  // The paths are built here only to check that at least one local path is present; without
  // accepting, the drop never arrives.
  if (!busy_ && !local_drop_paths(event->mimeData()).empty()) {
    event->acceptProposedAction();
  } else {
    event->ignore();
  }
}

void BatchRenamePage::dropEvent(QDropEvent* event) {
  const auto paths = local_drop_paths(event->mimeData());
  if (!busy_ && !paths.empty()) {
    Q_EMIT dropped_paths(paths);
    event->acceptProposedAction();
  } else {
    event->ignore();
  }
}

void BatchRenamePage::note_selection_change() {
  // Changes the table makes during its own updates are ignored, so they do not drop the plan or
  // request a preview.
  if (table->updating()) return;
  // The plan is dropped before the controller hears of the change.
  invalidate_plan();
  // While busy the plan is still dropped, but no preview is requested.
  if (!busy_) Q_EMIT selection_changed();
}

void BatchRenamePage::note_options_change() {
  invalidate_plan();
  if (!busy_) Q_EMIT options_changed();
}

void BatchRenamePage::item_changed(QTableWidgetItem* item) {
  // Edits in other columns are not selection changes.
  if (item && item->column() == RenameFileTable::CHECK_COLUMN) note_selection_change();
}

void BatchRenamePage::select_all(bool checked) {
  if (busy_) return;
  table->set_all_checked(checked);
  note_selection_change();
}

void BatchRenamePage::clear_rows() {
  if (busy_) return;
  // setRowCount(0) removes every row.
  table->setRowCount(0);
  note_selection_change();
}

void BatchRenamePage::remove_checked_rows() {
  if (busy_) return;
  table->remove_checked();
  note_selection_change();
}

void BatchRenamePage::refresh_counts() {
  const int rows = table->rowCount();
  // selected is the number of paths selected_paths returns, as used by the footer and the
  // select-all box.
  const int selected = static_cast<int>(table->selected_paths().size());
  count_label->setText(QStringLiteral("已添加 %1 个文件").arg(rows));
  selection_label->setText(QStringLiteral("已选 %1 项 · 可改名 %2 项").arg(selected).arg(ready_count_));
  {
    // Blocked so that setting the box here does not emit stateChanged and run select_all.
    const QSignalBlocker blocker(select_all_checkbox);
    // Example: 5 rows with 5 checked gives Checked; 2 checked gives PartiallyChecked; no rows or
    // none checked gives Unchecked.
    select_all_checkbox->setCheckState(rows > 0 && selected == rows ? Qt::Checked
                                       : selected > 0              ? Qt::PartiallyChecked
                                                                   : Qt::Unchecked);
  }
  execute_button->setText(QStringLiteral("开始改名（%1）").arg(ready_count_));
  // Execute needs at least one ready entry and no running job; for example, ready_count_ 3 shows
  // the count 3 and enables it.
  execute_button->setEnabled(!busy_ && ready_count_ > 0);
  undo_button->setEnabled(!busy_ && undo_available_);
  // Stop is visible and enabled only while busy.
  cancel_button->setVisible(busy_);
  cancel_button->setEnabled(busy_);
}

}  // namespace kovra
