#pragma once
// The three modal questions of the submission road, asked before any task is
// created: access (sign in, purchase, or take note), a repeated link
// (process again or not, optionally for all further repeats), and a batch
// larger than the quota (process only the first items or not). Every button
// carries its answer in the property "submissionAction"; a prompt reads its
// answer from that property of the clicked button and from nothing else.

#include <array>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <QMessageBox>
#include <QString>

#include "app/domain/enum_text.h"
#include "app/domain/errors.h"

class QPushButton;
class QWidget;

namespace kovra {

enum class AccessPromptAction { LOGIN, PURCHASE, CANCEL, ACK };

template <>
struct EnumTraits<AccessPromptAction> {
  static constexpr std::string_view name = "AccessPromptAction";
  static constexpr std::array<std::pair<AccessPromptAction, std::string_view>, 4> values{{
      {AccessPromptAction::LOGIN, "login"},
      {AccessPromptAction::PURCHASE, "purchase"},
      {AccessPromptAction::CANCEL, "cancel"},
      {AccessPromptAction::ACK, "ack"},
  }};
};

enum class DuplicateChoice { YES, NO, YES_ALL, NO_ALL };

template <>
struct EnumTraits<DuplicateChoice> {
  static constexpr std::string_view name = "DuplicateChoice";
  static constexpr std::array<std::pair<DuplicateChoice, std::string_view>, 4> values{{
      {DuplicateChoice::YES, "yes"},
      {DuplicateChoice::NO, "no"},
      {DuplicateChoice::YES_ALL, "yes_all"},
      {DuplicateChoice::NO_ALL, "no_all"},
  }};
};

// One pasted item that repeats completed local downloads.
struct DuplicateMatch {
  int input_number = 0;                 // position in the pasted list, from 1
  std::vector<std::string> task_titles;  // shown in this order
  int hidden_count = 0;                  // further matches not listed
};

// What the access box reads of a refused access decision: the value text of
// its action ("login", "purchase", "account_disabled", ...) and its reason.
// The window builds it from the intake policy's decision:
//   AccessRefusal{std::string(to_text(decision.action)), decision.reason}
struct AccessRefusal {
  std::string action;
  std::string reason;
};

// The error code whose user_message explains the refusal.
ErrorCode access_error_code(const AccessRefusal& decision);

class SubmissionDialogs {
 public:
  virtual ~SubmissionDialogs() = default;

  // Adds a button of `role` that answers `value` (its value text).
  static QPushButton* button(QMessageBox& box, const QString& text, QMessageBox::ButtonRole role,
                             std::string_view value);

  // The build operations make the box, configured and not shown, as a child
  // of `parent`; the caller owns it. A subclass may change what a prompt
  // shows by overriding them; the prompts read the answer the same way.
  virtual QMessageBox* build_access_dialog(QWidget* parent, const AccessRefusal& decision);
  virtual AccessPromptAction prompt_access(QWidget* parent, const AccessRefusal& decision);
  virtual QMessageBox* build_duplicate_dialog(QWidget* parent, const DuplicateMatch& match, bool allow_all);
  virtual DuplicateChoice prompt_duplicate(QWidget* parent, const DuplicateMatch& match, bool allow_all);
  virtual QMessageBox* build_quota_dialog(QWidget* parent, int item_count, int remaining);
  // True when the user agrees to process only the first `remaining` items.
  virtual bool confirm_quota(QWidget* parent, int item_count, int remaining);

 private:
  // Runs the box modally; the clicked button's answer text, or the empty
  // text when no button with a text answer was clicked.
  static std::string run(QMessageBox& box);
};

}  // namespace kovra
