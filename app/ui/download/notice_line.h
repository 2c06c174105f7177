#pragma once
// The download page's side of the window's notice line: the notices of its
// own actions, and the line's status once nothing the user did has more to
// say (status_notice in app/services/intake/status_notice.h): never "ready"
// while tasks run, and a warning while running tasks wait on a service that
// cannot be reached, taken back once a request gets through again. UI
// thread only.

#include <QString>
#include <functional>
#include <utility>

#include "app/services/intake/status_notice.h"

class QLabel;

namespace kovra {

class NoticeLine {
 public:
  using Writer = std::function<void(const QString& text, const QString& role)>;
  // The account's notice for an idle page (text, role).
  using IdleNotice = std::function<std::pair<QString, QString>()>;

  // `label` is the line itself (read for what it shows), written through
  // `write`.
  void attach(QLabel* label, Writer write, IdleNotice idle);

  void show(const QString& text, const QString& role);
  // Replaces whatever notice the line shows with the page's status (a
  // dialog is about to ask something: an older refusal no longer holds).
  void show_status();
  // The page's activity has changed (or may have): the line's status
  // follows it. `tasks_waiting`: a running task waits on the service.
  void refresh(bool tasks_running, bool tasks_waiting, bool batch_active);
  // What the backend client learnt of the service's reachability.
  void set_service_reachable(bool reachable);
  bool service_reachable() const { return activity_.service_reachable; }

 private:
  void follow_activity();
  LineNotice idle_notice() const;

  QLabel* label_ = nullptr;
  Writer write_;
  IdleNotice idle_;
  PageActivity activity_;
  bool was_waiting_ = false;
};

}  // namespace kovra
