/*
 * Turns one answer body into a value in stages: the body is decoded to UTF-8, its count of JSON
 * values is checked against a cap, it is parsed, the envelope's `success` is judged by
 * loose_truth, and the named payload member goes to a shape-specific parser. Each stage reports
 * trouble by throwing Failure, which carries a message, or Refusal, and read() alone catches them
 * and maps them onto Outcome. The write_* functions build the same envelope in reverse with
 * `success` true, so a written copy reads back through the matching read_* function.
 */
#include "catalogue/catalogue_wire.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QJsonValue>
#include <QTextCodec>

#include "pinyin/pinyin_match.h"

namespace catalogue_wire {

namespace {

// Compared with json_value_count's estimate before any parsing; over twice the 1.3 million values
// of a 100,000-card catalogue.
constexpr qint64 MAX_JSON_VALUES = 3000000;

// Thrown for everything that earns the operation's diagnostic line.
struct Failure {
    QString error;
};

// Thrown when `success` does not count.
struct Refusal {};

QByteArray charset_of(const QByteArray &content_type)
{
    // Example: "application/json; Charset=\"ISO-8859-1\"" yields ISO-8859-1, because the parameter
    // name matches case-blind and the quotes are dropped. The first charset parameter wins; a
    // header with none gives an empty result.
    for (const QByteArray &part : content_type.split(';')) {
        const QByteArray trimmed = part.trimmed();
        if (trimmed.toLower().startsWith("charset="))
            return trimmed.mid(8).trimmed().replace('"', "");
    }
    return {};
}

// The body as UTF-8: JSON comes in UTF-8 unless the answer names another character set.
QByteArray body_as_utf8(const QByteArray &raw, const QByteArray &content_type)
{
    QByteArray body = raw;
    const QByteArray charset = charset_of(content_type).toLower();
    if (!charset.isEmpty() && charset != "utf-8" && charset != "utf8") {
        // A charset Qt has no codec for leaves the bytes untouched, to be parsed as UTF-8.
        if (QTextCodec *codec = QTextCodec::codecForName(charset))
            body = codec->toUnicode(body).toUtf8();
    }
    // Stripped after any decoding, so a byte-order mark that came through the codec is removed as
    // well.
    if (body.startsWith("\xEF\xBB\xBF"))
        body.remove(0, 3);
    return body;
}

// How many values (keys included) a JSON text holds, counted without parsing it: every value
// but the first follows a ',' or a ':' or opens a container. Inside strings nothing counts.
qint64 json_value_count(const QByteArray &json)
{
    qint64 count = 1;
    bool in_string = false;
    // A backslash inside a string skips the next character, so an escaped quote does not end the
    // string. Empty containers count one too many ("[]" gives 2), which only errs toward the cap.
    // Example: {"a":[1,2]} starts at 1, then adds '{', ':', '[' and ',' for 5: the object, the
    // key, the array and two numbers.
    for (int i = 0; i < json.size(); ++i) {
        const char c = json.at(i);
        if (in_string) {
            if (c == '\\')
                ++i;
            else if (c == '"')
                in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == ',' || c == ':' || c == '[' || c == '{') {
            ++count;
        }
    }
    return count;
}

// The envelope's payload member.
QJsonValue payload_of(const QByteArray &raw, const QByteArray &content_type, const QString &payload_field)
{
    const QByteArray body = body_as_utf8(raw, content_type);
    // Qt's reader spends some 16 bytes of memory and a microsecond on every value, so a small
    // answer of nothing but values ("[0,0,0,...") would cost ten times its size and seconds of
    // the calling thread. A catalogue of 100,000 cards has 1.3 million.
    if (json_value_count(body) > MAX_JSON_VALUES)
        throw Failure{QStringLiteral("回答中的 JSON 值超过 %1 个").arg(MAX_JSON_VALUES)};
    QJsonParseError parse_error;
    const QJsonDocument document = QJsonDocument::fromJson(body, &parse_error);
    if (parse_error.error != QJsonParseError::NoError)
        throw Failure{QStringLiteral("JSON 解析错误: %1 (偏移 %2)")
                          .arg(parse_error.errorString(), QString::number(parse_error.offset))};
    if (!document.isObject())
        throw Failure{QStringLiteral("响应不是 JSON 对象")};
    const QJsonObject envelope = document.object();
    // Judged before the payload is looked for, so a refusing answer without the member is Refused,
    // not Malformed; a missing `success` counts as false.
    if (!loose_truth(envelope.value(QLatin1String("success"))))
        throw Refusal{};
    // Only absence fails here; a member present as null goes on to the parser, whose type check
    // then fails.
    if (!envelope.contains(payload_field))
        throw Failure{QStringLiteral("缺少字段 '%1'").arg(payload_field)};
    return envelope.value(payload_field);
}

QString require_text(const QJsonValue &value, const QString &what)
{
    if (!value.isString())
        throw Failure{QStringLiteral("字段 '%1' 不是文本").arg(what)};
    return value.toString();
}

NavItemList parse_nav_items(const QJsonValue &payload)
{
    if (!payload.isArray())
        throw Failure{QStringLiteral("字段 'data' 不是数组")};
    NavItemList items;
    const QJsonArray array = payload.toArray();
    items.reserve(array.size());
    for (int i = 0; i < array.size(); ++i) {
        const QJsonArray pair = array.at(i).toArray();
        // The index in the message is zero-based; the first string becomes svg_icon and the second
        // text, the order write_nav_items writes.
        if (!array.at(i).isArray() || pair.size() != 2 || !pair.at(0).isString() || !pair.at(1).isString())
            throw Failure{QStringLiteral("导航项 %1 不是两个文本的数组").arg(i)};
        items.append(NavItem{pair.at(0).toString(), pair.at(1).toString()});
    }
    return items;
}

ToolCardData parse_card(const QJsonValue &value, int index)
{
    if (!value.isObject())
        throw Failure{QStringLiteral("卡片 %1 不是对象").arg(index)};
    const QJsonObject card = value.toObject();
    // A missing required field and a present one that is not a string fail with different
    // messages.
    auto required = [&](const char *field) {
        const QString name = QString::fromLatin1(field);
        if (!card.contains(name))
            throw Failure{QStringLiteral("卡片 %1 缺少字段 '%2'").arg(QString::number(index), name)};
        return require_text(card.value(name), name);
    };
    // An optional field may be absent and take the fallback, but when present it must still be a
    // string.
    auto optional = [&](const char *field, const QString &fallback) {
        const QString name = QString::fromLatin1(field);
        return card.contains(name) ? require_text(card.value(name), name) : fallback;
    };
    ToolCardData data;
    data.icon_bg_color = required("icon_bg_color");
    data.icon_emoji = required("icon_emoji");
    data.title = required("title");
    data.description = required("description");
    data.action_type = optional("action_type", QStringLiteral("link"));
    data.action_value = optional("action_value", QString(""));
    // Rebuilt here from the parsed title, because write_tool_cards does not write it; members of
    // the card not read above are ignored.
    data.title_index = pinyin::TitleIndex::build(data.title);
    return data;
}

ToolCardList parse_section_cards(const QJsonValue &payload, const QString &nav_text)
{
    if (!payload.isObject())
        throw Failure{QStringLiteral("字段 'data' 不是对象")};
    const QJsonObject sections = payload.toObject();
    // Returns an empty list that read() marks Parsed, so an unnamed section is no failure.
    if (!sections.contains(nav_text))
        return {};
    const QJsonValue section = sections.value(nav_text);
    if (!section.isArray())
        throw Failure{QStringLiteral("分类 '%1' 不是数组").arg(nav_text)};
    const QJsonArray cards = section.toArray();
    ToolCardList result;
    result.reserve(cards.size());
    for (int i = 0; i < cards.size(); ++i)
        result.append(parse_card(cards.at(i), i));
    return result;
}

template <typename T, typename Parse>
Answer<T> read(const QByteArray &body, const QByteArray &content_type, const QString &payload_field, Parse parse)
{
    Answer<T> answer;
    // Only Refusal and Failure are caught; any other exception, such as std::bad_alloc, leaves
    // read to the caller.
    try {
        answer.value = parse(payload_of(body, content_type, payload_field));
        answer.outcome = Outcome::Parsed;
    } catch (const Refusal &) {
        answer.outcome = Outcome::Refused;
    } catch (const Failure &failure) {
        answer.outcome = Outcome::Malformed;
        answer.error = failure.error;
    }
    return answer;
}

}  // namespace

Answer<NavItemList> read_nav_items(const QByteArray &body, const QByteArray &content_type)
{
    return read<NavItemList>(body, content_type, QStringLiteral("data"), parse_nav_items);
}

Answer<ToolCardList> read_tool_cards(const QByteArray &body, const QByteArray &content_type,
                                     const QString &nav_text)
{
    return read<ToolCardList>(body, content_type, QStringLiteral("data"),
                              [&](const QJsonValue &payload) { return parse_section_cards(payload, nav_text); });
}

Answer<QString> read_text(const QByteArray &body, const QByteArray &content_type, const QString &field)
{
    return read<QString>(body, content_type, field,
                         [&](const QJsonValue &payload) { return require_text(payload, field); });
}

namespace {

QByteArray envelope(const QString &payload_field, const QJsonValue &payload)
{
    // Example: write_text("x", "url") gives {"success":true,"url":"x"}.
    return QJsonDocument(QJsonObject{{QStringLiteral("success"), true}, {payload_field, payload}})
        .toJson(QJsonDocument::Compact);
}

}  // namespace

QByteArray write_nav_items(const NavItemList &items)
{
    QJsonArray array;
    for (const NavItem &item : items)
        array.append(QJsonArray{item.svg_icon, item.text});
    return envelope(QStringLiteral("data"), array);
}

QByteArray write_tool_cards(const ToolCardList &cards, const QString &nav_text)
{
    QJsonArray array;
    for (const ToolCardData &card : cards) {
        // All six fields are written, defaults included, so a read-back gives the same strings.
        array.append(QJsonObject{{QStringLiteral("icon_bg_color"), card.icon_bg_color},
                                 {QStringLiteral("icon_emoji"), card.icon_emoji},
                                 {QStringLiteral("title"), card.title},
                                 {QStringLiteral("description"), card.description},
                                 {QStringLiteral("action_type"), card.action_type},
                                 {QStringLiteral("action_value"), card.action_value}});
    }
    // Wrapped in an object keyed by nav_text, so the copy names exactly one section.
    return envelope(QStringLiteral("data"), QJsonObject{{nav_text, array}});
}

QByteArray write_text(const QString &text, const QString &field)
{
    return envelope(field, text);
}

bool loose_truth(const QJsonValue &value)
{
    // Example: the string "false" counts as true because it is non-empty, 0 counts as false, and
    // null or a missing member (undefined) falls to the default and counts as false.
    switch (value.type()) {
    case QJsonValue::Bool: return value.toBool();
    case QJsonValue::Double: return value.toDouble() != 0.0;
    case QJsonValue::String: return !value.toString().isEmpty();
    case QJsonValue::Array: return !value.toArray().isEmpty();
    case QJsonValue::Object: return !value.toObject().isEmpty();
    default: return false;
    }
}

}  // namespace catalogue_wire
