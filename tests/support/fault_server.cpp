/*
 * Runs an HTTP/1.1 server on loopback for tests, which answers each request as a Route says. A
 * route can give a sound reply, a file with ranges and validators, or a fault: a stall, a reset, a
 * cut body, a redirect loop or an endless body. An accept thread starts one thread per connection;
 * each thread reads one request, records it under m_mutex, looks up its route by path and query,
 * serves it and closes the socket. All waiting goes through Io, which also watches a wake pipe, so
 * the destructor ends every connection with one byte and then joins every thread. Free functions
 * build gzip, zlib and PNG bodies of zeros that inflate from small codings.
 */
#include "support/fault_server.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/sendfile.h>
#include <csignal>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDateTime>
#include <QFile>
#include <QLocale>

#include <zlib.h>

namespace testsupport {

namespace {

// Once the buffered bytes pass this size with no blank line among them, read_request gives up and
// the connection is closed unanswered.
constexpr int MAX_HEAD_BYTES = 64 * 1024;
// This caps the buffer of a paced file answer. With a chunk_size above 256 KiB, the pause comes
// after every 256 KiB read rather than after every chunk_size.
constexpr qint64 FILE_BLOCK = 256 * 1024;

// Blocking-style I/O on a non-blocking socket: every wait also watches the server's wake pipe,
// so that a stopping server ends each connection at once, whatever it was waiting for.
class Io {
public:
    // All connections add to the same m_sent counter, which is FaultServer's bytes_sent.
    Io(int fd, int wake_fd, std::atomic<qint64> *sent) : m_fd(fd), m_wake(wake_fd), m_sent(sent) {}

    // Waits until the socket is ready for `events`; false on shutdown or a socket error.
    bool wait_for(short events)
    {
        for (;;) {
            pollfd fds[2] = {{m_fd, events, 0}, {m_wake, POLLIN, 0}};
            // There is no time-out: only the socket's events or the wake pipe end the wait.
            const int n = ::poll(fds, 2, -1);
            if (n < 0 && errno == EINTR)
                continue;
            // The wake byte is never read, so once it is written, every later wait on every
            // connection also ends at once.
            if (n < 0 || fds[1].revents)
                return false;
            if (fds[0].revents & events)
                return true;
            // An error or hang-up without the wanted event ends the wait. Any other event goes
            // round the loop again.
            if (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL))
                return false;
        }
    }

    // Sleeps for ms (for ever when ms < 0); false when the server stops or the peer hangs up
    // first, so that stalled connections do not pile up once their client has given up.
    bool sleep_ms(int ms)
    {
        // POLLRDHUP reports the peer closing its side. POLLERR and POLLHUP are reported even
        // though they are not asked for.
        pollfd fds[2] = {{m_wake, POLLIN, 0}, {m_fd, POLLRDHUP, 0}};
        for (;;) {
            const int n = ::poll(fds, 2, ms < 0 ? -1 : ms);
            if (n < 0 && errno == EINTR)
                continue;
            // Only a time-out with no event counts as a completed sleep. With ms < 0 there is no
            // time-out, so the call can only return false.
            return n == 0;
        }
    }

    bool send_all(const char *data, qint64 size)
    {
        while (size > 0) {
            // MSG_NOSIGNAL makes a closed peer give an error here instead of raising SIGPIPE.
            const ssize_t n = ::send(m_fd, data, static_cast<size_t>(size), MSG_NOSIGNAL);
            if (n > 0) {
                count_sent(n);
                data += n;
                size -= n;
            } else if (n < 0 && errno == EINTR) {
                continue;
            } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                if (!wait_for(POLLOUT))
                    return false;
            } else {
                // A send that returns 0, or any other error, ends the answer.
                return false;
            }
        }
        return true;
    }

    bool send_all(const QByteArray &data) { return send_all(data.constData(), data.size()); }

