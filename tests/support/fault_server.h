#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QPair>
#include <QString>
#include <QtGlobal>

#include <atomic>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

namespace testsupport {

using HeaderList = QList<QPair<QByteArray, QByteArray>>;

// What one path answers. Every answer carries "Connection: close"; one request per connection.
struct Route {
    enum Kind {
        Respond,             // status, headers and body, then close
        NeverAnswer,         // reads the request, sends nothing, holds the connection until the server stops
        StallBeforeHeaders,  // waits stall_ms before the answer (as Respond) goes out
        StallMidBody,        // sends the head and cut_after body bytes, waits stall_ms, then the rest
        ResetMidBody,        // sends the head and cut_after body bytes, then resets the connection (RST)
        Truncate,            // announces the whole body's length, sends cut_after bytes, then closes (FIN)
        RedirectLoop,        // 302 back to the same path and query, for ever
        File,                // serves file_path, answering "Range: bytes=a-b", "a-" and "-n" with 206, with
                             // ETag and Last-Modified, and If-Range as web servers do
        CloseBeforeHeaders,  // reads the request and closes without a word (an empty reply)
        ResetBeforeHeaders,  // reads the request and resets the connection
        Endless,             // a head without a length, then `body` over and over until the peer
                             // or the server goes (paced by chunk_size and chunk_delay_ms)
    };
    Kind kind = Respond;
    int status = 200;
    HeaderList headers;  // extra headers, sent after the server's own
    QByteArray body;
    bool gzip = false;                 // body sent gzip-compressed, with "Content-Encoding: gzip"
    bool omit_content_length = false;  // the body ends when the connection closes
    int stall_ms = -1;                 // stall kinds: how long the stall lasts; -1 until the server stops
    qint64 cut_after = -1;             // body bytes sent before a mid-body stall, reset or truncation;
                                       // -1 means half of the body
    QString file_path;                 // Kind File
    qint64 cut_file_after = -1;        // Kind File: body bytes sent before the connection is reset;
                                       // -1: no cut
    // StallBeforeHeaders: when set, the answer waits until the test opens this gate (or the
    // peer or the server goes) instead of for stall_ms, so no timing decides what a test sees.
    std::shared_ptr<std::atomic<bool>> gate;
    qint64 chunk_size = 0;             // > 0: body sent in pieces of this size ...
    int chunk_delay_ms = 0;            // ... with this pause before each piece after the first
    // When set, a request with a Range header gets this route instead: a part as the test
    // scripts it, whatever the range asked for, beside the whole answer for other requests.
    std::shared_ptr<Route> ranged;

    // Shorthands for the common cases.
    static Route respond(int status, QByteArray body, HeaderList headers = {});
    static Route redirect(int status, const QByteArray &location);
    static Route file(const QString &path);
    static Route fault(Kind kind, QByteArray body = QByteArray(16 * 1024, 'x'), int stall_ms = -1);
};

struct RecordedRequest {
    QByteArray method;
    QByteArray path;   // without the query
    QByteArray query;  // after '?', empty when none
    HeaderList headers;
    QByteArray body;

    QByteArray header(const QByteArray &name) const;  // case-insensitive; empty when absent
};

// A scriptable HTTP/1.1 server on 127.0.0.1 with an ephemeral port, for tests. It runs on its
// own threads (one per connection) and needs no event loop, so a test may block its own thread
// in a request. Unknown paths answer 404. All members are thread-safe.
class FaultServer {
public:
    // Port 0 picks a free ephemeral port; a fixed one serves programs whose address is built in.
    explicit FaultServer(quint16 port = 0);
    ~FaultServer();  // stops every connection, also mid-stall, and joins all threads promptly
    Q_DISABLE_COPY_MOVE(FaultServer)

    bool listening() const { return m_listen_fd >= 0; }
    quint16 port() const { return m_port; }
    // "http://127.0.0.1:PORT" followed by path_and_query, which starts with '/'.
    QString url(const QString &path_and_query) const;

    // `key` is a path ("/a/b") or a path with its query ("/api.php?action=tool_data"); a request
    // takes the route of its exact path and query first, then that of its path.
    void set_route(const QByteArray &key, const Route &route);
    void remove_route(const QByteArray &key);

    // Requests seen, counted once their head (and body) has been read. `key` is matched like
    // a route key: with a '?' against path and query, otherwise against the path alone.
    int request_count(const QByteArray &key) const;
    QList<RecordedRequest> requests() const;
    void reset_counts();
    // Connections still being served: one a client has left behind stays open until the
    // client's socket is closed.
    int open_connections();
    // Bytes written to all connections so far, heads included.
    qint64 bytes_sent() const;

    // A port on 127.0.0.1 on which nothing listens (bound, read and closed again).
    static quint16 closed_port();

private:
    struct Connection;
    void accept_loop();
    void serve(int fd);
    void reap_finished_connections(bool all);
    bool find_route(const RecordedRequest &request, Route *route) const;

    int m_listen_fd = -1;
    int m_wake_pipe[2] = {-1, -1};  // written once at shutdown; every wait also watches it
    quint16 m_port = 0;
    std::atomic<bool> m_stopping{false};
    std::atomic<qint64> m_bytes_sent{0};
    std::thread m_accept_thread;

    mutable std::mutex m_mutex;  // routes and requests
    QHash<QByteArray, Route> m_routes;
    QList<RecordedRequest> m_requests;

    std::mutex m_connections_mutex;
    std::list<std::unique_ptr<Connection>> m_connections;
};

// The body compressed as a gzip member, as a server with "Content-Encoding: gzip" sends it.
QByteArray gzip_compress(const QByteArray &data);

// Hostile bodies that stay small on the wire and unfold to `zeros` zero bytes, built in
// milliseconds (one compressed megabyte, repeated), so a test can afford gigabytes:
// `layers` gzip members inside each other ("Content-Encoding: gzip, gzip" for two) ...
QByteArray gzip_of_zeros(qint64 zeros, int layers = 1);
// ... and a zlib stream, as "Content-Encoding: deflate" sends it.
QByteArray zlib_of_zeros(qint64 zeros);

// A valid PNG of the given size, all black, of a few kilobytes to a few megabytes whatever its
// size: what a reader sees before decoding is the real size, and decoding it costs the memory
// that size needs (4 bytes a pixel for RGB, 1 for grey).
QByteArray png_of_zeros(int width, int height, bool rgb = true);

}  // namespace testsupport
