#pragma once

#include <QByteArray>
#include <QImage>

namespace testsupport {

// The picture encoded as a file of the format would hold it ("PNG", "BMP", "JPEG"...), as a
// server sends it.
QByteArray image_bytes(const QImage &image, const char *format = "PNG");

}  // namespace testsupport