    // Some bytes appended to `buffer`; false at end of stream, on error or on shutdown.
    bool receive_some(QByteArray &buffer)
    {
        char chunk[16 * 1024];
        for (;;) {
            const ssize_t n = ::recv(m_fd, chunk, sizeof chunk, 0);
            if (n > 0) {
                buffer.append(chunk, static_cast<int>(n));
                return true;
            }
            // 0 is the peer's orderly close, so there is nothing more to read.
            if (n == 0)
                return false;
            if (errno == EINTR)
                continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK)
                return false;
            if (!wait_for(POLLIN))
                return false;
        }
    }

    // Waits (a bounded while) until the peer has acknowledged everything sent, so that a
    // following reset does not overtake data still in flight.
    void drain_send_queue()
    {
        // At most 200 rounds of 5 ms, about a second. The loop stops early when the queue is empty
        // or the ioctl fails.
        for (int i = 0; i < 200; ++i) {
            int unsent = 0;
            if (::ioctl(m_fd, SIOCOUTQ, &unsent) != 0 || unsent == 0)
                break;
            if (!sleep_ms(5))
                return;
        }
        sleep_ms(50);  // let the peer's reader take what arrived before the reset hits it
    }

    void reset()
    {
        // With linger on and a time of 0, the close() in FaultServer::serve() throws away unsent
        // data and sends a reset instead of a normal end. This call only sets the option.
        const linger hard = {1, 0};
        ::setsockopt(m_fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    }

    int fd() const { return m_fd; }
    void count_sent(qint64 bytes) { m_sent->fetch_add(bytes, std::memory_order_relaxed); }

private:
    int m_fd;
    int m_wake;
    std::atomic<qint64> *m_sent;
};

QPair<QByteArray, QByteArray> header_pair(const QByteArray &name, const QByteArray &value)
{
    return {name, value};
}

QByteArray reason_phrase(int status)
{
    switch (status) {
    case 200: return "OK";
    case 204: return "No Content";
    case 206: return "Partial Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 416: return "Range Not Satisfiable";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    // An unknown status still gets a reason word; 418, for instance, gives "HTTP/1.1 418 Status".
    default: return "Status";
    }
}

bool has_header(const HeaderList &headers, const QByteArray &name)
{
    return std::any_of(headers.cbegin(), headers.cend(), [&name](const auto &h) {
        return h.first.compare(name, Qt::CaseInsensitive) == 0;
    });
}

QByteArray header_value(const HeaderList &headers, const QByteArray &name)
{
    for (const auto &h : headers) {
        // The first header with the name wins; an absent header gives an empty value.
        if (h.first.compare(name, Qt::CaseInsensitive) == 0)
            return h.second;
    }
    return {};
}

// The head of an answer; a Content-Length among the route's headers replaces the real one,
// so that a test can announce a length it does not keep to.
QByteArray make_head(int status, const HeaderList &own, const HeaderList &extra)
{
    QByteArray head = "HTTP/1.1 " + QByteArray::number(status) + ' ' + reason_phrase(status) + "\r\n";
    // A name found in `extra` drops the own header of that name. For example, own Content-Length
    // 10 with extra Content-Length 99 writes only 99.
    for (const auto &h : own) {
        if (!has_header(extra, h.first))
            head += h.first + ": " + h.second + "\r\n";
    }
    for (const auto &h : extra)
        head += h.first + ": " + h.second + "\r\n";
    // Every answer closes its connection, which matches serve() handling a single request per
    // socket.
    head += "Connection: close\r\n\r\n";
    return head;
}

bool parse_request_head(const QByteArray &head, RecordedRequest *request)
{
    const QList<QByteArray> lines = head.split('\n');
    if (lines.isEmpty())
        return false;
    // trimmed() also removes the '\r' left over from splitting on '\n'. The request line must have
    // exactly three space-separated words.
    const QList<QByteArray> parts = lines.first().trimmed().split(' ');
    if (parts.size() != 3)
        return false;
    request->method = parts[0];
    const QByteArray target = parts[1];
    const int q = target.indexOf('?');
    // The split is at the first '?': "/a?b=1?c" gives the path "/a" and the query "b=1?c".
    request->path = q < 0 ? target : target.left(q);
    request->query = q < 0 ? QByteArray() : target.mid(q + 1);
    for (int i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines[i].trimmed();
        const int colon = line.indexOf(':');
        // Lines with no colon, or with a colon first, are skipped.
        if (colon > 0)
            request->headers.append({line.left(colon).trimmed(), line.mid(colon + 1).trimmed()});
    }
    return true;
}

