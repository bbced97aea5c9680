#pragma once

#include <atomic>
#include <memory>
#include <mutex>

#include <QString>
#include <QThread>

#include "common/result.h"

class PartialDownload;

namespace net {
class HttpTransfer;
struct HttpResponse;
}

// Streams one remote file into a folder on its own thread, in chunks of at most 8192 bytes.
// The body goes to a partial file beside the target, with a predictable name per final name
// (see PartialDownload), and becomes the final file only once the download has succeeded, under
// the address's name or, when that is taken, the next free name: an existing file is never
// replaced. After a failure what arrived stays as the partial, and the next download of the
// same address resumes it (Range with If-Range), and only a part that fits what was kept, byte
// for byte, is added to it; a cancel leaves no file.
class DownloadThread : public QThread {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(DownloadThread)

public:
    // Connecting, and each wait for data; there is no limit on the whole download while bytes
    // arrive.
    static constexpr int WAIT_TIMEOUT_MS = 30000;

    DownloadThread(QString url, QString save_path, QObject *parent = nullptr);
    // Stops and waits for a thread that is still running, as a last resort: the card releases
    // the worker only after its thread has ended.
    ~DownloadThread() override;

    const QString url;
    const QString save_path;
    // Written on the GUI thread by stop(), read by the worker before each chunk.
    std::atomic<bool> is_running{true};

    // Asks the worker to end without a signal, and cuts its transfer off at once; returns at
    // once. Any thread may call it. What the download kept is removed.
    void stop();
    // The same, except that what arrived stays for a later resume, as after a failure: the
    // download ends because the window goes, not because the user cancelled it.
    void interrupt();

    // The plain file name that the address gives inside the target folder, or an empty text
    // when the address names no usable file (download_names::from_address).
    static QString file_name_for(const QString &url);

signals:
    // Percent done, sent whenever the whole-number percentage has changed (so at most once per
    // chunk, and once when a resumed download starts from what was kept); never sent without a
    // known size. It stays below 100 until the last byte is written, also when more arrives
    // than was announced (a compressed body whose announced length is the compressed one).
    void download_progress(int progress);
    // The file is complete, under `file_name` inside the target folder.
    void download_complete(const QString &file_name);
    void download_error(const QString &message);

protected:
    void run() override;

private:
    class BodyWriter;

    void download();
    // The request, and once more without a range when a resumed answer cannot be built on.
    net::HttpResponse fetch_into(BodyWriter &writer, PartialDownload &partial);
    // Ends the download on disk: the partial discarded (cancelled), kept for a resume (failed) or
    // renamed to a free name, which it returns.
    outcome::Result<QString> settle(const BodyWriter &writer, const net::HttpResponse &response, PartialDownload &partial,
                           const QString &name);
    // Makes the transfer of the next request, unless a stop came first.
    net::HttpTransfer *next_transfer(const QList<QPair<QByteArray, QByteArray>> &headers);

    // The current request's transfer: replaced by the worker before each request, aborted by
    // stop() from the GUI thread; guarded by m_transfer_mutex.
    std::mutex m_transfer_mutex;
    std::unique_ptr<net::HttpTransfer> m_transfer;
    // Set by interrupt() before it stops the worker.
    std::atomic<bool> m_keep_partial{false};
};
