/*
 * Stands in for the rename page so controller tests can drive it and read back what it was told.
 * Rows are (path, checked) pairs that all_paths and selected_paths read, and the rule and the
 * recursive box are plain fields the test sets. Each page call is appended to a public log such as
 * plans, results, messages or busy_calls. bind must come before any add_files that lists a new
 * row, because that row calls request_preview through the stored intents pointer. The ready count
 * mirrors how many plan entries could be applied: set_plan sets it, and every other change to the
 * rows or the busy state zeroes it.
 */
#pragma once
// A batch rename page as its controller sees it: rows with check marks, the
// rule, and every call of the controller recorded. Like the real page, a
// change of its rows asks for a preview.

#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "app/ports/rename_view.h"
#include "app/rename/path_identity.h"

namespace kovra::testing {

namespace fs = std::filesystem;
using rename::PlanStatus;
using rename::RenameEntry;
using rename::RenameResult;
using rename::ResultStatus;

// Defaulted equality lets tests compare whole messages, text and kind together.
struct Message {
  std::string text;
  bool error = false;
  bool operator==(const Message&) const = default;
};

// Lets gtest print a mismatched Message with its kind in front, as "error: ..." or "plain: ...".
inline std::ostream& operator<<(std::ostream& out, const Message& message) {
  return out << (message.error ? "error: " : "plain: ") << message.text;
}

class FakeView final : public RenameView {
 public:
  void bind(QObject*, RenameIntents& intents) override { intents_ = &intents; }

  std::vector<fs::path> all_paths() const override {
    std::vector<fs::path> paths;
    for (const auto& row : rows) paths.push_back(row.first);
    return paths;
  }
  std::vector<fs::path> selected_paths() const override {
    std::vector<fs::path> paths;
    for (const auto& row : rows) {
      if (row.second) paths.push_back(row.first);
    }
    return paths;
  }
  rename::RenameOptions options() const override { return rule; }
  bool recursive() const override { return recursive_box; }

  // Counted before the busy check, so a test can see that the controller called while the page
  // refused. Paths are compared after absolute_lexical_text, so a duplicate of a listed row, or a
  // duplicate later in the same call, is dropped. New rows start checked.
  void add_files(const std::vector<fs::path>& paths) override {
    ++add_calls;
    if (busy) return;
    bool added = false;
    for (const auto& path : paths) {
      const fs::path normal(rename::absolute_lexical_text(path.string()));
      bool listed = false;
      for (const auto& row : rows) listed = listed || row.first == normal;
      if (!listed) {
        rows.emplace_back(normal, true);
        added = true;
      }
    }
    // Only a real addition zeroes ready and asks for a preview, so a call that lists nothing new
    // asks for none.
    if (added) {
      ready = 0;
      intents_->request_preview();
    }
  }
  // The throw comes before recording, so a failed call leaves no entry in plans. Example: entries
  // ready, blocked, ready give ready == 2.
  void set_plan(const std::vector<RenameEntry>& entries) override {
    if (throw_on_set_plan) throw std::runtime_error("page failure");
    plans.push_back(entries);
    ready = 0;
    for (const auto& entry : entries) ready += entry.status == PlanStatus::ready;
  }
  // Only successful items rename their row in place, keeping its check mark. Skipped or cancelled
  // ones leave the old path listed.
  void apply_results(const std::vector<RenameResult>& items) override {
    if (throw_on_apply_results) throw std::runtime_error("page failure");
    results.push_back(items);
    for (const auto& item : items) {
      if (item.status != ResultStatus::success) continue;
      for (auto& row : rows) {
        if (row.first == item.source) row.first = item.target;
      }
    }
    ready = 0;
  }
  void invalidate_plan() override {
    ++invalidations;
    ready = 0;
  }
  // A non-empty message is also logged as a plain message, before the busy_calls entry.
  void set_busy(bool value, const std::string& message) override {
    busy = value;
    if (value) ready = 0;
    if (!message.empty()) set_message(message, false);
    busy_calls.emplace_back(value, message);
  }
  void set_message(const std::string& text, bool error) override { messages.push_back({text, error}); }
  void set_undo_available(bool available) override { undo_available = available; }
  void show_save_retry(bool enabled) override { save_retry.push_back(enabled); }

  std::vector<fs::path> choose_files() override { return chosen_files; }
  std::optional<fs::path> choose_folder() override { return chosen_folder; }
  // Every question is recorded. Without an answer hook the page agrees.
  bool confirm(const std::string& title, const std::string& text) override {
    questions.emplace_back(title, text);
    return answer ? answer() : true;
  }

  // Gives a default Message, not an error, when nothing was shown.
  Message last_message() const { return messages.empty() ? Message{} : messages.back(); }
  void check_all(bool checked) {
    for (auto& row : rows) row.second = checked;
  }

  RenameIntents* intents_ = nullptr;
  // Each row pairs a listed path with its check mark, in listing order.
  std::vector<std::pair<fs::path, bool>> rows;
  // A rule with a name, so that previews show their plans.
  rename::RenameOptions rule = [] {
    rename::RenameOptions named;
    named.name = "photo";
    return named;
  }();
  bool recursive_box = false;
  bool busy = false;
  // Ready entries of the last plan, or 0 after any change that makes that plan stale.
  int ready = 0;
  bool undo_available = false;
  bool throw_on_set_plan = false;
  bool throw_on_apply_results = false;
  int invalidations = 0;
  int add_calls = 0;
  std::vector<std::pair<bool, std::string>> busy_calls;
  std::vector<Message> messages;
  std::vector<std::vector<RenameEntry>> plans;
  std::vector<std::vector<RenameResult>> results;
  std::vector<bool> save_retry;
  std::vector<fs::path> chosen_files;
  std::optional<fs::path> chosen_folder;
  std::vector<std::pair<std::string, std::string>> questions;
  std::function<bool()> answer;
};

}  // namespace kovra::testing