bool read_request(Io &io, RecordedRequest *request)
{
    QByteArray buffer;
    int head_end = -1;
    while ((head_end = buffer.indexOf("\r\n\r\n")) < 0) {
        if (buffer.size() > MAX_HEAD_BYTES || !io.receive_some(buffer))
            return false;
    }
    if (!parse_request_head(buffer.left(head_end), request))
        return false;
    buffer.remove(0, head_end + 4);

    bool length_ok = true;
    // An absent, non-numeric or zero Content-Length means no body is read.
    const qint64 length = request->header("Content-Length").toLongLong(&length_ok);
    if (!length_ok || length <= 0)
        return true;
    // The interim answer goes out only when no body bytes have arrived yet, that is, when the
    // client is waiting for it.
    if (request->header("Expect").compare("100-continue", Qt::CaseInsensitive) == 0
        && buffer.isEmpty() && !io.send_all(QByteArray("HTTP/1.1 100 Continue\r\n\r\n")))
        return false;
    while (buffer.size() < length) {
        if (!io.receive_some(buffer))
            return false;
    }
    // Bytes beyond the announced length are dropped.
    request->body = buffer.left(static_cast<int>(length));
    return true;
}

// Sends data in the route's pieces and pauses; false once the peer or the server is gone.
bool send_paced(Io &io, const char *data, qint64 size, const Route &route)
{
    if (route.chunk_size <= 0)
        return io.send_all(data, size);
    for (qint64 offset = 0; offset < size; offset += route.chunk_size) {
        // The pause falls between pieces, never before the first. Ten bytes in chunks of 4 go as
        // 4, pause, 4, pause, 2.
        if (offset > 0 && route.chunk_delay_ms > 0 && !io.sleep_ms(route.chunk_delay_ms))
            return false;
        if (!io.send_all(data + offset, std::min(route.chunk_size, size - offset)))
            return false;
    }
    return true;
}

// "bytes=a-b", "bytes=a-" or "bytes=-n" against a file of `size` bytes. Returns false when the
// header is absent or not one simple range (the whole file is then sent, as servers may).
// *satisfiable is false for a range that starts past the end.
bool parse_range(const QByteArray &value, qint64 size, qint64 *first, qint64 *last, bool *satisfiable)
{
    // A list of ranges is not parsed, so such a request gets the whole file.
    const QByteArray spec = value.trimmed();
    if (!spec.startsWith("bytes=") || spec.contains(','))
        return false;
    const QByteArray range = spec.mid(6).trimmed();
    const int dash = range.indexOf('-');
    if (dash < 0)
        return false;
    const QByteArray from = range.left(dash).trimmed();
    const QByteArray to = range.mid(dash + 1).trimmed();
    bool ok = true;
    *satisfiable = true;
    // With a size of 1000, "bytes=-200" gives 800–999. "bytes=-0", or any suffix on an empty file,
    // is unsatisfiable.
    if (from.isEmpty()) {  // suffix: the last n bytes
        const qint64 n = to.toLongLong(&ok);
        if (!ok || n < 0)
            return false;
        *first = std::max<qint64>(0, size - n);
        *last = size - 1;
        *satisfiable = n > 0 && size > 0;
        return true;
    }
    *first = from.toLongLong(&ok);
    if (!ok || *first < 0)
        return false;
    if (to.isEmpty()) {
        *last = size - 1;
    } else {
        *last = to.toLongLong(&ok);
        if (!ok || *last < *first)
            return false;
        *last = std::min(*last, size - 1);
    }
    *satisfiable = *first < size;
    return true;
}

