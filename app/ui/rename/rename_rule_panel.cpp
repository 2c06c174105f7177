/*
 * Builds the rename rule panel. A row of exclusive mode buttons picks one of four stacked forms:
 * uniform naming, find and replace, prefix and suffix, and date and time. Below the forms sit a
 * fixed extension box, the collision choice and a hint. Every editable control is connected to
 * changed(), which enables the custom date field, refreshes the uniform-naming example and emits
 * options_changed; set_mode goes through the same path. options() reads every control into one
 * RenameOptions whatever the mode, and combo boxes hand on their item codes, not their visible
 * labels.
 */
#include "app/ui/rename/rename_rule_panel.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "app/theme/colors.h"
#include "app/ui/common/plain_text.h"

// The spin boxes' arrow pictures live in a static library: their resource
// is registered by hand.
static void register_spin_arrows() { Q_INIT_RESOURCE(spin_arrows); }

namespace kovra {
namespace {

// Visible button label and hint line for one mode; the array below is indexed in step with MODES.
struct ModeText {
  const char* button;
  const char* hint;
};

// In the order of RenameRulePanel::MODES.
constexpr ModeText MODE_TEXTS[] = {
    {"统一命名", "设置统一名称，自动添加序号"},
    {"查找替换", "只替换文件名称中的文字，不影响扩展名"},
    {"前后缀", "在原文件名称前后添加文字"},
    {"日期时间", "将日期时间添加到原文件名称"},
};

// Upper bound shared by the start and step spin boxes.
constexpr int MAX_NUMBER = 999999999;

// Visible text of a combo item and the code stored as its data, which options() hands on.
struct ComboItem {
  const char* text;
  const char* data;
};

// Every line edit is capped at MAX_TEXT_LENGTH characters, and its zero minimum width lets the
// panel shrink.
QLineEdit* make_edit(const QString& placeholder = QString()) {
  auto* edit = new QLineEdit;
  edit->setPlaceholderText(placeholder);
  edit->setMaxLength(RenameRulePanel::MAX_TEXT_LENGTH);
  edit->setMinimumWidth(0);
  return edit;
}

QSpinBox* make_spin(int minimum, int maximum, int value) {
  auto* spin = new QSpinBox;
  spin->setRange(minimum, maximum);
  spin->setValue(value);
  return spin;
}

// The array reference lets N be deduced. Texts are read as UTF-8 and codes as Latin-1, so the
// codes must stay plain ASCII.
template <std::size_t N>
QComboBox* make_combo(const ComboItem (&items)[N]) {
  auto* combo = new QComboBox;
  for (const auto& item : items) combo->addItem(QString::fromUtf8(item.text), QString::fromLatin1(item.data));
  return combo;
}

// Index 0 is "after", so a new position combo starts with the text after the name.
QComboBox* make_position_combo(const char* after, const char* before) {
  const ComboItem items[] = {{after, "after"}, {before, "before"}};
  return make_combo(items);
}

// A page of the stack: a vertical layout without margins.
std::pair<QWidget*, QVBoxLayout*> make_form() {
  auto* page = new QWidget;
  auto* layout = new QVBoxLayout(page);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(7);
  return {page, layout};
}

// A caption directly above its control.
void add_field(QVBoxLayout* layout, const char* caption, QWidget* control) {
  layout->addWidget(new QLabel(QString::fromUtf8(caption)));
  layout->addWidget(control);
}

// The current item's code, converted for the options.
std::string data_text(const QComboBox* combo) { return utf8_text(combo->currentData().toString()); }

// The placeholders take the theme colours in argument order: %1 brand_soft, %2 brand, %3 line, %4
// surface_alt and %5 subtle.
QString panel_style_sheet() {
  return QStringLiteral(
             "QPushButton[renameMode=\"true\"] { padding: 0 5px; font-size: 11px; }\n"
             "QPushButton[renameMode=\"true\"]:checked { background: %1; color: %2; border-color: #C7D2FE; }\n"
             "QLineEdit, QSpinBox, QComboBox { min-height: 28px; padding: 0 8px; border: 1px solid %3; "
             "border-radius: 6px; background: white; }\n"
             "QLineEdit:focus, QSpinBox:focus, QComboBox:focus { border-color: %2; }\n"
             // A styled spin box no longer draws its native step buttons: the
             // buttons and their arrows are drawn here whole.
             "QSpinBox { padding-right: 22px; }\n"
             "QSpinBox::up-button, QSpinBox::down-button { subcontrol-origin: border; width: 20px; "
             "border: none; border-left: 1px solid %3; background: transparent; }\n"
             "QSpinBox::up-button { subcontrol-position: top right; border-top-right-radius: 6px; }\n"
             "QSpinBox::down-button { subcontrol-position: bottom right; border-bottom-right-radius: 6px; }\n"
             "QSpinBox::up-button:hover, QSpinBox::down-button:hover { background: %1; }\n"
             "QSpinBox::up-arrow, QSpinBox::down-arrow { width: 10px; height: 6px; }\n"
             "QSpinBox::up-arrow { image: url(:/spin_arrows/up.png); }\n"
             "QSpinBox::down-arrow { image: url(:/spin_arrows/down.png); }\n"
             "QSpinBox::up-arrow:disabled, QSpinBox::up-arrow:off { image: url(:/spin_arrows/up_disabled.png); }\n"
             "QSpinBox::down-arrow:disabled, QSpinBox::down-arrow:off { "
             "image: url(:/spin_arrows/down_disabled.png); }\n"
             // The same holds for a styled combo box's drop-down arrow.
             "QComboBox { padding-right: 26px; }\n"
             "QComboBox::drop-down { subcontrol-origin: border; subcontrol-position: center right; width: 22px; "
             "border: none; border-left: 1px solid %3; }\n"
             "QComboBox::down-arrow { image: url(:/spin_arrows/down.png); width: 10px; height: 6px; }\n"
             "QComboBox::down-arrow:disabled { image: url(:/spin_arrows/down_disabled.png); }\n"
             "QLineEdit:disabled { background: %4; color: %5; }\n"
             "QLabel#renameExample { padding: 9px; background: #F5F3FF; border: 1px solid #DDD6FE; "
             "border-radius: 7px; color: %2; }\n")
      .arg(color("brand_soft"), color("brand"), color("line"), color("surface_alt"), color("subtle"));
}

}  // namespace

// Pads the start number to padding digits without cutting a longer number, substitutes a default
// word for an empty name, and puts the number after the name only for "after". With name photo,
// start 7, padding 3, separator _ and position after, the result is photo_007; a start of 12345
// stays 12345.
QString uniform_example_text(const QString& name, int start, int padding, const QString& position,
                             const QString& separator) {
  const QString number = QString::number(start).rightJustified(padding, QLatin1Char('0'));
  const QString base = name.isEmpty() ? QStringLiteral("名称") : name;
  const QString example =
      position == QLatin1String("after") ? base + separator + number : number + separator + base;
  return QStringLiteral("改名示例\n") + example + QStringLiteral("（保留原扩展名）");
}

// The resource must be registered before the style sheet, set at the end, looks up the arrow
// images.
RenameRulePanel::RenameRulePanel(QWidget* parent) : QWidget(parent) {
  register_spin_arrows();
  setObjectName(QStringLiteral("renameRulePanel"));
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);

