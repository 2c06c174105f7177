#pragma once
// The product collection's one download worker: a thread named
// "product-download" that runs one job at a time, and the carrier object
// whose signals bring the job's reports to the UI thread. The carrier lives
// on the thread that built it, so the worker's emissions are queued to it
// and arrive in the order they were made: every progress of a job before
// its end.

#include <exception>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <QMetaType>
#include <QObject>
#include <QPointer>
#include <QThread>

namespace kovra {

// How one download ended: the product folder, or the failure.
struct ProductDownloadEnd {
  std::string task_id;
  std::optional<std::filesystem::path> output;
  std::exception_ptr error;
};

class ProductWorkerSignals : public QObject {
  Q_OBJECT

 public:
  using QObject::QObject;

 Q_SIGNALS:
  void progress(const QString& task_id, int percent, const QString& message);
  void done(const kovra::ProductDownloadEnd& end);
};

class ProductDownloadWorker {
 public:
  ProductDownloadWorker() = default;
  ProductDownloadWorker(const ProductDownloadWorker&) = delete;
  ProductDownloadWorker& operator=(const ProductDownloadWorker&) = delete;
  // Waits for a job that still runs (its owner has asked it to stop first).
  ~ProductDownloadWorker();

  // Runs `job` on a new worker thread. The owner submits only while no job
  // runs; after shutdown nothing is run and false is the answer.
  bool submit(std::function<void()> job);
  // Takes no more jobs; does not wait for one that is still ending.
  void shutdown() { shut_down_ = true; }

 private:
  // Threads that may still be ending (each deletes itself once finished).
  std::vector<QPointer<QThread>> threads_;
  bool shut_down_ = false;
  int jobs_ = 0;
};

}  // namespace kovra

Q_DECLARE_METATYPE(kovra::ProductDownloadEnd)
