#pragma once
// Collects the Qt log records written while it lives, in place of printing
// them, so a test can check what was logged (and that nothing secret was).

#include <QtGlobal>
#include <string>
#include <vector>

namespace kovra::testing {

struct LogRecord {
  QtMsgType type;
  std::string category;
  std::string message;
};

// One capture at a time; records from any thread are kept.
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<LogRecord> records() const;

 private:
  QtMessageHandler previous_;
};

}  // namespace kovra::testing
