/*
 * Keeps the page's activity flags and turns each change into a write through the attached writer.
 * attach must run first: until then show writes nothing and follow_activity returns early. refresh
 * and set_service_reachable both update the flags and then call follow_activity.
 */
#include "app/ui/download/notice_line.h"

#include <QLabel>

#include "app/ui/common/plain_text.h"

namespace kovra {

void NoticeLine::attach(QLabel* label, Writer write, IdleNotice idle) {
  label_ = label;
  write_ = std::move(write);
  idle_ = std::move(idle);
}

void NoticeLine::show(const QString& text, const QString& role) {
  if (write_) write_(text, role);
}

void NoticeLine::refresh(bool tasks_running, bool tasks_waiting, bool batch_active) {
  activity_.tasks_running = tasks_running;
  activity_.tasks_waiting = tasks_waiting;
  activity_.batch_active = batch_active;
  follow_activity();
}

void NoticeLine::set_service_reachable(bool reachable) {
  activity_.service_reachable = reachable;
  follow_activity();
}

LineNotice NoticeLine::idle_notice() const {
  // Without an idle callback, the idle notice is READY_NOTICE with the muted role.
  if (!idle_) return LineNotice{std::string(READY_NOTICE), "muted"};
  const auto [text, role] = idle_();
  return LineNotice{utf8_text(text), utf8_text(role)};
}

void NoticeLine::show_status() {
  // Unlike follow_activity, this needs no label and always writes, even if the line already shows
  // the status.
  const LineNotice status = page_status(activity_, idle_notice());
  show(qt_text(status.text), qt_text(status.role));
}

void NoticeLine::follow_activity() {
  if (!label_) return;
  const std::optional<LineNotice> change =
      status_notice(activity_, was_waiting_, utf8_text(label_->text()), idle_notice());
  was_waiting_ = activity_.waiting_on_service();
  if (change) show(qt_text(change->text), qt_text(change->role));
}

}  // namespace kovra
