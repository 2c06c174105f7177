#pragma once
// libcurl plumbing behind HttpClient: the pool of sessions (each one easy
// handle with the multi handle that drives it and keeps its one connection),
// and the share handle that holds the client's cookie jar.

#include <curl/curl.h>

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/platform/http_client.h"

namespace kovra::curl {

// libcurl's process-wide set-up, done once before the first handle.
void ensure_global_init();

class Session {
 public:
  explicit Session(CURLSH* share);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  CURL* easy() const { return easy_; }
  CURLM* multi() const { return multi_; }

  // Puts every option of the easy handle back to its default, freeing what
  // libcurl allocated for them; the connection, the share and the shared
  // cookie jar stay.
  void reset_options() noexcept;

  // The origin (host, port, pinned address) of the last exchange, so that a
  // sender to the same origin gets the session whose connection it can reuse.
  std::string origin;
  std::chrono::steady_clock::time_point idle_since;

 private:
  CURL* easy_ = nullptr;
  CURLM* multi_ = nullptr;
};

class SessionPool {
 public:
  SessionPool(HttpPoolLimits limits, bool reuse_connections);
  ~SessionPool();
  SessionPool(const SessionPool&) = delete;
  SessionPool& operator=(const SessionPool&) = delete;

  // A session for one exchange, preferring an idle one of the same origin.
  // Waits up to `wait` while all sessions are in use (then POOL_TIMEOUT);
  // HttpClientClosed once the pool is closed.
  std::unique_ptr<Session> acquire(const std::string& origin, std::chrono::milliseconds wait);
  // Takes a session back; it stays idle for reuse or is closed.
  void release(std::unique_ptr<Session> session) noexcept;

  void close();
  bool closed() const;
  bool reuse_connections() const { return reuse_connections_; }
  CURLSH* share() const { return share_; }
  std::chrono::milliseconds idle_expiry() const { return limits_.idle_expiry; }

  // The cookie jar, in libcurl's cookie-file line form.
  void add_cookie_line(const std::string& line);
  std::vector<std::string> cookie_lines() const;
  void clear_cookies();

 private:
  static void lock_share(CURL*, curl_lock_data data, curl_lock_access, void* pool);
  static void unlock_share(CURL*, curl_lock_data data, void* pool);
  std::vector<std::unique_ptr<Session>> take_expired_locked(std::chrono::steady_clock::time_point now);

  const HttpPoolLimits limits_;
  const bool reuse_connections_;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> share_locks_;
  CURLSH* share_ = nullptr;

  mutable std::mutex mutex_;
  std::condition_variable released_;
  std::vector<std::unique_ptr<Session>> idle_;  // most recently used last
  std::size_t in_use_ = 0;
  bool closed_ = false;

  // A handle that never transfers, through which the jar is read and changed.
  mutable std::mutex jar_mutex_;
  CURL* jar_handle_ = nullptr;
};

}  // namespace kovra::curl
