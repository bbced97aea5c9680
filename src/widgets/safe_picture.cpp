#include "widgets/safe_picture.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include <zlib.h>

#include <QBuffer>
#include <QImageReader>
#include <QPainter>
#include <QSvgRenderer>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

namespace safe_picture {

namespace {

struct Header {
    QByteArray format;  // "png", "jpeg", "svg", "svgz", ... empty when no reader takes the bytes
    QSize size;         // as the header declares it; invalid when it cannot be told
};

bool is_svg(const QByteArray &format)
{
    return format == "svg" || format == "svgz";
}

Header read_header(const QByteArray &bytes)
{
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setDecideFormatFromContent(true);
    Header header;
    header.format = reader.format();
    // The SVG reader parses the whole document to tell its size, <image> elements and all.
    if (!header.format.isEmpty() && !is_svg(header.format))
        header.size = reader.size();
    return header;
}

bool within_limits(const QSize &size)
{
    return size.isValid() && !size.isEmpty() && qint64(size.width()) * size.height() <= MAX_PIXELS;
}

// A zlib-family stream unpacked (`window_bits` as inflateInit2 takes them: +16 for gzip, negative
// for raw deflate); nothing when it is broken, or, with *too_large set, when it unpacks to more
// than `limit`.
std::optional<QByteArray> inflate_capped(const QByteArray &packed, int window_bits, qint64 limit, bool *too_large)
{
    *too_large = false;
    z_stream z = {};
    if (inflateInit2(&z, window_bits) != Z_OK)
        return std::nullopt;
    QByteArray out;
    char chunk[64 * 1024];
    z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(packed.constData()));
    z.avail_in = uInt(packed.size());
    int status = Z_OK;
    while (status == Z_OK) {
        z.next_out = reinterpret_cast<Bytef *>(chunk);
        z.avail_out = sizeof chunk;
        status = inflate(&z, Z_NO_FLUSH);
        const qint64 produced = qint64(sizeof chunk) - z.avail_out;
        *too_large = out.size() + produced > limit;
        if ((status != Z_OK && status != Z_STREAM_END) || *too_large) {
            inflateEnd(&z);
            return std::nullopt;
        }
        out.append(chunk, int(produced));
    }
    inflateEnd(&z);
    return out;
}

// A picture embedded in an SVG as "data:...;base64,...": what QtSvg would decode, and whether
// it is a raster picture within the limits (an SVG inside would be drawn at its own size).
bool is_harmless_embedded_picture(const QStringRef &href)
{
    const QString value = href.trimmed().toString();
    if (!value.startsWith(QLatin1String("data:"), Qt::CaseInsensitive))
        return false;
    const int marker = value.lastIndexOf(QLatin1String("base64,"));
    if (marker < 0)
        return false;
    const Header header = read_header(QByteArray::fromBase64(value.mid(marker + 7).toLatin1()));
    return !header.format.isEmpty() && !is_svg(header.format) && within_limits(header.size);
}

bool refers_to_anything_else(const QXmlStreamAttributes &attributes)
{
    return std::any_of(attributes.cbegin(), attributes.cend(), [](const QXmlStreamAttribute &attribute) {
        return attribute.name() == QLatin1String("href") && !is_harmless_embedded_picture(attribute.value());
    });
}

// The size an SVG is drawn at: its own, or scaled down, aspect kept, to fit the limits.
QSize bounded_size(const QSize &declared)
{
    const double pixels = double(declared.width()) * declared.height();
    double scale = std::min(1.0, std::sqrt(double(MAX_PIXELS) / pixels));
    scale = std::min({scale, double(MAX_SIDE) / declared.width(), double(MAX_SIDE) / declared.height()});
    return QSize(std::max(1, int(declared.width() * scale)), std::max(1, int(declared.height() * scale)));
}

Picture decode_svg(const QByteArray &bytes, bool packed)
{
    Picture picture;
    bool too_large = false;
    const std::optional<QByteArray> document =
        packed ? inflate_capped(bytes, MAX_WBITS + 16, MAX_SVG_BYTES, &too_large) : bytes;
    if (too_large || (document && document->size() > MAX_SVG_BYTES)) {
        picture.outcome = Outcome::TooLarge;
        return picture;
    }
    if (!document)
        return picture;
    const QByteArray safe = without_external_images(*document);
    QSvgRenderer renderer(safe);
    const QSize declared = renderer.defaultSize();
    if (safe.isEmpty() || !renderer.isValid() || declared.isEmpty())
        return picture;
    QImage image(bounded_size(declared), QImage::Format_ARGB32_Premultiplied);
    if (image.isNull())
        return picture;
    image.fill(Qt::transparent);
    QPainter painter(&image);
    renderer.render(&painter);
    painter.end();
    picture.outcome = Outcome::Decoded;
    picture.image = image;
    return picture;
}

}  // namespace

