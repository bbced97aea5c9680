#pragma once

#include <cstdint>
#include <cstring>

#include <QByteArray>
#include <QMetaType>

namespace video {

// One decoded picture, rows top to bottom. The pixel buffer is implicitly shared, so a frame
// crosses a queued signal without copying its pixels.
struct VideoFrame {
    // RGB24: three bytes a pixel, red, green, blue. RGB32: one 32-bit word a pixel, 0xffRRGGBB in
    // the machine's byte order (QImage::Format_RGB32), the form the screen's raster backing store
    // holds, so that painting it needs no conversion.
    enum class Layout { RGB24, RGB32 };

    QByteArray pixels;
    int width = 0;
    int height = 0;
    int bytes_per_line = 0;  // at least bytes_per_pixel() * width
    double timestamp = 0.0;  // presentation time in seconds; informational only
    Layout layout = Layout::RGB24;

    int bytes_per_pixel() const { return layout == Layout::RGB32 ? 4 : 3; }
    bool is_valid() const { return width > 0 && height > 0 && !pixels.isEmpty(); }
    // Whether the buffer holds every row the size and row length promise.
    bool is_complete() const
    {
        return is_valid() && bytes_per_line >= bytes_per_pixel() * width
               && qint64(pixels.size()) >= qint64(bytes_per_line) * height;
    }
    // The pixel at (x, y) as 0xRRGGBB, whatever the layout; the caller keeps x and y in range.
    uint32_t rgb_at(int x, int y) const
    {
        const auto *p = reinterpret_cast<const uchar *>(pixels.constData()) + qint64(y) * bytes_per_line
                        + qint64(x) * bytes_per_pixel();
        if (layout == Layout::RGB32) {
            uint32_t word = 0;
            std::memcpy(&word, p, sizeof word);
            return word & 0xffffffu;
        }
        return uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
    }
};

}  // namespace video

Q_DECLARE_METATYPE(video::VideoFrame)
