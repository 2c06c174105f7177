/*
 * Implements the rename file table. Rows are keyed by rename_row_key: add_files uses the key to
 * drop duplicates, and set_plan and apply_results use it to match plan entries and results to
 * rows. Each row's path is read back from the PATH_ROLE bytes of its name cell. Every bulk write
 * runs inside a WriteFrame, which can pause sorting and raises updating_ so the page can tell
 * these writes from the user's own check changes. Status cells take their label and colour from
 * the STATUS_LOOKS table and fall back to the waiting label in the muted colour.
 */
#include "app/ui/rename/rename_file_table.h"

#include <unordered_map>
#include <unordered_set>

#include <QBrush>
#include <QColor>
#include <QHeaderView>

#include "app/domain/enum_text.h"
#include "app/rename/path_identity.h"
#include "app/theme/colors.h"
#include "app/ui/common/path_text.h"
#include "app/ui/common/plain_text.h"

namespace kovra {
namespace {

namespace fs = std::filesystem;

// Target text for a row with no plan entry, used both when a row is inserted and when set_plan
// finds no entry for it.
const QString NO_TARGET = QStringLiteral("\u2014");

struct StatusLook {
  std::string_view status;
  const char* label;
  std::string_view color_key;
};

// Searched linearly by find_look. Any text not listed here, including the empty status that
// set_plan passes for rows without an entry, gets the waiting label and the muted colour.
constexpr StatusLook STATUS_LOOKS[] = {
    {"ready", "可改名", "success"},       {"unchanged", "无需修改", "muted"},
    {"conflict", "重名冲突", "muted"},    {"invalid", "名称无效", "error"},
    {"missing", "文件不存在", "error"},   {"blocked", "暂不可改名", "error"},
    {"success", "已改名", "success"},     {"skipped", "已跳过", "muted"},
    {"error", "改名失败", "error"},       {"cancelled", "已停止", "muted"},
};

const StatusLook* find_look(std::string_view status) {
  for (const auto& look : STATUS_LOOKS) {
    if (look.status == status) return &look;
  }
  return nullptr;
}

QString file_name_text(const fs::path& path) { return path_text(path.filename()); }

QTableWidgetItem* make_cell(const QString& text) { return new QTableWidgetItem(text); }

void set_path_tooltip(QTableWidgetItem* item, const fs::path& path) { item->setToolTip(plain_tooltip(path_text(path))); }

// Stores the path in two forms: display text under UserRole and native bytes under PATH_ROLE,
// which row_path reads back. The tooltip shows the display form.
void store_path(QTableWidgetItem* name_cell, const fs::path& path) {
  name_cell->setData(Qt::UserRole, path_text(path));
  name_cell->setData(RenameFileTable::PATH_ROLE, QByteArray::fromStdString(path.string()));
  set_path_tooltip(name_cell, path);
}

}  // namespace

// Both the duplicate check in add_files and the row matching in set_plan and apply_results go
// through this one key.
std::string rename_row_key(const fs::path& path) { return rename::absolute_lexical_text(path.string()); }

QString rename_status_label(std::string_view status) {
  const StatusLook* look = find_look(status);
  return look ? QString::fromUtf8(look->label) : QStringLiteral("等待预览");
}

// Sorting off and `updating` raised for the length of a bulk write; on every
// way out sorting comes back first (the table re-sorts once, still quiet),
// then the flag drops.
class RenameFileTable::WriteFrame {
 public:
  // set_all_checked and remove_checked pass false, so they only raise the flag and leave sorting
  // as it is.
  explicit WriteFrame(RenameFileTable& table, bool pause_sorting = true) : table_(table), sorting_(pause_sorting) {
    table_.updating_ = true;
    if (sorting_) table_.setSortingEnabled(false);
  }
  ~WriteFrame() {
    if (sorting_) table_.setSortingEnabled(true);
    table_.updating_ = false;
  }
  WriteFrame(const WriteFrame&) = delete;
  WriteFrame& operator=(const WriteFrame&) = delete;

