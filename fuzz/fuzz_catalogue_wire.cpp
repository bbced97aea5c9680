// One answer of the catalogue script, read as every action reads it. The input's first line is
// the answer's Content-Type header (its charset decides how the body is decoded); the rest is
// the body. Without a line break the whole input is the body and no charset is named.
#include <cstddef>
#include <cstdint>

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "catalogue/catalogue_wire.h"

namespace {

// Names of the sections the body itself offers, so its cards are read the way the app reads
// them for each navigation entry. Bounded: a body may name thousands.
QStringList offered_sections(const QByteArray &body)
{
    const QJsonObject data = QJsonDocument::fromJson(body).object().value(QLatin1String("data")).toObject();
    QStringList keys = data.keys();
    if (keys.size() > 8)
        keys = keys.mid(0, 8);
    return keys;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray input = QByteArray::fromRawData(reinterpret_cast<const char *>(data), static_cast<int>(size));
    QByteArray content_type;
    QByteArray body = input;
    const int line_end = input.indexOf('\n');
    if (line_end >= 0) {
        content_type = input.left(line_end);
        body = input.mid(line_end + 1);
    }

    catalogue_wire::read_nav_items(body, content_type);
    QStringList sections = offered_sections(body);
    sections << QStringLiteral("会员登录区域") << QStringLiteral("不存在的分类");
    for (const QString &section : sections)
        catalogue_wire::read_tool_cards(body, content_type, section);
    catalogue_wire::read_text(body, content_type, QStringLiteral("content"));
    catalogue_wire::read_text(body, content_type, QStringLiteral("url"));
    return 0;
}
