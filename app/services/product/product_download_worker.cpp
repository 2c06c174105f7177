/*
 * Starts one QThread for each submitted job; each thread deletes itself when it finishes. QPointer
 * entries turn null on that deletion, which lets the destructor wait for only the threads that
 * still exist.
 */
#include "app/services/product/product_download_worker.h"

#include <utility>

namespace kovra {

ProductDownloadWorker::~ProductDownloadWorker() {
  for (const QPointer<QThread>& thread : threads_) {
    if (!thread) continue;
    thread->wait();
    delete thread.data();
  }
}

bool ProductDownloadWorker::submit(std::function<void()> job) {
  if (shut_down_) return false;
  ++jobs_;
  QThread* thread = QThread::create(std::move(job));
  // The system's name of the thread, for debuggers and crash reports.
  thread->setObjectName(QStringLiteral("product-download-%1").arg(jobs_));
  QObject::connect(thread, &QThread::finished, thread, &QObject::deleteLater);
  // Entries for threads that have already ended are pruned, so the list does not grow with each
  // job.
  std::erase_if(threads_, [](const QPointer<QThread>& ended) { return ended.isNull(); });
  threads_.emplace_back(thread);
  thread->start();
  return true;
}

}  // namespace kovra
