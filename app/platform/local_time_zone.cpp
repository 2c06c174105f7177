/*
 * Converts between wall-clock date-times and offset-carrying instants using Qt's local zone: one
 * attaches the offset in force at a wall time, the other moves an instant to local wall time.
 */
#include "app/platform/local_time_zone.h"

#include <QDateTime>
#include <QTimeZone>

namespace kovra::platform {

DateTime with_local_offset(const DateTime& local_time) {
  const QDateTime local(QDate(local_time.year(), local_time.month(), local_time.day()),
                        QTime(local_time.hour(), local_time.minute(), local_time.second()), Qt::LocalTime);
  return DateTime(local_time.year(), local_time.month(), local_time.day(), local_time.hour(), local_time.minute(),
                  local_time.second(), local_time.microsecond(), local.offsetFromUtc());
}

DateTime as_local_wall_time(const DateTime& moment) {
  const std::int64_t unix_us = moment.unix_us();
  // Floors to milliseconds, since integer division truncates toward zero: -1500 µs gives -((1500 +
  // 999) / 1000) = -2 ms, not -1.
  const std::int64_t unix_ms = unix_us >= 0 ? unix_us / 1000 : -((-unix_us + 999) / 1000);
  const QDateTime local = QDateTime::fromMSecsSinceEpoch(unix_ms, Qt::LocalTime);
  const DateTime shifted = moment.with_offset(local.offsetFromUtc());
  return DateTime(shifted.year(), shifted.month(), shifted.day(), shifted.hour(), shifted.minute(), shifted.second(),
                  shifted.microsecond());
}

}  // namespace kovra::platform