// The validators a file answer carries, as common web servers make them: an ETag from the
// modification time and the size, and Last-Modified.
QByteArray file_etag(const struct stat &info)
{
    // The ETag is the modification time in nanoseconds and the size, both in hex and joined by
    // '-', inside quotes; it changes when either changes.
    const qint64 nanoseconds = qint64(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
    return '"' + QByteArray::number(nanoseconds, 16) + '-' + QByteArray::number(qint64(info.st_size), 16) + '"';
}

QByteArray http_date(qint64 seconds)
{
    // The C locale keeps day and month names in English whatever the system's locale is.
    return QLocale::c()
        .toString(QDateTime::fromSecsSinceEpoch(seconds, Qt::UTC), QStringLiteral("ddd, dd MMM yyyy hh:mm:ss 'GMT'"))
        .toLatin1();
}

void serve_file(Io &io, const RecordedRequest &request, const Route &route)
{
    const int file = ::open(QFile::encodeName(route.file_path).constData(), O_RDONLY | O_CLOEXEC);
    struct stat info = {};
    if (file < 0 || ::fstat(file, &info) != 0) {
        if (file >= 0)
            ::close(file);
        // A file that is missing or cannot be inspected gets an empty 404.
        io.send_all(make_head(404, {{"Content-Length", "0"}}, {}));
        return;
    }
    const qint64 size = info.st_size;
    qint64 first = 0;
    qint64 last = size - 1;
    bool satisfiable = true;
    int status = 200;
    // A route may name its own ETag, as a server whose validator does not follow the file.
    const QByteArray etag = has_header(route.headers, "ETag") ? header_value(route.headers, "ETag") : file_etag(info);
    const QByteArray last_modified = http_date(info.st_mtim.tv_sec);
    HeaderList own = {{"Accept-Ranges", "bytes"}, {"Content-Type", "application/octet-stream"},
                      {"ETag", etag}, {"Last-Modified", last_modified}};
    // If-Range: the range only while the file is the one the client names, else the whole file.
    const QByteArray if_range = request.header("If-Range");
    // If-Range is compared as an exact string with the ETag or the date. Anything else drops the
    // range and sends the whole file with 200.
    const bool range_applies = if_range.isEmpty() || if_range == etag || if_range == last_modified;
    if (range_applies && parse_range(request.header("Range"), size, &first, &last, &satisfiable)) {
        if (!satisfiable) {
            own.append(header_pair("Content-Range", "bytes */" + QByteArray::number(size)));
            own.append(header_pair("Content-Length", "0"));
            io.send_all(make_head(416, own, route.headers));
            ::close(file);
            return;
        }
        status = 206;
        own.append(header_pair("Content-Range", "bytes " + QByteArray::number(first) + '-'
                                                     + QByteArray::number(last) + '/' + QByteArray::number(size)));
    }
    // The length announces the whole chosen span, even when cut_file_after later sends less; the
    // client then meets a short body.
    own.append(header_pair("Content-Length", QByteArray::number(last - first + 1)));
    // A HEAD request gets the head only.
    if (!io.send_all(make_head(status, own, route.headers)) || request.method == "HEAD") {
        ::close(file);
        return;
    }

    off_t offset = first;
    // cut_file_after counts from the range's start. A range of 100–999 cut after 300 sends bytes
    // 100–399.
    const off_t end = route.cut_file_after < 0 ? last + 1 : std::min<off_t>(last + 1, first + route.cut_file_after);
    if (route.chunk_size <= 0) {
        // Straight from the page cache: fast enough to measure a client against.
        while (offset < end) {
            // sendfile() advances `offset` itself, so the loop only counts bytes and retries.
            const ssize_t n = ::sendfile(io.fd(), file, &offset, static_cast<size_t>(end - offset));
            if (n > 0) {
                io.count_sent(n);
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && io.wait_for(POLLOUT))
                continue;
            // A return of 0, or an error other than the ones retried above, stops the body.
            break;
        }
    } else {
        QByteArray block(static_cast<int>(std::min(route.chunk_size, FILE_BLOCK)), Qt::Uninitialized);
        bool first_piece = true;
        while (offset < end) {
            if (!first_piece && route.chunk_delay_ms > 0 && !io.sleep_ms(route.chunk_delay_ms))
                break;
            first_piece = false;
            const qint64 want = std::min<qint64>(block.size(), end - offset);
            // pread() takes an explicit offset, so the file position does not matter.
            const ssize_t n = ::pread(file, block.data(), static_cast<size_t>(want), offset);
            if (n <= 0 || !io.send_all(block.constData(), n))
                break;
            offset += n;
        }
    }
    ::close(file);
    // The reset comes only when the cut kept bytes back; a cut past the end is a normal close.
    if (route.cut_file_after >= 0 && offset < last + 1) {
        io.drain_send_queue();
        io.reset();
    }
}

void serve_route(Io &io, const RecordedRequest &request, const Route &route)
{
    // A request with a Range header is served by the sub-route, which may have a ranged route of
    // its own.
    if (route.ranged && !request.header("Range").isEmpty()) {
        serve_route(io, request, *route.ranged);
        return;
    }
    switch (route.kind) {
    case Route::NeverAnswer:
        // No bytes go out at all: the connection is held until the client hangs up or the server
        // stops.
        io.sleep_ms(-1);
        return;
    case Route::CloseBeforeHeaders:
        // serve() then closes the socket, so the client sees a normal end with no answer.
        return;
    case Route::ResetBeforeHeaders:
        io.reset();
        return;
    case Route::RedirectLoop: {
        // The redirect points back at the same path and query, so a client keeps following it
        // until its own limit.
        const QByteArray target = request.query.isEmpty() ? request.path
                                                          : request.path + '?' + request.query;
        io.send_all(make_head(302, {{"Location", target}, {"Content-Length", "0"}}, route.headers));
        return;
    }
    case Route::File:
        serve_file(io, request, route);
        return;
    case Route::Endless: {
        if (!io.send_all(make_head(route.status, {}, route.headers)) || request.method == "HEAD")
            return;
        // An empty body falls back to a 64 KiB piece of 'x'.
        const QByteArray piece = route.body.isEmpty() ? QByteArray(64 * 1024, 'x') : route.body;
        // The piece is sent again until a send or a pause fails, which happens when the peer
        // leaves or the server stops.
        while (send_paced(io, piece.constData(), piece.size(), route)) {
            if (route.chunk_delay_ms > 0 && !io.sleep_ms(route.chunk_delay_ms))
                return;
        }
        return;
    }
    case Route::StallBeforeHeaders:
        if (route.gate) {
            // The gate is polled every 10 ms until another thread sets it true.
            while (!route.gate->load()) {
                if (!io.sleep_ms(10))
                    return;
            }
        } else if (!io.sleep_ms(route.stall_ms)) {
            return;
        }
        // After the stall, the route is answered like a sound one.
        break;
    default:
        break;
    }

    // The body is compressed on every request, and Content-Length counts the coded bytes.
    const QByteArray body = route.gzip ? gzip_compress(route.body) : route.body;
    HeaderList own;
    if (!route.omit_content_length)
        own.append(header_pair("Content-Length", QByteArray::number(body.size())));
    if (route.gzip)
        own.append(header_pair("Content-Encoding", "gzip"));
    if (!io.send_all(make_head(route.status, own, route.headers)) || request.method == "HEAD")
        return;

    const qint64 size = body.size();
    // A 1000-byte body with cut_after -1 is cut at 500; with cut_after 2000 it is clamped to 1000.
    const qint64 cut = route.cut_after < 0 ? size / 2 : std::min<qint64>(route.cut_after, size);
    switch (route.kind) {
    case Route::StallMidBody:
        // With stall_ms -1 the sleep can only end in false, so the rest of the body is never sent.
        if (send_paced(io, body.constData(), cut, route) && io.sleep_ms(route.stall_ms))
            send_paced(io, body.constData() + cut, size - cut, route);
        return;
    case Route::ResetMidBody:
        if (send_paced(io, body.constData(), cut, route)) {
            io.drain_send_queue();
            io.reset();
        }
        return;
    case Route::Truncate:
        // The head has already announced the full length, so the client gets a short body and a
        // normal close.
        send_paced(io, body.constData(), cut, route);
        return;
    default:
        send_paced(io, body.constData(), size, route);
        return;
    }
}

void append_le32(QByteArray &out, quint32 v)
{
    // Little-endian is the order of the gzip trailer; append_be32 serves the PNG and zlib fields
    // instead.
    for (int i = 0; i < 4; ++i)
        out.append(static_cast<char>((v >> (8 * i)) & 0xFF));
}

void append_be32(QByteArray &out, quint32 v)
{
    for (int i = 3; i >= 0; --i)
        out.append(static_cast<char>((v >> (8 * i)) & 0xFF));
}

quint32 crc32_of(const QByteArray &data)
{
    return quint32(::crc32(0L, reinterpret_cast<const Bytef *>(data.constData()), uInt(data.size())));
}

// CRC-32 of `count` zero bytes, combined a megabyte at a time rather than computed over them.
quint32 crc32_of_zeros(qint64 count)
{
    constexpr qint64 BLOCK = 1 << 20;
    const QByteArray block(int(BLOCK), '\0');
    const uLong block_crc = ::crc32(0L, reinterpret_cast<const Bytef *>(block.constData()), uInt(BLOCK));
    uLong crc = ::crc32(0L, Z_NULL, 0);
    // For 2.5 MiB, two whole-block CRCs are combined. The last half megabyte is then hashed from
    // the zero block's first bytes, continuing from `crc`.
    for (qint64 i = 0; i < count / BLOCK; ++i)
        crc = ::crc32_combine(crc, block_crc, BLOCK);
    return quint32(::crc32(crc, reinterpret_cast<const Bytef *>(block.constData()), uInt(count % BLOCK)));
}

// A raw deflate stream of `count` zero bytes. After a full flush a block refers to nothing
// before it, so the compressed form of one megabyte of zeros can be repeated as often as needed.
QByteArray raw_deflate_of_zeros(qint64 count)
{
    const auto compress = [](const QByteArray &input, int flush) {
        z_stream z = {};
        // Negative window bits ask zlib for a raw deflate stream with no zlib header or trailer.
        deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 9, Z_DEFAULT_STRATEGY);
        QByteArray out(int(deflateBound(&z, uLong(input.size())) + 64), Qt::Uninitialized);
        z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(input.constData()));
        z.avail_in = uInt(input.size());
        z.next_out = reinterpret_cast<Bytef *>(out.data());
        z.avail_out = uInt(out.size());
        deflate(&z, flush);
        out.resize(int(out.size() - z.avail_out));
        deflateEnd(&z);
        return out;
    };
    constexpr qint64 BLOCK = 1 << 20;
    // A full flush ends the block on a byte boundary with no references back, so copies of it can
    // be put one after another.
    const QByteArray block = compress(QByteArray(int(BLOCK), '\0'), Z_FULL_FLUSH);
    QByteArray stream;
    stream.reserve(int(block.size() * (count / BLOCK + 1) + 64));
    for (qint64 i = 0; i < count / BLOCK; ++i)
        stream += block;
    // The remainder, possibly zero bytes, is coded with Z_FINISH, which marks the last block and
    // ends the stream.
    return stream + compress(QByteArray(int(count % BLOCK), '\0'), Z_FINISH);
}

