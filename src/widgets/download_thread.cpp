#include "widgets/download_thread.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <limits>
#include <system_error>
#include <utility>

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include "common/background_work.h"
#include "net/http_client.h"
#include "widgets/code_points.h"
#include "widgets/remote_fetch.h"

namespace {

constexpr int DOWNLOAD_TIMEOUT_MS = 30000;
constexpr qint64 CHUNK_SIZE = 8192;
constexpr int ERROR_CHARS = 30;
constexpr int TEMPORARY_NAME_ATTEMPTS = 16;

QString error_message(const QString &text)
{
    return QStringLiteral("下载错误: ") + code_points::first(text, ERROR_CHARS);
}

int percent_of(qint64 written, qint64 total)
{
    // A compressed transfer may bring more than its declared size: above 100 is allowed.
    const double percent = double(written) / double(total) * 100.0;
    return percent >= double(std::numeric_limits<int>::max()) ? std::numeric_limits<int>::max()
                                                               : int(percent);
}

std::filesystem::path native_path(const QString &path)
{
#ifdef Q_OS_WIN
    return std::filesystem::path(path.toStdWString());
#else
    return std::filesystem::path(QFile::encodeName(path).toStdString());
#endif
}

// Opens a new file with a name of its own beside `final_path`, never an existing one.
bool open_temporary(QFile &file, const QString &final_path, QString *error)
{
    for (int attempt = 0; attempt < TEMPORARY_NAME_ATTEMPTS; ++attempt) {
        const QString tag = QString::number(QRandomGenerator::global()->generate(), 36);
        file.setFileName(final_path + QLatin1Char('.') + tag + QStringLiteral(".part"));
        if (file.open(QIODevice::WriteOnly | QIODevice::NewOnly))
            return true;
        if (!QFileInfo::exists(file.fileName())) {
            *error = file.errorString();
            return false;
        }
    }
    *error = QStringLiteral("no free temporary name for ") + final_path;
    return false;
}

// Gives the finished file its final name, replacing a file of that name in one step.
bool replace_with(const QString &from, const QString &to, QString *error)
{
    std::error_code code;
    std::filesystem::rename(native_path(from), native_path(to), code);
    if (code) {
        *error = QString::fromLocal8Bit(code.message().c_str());
        return false;
    }
    return true;
}

}  // namespace

DownloadThread::DownloadThread(QString url, QString save_path, QObject *parent)
    : QThread(parent),
      url(std::move(url)),
      save_path(std::move(save_path)),
      m_transfer(std::make_unique<net::HttpTransfer>(this->url, remote_fetch::browser_options(DOWNLOAD_TIMEOUT_MS)))
{
}

DownloadThread::~DownloadThread()
{
    if (isRunning()) {
        stop();
        wait();
    }
}

void DownloadThread::stop()
{
    is_running.store(false);
    m_transfer->abort();
}

QString DownloadThread::file_name_for(const QString &url)
{
    // Whatever the address says, the name stays one plain name inside the target folder.
    QString name = url.mid(std::max(url.lastIndexOf(QLatin1Char('/')), url.lastIndexOf(QLatin1Char('\\'))) + 1);
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..")
        || name.contains(QChar(0)))
        return {};
#ifdef Q_OS_WIN
    // A colon would name a drive or an alternate data stream.
    if (name.contains(QLatin1Char(':')))
        return {};
#endif
    // No hidden files: without a Desktop folder the target is the home folder, where a
    // catalogue could otherwise plant a shell start-up file.
    if (name.startsWith(QLatin1Char('.')))
        name[0] = QLatin1Char('_');
    return name;
}

void DownloadThread::run()
{
    background_work::Scope running;
    try {
        download();
    } catch (const std::exception &e) {
        emit download_error(error_message(QString::fromLocal8Bit(e.what())));
    }
}