Picture decode(const QByteArray &bytes)
{
    Picture picture;
    const Header header = read_header(bytes);
    if (header.format.isEmpty())
        return picture;
    if (is_svg(header.format))
        return decode_svg(bytes, header.format == "svgz");
    if (!header.size.isValid())
        return picture;
    if (!within_limits(header.size)) {
        picture.outcome = Outcome::TooLarge;
        picture.size = header.size;
        return picture;
    }
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, header.format);
    QImage image;
    if (!reader.read(&image) || image.isNull())
        return picture;
    picture.outcome = Outcome::Decoded;
    picture.image = image;
    return picture;
}

QByteArray without_external_images(const QByteArray &svg)
{
    QXmlStreamReader reader(svg);
    QByteArray out;
    QXmlStreamWriter writer(&out);
    int skipped_depth = 0;  // > 0 inside an <image> that is left out
    while (!reader.atEnd()) {
        const QXmlStreamReader::TokenType token = reader.readNext();
        if (skipped_depth > 0) {
            if (token == QXmlStreamReader::StartElement)
                ++skipped_depth;
            else if (token == QXmlStreamReader::EndElement)
                --skipped_depth;
            continue;
        }
        if (token == QXmlStreamReader::DTD || token == QXmlStreamReader::Invalid)
            continue;
        if (token == QXmlStreamReader::StartElement && reader.name() == QLatin1String("image")
            && refers_to_anything_else(reader.attributes())) {
            skipped_depth = 1;
            continue;
        }
        writer.writeCurrentToken(reader);
    }
    if (reader.hasError())
        return {};
    return out;
}

std::optional<QByteArray> without_content_coding(const QByteArray &body, const QByteArray &content_encoding,
                                                 qint64 limit, bool *too_large)
{
    *too_large = false;
    QByteArray unpacked = body;
    QList<QByteArray> codings = content_encoding.toLower().split(',');
    // The last coding listed was applied last, so it comes off first.
    for (auto it = codings.crbegin(); it != codings.crend(); ++it) {
        const QByteArray coding = it->trimmed();
        std::optional<QByteArray> step;
        if (coding.isEmpty() || coding == "identity")
            step = unpacked;
        else if (coding == "gzip" || coding == "x-gzip")
            step = inflate_capped(unpacked, MAX_WBITS + 16, limit, too_large);
        else if (coding == "deflate")  // meant as zlib, sent raw by some servers
            step = unpacked.startsWith('\x78') ? inflate_capped(unpacked, MAX_WBITS, limit, too_large)
                                               : inflate_capped(unpacked, -MAX_WBITS, limit, too_large);
        if (!step)
            return std::nullopt;
        unpacked = std::move(*step);
    }
    if (unpacked.size() > limit) {
        *too_large = true;
        return std::nullopt;
    }
    return unpacked;
}

QByteArray icon_document(const QString &svg)
{
    const QByteArray source = svg.toUtf8();
    return source.size() > MAX_ICON_SVG_BYTES ? QByteArray() : without_external_images(source);
}

}  // namespace safe_picture