QByteArray gzip_member(const QByteArray &raw_deflate, quint32 crc, qint64 size)
{
    QByteArray out("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03", 10);
    out += raw_deflate;
    append_le32(out, crc);
    // The trailer holds the CRC and the size modulo 2^32, both little-endian.
    append_le32(out, static_cast<quint32>(size));
    return out;
}


sockaddr_in loopback(quint16 port)
{
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

}  // namespace

Route Route::respond(int status, QByteArray body, HeaderList headers)
{
    Route r;
    r.status = status;
    r.body = std::move(body);
    r.headers = std::move(headers);
    return r;
}

Route Route::redirect(int status, const QByteArray &location)
{
    // A redirect has an empty body and carries only the Location header.
    return respond(status, {}, {{"Location", location}});
}

Route Route::file(const QString &path)
{
    Route r;
    r.kind = File;
    r.file_path = path;
    return r;
}

Route Route::fault(Kind kind, QByteArray body, int stall_ms)
{
    Route r;
    r.kind = kind;
    r.body = std::move(body);
    r.stall_ms = stall_ms;
    return r;
}

QByteArray RecordedRequest::header(const QByteArray &name) const
{
    // The list is searched from the end, so the last of repeated headers wins.
    for (auto it = headers.crbegin(); it != headers.crend(); ++it) {
        if (it->first.compare(name, Qt::CaseInsensitive) == 0)
            return it->second;
    }
    return {};
}

