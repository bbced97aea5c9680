#pragma once

#include <atomic>
#include <memory>

#include <QString>
#include <QThread>

namespace net {
class HttpTransfer;
}

// Streams one remote file into a folder on its own thread, in chunks of at most 8192 bytes.
// The body goes to a temporary file beside the target, which takes the target's name only once
// the download has succeeded, so a failed or cancelled download never destroys a file of the
// same name. A cancel leaves no file; after a failure the part that was written stays under the
// temporary name.
class DownloadThread : public QThread {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(DownloadThread)

public:
    DownloadThread(QString url, QString save_path, QObject *parent = nullptr);
    // Stops and waits for a thread that is still running, as a last resort: the card releases
    // the worker only after its thread has ended.
    ~DownloadThread() override;

    const QString url;
    const QString save_path;
    // Written on the GUI thread by stop(), read by the worker before each chunk.
    std::atomic<bool> is_running{true};

    // Asks the worker to end without a signal, and cuts its transfer off at once; returns at
    // once. Any thread may call it.
    void stop();

    // The plain file name that the address gives inside the target folder, or an empty text
    // when the address names no usable file.
    static QString file_name_for(const QString &url);

signals:
    // Percent done, sent after a chunk whenever the whole-number percentage has changed (so at
    // most once per chunk); never sent without a "content-length".
    void download_progress(int progress);
    void download_complete();
    void download_error(const QString &message);

protected:
    void run() override;

private:
    void download();

    std::unique_ptr<net::HttpTransfer> m_transfer;
};
