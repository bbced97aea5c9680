#pragma once

#include <optional>

#include <QByteArray>
#include <QImage>
#include <QSize>

// Pictures named by the catalogue (the poster, image cards, navigation icons) come from a host
// the program does not control. Decoding one must neither take unbounded memory (a 123-byte SVG
// can declare itself 30,000 pixels wide; a small PNG can declare 30,000 x 30,000) nor read
// local files (an SVG's <image> names any path).
namespace safe_picture {

// Largest picture decoded: 32 megapixels, 128 MB at 4 bytes a pixel. A 48-megapixel photo is
// refused; a 24-megapixel one (6000 x 4000) is fine.
inline constexpr qint64 MAX_PIXELS = 32LL * 1024 * 1024;
// Longest side an SVG is rendered at.
inline constexpr int MAX_SIDE = 16384;
// Largest SVG document read as a picture (once unpacked, for svgz); QtSvg keeps some 13 bytes
// for every byte of a document dense with elements.
inline constexpr qint64 MAX_SVG_BYTES = 4 * 1024 * 1024;
// Largest SVG document read as a navigation icon.
inline constexpr qint64 MAX_ICON_SVG_BYTES = 16 * 1024;

enum class Outcome {
    Decoded,
    NotAPicture,  // no reader takes the bytes, or they are broken
    TooLarge,     // the size, read before decoding, is over the limits
};

struct Picture {
    Outcome outcome = Outcome::NotAPicture;
    QImage image;  // when Decoded
    QSize size;    // the declared size, when TooLarge
};

// The bytes decoded as a picture, the format recognised from the bytes themselves. Raster
// pictures over MAX_PIXELS are refused before any pixel is decoded. SVG (and svgz) documents are
// drawn at their own size if it fits within MAX_PIXELS and MAX_SIDE, else scaled down to fit,
// and without any <image> that is not an embedded raster picture within the limits.
// Safe on any thread.
Picture decode(const QByteArray &bytes);

// The SVG document without the <image> elements that would read anything but an embedded
// (base64 "data:") raster picture within MAX_PIXELS, and without its DOCTYPE (whose entities
// could spell a path). Empty when the document is not well-formed XML.
QByteArray without_external_images(const QByteArray &svg);

// An SVG icon's source as it may be handed to QtSvg: without_external_images(), or nothing (a
// blank icon) when it is longer than MAX_ICON_SVG_BYTES or not well-formed.
QByteArray icon_document(const QString &svg);

// The body with its content coding undone (gzip and deflate, in as many layers as
// "Content-Encoding" lists), for a client that asked for none and may get some all the same;
// unpacking stops at `limit`. Nothing when a coding is unknown or broken, and then *too_large
// says whether it was the limit.
std::optional<QByteArray> without_content_coding(const QByteArray &body, const QByteArray &content_encoding,
                                                 qint64 limit, bool *too_large);

}  // namespace safe_picture
