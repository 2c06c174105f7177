#pragma once
// What the batch rename controller needs of its page: the rows and the rule
// to read, the table, message line and buttons to drive, the file choosers
// and the confirmation question (all modal, on the UI thread), and the
// page's requests, which arrive as calls of RenameIntents.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/rename/rename_records.h"

class QObject;

namespace kovra {

// The user's requests on the page, one operation per request.
class RenameIntents {
 public:
  virtual void choose_files() = 0;
  virtual void choose_folder() = 0;
  virtual void import_completed() = 0;
  virtual void import_paths(const std::vector<std::filesystem::path>& paths) = 0;
  // The rule, the checked rows or their order changed.
  virtual void request_preview() = 0;
  virtual void execute() = 0;
  virtual void undo() = 0;
  virtual void cancel() = 0;

 protected:
  ~RenameIntents() = default;
};

class RenameView {
 public:
  virtual ~RenameView() = default;

  // Routes the page's requests to `intents` for as long as `receiver` lives.
  virtual void bind(QObject* receiver, RenameIntents& intents) = 0;

  // Every row's path, and the checked rows' paths, in table order.
  virtual std::vector<std::filesystem::path> all_paths() const = 0;
  virtual std::vector<std::filesystem::path> selected_paths() const = 0;
  virtual rename::RenameOptions options() const = 0;
  // Whether folders are to be walked to any depth.
  virtual bool recursive() const = 0;

  // Appends the paths not listed yet; ignored while busy.
  virtual void add_files(const std::vector<std::filesystem::path>& paths) = 0;
  virtual void set_plan(const std::vector<rename::RenameEntry>& entries) = 0;
  virtual void apply_results(const std::vector<rename::RenameResult>& items) = 0;
  // Drops the plan on show: nothing is ready to rename until the next plan.
  virtual void invalidate_plan() = 0;

  // Locks the inputs while a job runs; a non-empty message is shown.
  virtual void set_busy(bool busy, const std::string& message) = 0;
  virtual void set_message(const std::string& text, bool error) = 0;
  virtual void set_undo_available(bool available) = 0;
  // Turns the start button into the retry of a pending history save until
  // the page next recounts its rows.
  virtual void show_save_retry(bool enabled) = 0;

  // Modal choosers: nothing chosen gives an empty list or nothing.
  virtual std::vector<std::filesystem::path> choose_files() = 0;
  virtual std::optional<std::filesystem::path> choose_folder() = 0;
  // A Yes/No question whose default is No; true only for Yes.
  virtual bool confirm(const std::string& title, const std::string& text) = 0;
};

}  // namespace kovra
