#include "app/platform/curl_session_pool.h"

#include <algorithm>
#include <mutex>
#include <new>

namespace kovra::curl {

void ensure_global_init() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) throw std::bad_alloc();
  });
}

Session::Session(CURLSH* share) {
  multi_ = curl_multi_init();
  easy_ = curl_easy_init();
  if (!multi_ || !easy_) {
    if (easy_) curl_easy_cleanup(easy_);
    if (multi_) curl_multi_cleanup(multi_);
    throw std::bad_alloc();
  }
  // One connection per session, so the pool's counts are counts of connections.
  curl_multi_setopt(multi_, CURLMOPT_MAXCONNECTS, 1L);
  curl_easy_setopt(easy_, CURLOPT_SHARE, share);
}

Session::~Session() {
  // The easy handle is never inside the multi handle here (the exchange takes
  // it out); cleaning the multi handle closes the kept connection.
  curl_easy_cleanup(easy_);
  curl_multi_cleanup(multi_);
}

void Session::reset_options() noexcept {
  // CURLOPT_COOKIEFILE keeps its list of file names on the handle through
  // every transfer, and curl_easy_reset forgets that list without freeing it
  // (libcurl 7.88), so each exchange would lose one list entry. Emptying the
  // list frees it; it also turns the handle's cookie engine off, which leaves
  // the jar in the share as it is, and the next exchange turns it on again.
  curl_easy_setopt(easy_, CURLOPT_COOKIEFILE, static_cast<const char*>(nullptr));
  curl_easy_reset(easy_);
}

SessionPool::SessionPool(HttpPoolLimits limits, bool reuse_connections)
    : limits_(limits), reuse_connections_(reuse_connections) {
  ensure_global_init();
  share_ = curl_share_init();
  if (!share_) throw std::bad_alloc();
  curl_share_setopt(share_, CURLSHOPT_LOCKFUNC, &SessionPool::lock_share);
  curl_share_setopt(share_, CURLSHOPT_UNLOCKFUNC, &SessionPool::unlock_share);
  curl_share_setopt(share_, CURLSHOPT_USERDATA, this);
  curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE);
  curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
  if (reuse_connections_) curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);

  jar_handle_ = curl_easy_init();
  if (!jar_handle_) {
    curl_share_cleanup(share_);
    throw std::bad_alloc();
  }
  curl_easy_setopt(jar_handle_, CURLOPT_SHARE, share_);
}

SessionPool::~SessionPool() {
  idle_.clear();
  curl_easy_cleanup(jar_handle_);
  curl_share_cleanup(share_);
}

void SessionPool::lock_share(CURL*, curl_lock_data data, curl_lock_access, void* pool) {
  static_cast<SessionPool*>(pool)->share_locks_[static_cast<std::size_t>(data)].lock();
}

void SessionPool::unlock_share(CURL*, curl_lock_data data, void* pool) {
  static_cast<SessionPool*>(pool)->share_locks_[static_cast<std::size_t>(data)].unlock();
}

std::vector<std::unique_ptr<Session>> SessionPool::take_expired_locked(std::chrono::steady_clock::time_point now) {
  std::vector<std::unique_ptr<Session>> expired;
  for (auto it = idle_.begin(); it != idle_.end();) {
    if (now - (*it)->idle_since >= limits_.idle_expiry) {
      expired.push_back(std::move(*it));
      it = idle_.erase(it);
    } else {
      ++it;
    }
  }
  return expired;
}

std::unique_ptr<Session> SessionPool::acquire(const std::string& origin, std::chrono::milliseconds wait) {
  const auto deadline = std::chrono::steady_clock::now() + wait;
  std::vector<std::unique_ptr<Session>> expired;  // closed outside the lock
  std::unique_lock lock(mutex_);
  while (true) {
    if (closed_) throw HttpClientClosed();
    auto more = take_expired_locked(std::chrono::steady_clock::now());
    std::move(more.begin(), more.end(), std::back_inserter(expired));
    if (!idle_.empty()) {
      auto match = std::find_if(idle_.rbegin(), idle_.rend(), [&](const auto& s) { return s->origin == origin; });
      auto it = match != idle_.rend() ? std::prev(match.base()) : std::prev(idle_.end());
      auto session = std::move(*it);
      idle_.erase(it);
      ++in_use_;
      return session;
    }
    if (in_use_ < limits_.max_connections) {
      ++in_use_;
      lock.unlock();
      try {
        return std::make_unique<Session>(share_);
      } catch (...) {
        lock.lock();
        --in_use_;
        released_.notify_one();
        throw;
      }
    }
    if (released_.wait_until(lock, deadline) == std::cv_status::timeout && std::chrono::steady_clock::now() >= deadline) {
      // One last look: a release may have raced with the time-out.
      if (idle_.empty() && in_use_ >= limits_.max_connections && !closed_) {
        throw HttpTransportError(HttpFailureKind::POOL_TIMEOUT);
      }
    }
  }
}

void SessionPool::release(std::unique_ptr<Session> session) noexcept {
  std::unique_ptr<Session> dropped;
  {
    std::lock_guard lock(mutex_);
    --in_use_;
    if (reuse_connections_ && !closed_ && idle_.size() < limits_.max_idle_connections) {
      session->idle_since = std::chrono::steady_clock::now();
      idle_.push_back(std::move(session));
    } else {
      dropped = std::move(session);
    }
  }
  released_.notify_one();
}

void SessionPool::close() {
  std::vector<std::unique_ptr<Session>> idle;
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    idle.swap(idle_);
  }
  released_.notify_all();
}

bool SessionPool::closed() const {
  std::lock_guard lock(mutex_);
  return closed_;
}

void SessionPool::add_cookie_line(const std::string& line) {
  std::lock_guard lock(jar_mutex_);
  if (curl_easy_setopt(jar_handle_, CURLOPT_COOKIELIST, line.c_str()) != CURLE_OK) throw std::bad_alloc();
}

std::vector<std::string> SessionPool::cookie_lines() const {
  std::lock_guard lock(jar_mutex_);
  curl_slist* list = nullptr;
  if (curl_easy_getinfo(jar_handle_, CURLINFO_COOKIELIST, &list) != CURLE_OK) throw std::bad_alloc();
  std::vector<std::string> lines;
  for (auto* item = list; item; item = item->next) lines.emplace_back(item->data);
  curl_slist_free_all(list);
  return lines;
}

void SessionPool::clear_cookies() {
  std::lock_guard lock(jar_mutex_);
  curl_easy_setopt(jar_handle_, CURLOPT_COOKIELIST, "ALL");
}

}  // namespace kovra::curl
