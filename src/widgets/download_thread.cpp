#include "widgets/download_thread.h"

#include <algorithm>
#include <array>
#include <limits>
#include <utility>

#include <QFileInfo>
#include <QList>
#include <QPair>

#include "common/background_work.h"
#include "common/code_points.h"
#include "net/http_client.h"
#include "widgets/download_names.h"
#include "widgets/partial_download.h"
#include "widgets/remote_fetch.h"

namespace {

constexpr qint64 CHUNK_SIZE = 8192;
constexpr int ERROR_CHARS = 30;
// A resumed request, and a fresh one when its answer cannot be built on.
constexpr int REQUESTS_AT_MOST = 2;

using HeaderList = QList<QPair<QByteArray, QByteArray>>;

QString error_message(const QString &text)
{
    return QStringLiteral("下载错误: ") + code_points::first(text, ERROR_CHARS);
}

int percent_of(qint64 written, qint64 total)
{
    const double percent = double(written) / double(total) * 100.0;
    return percent >= double(std::numeric_limits<int>::max()) ? std::numeric_limits<int>::max()
                                                               : int(percent);
}

// A body under a content coding is written decoded, so neither its announced length nor a
// byte range of it says anything about the bytes in the file.
bool is_encoded(const net::HttpResponse &head)
{
    const QByteArray coding = head.header("content-encoding").trimmed();
    return !coding.isEmpty() && coding.compare("identity", Qt::CaseInsensitive) != 0;
}

// What a later resume sends in If-Range: a strong ETag, else Last-Modified; empty when this
// answer cannot be resumed.
QByteArray resume_validator(const net::HttpResponse &head)
{
    if (head.status != 200 || is_encoded(head)
        || head.header("accept-ranges").trimmed().compare("none", Qt::CaseInsensitive) == 0)
        return {};
    const QByteArray etag = head.header("etag").trimmed();
    if (!etag.isEmpty() && !etag.startsWith("W/"))  // a weak tag may not be used for ranges
        return etag;
    return head.header("last-modified").trimmed();
}

// "bytes FIRST-LAST/TOTAL", nothing else.
bool parse_content_range(const QByteArray &value, qint64 *first, qint64 *last, qint64 *total)
{
    const QByteArray range = value.trimmed();
    if (!range.startsWith("bytes "))
        return false;
    const QByteArray spec = range.mid(6).trimmed();
    const int dash = spec.indexOf('-');
    const int slash = spec.indexOf('/');
    if (dash <= 0 || slash <= dash + 1)
        return false;
    bool ok_first = false;
    bool ok_last = false;
    bool ok_total = false;
    *first = spec.left(dash).toLongLong(&ok_first);
    *last = spec.mid(dash + 1, slash - dash - 1).toLongLong(&ok_last);
    *total = spec.mid(slash + 1).toLongLong(&ok_total);
    return ok_first && ok_last && ok_total && *first >= 0 && *first <= *last && *last < *total;
}

// A 206 must carry the ETag that a 200 would (RFC 9110), so a missing or different one means
// another file, or a server that ignored If-Range. Last-Modified may be left out of a 206.
bool same_validator(const net::HttpResponse &head, const QByteArray &saved)
{
    if (saved.startsWith('"'))
        return head.header("etag").trimmed() == saved;
    return !head.has_header("last-modified") || head.header("last-modified").trimmed() == saved;
}

// How the answer to a resumed request (Range with If-Range) goes on.
enum class ResumedAnswer {
    Continue,   // the rest of the same file, from the kept size on: append
    StartOver,  // the whole file (Range ignored, or the validator no longer matches): start afresh
    Retry,      // a part that does not fit what was kept: ask again, for the whole file
    Refused,    // a failure status, handled as on any request
};

ResumedAnswer judge_resumed(const net::HttpResponse &head, qint64 kept, const PartialDownload::Note &note,
                            qint64 *total)
{
    if (head.status == 206) {
        qint64 first = 0;
        qint64 last = 0;
        if (!parse_content_range(head.header("content-range"), &first, &last, total) || first != kept
            || last != *total - 1 || (note.total >= 0 && *total != note.total) || is_encoded(head)
            || !same_validator(head, note.validator))
            return ResumedAnswer::Retry;
        bool whole = false;
        const qint64 length = head.header("content-length").trimmed().toLongLong(&whole);
        if (head.has_header("content-length") && (!whole || length != *total - kept))
            return ResumedAnswer::Retry;
        return ResumedAnswer::Continue;
    }
    // A range that does not fit the file: its size changed although the validator did not.
    if (head.status == 416)
        return ResumedAnswer::Retry;
    if (head.status >= 400 && head.status <= 599)
        return ResumedAnswer::Refused;
    return ResumedAnswer::StartOver;
}

}  // namespace

DownloadThread::DownloadThread(QString url, QString save_path, QObject *parent)
    : QThread(parent), url(std::move(url)), save_path(std::move(save_path))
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
    std::lock_guard<std::mutex> lock(m_transfer_mutex);
    if (m_transfer)
        m_transfer->abort();
}

QString DownloadThread::file_name_for(const QString &url)
{
    return download_names::from_address(url);
}