void DownloadThread::download()
{
    const QString name = file_name_for(url);
    if (name.isEmpty()) {
        emit download_error(error_message(QStringLiteral("the address names no file")));
        return;
    }
    const QString final_path = save_path + QLatin1Char('/') + name;

    QFile file;
    qint64 total = 0;
    qint64 written = 0;
    bool cancelled = false;
    int last_percent = -1;
    QString refusal;  // a failure of our own, as opposed to one of the transfer

    // The network hands over pieces of any size; they are regrouped into chunks of exactly
    // 8192 bytes, the last one shorter, so progress does not depend on how packets fall.
    std::array<char, CHUNK_SIZE> pending;
    qint64 pending_size = 0;

    const auto write_chunk = [&](const char *data, qint64 size) {
        if (!is_running.load()) {
            cancelled = true;
            return false;
        }
        if (file.write(data, size) != size) {
            refusal = file.errorString();
            return false;
        }
        written += size;
        // Only a changed percentage is sent. One queued signal per 8192-byte chunk is some
        // 131 000 cross-thread events per GiB, each waking the GUI thread, for a value that
        // changes about a hundred times; that alone took a third more CPU than the transfer
        // itself and kept the download under curl's speed (see bench/bench_download.cpp).
        if (total > 0) {
            const int percent = percent_of(written, total);
            if (percent != last_percent) {
                last_percent = percent;
                emit download_progress(percent);
            }
        }
        return true;
    };

    const auto on_head = [&](const net::HttpResponse &head) {
        if (!is_running.load()) {
            cancelled = true;
            return false;
        }
        if (head.status >= 400 && head.status <= 599) {
            refusal = QStringLiteral("%1 status from the server").arg(head.status);
            return false;
        }
        if (head.has_header("content-length")) {
            const QByteArray value = head.header("content-length").trimmed();
            bool whole = false;
            total = value.toLongLong(&whole);
            if (!whole) {
                refusal = QStringLiteral("content-length is not a number: ") + QString::fromLatin1(value);
                return false;
            }
        }
        // Created only now, so a refused request leaves nothing behind.
        return open_temporary(file, final_path, &refusal);
    };

    const auto on_chunk = [&](const char *data, size_t size) {
        while (size > 0) {
            if (pending_size == 0 && size >= size_t(CHUNK_SIZE)) {
                if (!write_chunk(data, CHUNK_SIZE))
                    return false;
                data += CHUNK_SIZE;
                size -= size_t(CHUNK_SIZE);
                continue;
            }
            const size_t take = std::min(size, size_t(CHUNK_SIZE - pending_size));
            std::copy(data, data + take, pending.data() + pending_size);
            pending_size += qint64(take);
            data += take;
            size -= take;
            if (pending_size == CHUNK_SIZE) {
                if (!write_chunk(pending.data(), CHUNK_SIZE))
                    return false;
                pending_size = 0;
            }
        }
        return true;
    };

    const net::HttpResponse response = m_transfer->run(on_head, on_chunk);
    // The last, shorter chunk; after a failure too, so that the part kept holds every byte
    // that arrived.
    if (file.isOpen() && !cancelled && refusal.isEmpty() && pending_size > 0)
        write_chunk(pending.data(), pending_size);

    if (cancelled || (response.failure == net::HttpFailure::Aborted && !is_running.load())) {
        // Cancelled: no signal, and no file left behind. A same-named file was never touched.
        if (file.isOpen())
            file.remove();
        return;
    }

    QString message;
    if (!refusal.isEmpty()) {
        message = error_message(refusal);
    } else if (response.failure == net::HttpFailure::Timeout) {
        message = QStringLiteral("下载超时");
    } else if (response.failure == net::HttpFailure::Connection) {
        message = QStringLiteral("网络连接失败");
    } else if (!response.ok()) {
        message = error_message(response.error_text);
    } else if (file.isOpen() && !file.flush()) {
        message = error_message(file.errorString());
    }
    if (!message.isEmpty()) {
        // What was written stays, under the temporary name; an empty temporary file is no use.
        if (file.isOpen()) {
            if (written > 0)
                file.close();
            else
                file.remove();
        }
        emit download_error(message);
        return;
    }

    const QString temporary_path = file.fileName();
    file.close();
    const QFileInfo written_file(temporary_path);
    if (temporary_path.isEmpty() || !written_file.exists() || written_file.size() <= 0) {
        if (!temporary_path.isEmpty())
            QFile::remove(temporary_path);
        emit download_error(QStringLiteral("下载失败，文件为空"));
        return;
    }
    QString rename_error;
    if (!replace_with(temporary_path, final_path, &rename_error)) {
        emit download_error(error_message(rename_error));
        return;
    }
    emit download_complete();
}