QByteArray gzip_compress(const QByteArray &data)
{
    // Qt's own zlib does the deflating: qCompress gives a 4-byte length, a 2-byte zlib header,
    // the raw deflate stream and a 4-byte Adler-32; gzip wants that stream between its own
    // header and a CRC-32 with the length.
    QByteArray deflated;
    if (data.isEmpty()) {
        deflated = QByteArray("\x03\x00", 2);  // one empty final block
    } else {
        const QByteArray z = qCompress(data, 9);
        deflated = z.mid(6, z.size() - 6 - 4);
    }
    // The trailer's CRC-32 and size are those of the uncompressed data.
    return gzip_member(deflated, crc32_of(data), data.size());
}

QByteArray gzip_of_zeros(qint64 zeros, int layers)
{
    // The first layer is assembled from repeated deflate blocks; each further layer compresses the
    // gzip before it. Two layers give gzip inside gzip.
    QByteArray body = gzip_member(raw_deflate_of_zeros(zeros), crc32_of_zeros(zeros), zeros);
    for (int i = 1; i < layers; ++i)
        body = gzip_compress(body);
    return body;
}

QByteArray zlib_of_zeros(qint64 zeros)
{
    // The Adler-32 of n zeros: its low half stays 1, its high half sums n ones.
    const quint32 adler = (quint32(zeros % 65521) << 16) | 1u;
    QByteArray out("\x78\xda", 2);
    out += raw_deflate_of_zeros(zeros);
    append_be32(out, adler);
    return out;
}