net::HttpTransfer *DownloadThread::next_transfer(const HeaderList &headers)
{
    net::HttpOptions options = remote_fetch::browser_options(WAIT_TIMEOUT_MS);
    options.extra_headers = headers;
    std::lock_guard<std::mutex> lock(m_transfer_mutex);
    if (!is_running.load())
        return nullptr;
    m_transfer = std::make_unique<net::HttpTransfer>(url, std::move(options));
    return m_transfer.get();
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
        emit download_error(error_message(QStringLiteral("下载地址中没有文件名")));
        return;
    }
    PartialDownload partial(save_path, name, url);
    if (!partial.find_error().isEmpty()) {
        emit download_error(error_message(partial.find_error()));
        return;
    }

    qint64 total = 0;    // the announced size of the whole file, 0 when unknown
    qint64 written = 0;  // bytes of the file in the partial, including those kept from before
    bool exact = true;   // whether the announced size is the size of what is written
    bool cancelled = false;
    bool ask_again = false;
    int last_percent = -1;
    QString refusal;  // a failure of our own, as opposed to one of the transfer

    // The network hands over pieces of any size; they are regrouped into chunks of exactly
    // 8192 bytes, the last one shorter, so progress does not depend on how packets fall.
    std::array<char, CHUNK_SIZE> pending;
    qint64 pending_size = 0;

    const auto report_progress = [&] {
        if (total <= 0)
            return;
        // 100 closes the dialog and takes its cancel button away, so it waits for the last
        // byte: a compressed body goes on past its announced (compressed) length.
        int percent = percent_of(written, total);
        if (percent >= 100 && !(exact && written == total))
            percent = 99;
        // Only a changed percentage is sent. One queued signal per 8192-byte chunk is some
        // 131 000 cross-thread events per GiB, each waking the GUI thread, for a value that
        // changes about a hundred times; that alone took a third more CPU than the transfer
        // itself and kept the download under curl's speed (see bench/bench_download.cpp).
        if (percent != last_percent) {
            last_percent = percent;
            emit download_progress(percent);
        }
    };

    const auto write_chunk = [&](const char *data, qint64 size) {
        if (!is_running.load()) {
            cancelled = true;
            return false;
        }
        if (partial.file().write(data, size) != size) {
            refusal = partial.file().errorString();
            return false;
        }
        written += size;
        report_progress();
        return true;
    };

    bool resuming = false;
    qint64 kept = 0;
    const auto on_head = [&](const net::HttpResponse &head) {
        if (!is_running.load()) {
            cancelled = true;
            return false;
        }
        qint64 resumed_total = 0;
        const ResumedAnswer answer = resuming ? judge_resumed(head, kept, partial.note(), &resumed_total)
                                              : ResumedAnswer::StartOver;
        if (answer == ResumedAnswer::Retry) {
            ask_again = true;
            return false;
        }
        // A refused request leaves everything as it was, a kept partial too.
        if (head.status >= 400 && head.status <= 599) {
            refusal = QStringLiteral("%1 服务器返回错误状态").arg(head.status);
            return false;
        }
        qint64 length = 0;
        if (head.has_header("content-length")) {
            const QByteArray value = head.header("content-length").trimmed();
            bool whole = false;
            length = value.toLongLong(&whole);
            if (!whole) {
                refusal = QStringLiteral("文件长度不是整数: ") + QString::fromLatin1(value);
                return false;
            }
        }
        exact = !is_encoded(head);
        if (answer == ResumedAnswer::Continue) {
            QString changed;
            if (!partial.continue_at(kept, &changed)) {
                ask_again = true;
                return false;
            }
            total = resumed_total;
            written = kept;
            report_progress();  // the dialog starts from what was kept
            return true;
        }
        // Created or emptied only now, so a refused request leaves nothing behind.
        total = length;
        written = 0;
        const PartialDownload::Note note{url, resume_validator(head), length > 0 && exact ? length : -1};
        return partial.start_over(note, &refusal);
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

    net::HttpResponse response;
    for (int request = 0; request < REQUESTS_AT_MOST; ++request) {
        kept = request == 0 ? partial.resumable_size() : 0;
        resuming = kept > 0;
        HeaderList headers;
        if (resuming) {
            // The kept bytes are the file's own, so the rest must come as stored, uncoded.
            headers = {{"Range", "bytes=" + QByteArray::number(kept) + '-'},
                       {"If-Range", partial.note().validator},
                       {"Accept-Encoding", "identity"}};
        }
        net::HttpTransfer *transfer = next_transfer(headers);
        if (!transfer) {
            cancelled = true;
            break;
        }
        ask_again = false;
        pending_size = 0;
        response = transfer->run(on_head, on_chunk);
        if (!ask_again || cancelled)
            break;
    }
    // The last, shorter chunk; after a failure too, so that the partial holds every byte that
    // arrived.
    if (partial.file().isOpen() && !cancelled && refusal.isEmpty() && pending_size > 0)
        write_chunk(pending.data(), pending_size);

    if (cancelled || (response.failure == net::HttpFailure::Aborted && !is_running.load())) {
        // Cancelled: no signal, and no file left behind, what was kept before included. A
        // same-named file was never touched.
        partial.discard();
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
    } else if (partial.file().isOpen() && !partial.file().flush()) {
        message = error_message(partial.file().errorString());
    }
    if (!message.isEmpty()) {
        // What arrived stays for a resume; an empty partial is no use.
        partial.keep();
        if (partial.held() && QFileInfo(partial.path()).size() == 0)
            partial.discard();
        emit download_error(message);
        return;
    }

    const bool opened = partial.file().isOpen();
    partial.keep();
    if (!opened || QFileInfo(partial.path()).size() <= 0) {
        partial.discard();
        emit download_error(QStringLiteral("下载失败，文件为空"));
        return;
    }
    QString place_error;
    const QString saved = place_under_free_name(partial.path(), save_path, name, &place_error);
    if (saved.isEmpty()) {
        emit download_error(error_message(place_error));
        return;
    }
    partial.forget_note();
    emit download_complete(saved);
}
