/*
 * Encodes a QImage into a byte array in the given format, through an in-memory buffer.
 */
#include "support/image_bytes.h"

#include <QBuffer>

namespace testsupport {

QByteArray image_bytes(const QImage &image, const char *format)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

}  // namespace testsupport
