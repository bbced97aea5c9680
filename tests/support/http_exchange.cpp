/*
 * Gives tests three ways to speak HTTP to a local server and one shape, Answer, for what comes
 * back. http() goes through QNetworkAccessManager and waits in a nested event loop. raw_exchange()
 * writes bytes unchanged on a TCP socket and parses the status line, headers and body itself;
 * raw_get() builds a minimal GET for it. form() builds a urlencoded body, and is_json_refusal()
 * reads Answer::json() to recognise the server's JSON refusal.
 */
#include "support/http_exchange.h"

#include <QDeadlineTimer>
#include <QEventLoop>
#include <QHostAddress>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>

namespace testsupport {

// Linear scan in which header names compare case-insensitively, so "content-type" finds
// "Content-Type". When a name repeats, the first one wins. An absent header gives an empty array,
// which looks the same as an empty value; has_header() tells the two apart.
QByteArray Answer::header(const QByteArray &name) const
{
    for (const auto &pair : headers) {
        if (pair.first.compare(name, Qt::CaseInsensitive) == 0)
            return pair.second;
    }
    return {};
}

bool Answer::has_header(const QByteArray &name) const
{
    for (const auto &pair : headers) {
        if (pair.first.compare(name, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

// A body that is not a JSON object (empty, an array, or not JSON at all) gives an empty object.
QJsonObject Answer::json() const
{
    return QJsonDocument::fromJson(body).object();
}

Answer http(const QString &url, const QByteArray &method, const QByteArray &body,
    const QList<QPair<QByteArray, QByteArray>> &headers)
{
    QNetworkAccessManager manager;
    QNetworkRequest request{QUrl(url)};
    for (const auto &header : headers)
        request.setRawHeader(header.first, header.second);
    QNetworkReply *reply = manager.sendCustomRequest(request, method, body);
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    // The loop ends at whichever comes first: the reply finishing or 30 seconds passing. The timer
    // is tied to the loop as context, so it is dropped when the loop goes away.
    QTimer::singleShot(30000, &loop, &QEventLoop::quit);
    loop.exec();
    Answer answer;
    // On a timeout the Answer keeps status 0, with no body and no headers.
    if (reply->isFinished()) {
        answer.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        answer.body = reply->readAll();
        answer.headers = reply->rawHeaderPairs();
    }
    // Stops a request still running after a timeout before the reply is freed.
    reply->abort();
    delete reply;
    return answer;
}

QByteArray form(const QList<QPair<QByteArray, QString>> &fields)
{
    QByteArray out;
    for (const auto &field : fields) {
        if (!out.isEmpty())
            out += '&';
        // Only values are percent-encoded and names go in as given. Example: {"q", "a b&c"} gives
        // q=a%20b%26c, and a second field is joined with '&'.
        out += field.first + '=' + QUrl::toPercentEncoding(field.second);
    }
    return out;
}

Answer raw_exchange(quint16 port, const QByteArray &request)
{
    Answer answer;
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    if (!socket.waitForConnected(10000))
        return answer;
    socket.write(request);
    socket.waitForBytesWritten(10000);
    QByteArray data;
    // One overall 20-second limit for reading the answer, on top of the 10 seconds each allowed
    // for connecting and writing.
    const QDeadlineTimer deadline(20000);
    while (!deadline.hasExpired()) {
        const int head_end = data.indexOf("\r\n\r\n");
        if (head_end >= 0) {
            static const QRegularExpression length(QStringLiteral("(?im)^content-length:\\s*(\\d+)\\s*$"));
            const auto match = length.match(QString::fromLatin1(data.left(head_end)));
            // Example: a head ending at offset 40 with Content-Length: 5 is complete once data
            // holds 49 bytes (40, plus the 4-byte separator, plus 5). Without a Content-Length the
            // loop reads until the server closes or the deadline passes.
            if (match.hasMatch() && data.size() - head_end - 4 >= match.captured(1).toInt())
                break;
        }
        // A 100 ms wait with no data ends the loop only when the peer has also closed. While still
        // connected, the loop just checks the deadline again.
        if (!socket.waitForReadyRead(100) && socket.state() != QAbstractSocket::ConnectedState)
            break;
        data += socket.readAll();
    }
    // Picks up anything that arrived together with the close.
    data += socket.readAll();
    const int head_end = data.indexOf("\r\n\r\n");
    if (head_end < 0)
        return answer;
    // Splitting on '\n' leaves a '\r' on each line, and trimmed() removes it from header names and
    // values. In the status line "HTTP/1.1 200 OK\r" only the second word, 200, is read, so the
    // stray '\r' is never used.
    const QList<QByteArray> lines = data.left(head_end).split('\n');
    const QList<QByteArray> status_line = lines.value(0).split(' ');
    answer.status = status_line.value(1).toInt();
    for (int i = 1; i < lines.size(); ++i) {
        const int colon = lines[i].indexOf(':');
        // Lines with no colon, or starting with one, are dropped.
        if (colon > 0)
            answer.headers.append({lines[i].left(colon).trimmed(), lines[i].mid(colon + 1).trimmed()});
    }
    // The body is whatever followed the blank line, even if the deadline cut it short.
    answer.body = data.mid(head_end + 4);
    return answer;
}

Answer raw_get(quint16 port, const QByteArray &target)
{
    // Connection: close lets the read loop also end when the server closes the connection.
    return raw_exchange(port, "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
}

bool is_json_refusal(const Answer &answer)
{
    const QJsonObject object = answer.json();
    // Needs the JSON boolean false, not 0 or the string "false", together with a non-empty string
    // message.
    return object.value(QStringLiteral("success")) == QJsonValue(false)
        && !object.value(QStringLiteral("message")).toString().isEmpty();
}

}  // namespace testsupport