 private:
  RenameFileTable& table_;
  bool sorting_;
};

// Four columns, read-only cells and whole-row selection. The name and target columns stretch,
// while the check and status columns keep fixed widths of 30 and 90.
RenameFileTable::RenameFileTable(QWidget* parent) : QTableWidget(0, 4, parent) {
  setObjectName(QStringLiteral("renameTable"));
  setHorizontalHeaderLabels({QString(), QStringLiteral("原文件名"), QStringLiteral("新文件名"), QStringLiteral("状态")});
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setSelectionBehavior(QAbstractItemView::SelectRows);
  setSelectionMode(QAbstractItemView::ExtendedSelection);
  setAlternatingRowColors(false);
  setShowGrid(false);
  setWordWrap(false);
  setTextElideMode(Qt::ElideMiddle);
  setMinimumHeight(130);
  verticalHeader()->setVisible(false);
  verticalHeader()->setDefaultSectionSize(38);
  QHeaderView* header = horizontalHeader();
  header->setSectionResizeMode(CHECK_COLUMN, QHeaderView::Fixed);
  header->resizeSection(CHECK_COLUMN, 30);
  header->setSectionResizeMode(NAME_COLUMN, QHeaderView::Stretch);
  header->setSectionResizeMode(TARGET_COLUMN, QHeaderView::Stretch);
  header->setSectionResizeMode(STATUS_COLUMN, QHeaderView::Fixed);
  header->resizeSection(STATUS_COLUMN, 90);
  // No column sorted until the user clicks a header.
  header->setSortIndicator(-1, Qt::AscendingOrder);
  setSortingEnabled(true);
}

// Collects the keys of the listed rows first. Each incoming path is made absolute and normalised,
// and insert().second rejects a path already listed as well as one repeated earlier in the same
// call. The frame opens only once additions are known, so a call that adds nothing leaves sorting
// untouched.
bool RenameFileTable::add_files(const std::vector<fs::path>& paths) {
  std::unordered_set<std::string> keys;
  for (const auto& listed : all_paths()) keys.insert(rename_row_key(listed));
  std::vector<fs::path> additions;
  for (const auto& path : paths) {
    fs::path normal(rename::absolute_lexical_text(path.string()));
    if (keys.insert(normal.string()).second) additions.push_back(std::move(normal));
  }
  if (additions.empty()) return false;

  WriteFrame frame(*this);
  for (const auto& path : additions) {
    // Rows are appended at the end while sorting is off; when the frame closes, the table sorts
    // them into place if a header sort is active.
    const int row = rowCount();
    insertRow(row);
    auto* check = new QTableWidgetItem;
    check->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
    check->setCheckState(Qt::Checked);
    setItem(row, CHECK_COLUMN, check);
    auto* name = make_cell(file_name_text(path));
    store_path(name, path);
    setItem(row, NAME_COLUMN, name);
    setItem(row, TARGET_COLUMN, make_cell(NO_TARGET));
    setItem(row, STATUS_COLUMN, make_cell(rename_status_label({})));
  }
  return true;
}

// A row shows its entry only when it is checked and an entry with its key exists; any other row
// goes back to the placeholder target and the waiting status. Only shown entries count: checked
// rows with ready, conflict and ready entries plus one unchecked ready row give 2.
int RenameFileTable::set_plan(const std::vector<rename::RenameEntry>& entries) {
  std::unordered_map<std::string, const rename::RenameEntry*> by_key;
  // When two entries share a source key, the later one replaces the earlier.
  for (const auto& entry : entries) by_key[rename_row_key(entry.source)] = &entry;
  std::unordered_set<std::string> checked;
  for (const auto& path : selected_paths()) checked.insert(rename_row_key(path));

  int ready = 0;
  const QBrush brand{QColor(color("brand"))};
  WriteFrame frame(*this);
  for (int row = 0; row < rowCount(); ++row) {
    const fs::path path = row_path(row);
    const std::string key = rename_row_key(path);
    QTableWidgetItem* name = item(row, NAME_COLUMN);
    // The name text is refreshed from the stored path, which after a successful apply_results is
    // the renamed target.
    name->setText(file_name_text(path));
    set_path_tooltip(name, path);

    const rename::RenameEntry* entry = nullptr;
    if (checked.count(key)) {
      const auto found = by_key.find(key);
      if (found != by_key.end()) entry = found->second;
    }
    QTableWidgetItem* target = item(row, TARGET_COLUMN);
    target->setText(entry ? file_name_text(entry->target) : NO_TARGET);
    target->setToolTip(entry ? plain_tooltip(path_text(entry->target)) : QString());
    target->setForeground(brand);
    set_status(item(row, STATUS_COLUMN), entry ? to_text(entry->status) : std::string_view{},
               entry ? entry->message : std::string{});
    if (entry && entry->status == rename::PlanStatus::ready) ++ready;
  }
  return ready;
}

// Rows without a matching result keep their cells as they are. When two results share a source
// key, the later one wins.
void RenameFileTable::apply_results(const std::vector<rename::RenameResult>& items) {
  std::unordered_map<std::string, const rename::RenameResult*> by_key;
  for (const auto& result : items) by_key[rename_row_key(result.source)] = &result;

  WriteFrame frame(*this);
  for (int row = 0; row < rowCount(); ++row) {
    const auto found = by_key.find(rename_row_key(row_path(row)));
    if (found == by_key.end()) continue;
    const rename::RenameResult& result = *found->second;
    QTableWidgetItem* name = item(row, NAME_COLUMN);
    name->setText(file_name_text(result.source));
    QTableWidgetItem* target = item(row, TARGET_COLUMN);
    target->setText(file_name_text(result.target));
    set_path_tooltip(target, result.target);
    set_status(item(row, STATUS_COLUMN), to_text(result.status), result.message);
    // The row now stands for the renamed file; its name text catches up at
    // the next plan.
    if (result.status == rename::ResultStatus::success) store_path(name, result.target);
  }
}

void RenameFileTable::set_all_checked(bool checked) {
  WriteFrame frame(*this, false);
  for (int row = 0; row < rowCount(); ++row) item(row, CHECK_COLUMN)->setCheckState(checked ? Qt::Checked : Qt::Unchecked);
}

void RenameFileTable::remove_checked() {
  WriteFrame frame(*this, false);
  // Walks from the last row upward so that removing a row does not shift the indices still to be
  // visited.
  for (int row = rowCount() - 1; row >= 0; --row) {
    if (item(row, CHECK_COLUMN)->checkState() == Qt::Checked) removeRow(row);
  }
}

std::vector<fs::path> RenameFileTable::all_paths() const {
  std::vector<fs::path> paths;
  paths.reserve(static_cast<std::size_t>(rowCount()));
  for (int row = 0; row < rowCount(); ++row) paths.push_back(row_path(row));
  return paths;
}

std::vector<fs::path> RenameFileTable::selected_paths() const {
  std::vector<fs::path> paths;
  for (int row = 0; row < rowCount(); ++row) {
    if (item(row, CHECK_COLUMN)->checkState() == Qt::Checked) paths.push_back(row_path(row));
  }
  return paths;
}

// The row must exist and have a name cell; the path is rebuilt from the native bytes rather than
// from the display text.
fs::path RenameFileTable::row_path(int row) const {
  return fs::path(item(row, NAME_COLUMN)->data(PATH_ROLE).toByteArray().toStdString());
}

// An unknown status gets the waiting label and the muted colour; the message becomes the tooltip,
// even when it is empty.
void RenameFileTable::set_status(QTableWidgetItem* item, std::string_view status, const std::string& message) {
  const StatusLook* look = find_look(status);
  item->setText(rename_status_label(status));
  item->setToolTip(plain_tooltip(qt_text(message)));
  item->setForeground(QBrush(QColor(color(look ? look->color_key : std::string_view("muted")))));
}

}  // namespace kovra
