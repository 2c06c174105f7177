/*
 * Shows the product collection page: a card with a link editor and a task table, a settings card
 * (content kinds, output folder, ZIP), and a bottom bar with the notice line and the start and
 * cancel buttons. The page does not run collections itself. Clicks on its action buttons go to its
 * *_requested members, and its owner reads input_text, selected_kinds, output_path and
 * zip_enabled. The owner then pushes state back through set_tasks, set_busy and set_notice. While
 * the page is busy, set_busy disables every input, and sync_actions recomputes which row actions
 * are allowed.
 */
#include "app/ui/product/product_collection_page.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QDir>
#include <QFileDialog>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>
#include <cmath>

#include "app/domain/text.h"
#include "app/platform/home_folder.h"
#include "app/product/page_values.h"
#include "app/product/product_errors.h"
#include "app/services/product/product_link_mark.h"
#include "app/theme/colors.h"
#include "app/ui/common/plain_text.h"
#include "app/ui/widgets/icons.h"

namespace kovra {
namespace {

namespace fs = std::filesystem;

// The same role as MESSAGE_ROLE is harmless here: the id sits on the name cell in column 0 and the
// message on the status cell in column 1.
constexpr int ID_ROLE = Qt::UserRole;
// The status cell keeps the task's message unescaped for the notice line.
constexpr int MESSAGE_ROLE = Qt::UserRole;

struct KindBox {
  const char* kind;
  const char* text;
  bool checked;
};
// The boxes are laid out two to a grid row, in this order. For example, the fifth entry (index 4)
// lands at row 4/2 = 2, column 4%2 = 0. selected_kinds returns kinds in this same order.
constexpr KindBox KIND_BOXES[] = {
    {"main", "商品主图", true},   {"detail", "详情图片", true}, {"sku", "SKU 图片", true},
    {"video", "商品视频", false}, {"review", "买家秀", false},
};

struct StatusLabel {
  const char* status;
  const char* label;
};
// A status not listed here is shown as its own text.
constexpr StatusLabel STATUS_LABELS[] = {
    {"queued", "等待采集"},  {"collecting", "正在采集"}, {"downloading", "正在保存"}, {"completed", "采集完成"},
    {"partial", "部分完成"}, {"failed", "采集失败"},     {"cancelling", "正在停止"},  {"cancelled", "已取消"},
};

// The object names in this sheet must match those that the builders set on the page, the table and
// the start button.
const char* PAGE_STYLE_SHEET =
    "QWidget#productCollectionPage { background: #F7F9FC; }\n"
    "QPushButton { padding: 0 8px; }\n"
    "QTableWidget#productTable { border: 1px solid #E2E8F0; border-radius: 7px;"
    " background: white; selection-background-color: #EEF2FF; selection-color: #3730A3; }\n"
    "QTableWidget#productTable::item { padding: 3px; border-bottom: 1px solid #F1F5F9; }\n"
    "QHeaderView::section { background: #F8FAFC; color: #64748B; border: none;"
    " border-bottom: 1px solid #E2E8F0; padding: 9px 4px; }\n"
    "QPushButton#productStartButton { color: white; background: #4F46E5; border: none; font-size: 14px; }\n"
    "QPushButton#productStartButton:hover { background: #4338CA; }\n"
    "QPushButton#productStartButton:disabled { background: #A5B4FC; color: #F1F5F9; }";

QString downloads_folder() { return QString::fromStdString((current_home_folder() / "Downloads").string()); }

// The default save folder is a subfolder of the home folder's Downloads folder, shown with native
// separators.
QString default_output_folder() {
  return QDir::toNativeSeparators(QString::fromStdString((current_home_folder() / "Downloads" / "商品采集").string()));
}

QLabel* muted_label(const QString& text) {
  auto* label = new QLabel(text);
  label->setProperty("role", QStringLiteral("muted"));
  return label;
}

QLabel* section_title(const QString& text) {
  auto* label = new QLabel(text);
  label->setProperty("role", QStringLiteral("sectionTitle"));
  return label;
}

QFrame* card() {
  auto* frame = new QFrame;
  frame->setProperty("card", true);
  frame->setMinimumWidth(0);
  return frame;
}

// The text form of a member, or "" when it is absent.
QString member_text(const Json& task, std::string_view key) {
  // A member that is present but empty gives "", exactly as a missing one does.
  const Json* value = product::member(task, key);
  return value ? qt_text(product::text_form(*value)) : QString();
}

// The first of `keys` whose value is set (not absent, null, false, zero or
// empty), as text.
QString first_set_text(const Json& task, std::initializer_list<std::string_view> keys) {
  // With keys {"title", "source"}, an empty title falls back to the source link.
  for (const std::string_view key : keys) {
    const Json* value = product::member(task, key);
    if (product::is_set(value)) return qt_text(product::text_form(*value));
  }
  return QString();
}

QString status_label(const QString& status) {
  for (const StatusLabel& entry : STATUS_LABELS) {
    if (status == QLatin1String(entry.status)) return QString::fromUtf8(entry.label);
  }
  return status;
}

// Whole percent, cut toward zero and kept within 0 to 100; a value that is
// no finite number (only a hand-edited history holds one) as its limit.
QString progress_text(const Json& task) {
  const Json* value = product::member(task, "progress");
  long long percent = 0;
  // An unsigned value is capped at 100 before the cast, so a value too large for long long cannot
  // wrap around to a negative number.
  if (value && value->is_number_integer()) {
    percent = value->is_number_unsigned()
                  ? static_cast<long long>(std::min<std::uint64_t>(value->get<std::uint64_t>(), 100))
                  : value->get<long long>();
  } else if (value && value->is_number_float()) {
    const double number = value->get<double>();
    // Infinities clamp to -1 or 101 and then land on 0% or 100% through the final clamp. For
    // example, 42.9 becomes 42, and -0.5 becomes 0.
    percent = std::isnan(number) ? 0 : static_cast<long long>(std::clamp(std::trunc(number), -1.0, 101.0));
  }
  return QString::number(std::clamp<long long>(percent, 0, 100)) + QLatin1Char('%');
}

// `text` without white space at its end (the project's white-space class).
QString without_trailing_space(const QString& text) {
  // Working on code points means a character outside the BMP is tested as one code point and never
  // cut in half.
  const QList<uint> code_points = text.toUcs4();
  qsizetype end = code_points.size();
  while (end > 0 && text::is_white_space(static_cast<char32_t>(code_points[end - 1]))) --end;
  return QString::fromUcs4(reinterpret_cast<const char32_t*>(code_points.constData()), end);
}

}  // namespace

QPushButton* ProductCollectionPage::make_button(const QString& text) {
  auto* button = new QPushButton(text);
  button->setMinimumHeight(30);
  button->setCursor(Qt::PointingHandCursor);
  return button;
}

// An empty default_output means default_output_folder is used. The default chooser opens the
// platform's folder dialog.
ProductCollectionPage::ProductCollectionPage(std::optional<fs::path> default_output, QWidget* parent)
    : QWidget(parent) {
  setObjectName(QStringLiteral("productCollectionPage"));
  busy_ = false;
  directory_chooser_ = [](QWidget* owner, const QString& title, const QString& start) {
    return QFileDialog::getExistingDirectory(owner, title, start);
  };

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(16, 12, 16, 10);
  layout->setSpacing(10);
  auto* cards = new QHBoxLayout;
  cards->setSpacing(12);
  layout->addLayout(cards, 1);

  // The builders must all run before set_busy at the end, since set_busy and sync_actions touch
  // widgets from every card.
  build_products_card();
  cards->addWidget(products_card, 3);
  build_settings_card(default_output ? QString::fromStdString(default_output->string()) : default_output_folder());
  cards->addWidget(settings_card, 2);
  build_bottom_bar();
  layout->addWidget(bottom_bar);

  setStyleSheet(QString::fromUtf8(PAGE_STYLE_SHEET));
  // Starting idle hides the cancel button and sets the first state of the row actions.
  set_busy(false);
}

void ProductCollectionPage::build_products_card() {
  products_card = card();
  auto* layout = new QVBoxLayout(products_card);
  layout->setContentsMargins(14, 14, 14, 12);
  layout->setSpacing(10);

  auto* title_row = new QHBoxLayout;
  title_row->addWidget(section_title(QStringLiteral("商品列表")));
  count_label = muted_label(QStringLiteral("已添加 0 个商品"));
  title_row->addWidget(count_label);
  title_row->addStretch();
  layout->addLayout(title_row);

  auto* toolbar = new QHBoxLayout;
  paste_button = make_button(QStringLiteral("粘贴商品链接"));
  connect(paste_button, &QPushButton::clicked, this, [this] { paste(); });
  toolbar->addWidget(paste_button);
  clear_button = make_button(QStringLiteral("清空输入"));
  toolbar->addWidget(clear_button);
  toolbar->addStretch();
  layout->addLayout(toolbar);

  links_edit = new QPlainTextEdit;
  links_edit->setAccessibleName(QStringLiteral("商品链接，每行一个"));
  links_edit->setPlaceholderText(QStringLiteral("粘贴商品详情页链接，每行一个，支持批量采集…"));
  links_edit->setFixedHeight(86);
  connect(clear_button, &QPushButton::clicked, links_edit, &QPlainTextEdit::clear);
  layout->addWidget(links_edit);

  table = new QTableWidget(0, 3);
  table->setObjectName(QStringLiteral("productTable"));
  table->setHorizontalHeaderLabels({QStringLiteral("商品 / 链接"), QStringLiteral("状态"), QStringLiteral("进度")});
  table->setEditTriggers(QAbstractItemView::NoEditTriggers);
  table->setSelectionBehavior(QAbstractItemView::SelectRows);
  table->setSelectionMode(QAbstractItemView::SingleSelection);
  table->setShowGrid(false);
  table->setWordWrap(false);
  // A long title gives way in its middle, so the link's mark at the end shows.
  table->setTextElideMode(Qt::ElideMiddle);
  table->setMinimumHeight(90);
  table->verticalHeader()->setVisible(false);
  table->verticalHeader()->setDefaultSectionSize(38);
  table->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
  table->horizontalHeader()->setSectionResizeMode(1, QHeaderView::Fixed);
  table->horizontalHeader()->setSectionResizeMode(2, QHeaderView::Fixed);
  table->setColumnWidth(1, 100);
  table->setColumnWidth(2, 65);
  // Each change of selection refreshes the row actions and copies the selected task's message into
  // the notice line.
  connect(table, &QTableWidget::itemSelectionChanged, this, [this] { sync_actions(); });
  layout->addWidget(table, 1);

  empty_label = muted_label(QStringLiteral("还没有采集记录，添加商品链接即可开始"));
  empty_label->setAlignment(Qt::AlignCenter);
  layout->addWidget(empty_label);

  auto* actions = new QHBoxLayout;
  retry_button = make_button(QStringLiteral("重试选中"));
  // The retry, open and clear-history buttons only forward their clicks; sync_actions decides when
  // they are enabled.
  connect(retry_button, &QPushButton::clicked, this, &ProductCollectionPage::retry_requested);
  actions->addWidget(retry_button);
  open_button = make_button(QStringLiteral("打开目录"));
  connect(open_button, &QPushButton::clicked, this, &ProductCollectionPage::open_requested);
  actions->addWidget(open_button);
  clear_history_button = make_button(QStringLiteral("清空记录"));
  clear_history_button->setToolTip(QStringLiteral("仅清空本机记录，不删除已保存文件"));
  connect(clear_history_button, &QPushButton::clicked, this, &ProductCollectionPage::clear_history_requested);
  actions->addWidget(clear_history_button);
  actions->addStretch();
  layout->addLayout(actions);
}

void ProductCollectionPage::build_settings_card(const QString& initial_output) {
  settings_card = card();
  auto* layout = new QVBoxLayout(settings_card);
  layout->setContentsMargins(14, 14, 14, 12);
  layout->setSpacing(12);

  auto* title_row = new QHBoxLayout;
  title_row->addWidget(section_title(QStringLiteral("采集设置")));
  title_row->addStretch();
  // The badge styles itself locally, since the page sheet has no rule for it.
  free_badge = new QLabel(QStringLiteral("永久免费"));
  free_badge->setStyleSheet(
      QStringLiteral("color: #047857; background: #ECFDF5; border-radius: 7px; padding: 3px 8px;"));
  title_row->addWidget(free_badge);
  layout->addLayout(title_row);

  layout->addWidget(new QLabel(QStringLiteral("采集内容")));
  auto* grid = new QGridLayout;
  grid->setHorizontalSpacing(12);
  grid->setVerticalSpacing(12);
  int index = 0;
  for (const KindBox& entry : KIND_BOXES) {
    auto* box = new QCheckBox(QString::fromUtf8(entry.text));
    box->setChecked(entry.checked);
    grid->addWidget(box, index / 2, index % 2);
    // Pairs each kind with its box, so the reading of kinds never depends on the box captions.
    kind_checkboxes.emplace_back(entry.kind, box);
    ++index;
  }
  layout->addLayout(grid);

  layout->addWidget(new QLabel(QStringLiteral("保存位置")));
  auto* output_row = new QHBoxLayout;
  output_row->setSpacing(6);
  output_edit = new QLineEdit(initial_output);
  output_edit->setMinimumWidth(0);
  output_edit->setAccessibleName(QStringLiteral("商品保存位置"));
  output_row->addWidget(output_edit, 1);
  choose_button = make_button(QStringLiteral("选择文件夹"));
  connect(choose_button, &QPushButton::clicked, this, [this] { choose_output(); });
  output_row->addWidget(choose_button);
  layout->addLayout(output_row);

  // The ZIP option starts unchecked.
  zip_checkbox = new QCheckBox(QStringLiteral("同时生成 ZIP 压缩包"));
  layout->addWidget(zip_checkbox);
  auto* output_hint = muted_label(QStringLiteral("按商品标题建文件夹，内含主图、详情图、sku图片、买家秀、商品视频"));
  output_hint->setWordWrap(true);
  layout->addWidget(output_hint);

  auto* separator = new QFrame;
  separator->setFixedHeight(1);
  separator->setStyleSheet(QStringLiteral("background: #E2E8F0; border: none;"));
  layout->addWidget(separator);

  login_button = make_button(QStringLiteral("打开登录浏览器"));
  connect(login_button, &QPushButton::clicked, this, &ProductCollectionPage::login_requested);
  layout->addWidget(login_button);
  auto* browser_hint = muted_label(QStringLiteral("商品需要登录或验证时，请在浏览器中自行完成，再继续采集。"));
  browser_hint->setWordWrap(true);
  layout->addWidget(browser_hint);
  layout->addStretch();
}

void ProductCollectionPage::build_bottom_bar() {
  bottom_bar = new QFrame;
  auto* layout = new QHBoxLayout(bottom_bar);
  layout->setContentsMargins(2, 0, 2, 0);
  layout->setSpacing(10);

  auto* shield = new QLabel;
  shield->setPixmap(icon_pixmap(QStringLiteral("shield"), 28, color("success")));
  layout->addWidget(shield);

  auto* messages = new QVBoxLayout;
  messages->setSpacing(3);
  notice_label = new QLabel(QStringLiteral("添加商品链接并设置内容，即可开始采集"));
  notice_label->setTextFormat(Qt::PlainText);
  notice_label->setWordWrap(true);
  // The Ignored horizontal policy keeps a long message from widening the bar; it wraps instead.
  notice_label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  messages->addWidget(notice_label);
  local_hint = muted_label(QStringLiteral("采集记录与登录状态仅保存在本机 · 不消耗解析额度"));
  messages->addWidget(local_hint);
  layout->addLayout(messages, 1);

  cancel_button = make_button(QStringLiteral("取消采集"));
  cancel_button->setMinimumHeight(38);
  connect(cancel_button, &QPushButton::clicked, this, &ProductCollectionPage::cancel_requested);
  layout->addWidget(cancel_button);
  open_download_button = make_button(QStringLiteral("打开下载目录"));
  open_download_button->setMinimumHeight(38);
  connect(open_download_button, &QPushButton::clicked, this, &ProductCollectionPage::open_download_requested);
  layout->addWidget(open_download_button);
  start_button = make_button(QStringLiteral("开始采集"));
  start_button->setObjectName(QStringLiteral("productStartButton"));
  start_button->setMinimumSize(168, 40);
  connect(start_button, &QPushButton::clicked, this, &ProductCollectionPage::start_requested);
  layout->addWidget(start_button);
}

void ProductCollectionPage::set_tasks(const std::vector<Json>& tasks) {
  // The selected id is read before the rows are rebuilt. If the task is gone from the new list, no
  // row ends up selected.
  const std::optional<std::string> selected = selected_task_id();
  // Only the selected task's own row is selected again, wherever it is now.
  table->clearSelection();
  // Clearing the current index too means no old row counts as current while items are replaced.
  table->setCurrentIndex(QModelIndex());
  // Rows beyond the new count are removed, and each remaining cell gets a new item below.
  table->setRowCount(static_cast<int>(tasks.size()));
  int row = 0;
  for (const Json& task : tasks) {
    QString title = first_set_text(task, {"title", "source"});
    if (title.isEmpty()) title = QStringLiteral("等待识别商品");
    // The link's mark tells apart tasks of one title ("商品 1" of two batches).
    const QString source = member_text(task, "source");
    // The mark is added only when the title came from the "title" member. A title that fell back
    // to the link is the link itself and needs no mark, as in "商品 1 · <mark>".
    if (!source.isEmpty() && title != source) {
      title += QStringLiteral(" · ") + qt_text(product_link_mark(source.toStdString()));
    }
    auto* name = new QTableWidgetItem(title);
    const QString id = member_text(task, "id");
    name->setData(ID_ROLE, id);
    // The tooltip always shows the full source link, even when the cell text is elided.
    name->setToolTip(plain_tooltip(member_text(task, "source")));
    table->setItem(row, 0, name);

    const QString message = member_text(task, "message");
    auto* status = new QTableWidgetItem(status_label(member_text(task, "status")));
    status->setToolTip(plain_tooltip(message));
    status->setData(MESSAGE_ROLE, message);
    table->setItem(row, 1, status);

    // For example, a progress of 250 shows as "100%", and a missing one as "0%".
    table->setItem(row, 2, new QTableWidgetItem(progress_text(task)));
    if (selected && id.toStdString() == *selected) table->selectRow(row);
    ++row;
  }
  // The count uses the size of the list, including tasks that have no title yet.
  count_label->setText(QStringLiteral("已添加 %1 个商品").arg(tasks.size()));
  empty_label->setVisible(tasks.empty());
  sync_actions();
}

std::optional<std::string> ProductCollectionPage::selected_task_id() const {
  const int row = table->currentRow();
  // -1 means no current row.
  if (row < 0) return std::nullopt;
  const QTableWidgetItem* item = table->item(row, 0);
  if (!item) return std::nullopt;
  return item->data(ID_ROLE).toString().toStdString();
}

void ProductCollectionPage::sync_actions() {
  const bool selected = selected_task_id().has_value();
  const int row = table->currentRow();
  // An empty message leaves the notice line as it is rather than blanking it.
  if (const QTableWidgetItem* status = row >= 0 ? table->item(row, 1) : nullptr) {
    const QString message = status->data(MESSAGE_ROLE).toString();
    if (!message.isEmpty()) notice_label->setText(message);
  }
  // Retry and clear-history are refused while busy, but opening a selected task's folder stays
  // allowed.
  retry_button->setEnabled(selected && !busy_);
  open_button->setEnabled(selected);
  clear_history_button->setEnabled(table->rowCount() > 0 && !busy_);
}

void ProductCollectionPage::set_busy(bool busy) {
  busy_ = busy;
  for (QWidget* input : std::initializer_list<QWidget*>{links_edit, output_edit, choose_button, paste_button,
                                                        clear_button, start_button, zip_checkbox}) {
    input->setEnabled(!busy);
  }
  for (const auto& [kind, box] : kind_checkboxes) box->setEnabled(!busy);
  // The cancel button is visible only while busy.
  cancel_button->setVisible(busy);
  sync_actions();
}

void ProductCollectionPage::set_notice(const std::string& text) { notice_label->setText(qt_text(text)); }

bool ProductCollectionPage::zip_enabled() const { return zip_checkbox->isChecked(); }

std::vector<std::string> ProductCollectionPage::selected_kinds() const {
  std::vector<std::string> kinds;
  for (const auto& [kind, box] : kind_checkboxes) {
    if (box->isChecked()) kinds.push_back(kind);
  }
  return kinds;
}

fs::path ProductCollectionPage::output_path() const {
  // White space on either side of the typed location is ignored. An empty location throws instead
  // of returning a path.
  const std::string location = text::strip_white_space(output_edit->text().toStdString());
  if (location.empty()) throw product::ProductError(PRODUCT_OUTPUT_MISSING_MESSAGE);
  return expand_user(location);
}

std::string ProductCollectionPage::input_text() const { return links_edit->toPlainText().toStdString(); }

void ProductCollectionPage::set_directory_chooser(DirectoryChooser chooser) { directory_chooser_ = std::move(chooser); }

void ProductCollectionPage::choose_output() {
  // The dialog starts from the typed folder, or from Downloads when the field is blank.
  QString start = qt_text(text::strip_white_space(output_edit->text().toStdString()));
  if (start.isEmpty()) start = downloads_folder();
  const QString chosen = directory_chooser_(this, QStringLiteral("选择商品保存位置"), start);
  // An empty answer, such as a cancelled dialog, keeps the current text.
  if (!chosen.isEmpty()) output_edit->setText(chosen);
}

void ProductCollectionPage::paste() {
  // Leading and trailing white space of the clipboard is stripped, and a blank clipboard changes
  // nothing.
  const QString clip = qt_text(text::strip_white_space(QApplication::clipboard()->text().toStdString()));
  if (clip.isEmpty()) return;
  // Trailing blank lines are dropped before appending, so each pasted link starts on the next
  // line. For example, "a\n\n" followed by "b" becomes "a\nb".
  const QString current = without_trailing_space(links_edit->toPlainText());
  links_edit->setPlainText(current.isEmpty() ? clip : current + QLatin1Char('\n') + clip);
}

}  // namespace kovra
