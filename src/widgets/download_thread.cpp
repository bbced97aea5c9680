#include "widgets/download_thread.h"

#include <algorithm>
#include <array>
#include <limits>
#include <utility>

#include <QDateTime>
#include <QFileInfo>
#include <QLocale>
#include <QList>
#include <QPair>

#include "common/background_work.h"
#include "common/code_points.h"
#include "common/result.h"
#include "net/http_client.h"
#include "widgets/download_names.h"
#include "widgets/partial_download.h"
#include "widgets/remote_fetch.h"

using outcome::fail;
using outcome::FailureKind;
using outcome::Result;

namespace {

constexpr qint64 CHUNK_SIZE = 8192;
constexpr int ERROR_CHARS = 30;
// A resumed request, and a fresh one when its answer cannot be built on.
constexpr int REQUESTS_AT_MOST = 2;
// A part that ends before or after the end its Content-Range named.
const QString PART_MISMATCH = QStringLiteral("续传数据与所请求的范围不符");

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

// opaque-tag = DQUOTE *etagc DQUOTE, etagc = %x21 / %x23-7E / obs-text (RFC 9110).
bool is_opaque_tag(const QByteArray &tag)
{
    if (tag.size() < 2 || !tag.startsWith('"') || !tag.endsWith('"'))
        return false;
    for (int i = 1; i < tag.size() - 1; ++i) {
        const uchar c = uchar(tag.at(i));
        if (c == '"' || c < 0x21 || c == 0x7F)
            return false;
    }
    return true;
}

bool is_weak_tag(const QByteArray &tag)
{
    return tag.startsWith("W/") && is_opaque_tag(tag.mid(2));
}

// An HTTP date in its one preferred form, "Sun, 06 Nov 1994 08:49:37 GMT"; invalid otherwise.
// Read field by field as UTC, never through the local time zone.
QDateTime http_date(const QByteArray &value)
{
    if (value.size() != 29 || !value.endsWith(" GMT") || value.at(16) != ' ')
        return {};
    const QDate date = QLocale::c().toDate(QString::fromLatin1(value.left(16)), QStringLiteral("ddd, dd MMM yyyy"));
    const QTime time = QLocale::c().toTime(QString::fromLatin1(value.mid(17, 8)), QStringLiteral("hh:mm:ss"));
    if (!date.isValid() || !time.isValid())
        return {};
    return QDateTime(date, time, Qt::UTC);
}

// A Last-Modified date is a strong validator only when the answer's Date is at least one second
// later (RFC 9110, 8.8.2.2): within its own second the file may have changed again unseen.
bool is_strong_date(const QByteArray &last_modified, const QByteArray &date)
{
    const QDateTime modified = http_date(last_modified);
    const QDateTime answered = http_date(date);
    return modified.isValid() && answered.isValid() && modified.secsTo(answered) >= 1;
}

// What a later resume sends in If-Range: a strong ETag, else a strong Last-Modified; empty when
// this answer cannot be resumed. Only a whole answer of known size can be: the total of a part
// is compared with it. An ETag that is no tag at all says nothing reliable about the file.
QByteArray resume_validator(const net::HttpResponse &head, qint64 total)
{
    if (head.status != 200 || total <= 0 || is_encoded(head)
        || head.header("accept-ranges").trimmed().compare("none", Qt::CaseInsensitive) == 0)
        return {};
    if (head.has_header("etag")) {
        const QByteArray etag = head.header("etag").trimmed();
        if (is_opaque_tag(etag))
            return etag;
        if (!is_weak_tag(etag))  // a weak tag may not be used for ranges; a date may
            return {};
    }
    const QByteArray modified = head.header("last-modified").trimmed();
    return is_strong_date(modified, head.header("date").trimmed()) ? modified : QByteArray();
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
// another file, or a server that ignored If-Range. A part judged by a date must name the same
// date: without it nothing says the part is of the file that was kept.
bool same_validator(const net::HttpResponse &head, const QByteArray &kept)
{
    if (is_opaque_tag(kept))
        return head.header("etag").trimmed() == kept;
    return http_date(kept).isValid() && head.header("last-modified").trimmed() == kept;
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
            || last != *total - 1 || note.total <= 0 || *total != note.total || is_encoded(head)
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

void DownloadThread::interrupt()
{
    m_keep_partial.store(true);
    stop();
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

// One download's body on its way into the partial file: the transfer's head and chunk handlers
// and what they learn. Used on the worker thread only, for one download().
class DownloadThread::BodyWriter {
public:
    BodyWriter(DownloadThread &thread, PartialDownload &partial) : m_thread(thread), m_partial(partial) {}

    // Before each request: the bytes of the kept partial it asks to build on (0: none).
    void begin_request(qint64 kept);
    bool on_head(const net::HttpResponse &head);
    bool on_chunk(const char *data, size_t size);
    // Writes the last, shorter chunk, and checks that a part has ended where it said, once its
    // transfer has ended (`transfer_ok`: without a failure of its own).
    void finish(bool transfer_ok);

    bool cancelled() const { return m_cancelled; }
    void set_cancelled() { m_cancelled = true; }
    // The answer cannot be built on; the next request asks for the whole file.
    bool ask_again() const { return m_ask_again; }
    // A failure of our own, as opposed to one of the transfer; empty when none.
    const QString &refusal() const { return m_refusal; }

private:
    bool still_wanted();
    bool write_chunk(const char *data, qint64 size);
    void report_progress();
    bool continue_kept(qint64 resumed_total);
    bool start_over(const net::HttpResponse &head, qint64 length);

    DownloadThread &m_thread;
    PartialDownload &m_partial;
    qint64 m_kept = 0;     // the kept bytes this request builds on
    qint64 m_total = 0;    // the announced size of the whole file, 0 when unknown
    qint64 m_written = 0;  // bytes of the file in the partial, including those kept from before
    qint64 m_end = -1;     // where the file must end with this answer (a part's promise); -1: unknown
    bool m_exact = true;   // whether the announced size is the size of what is written
    bool m_cancelled = false;
    bool m_ask_again = false;
    int m_last_percent = -1;
    QString m_refusal;

    // The network hands over pieces of any size; they are regrouped into chunks of exactly
    // 8192 bytes, the last one shorter, so progress does not depend on how packets fall.
    std::array<char, CHUNK_SIZE> m_pending;
    qint64 m_pending_size = 0;
};

void DownloadThread::BodyWriter::begin_request(qint64 kept)
{
    m_kept = kept;
    m_end = -1;
    m_ask_again = false;
    m_pending_size = 0;
}

bool DownloadThread::BodyWriter::still_wanted()
{
    if (m_thread.is_running.load())
        return true;
    m_cancelled = true;
    return false;
}

void DownloadThread::BodyWriter::report_progress()
{
    if (m_total <= 0)
        return;
    // 100 closes the dialog and takes its cancel button away, so it waits for the last
    // byte: a compressed body goes on past its announced (compressed) length.
    int percent = percent_of(m_written, m_total);
    if (percent >= 100 && !(m_exact && m_written == m_total))
        percent = 99;
    // Only a changed percentage is sent. One queued signal per 8192-byte chunk is some
    // 131 000 cross-thread events per GiB, each waking the GUI thread, for a value that
    // changes about a hundred times; that alone took a third more CPU than the transfer
    // itself and kept the download under curl's speed (see bench/bench_download.cpp).
    if (percent != m_last_percent) {
        m_last_percent = percent;
        emit m_thread.download_progress(percent);
    }
}

bool DownloadThread::BodyWriter::write_chunk(const char *data, qint64 size)
{
    if (!still_wanted())
        return false;
    // A body without a length (chunked) is held to its Content-Range by nobody else: what runs
    // past the promised end is no part of the file, and is not written.
    const bool overrun = m_end >= 0 && m_written + size > m_end;
    if (overrun)
        size = m_end - m_written;
    if (size > 0 && m_partial.file().write(data, size) != size) {
        m_refusal = m_partial.file().errorString();
        return false;
    }
    m_written += size;
    if (overrun) {
        m_refusal = PART_MISMATCH;
        return false;
    }
    report_progress();
    return true;
}

bool DownloadThread::BodyWriter::on_head(const net::HttpResponse &head)
{
    if (!still_wanted())
        return false;
    qint64 resumed_total = 0;
    const ResumedAnswer answer = m_kept > 0 ? judge_resumed(head, m_kept, m_partial.note(), &resumed_total)
                                            : ResumedAnswer::StartOver;
    if (answer == ResumedAnswer::Retry) {
        m_ask_again = true;
        return false;
    }
    // A refused request leaves everything as it was, a kept partial too.
    if (head.status >= 400 && head.status <= 599) {
        m_refusal = QStringLiteral("%1 服务器返回错误状态").arg(head.status);
        return false;
    }
    qint64 length = 0;
    if (head.has_header("content-length")) {
        const QByteArray value = head.header("content-length").trimmed();
        bool whole = false;
        length = value.toLongLong(&whole);
        if (!whole) {
            m_refusal = QStringLiteral("文件长度不是整数: ") + QString::fromLatin1(value);
            return false;
        }
    }
    m_exact = !is_encoded(head);
    if (answer == ResumedAnswer::Continue)
        return continue_kept(resumed_total);
    return start_over(head, length);
}

bool DownloadThread::BodyWriter::continue_kept(qint64 resumed_total)
{
    QString changed;
    if (!m_partial.continue_at(m_kept, &changed)) {
        m_ask_again = true;
        return false;
    }
    m_total = resumed_total;
    m_end = resumed_total;
    m_written = m_kept;
    report_progress();  // the dialog starts from what was kept
    return true;
}

bool DownloadThread::BodyWriter::start_over(const net::HttpResponse &head, qint64 length)
{
    // Created or emptied only now, so a refused request leaves nothing behind.
    m_total = length;
    m_written = 0;
    const qint64 total = length > 0 && m_exact ? length : -1;
    const PartialDownload::Note note{m_thread.url, resume_validator(head, total), total};
    return m_partial.start_over(note, &m_refusal);
}

bool DownloadThread::BodyWriter::on_chunk(const char *data, size_t size)
{
    while (size > 0) {
        if (m_pending_size == 0 && size >= size_t(CHUNK_SIZE)) {
            if (!write_chunk(data, CHUNK_SIZE))
                return false;
            data += CHUNK_SIZE;
            size -= size_t(CHUNK_SIZE);
            continue;
        }
        const size_t take = std::min(size, size_t(CHUNK_SIZE - m_pending_size));
        std::copy(data, data + take, m_pending.data() + m_pending_size);
        m_pending_size += qint64(take);
        data += take;
        size -= take;
        if (m_pending_size == CHUNK_SIZE) {
            if (!write_chunk(m_pending.data(), CHUNK_SIZE))
                return false;
            m_pending_size = 0;
        }
    }
    return true;
}

void DownloadThread::BodyWriter::finish(bool transfer_ok)
{
    // After a failure too, so that the partial holds every byte that arrived.
    if (m_partial.file().isOpen() && !m_cancelled && m_refusal.isEmpty() && m_pending_size > 0)
        write_chunk(m_pending.data(), m_pending_size);
    // A part that ended early (without a length, its end is just the connection's): what came
    // stays for the next resume, and the download fails.
    if (transfer_ok && m_end >= 0 && m_written != m_end && !m_cancelled && m_refusal.isEmpty())
        m_refusal = PART_MISMATCH;
}

net::HttpResponse DownloadThread::fetch_into(BodyWriter &writer, PartialDownload &partial)
{
    const auto on_head = [&writer](const net::HttpResponse &head) { return writer.on_head(head); };
    const auto on_chunk = [&writer](const char *data, size_t size) { return writer.on_chunk(data, size); };
    net::HttpResponse response;
    for (int request = 0; request < REQUESTS_AT_MOST; ++request) {
        const qint64 kept = request == 0 ? partial.resumable_size() : 0;
        HeaderList headers;
        if (kept > 0) {
            // The kept bytes are the file's own, so the rest must come as stored, uncoded.
            headers = {{"Range", "bytes=" + QByteArray::number(kept) + '-'},
                       {"If-Range", partial.note().validator},
                       {"Accept-Encoding", "identity"}};
        }
        net::HttpTransfer *transfer = next_transfer(headers);
        if (!transfer) {
            writer.set_cancelled();
            break;
        }
        writer.begin_request(kept);
        response = transfer->run(on_head, on_chunk);
        if (!writer.ask_again() || writer.cancelled())
            break;
    }
    writer.finish(response.ok());
    return response;
}

namespace {

// The failure text for a download whose transfer or file went wrong; empty when neither did.
QString failure_text(const QString &refusal, const net::HttpResponse &response, QFile &file)
{
    if (!refusal.isEmpty())
        return error_message(refusal);
    if (response.failure == net::HttpFailure::Timeout)
        return QStringLiteral("下载超时");
    if (response.failure == net::HttpFailure::Connection)
        return QStringLiteral("网络连接失败");
    if (!response.ok())
        return error_message(response.error_text);
    if (file.isOpen() && !file.flush())
        return error_message(file.errorString());
    return {};
}

}  // namespace

Result<QString> DownloadThread::settle(const BodyWriter &writer, const net::HttpResponse &response,
                                       PartialDownload &partial, const QString &name)
{
    if (writer.cancelled() || (response.failure == net::HttpFailure::Aborted && !is_running.load())) {
        // Cancelled: no signal, and no file left behind, what was kept before included. A
        // same-named file was never touched. Interrupted: no signal either, and what arrived
        // stays, as after a failure.
        if (m_keep_partial.load()) {
            partial.keep();
            if (partial.held() && QFileInfo(partial.path()).size() == 0)
                partial.discard();
        } else {
            partial.discard();
        }
        return fail(QString(), FailureKind::Cancelled);
    }
    const QString message = failure_text(writer.refusal(), response, partial.file());
    if (!message.isEmpty()) {
        // What arrived stays for a resume; an empty partial is no use.
        partial.keep();
        if (partial.held() && QFileInfo(partial.path()).size() == 0)
            partial.discard();
        return fail(message);
    }
    const bool opened = partial.file().isOpen();
    partial.keep();
    if (!opened || QFileInfo(partial.path()).size() <= 0) {
        partial.discard();
        return fail(QStringLiteral("下载失败，文件为空"));
    }
    QString place_error;
    const QString saved = place_under_free_name(partial.path(), save_path, name, &place_error);
    if (saved.isEmpty())
        return fail(error_message(place_error));
    partial.forget_note();
    return saved;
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
    BodyWriter writer(*this, partial);
    const net::HttpResponse response = fetch_into(writer, partial);
    const Result<QString> end = settle(writer, response, partial, name);
    if (end.ok())
        emit download_complete(end.value());
    else if (end.kind() != FailureKind::Cancelled)
        emit download_error(end.message());
}