QByteArray png_of_zeros(int width, int height, bool rgb)
{
    const auto chunk = [](const char *type, const QByteArray &data) {
        QByteArray out;
        append_be32(out, quint32(data.size()));
        const QByteArray body = QByteArray(type, 4) + data;
        out += body;
        append_be32(out, crc32_of(body));
        return out;
    };
    QByteArray header;
    append_be32(header, quint32(width));
    append_be32(header, quint32(height));
    header += char(8);             // bits per sample
    header += char(rgb ? 2 : 0);   // colour type: RGB or grey
    header += QByteArray(3, '\0');  // deflate, adaptive filtering, no interlace
    // Every row is a filter byte (0, none) and its samples, all zero.
    const qint64 raw = qint64(height) * (1 + qint64(width) * (rgb ? 3 : 1));
    return QByteArray("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", header) + chunk("IDAT", zlib_of_zeros(raw))
        + chunk("IEND", QByteArray());
}

// One per accepted socket. The thread sets `done` when serve() returns, which tells the reaper it
// can join it.
struct FaultServer::Connection {
    std::thread thread;
    std::atomic<bool> done{false};
};

// SIG_IGN applies to the whole test process, not only to this server's threads.
FaultServer::FaultServer(quint16 port)
{
    // Clients hang up in the middle of a served file (players do it all the time); sendfile()
    // then raises SIGPIPE, which the test library would report as a crash. A closed connection
    // is not a failure here.
    std::signal(SIGPIPE, SIG_IGN);
    // On any failure the constructor returns early, and no accept thread is started.
    if (::pipe2(m_wake_pipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return;
    const int yes = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    // With port 0 the kernel picks a free port, which getsockname() then reads back.
    sockaddr_in address = loopback(port);
    socklen_t length = sizeof address;
    if (::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0
        || ::listen(fd, 128) != 0
        || ::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length) != 0) {
        ::close(fd);
        return;
    }
    m_listen_fd = fd;
    m_port = ntohs(address.sin_port);
    m_accept_thread = std::thread([this] { accept_loop(); });
}

FaultServer::~FaultServer()
{
    // The order matters. The flag and the wake byte end every wait, the accept thread is joined
    // before the connection list is emptied, and the pipe closes last, because connection threads
    // poll it until they are joined.
    m_stopping.store(true);
    if (m_wake_pipe[1] >= 0) {
        const char byte = 1;
        [[maybe_unused]] const ssize_t n = ::write(m_wake_pipe[1], &byte, 1);
    }
    if (m_accept_thread.joinable())
        m_accept_thread.join();
    // All is true, so every connection thread is joined; each one ends because the wake pipe is
    // readable.
    reap_finished_connections(true);
    if (m_listen_fd >= 0)
        ::close(m_listen_fd);
    for (const int fd : m_wake_pipe) {
        if (fd >= 0)
            ::close(fd);
    }
}

QString FaultServer::url(const QString &path_and_query) const
{
    return QStringLiteral("http://127.0.0.1:%1%2").arg(m_port).arg(path_and_query);
}

void FaultServer::set_route(const QByteArray &key, const Route &route)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_routes.insert(key, route);
}

