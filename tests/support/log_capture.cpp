/*
 * Routes every Qt log message into one mutex-guarded list for as long as a LogCapture lives:
 * construction empties the list and installs the handler, and destruction puts back the handler it
 * replaced.
 */
#include "tests/support/log_capture.h"

#include <QString>
#include <mutex>

namespace kovra::testing {
namespace {

std::mutex records_mutex;
std::vector<LogRecord> captured_records;

void capture(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  const std::lock_guard lock(records_mutex);
  // A message without a category is kept with an empty one.
  captured_records.push_back({type, context.category ? context.category : "", message.toStdString()});
}

}  // namespace

LogCapture::LogCapture() {
  {
    const std::lock_guard lock(records_mutex);
    captured_records.clear();
  }
  previous_ = qInstallMessageHandler(capture);
}

LogCapture::~LogCapture() { qInstallMessageHandler(previous_); }

std::vector<LogRecord> LogCapture::records() const {
  const std::lock_guard lock(records_mutex);
  return captured_records;
}

}  // namespace kovra::testing
