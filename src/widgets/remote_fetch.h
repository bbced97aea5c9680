#pragma once

#include <functional>
#include <mutex>

#include <QString>

class QObject;

#include "net/http_client.h"

// What the text viewer, the image viewer and the download share when they fetch a resource that
// the catalogue names.
namespace remote_fetch {

// The remote hosts are web servers that may treat unknown clients differently, so every request
// introduces itself as a desktop browser.
inline constexpr char BROWSER_USER_AGENT[] =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36";

// Redirects followed, the browser identity sent, and `timeout_ms` for connecting and for each
// wait for data.
net::HttpOptions browser_options(int timeout_ms);

// What the viewers fetch whole: browser_options(), a body of at most `max_body_bytes` once
// decoded, and VIEWER_TOTAL_TIMEOUT_MS for the whole exchange.
net::HttpOptions viewer_options(int timeout_ms, qint64 max_body_bytes);

// Connecting, and each wait for data, of the text and image viewers' requests.
inline constexpr int VIEWER_WAIT_TIMEOUT_MS = 15000;

// A slow link (1 Mbit/s) still brings a 32 MB picture within it; a trickle cannot keep a loader,
// and what it holds, alive for longer.
inline constexpr int VIEWER_TOTAL_TIMEOUT_MS = 300000;

// The viewers' status message for a request that produced no usable response.
QString viewer_failure_message(const net::HttpResponse &response);

// The viewers' message for a failure of their own (an exception), cut like the client's texts.
QString viewer_error_message(const QString &error_text);

// Marks the end of a detached load's use of its loader, where ThreadSanitizer can see it: the
// loader's deletion is posted through Qt's event queue, whose lock lives in uninstrumented Qt,
// so without this every read the load made of its loader would look unordered with the delete.
// The load's thread passes it before it schedules the deletion; the loader waits on it when the
// deletion arrives, before any of its parts is destroyed.
class WorkerFence {
public:
    WorkerFence() = default;
    WorkerFence(const WorkerFence &) = delete;
    WorkerFence &operator=(const WorkerFence &) = delete;
    void pass() { std::lock_guard<std::mutex> lock(m_mutex); }
    void wait() { std::lock_guard<std::mutex> lock(m_mutex); }

private:
    std::mutex m_mutex;
};

// Runs a loader's `work` on a detached thread that counts as background work (so main() may
// exit while it runs), then schedules the loader for deletion on its own thread, after its
// last signal was sent. The loader lives until then; nothing else may delete it.
void run_detached(QObject *loader, WorkerFence &fence, std::function<void()> work);

}  // namespace remote_fetch
