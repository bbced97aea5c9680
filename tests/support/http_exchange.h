#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QNetworkReply>
#include <QPair>
#include <QString>

namespace testsupport {

// One HTTP answer as a test reads it.
struct Answer {
    int status = 0;
    QByteArray body;
    QList<QNetworkReply::RawHeaderPair> headers;

    QByteArray header(const QByteArray &name) const;
    bool has_header(const QByteArray &name) const;
    QJsonObject json() const;
};

// One request through Qt's network stack, waited for in a local event loop.
Answer http(const QString &url, const QByteArray &method = "GET", const QByteArray &body = {},
    const QList<QPair<QByteArray, QByteArray>> &headers = {});

// A form body: the fields percent-encoded, in order.
QByteArray form(const QList<QPair<QByteArray, QString>> &fields);

// Bytes written straight to the socket: Qt and curl would tidy "/../" and malformed requests away.
// The answer is read until its Content-Length is complete or the connection closes.
Answer raw_exchange(quint16 port, const QByteArray &request);
Answer raw_get(quint16 port, const QByteArray &target);

// A JSON refusal: the body parses and says success false with a message.
bool is_json_refusal(const Answer &answer);

}  // namespace testsupport