  auto* root = new QVBoxLayout(this);
  root->setContentsMargins(0, 0, 0, 0);
  root->setSpacing(10);

  auto* modes = new QHBoxLayout;
  modes->setSpacing(5);
  auto* group = new QButtonGroup(this);
  group->setExclusive(true);
  // Each button captures its mode by value and calls set_mode on click. The button group keeps
  // only one checked, and a button starts checked when its mode equals mode_.
  for (std::size_t i = 0; i < std::size(MODES); ++i) {
    const std::string mode = MODES[i];
    auto* button = new QPushButton(QString::fromUtf8(MODE_TEXTS[i].button));
    button->setCheckable(true);
    button->setChecked(mode == mode_);
    button->setProperty("renameMode", true);
    group->addButton(button);
    connect(button, &QPushButton::clicked, this, [this, mode] { set_mode(mode); });
    modes->addWidget(button, 1);
    mode_buttons.emplace_back(mode, button);
  }
  root->addLayout(modes);

  // The hint starts as the first mode's text and the stack shows its first page, since it is the
  // first page added.
  mode_hint = new QLabel(QString::fromUtf8(MODE_TEXTS[0].hint));
  mode_hint->setProperty("role", QStringLiteral("muted"));
  mode_hint->setWordWrap(true);
  root->addWidget(mode_hint);

  forms = new QStackedWidget;
  root->addWidget(forms);

