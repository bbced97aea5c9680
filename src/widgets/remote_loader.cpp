/*
 * Runs one detached load per loader, holds the loader's deletion until the fence is passed, and
 * makes one viewer GET into a body or the failure text to show.
 */
#include "widgets/remote_loader.h"

#include <QEvent>

#include "net/http_client.h"

using outcome::fail;
using outcome::Result;

void RemoteLoader::start_loading()
{
    if (m_started)
        return;
    remote_fetch::run_detached(this, m_fence, [this] { load(); });
    // It is set only after run_detached returns, so a throw leaves it false and the caller still
    // deletes the loader.
    m_started = true;
}

bool RemoteLoader::event(QEvent *event)
{
    if (event->type() == QEvent::DeferredDelete)
        m_fence.wait();
    return QObject::event(event);
}

Result<QByteArray> RemoteLoader::fetch(const QString &url, qint64 max_body_bytes)
{
    const net::HttpResponse response = net::HttpClient::get(
        url, remote_fetch::viewer_options(remote_fetch::VIEWER_WAIT_TIMEOUT_MS, max_body_bytes));
    if (!response.ok())
        return fail(remote_fetch::viewer_failure_message(response));
    if (response.status != 200)
        return fail(QStringLiteral("HTTP错误: %1").arg(response.status));
    return response.body;
}
