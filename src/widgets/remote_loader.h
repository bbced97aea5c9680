#pragma once

#include <exception>
#include <functional>

#include <QByteArray>
#include <QObject>
#include <QString>

#include "common/result.h"
#include "widgets/remote_fetch.h"

// What the text and image loaders share: one fetch of a remote resource on a background thread
// of the loader's own, reported through queued signals. A loader lives on its own, apart from
// any dialog: once started, it releases itself when the load ends, so a dialog closed
// mid-request leaves nothing behind that could crash.
class RemoteLoader : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(RemoteLoader)

public:
    // Starts the loader's one background thread and returns at once; later calls do nothing.
    // From here on the loader deletes itself after the load. Throws std::system_error when no
    // thread can be started, and the caller still owns the loader then.
    void start_loading();
    bool started() const { return m_started; }

signals:
    void load_failed(const QString &message);

protected:
    RemoteLoader() = default;

    // The whole load, on the loader's thread; reports only through the signals.
    virtual void load() = 0;

    // Waits on the fence when the deletion that the load's thread scheduled arrives.
    bool event(QEvent *event) override;

    // One GET as the viewers make it, of at most `max_body_bytes` once decoded: the body of a
    // 200 answer, or the failure text to show.
    static outcome::Result<QByteArray> fetch(const QString &url, qint64 max_body_bytes);

    // Runs `decide`; whatever it throws becomes a failure with the viewers' error text.
    template <typename T>
    static outcome::Result<T> guarded(const std::function<outcome::Result<T>()> &decide)
    {
        try {
            return decide();
        } catch (const std::exception &e) {
            return outcome::fail(remote_fetch::viewer_error_message(QString::fromLocal8Bit(e.what())));
        } catch (...) {
            return outcome::fail(remote_fetch::viewer_error_message(QStringLiteral("未知错误")));
        }
    }

private:
    bool m_started = false;
    remote_fetch::WorkerFence m_fence;
};
