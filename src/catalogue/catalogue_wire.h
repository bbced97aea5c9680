#pragma once

#include <QByteArray>
#include <QJsonValue>
#include <QString>

#include "catalogue/models.h"

// The catalogue script's wire format: one answer body read into navigation items, cards or a
// text, apart from the network so that any body can be read the way DataService reads it.
namespace catalogue_wire {

// How the body of one 200 answer ends.
enum class Outcome {
    Parsed,     // `value` holds the payload
    Refused,    // `success` does not count: the fallback, without a diagnostic line
    Malformed,  // `error` says why: the fallback and a diagnostic line
};

template <typename T>
struct Answer {
    Outcome outcome = Outcome::Refused;
    T value{};
    QString error;
};

// A flag member such as `success` counts loosely: true, a non-zero number, or a non-empty text,
// array or object. The feedback script's answers use the same rule.
bool loose_truth(const QJsonValue &value);

// `content_type` is the answer's "Content-Type" header; a charset it names decodes the body.
Answer<NavItemList> read_nav_items(const QByteArray &body, const QByteArray &content_type);
// The cards of one section; a section the answer does not name has none.
Answer<ToolCardList> read_tool_cards(const QByteArray &body, const QByteArray &content_type,
                                     const QString &nav_text);
// One text member of the answer: "content" for the notice, "url" for the poster and contact.
Answer<QString> read_text(const QByteArray &body, const QByteArray &content_type, const QString &field);

// The same format written: an answer (UTF-8, `success` true) that the matching read_* reads back
// as the given value. The offline copies are kept in it.
QByteArray write_nav_items(const NavItemList &items);
QByteArray write_tool_cards(const ToolCardList &cards, const QString &nav_text);
QByteArray write_text(const QString &text, const QString &field);

}  // namespace catalogue_wire
