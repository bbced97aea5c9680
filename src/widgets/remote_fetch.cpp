/*
 * Builds the HTTP options shared by the viewers and the download, turns failed responses into the
 * viewers' short status texts, and runs a loader's work on a detached thread. viewer_options adds
 * a body cap and a total deadline to browser_options. Both failure messages end in
 * viewer_error_message. run_detached passes the fence before it posts the loader's deletion, so
 * the loader's wait at DeferredDelete comes after every use the work made of it.
 */
#include "widgets/remote_fetch.h"

#include <memory>
#include <thread>

#include <QObject>

#include "common/background_work.h"
#include "common/code_points.h"

namespace remote_fetch {

namespace {

constexpr int VIEWER_ERROR_CHARS = 50;

}  // namespace

net::HttpOptions browser_options(int timeout_ms)
{
    net::HttpOptions options;
    options.connect_timeout_ms = timeout_ms;
    options.read_timeout_ms = timeout_ms;
    options.header_name = QByteArrayLiteral("User-Agent");
    options.header_value = QByteArray(BROWSER_USER_AGENT);
    return options;
}

net::HttpOptions viewer_options(int timeout_ms, qint64 max_body_bytes)
{
    net::HttpOptions options = browser_options(timeout_ms);
    options.total_timeout_ms = VIEWER_TOTAL_TIMEOUT_MS;
    options.max_body_bytes = max_body_bytes;
    return options;
}

QString viewer_failure_message(const net::HttpResponse &response)
{
    switch (response.failure) {
    case net::HttpFailure::Timeout:
        return QStringLiteral("请求超时，请检查网络连接");
    case net::HttpFailure::Connection:
        return QStringLiteral("网络连接失败");
    default:
        // Any other failure shows the client's own error text, cut to VIEWER_ERROR_CHARS.
        return viewer_error_message(response.error_text);
    }
}

QString viewer_error_message(const QString &error_text)
{
    return QStringLiteral("错误: ") + code_points::first(error_text, VIEWER_ERROR_CHARS);
}

void run_detached(QObject *loader, WorkerFence &fence, std::function<void()> work)
{
    // Counted from before the thread exists, so main() never sees a gap in which it could run
    // the static destructors (the image cache among them) under a starting load.
    auto running = std::make_unique<background_work::Scope>();
    std::thread([loader, &fence, work = std::move(work), running = std::move(running)] {
        work();
        // Passing before deleteLater orders the work's last use of the loader ahead of the wait in
        // the loader's event().
        fence.pass();
        loader->deleteLater();
    }).detach();
}

}  // namespace remote_fetch