  // Uniform naming.
  name_edit = make_edit(QStringLiteral("输入统一文件名称"));
  position_combo = make_position_combo("名称_001", "001_名称");
  start_spin = make_spin(1, MAX_NUMBER, 1);
  step_spin = make_spin(1, MAX_NUMBER, 1);
  // Zero padding runs from 1 to 8 digits and starts at 3.
  padding_spin = make_spin(1, 8, 3);
  separator_edit = make_edit();
  separator_edit->setText(QStringLiteral("_"));
  {
    auto [page, layout] = make_form();
    add_field(layout, "文件名称", name_edit);
    add_field(layout, "序号位置", position_combo);
    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(12);
    grid->setVerticalSpacing(6);
    // Captions sit on grid rows 0 and 2, and each control is placed one row below its caption.
    const struct {
      int row;
      int column;
      const char* caption;
      QWidget* control;
    } cells[] = {{0, 0, "起始序号", start_spin},
                 {0, 1, "补零位数", padding_spin},
                 {2, 0, "步长", step_spin},
                 {2, 1, "连接符", separator_edit}};
    for (const auto& cell : cells) {
      grid->addWidget(new QLabel(QString::fromUtf8(cell.caption)), cell.row, cell.column);
      grid->addWidget(cell.control, cell.row + 1, cell.column);
    }
    layout->addLayout(grid);
    example_label = new QLabel;
    // File names and typed text are never read as markup.
    example_label->setTextFormat(Qt::PlainText);
    example_label->setObjectName(QStringLiteral("renameExample"));
    example_label->setWordWrap(true);
    layout->addWidget(example_label);
    layout->addStretch();
    forms->addWidget(page);
  }

  // Find and replace.
  find_edit = make_edit(QStringLiteral("输入需要替换的文字"));
  replacement_edit = make_edit(QStringLiteral("留空则删除匹配文字"));
  case_sensitive_checkbox = new QCheckBox(QStringLiteral("区分大小写"));
  {
    auto [page, layout] = make_form();
    add_field(layout, "查找内容", find_edit);
    add_field(layout, "替换为", replacement_edit);
    layout->addWidget(case_sensitive_checkbox);
    layout->addStretch();
    forms->addWidget(page);
  }

  // Prefix and suffix.
  prefix_edit = make_edit(QStringLiteral("添加在原文件名前"));
  suffix_edit = make_edit(QStringLiteral("添加在原文件名后、扩展名前"));
  {
    auto [page, layout] = make_form();
    add_field(layout, "前缀", prefix_edit);
    add_field(layout, "后缀", suffix_edit);
    layout->addStretch();
    forms->addWidget(page);
  }

  // Date and time.
  {
    // The codes are today, modified and custom; changed() enables the custom date field only while
    // custom is chosen.
    const ComboItem sources[] = {{"今天", "today"}, {"文件修改时间", "modified"}, {"自定义日期", "custom"}};
    date_source_combo = make_combo(sources);
    custom_date_edit = make_edit(QStringLiteral("YYYY-MM-DD，例如 2026-09-05"));
    custom_date_edit->setToolTip(
        QStringLiteral("仅支持 YYYY-MM-DD 日期；选择含时分秒的格式时，自定义日期按 00:00:00 处理"));
    // Starts disabled because the first source is today and changed() has not run yet.
    custom_date_edit->setEnabled(false);
    // Each item's data is the format pattern passed on as date_format; the visible text only shows
    // a sample.
    const ComboItem formats[] = {{"年月日 · 20260905", "%Y%m%d"},
                                 {"年-月-日 · 2026-09-05", "%Y-%m-%d"},
                                 {"年月日_时分秒 · 20260905_143009", "%Y%m%d_%H%M%S"}};
    date_format_combo = make_combo(formats);
    date_position_combo = make_position_combo("名称_日期", "日期_名称");
    date_separator_edit = make_edit();
    date_separator_edit->setText(QStringLiteral("_"));

    auto [page, layout] = make_form();
    add_field(layout, "日期来源", date_source_combo);
    add_field(layout, "自定义日期", custom_date_edit);
    add_field(layout, "日期格式", date_format_combo);
    auto* date_row = new QHBoxLayout;
    // Each of the two controls gets its own equal-width column with its caption above it.
    for (const auto& [caption, control] :
         {std::pair<const char*, QWidget*>{"添加位置", date_position_combo}, {"连接符", date_separator_edit}}) {
      auto* column = new QVBoxLayout;
      add_field(column, caption, control);
      date_row->addLayout(column, 1);
    }
    layout->addLayout(date_row);
    layout->addStretch();
    forms->addWidget(page);
  }