void FaultServer::remove_route(const QByteArray &key)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_routes.remove(key);
}

int FaultServer::request_count(const QByteArray &key) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // A key with '?' must match the path and query exactly; a key without one matches its path
    // with any query.
    const bool with_query = key.contains('?');
    return static_cast<int>(std::count_if(m_requests.cbegin(), m_requests.cend(), [&](const auto &r) {
        return with_query ? r.path + '?' + r.query == key : r.path == key;
    }));
}

QList<RecordedRequest> FaultServer::requests() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_requests;
}

int FaultServer::open_connections()
{
    // Only threads that have not yet finished serving are counted.
    std::lock_guard<std::mutex> lock(m_connections_mutex);
    return int(std::count_if(m_connections.cbegin(), m_connections.cend(),
                             [](const auto &c) { return !c->done.load(); }));
}

void FaultServer::reset_counts()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Only the recorded requests are cleared; bytes_sent() keeps counting from where it was.
    m_requests.clear();
}

qint64 FaultServer::bytes_sent() const
{
    return m_bytes_sent.load();
}

quint16 FaultServer::closed_port()
{
    // The socket is bound to a free port and closed without ever listening, so a connection there
    // is refused unless something else takes the port meanwhile. 0 means no port was found.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return 0;
    sockaddr_in address = loopback(0);
    socklen_t length = sizeof address;
    quint16 port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0
        && ::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    ::close(fd);
    return port;
}

bool FaultServer::find_route(const RecordedRequest &request, Route *route) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // A route keyed by the path and query wins over one keyed by the path alone.
    if (!request.query.isEmpty()) {
        const auto exact = m_routes.constFind(request.path + '?' + request.query);
        if (exact != m_routes.cend()) {
            *route = *exact;
            return true;
        }
    }
    const auto by_path = m_routes.constFind(request.path);
    if (by_path == m_routes.cend())
        return false;
    *route = *by_path;
    return true;
}

void FaultServer::accept_loop()
{
    while (!m_stopping.load()) {
        pollfd fds[2] = {{m_listen_fd, POLLIN, 0}, {m_wake_pipe[0], POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        if (fds[1].revents)
            break;
        // The socket is made non-blocking, which Io's send and receive loops rely on.
        const int fd = ::accept4(m_listen_fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        // Finished connections are joined on each accept, so the list does not grow over a long
        // run.
        reap_finished_connections(false);
        auto connection = std::make_unique<Connection>();
        Connection *c = connection.get();
        // The lock is held while the thread starts and its entry is added, so the reaper never
        // sees the list without it.
        std::lock_guard<std::mutex> lock(m_connections_mutex);
        c->thread = std::thread([this, fd, c] {
            serve(fd);
            c->done.store(true);
        });
        m_connections.push_back(std::move(connection));
    }
}

void FaultServer::reap_finished_connections(bool all)
{
    // Threads are moved out under the lock and joined after it is released, so a slow join does
    // not block open_connections().
    std::list<std::unique_ptr<Connection>> finished;
    {
        std::lock_guard<std::mutex> lock(m_connections_mutex);
        for (auto it = m_connections.begin(); it != m_connections.end();) {
            if (all || (*it)->done.load()) {
                finished.push_back(std::move(*it));
                it = m_connections.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (auto &c : finished)
        c->thread.join();
}

void FaultServer::serve(int fd)
{
    Io io(fd, m_wake_pipe[0], &m_bytes_sent);
    RecordedRequest request;
    if (read_request(io, &request)) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            // The request is recorded before its route is looked up, so requests with no route are
            // counted too.
            m_requests.append(request);
        }
        Route route;
        if (!find_route(request, &route))
            route = Route::respond(404, "not found\n");
        serve_route(io, request, route);
    }
    ::close(fd);
}

}  // namespace testsupport