  // Always checked and never enabled; options() does not read it.
  preserve_extension_checkbox = new QCheckBox(QStringLiteral("保留原扩展名"));
  preserve_extension_checkbox->setChecked(true);
  preserve_extension_checkbox->setEnabled(false);
  preserve_extension_checkbox->setToolTip(QStringLiteral("首版始终保留原扩展名，仅修改文件名称，不转换文件格式"));
  root->addWidget(preserve_extension_checkbox);

  auto* collision_row = new QHBoxLayout;
  collision_row->addWidget(new QLabel(QStringLiteral("遇到重名")));
  // Codes passed on as collision: skip or number.
  const ComboItem collisions[] = {{"跳过并提示", "skip"}, {"自动追加序号", "number"}};
  collision_combo = make_combo(collisions);
  collision_row->addWidget(collision_combo, 1);
  root->addLayout(collision_row);

  auto* hint = new QLabel(QStringLiteral("仅修改文件名，不改变文件内容"));
  hint->setProperty("role", QStringLiteral("muted"));
  hint->setWordWrap(true);
  root->addWidget(hint);

  // Every first value is in place before the controls are connected, so
  // construction reports no change.
  for (QLineEdit* edit : {name_edit, find_edit, replacement_edit, prefix_edit, suffix_edit, separator_edit,
                          custom_date_edit, date_separator_edit}) {
    connect(edit, &QLineEdit::textChanged, this, &RenameRulePanel::changed);
  }
  for (QSpinBox* spin : {start_spin, step_spin, padding_spin}) {
    connect(spin, &QSpinBox::valueChanged, this, &RenameRulePanel::changed);
  }
  for (QComboBox* combo :
       {position_combo, date_source_combo, date_format_combo, date_position_combo, collision_combo}) {
    connect(combo, &QComboBox::currentIndexChanged, this, &RenameRulePanel::changed);
  }
  connect(case_sensitive_checkbox, &QCheckBox::toggled, this, &RenameRulePanel::changed);

  // No change fires during construction, so the example is filled in once here; the style sheet is
  // applied last.
  update_example();
  setStyleSheet(panel_style_sheet());
}

// Choosing the current mode does nothing, and a mode not in MODES is ignored without emitting.
// Otherwise the stack page and hint follow the mode's index, and changed() announces it.
void RenameRulePanel::set_mode(const std::string& mode) {
  if (mode == mode_) return;
  for (std::size_t i = 0; i < std::size(MODES); ++i) {
    if (mode != MODES[i]) continue;
    mode_ = mode;
    // The page index matches the position in MODES because the forms were added to the stack in
    // that order.
    forms->setCurrentIndex(static_cast<int>(i));
    mode_hint->setText(QString::fromUtf8(MODE_TEXTS[i].hint));
    changed();
    return;
  }
}

// The enabled state is updated before options_changed is emitted, so listeners reading the options
// see the field already switched.
void RenameRulePanel::changed() {
  custom_date_edit->setEnabled(date_source_combo->currentData().toString() == QLatin1String("custom"));
  update_example();
  Q_EMIT options_changed();
}

// Reads only the uniform-naming controls, whichever mode is shown.
void RenameRulePanel::update_example() {
  example_label->setText(uniform_example_text(name_edit->text(), start_spin->value(), padding_spin->value(),
                                              position_combo->currentData().toString(), separator_edit->text()));
}

// Fields of the modes not in use are filled in too. Only position and separator depend on the
// mode: the date form's controls in date mode, the uniform form's otherwise, so prefix mode
// reports the uniform position and separator.
rename::RenameOptions RenameRulePanel::options() const {
  const bool date_case = mode_ == "date";
  rename::RenameOptions options;
  options.mode = mode_;
  options.name = utf8_text(name_edit->text());
  options.find = utf8_text(find_edit->text());
  options.replacement = utf8_text(replacement_edit->text());
  options.case_sensitive = case_sensitive_checkbox->isChecked();
  options.prefix = utf8_text(prefix_edit->text());
  options.suffix = utf8_text(suffix_edit->text());
  options.position = data_text(date_case ? date_position_combo : position_combo);
  options.start = start_spin->value();
  options.step = step_spin->value();
  options.padding = padding_spin->value();
  options.separator = utf8_text(date_case ? date_separator_edit->text() : separator_edit->text());
  options.date_source = data_text(date_source_combo);
  options.custom_date = utf8_text(custom_date_edit->text());
  options.date_format = data_text(date_format_combo);
  options.collision = data_text(collision_combo);
  return options;
}

}  // namespace kovra
