#pragma once

#include <QByteArray>
#include <QMetaType>

namespace video {

// One decoded picture as RGB 24-bit rows, top to bottom. The pixel buffer is implicitly
// shared, so a frame crosses a queued signal without copying its pixels.
struct VideoFrame {
    QByteArray pixels;
    int width = 0;
    int height = 0;
    int bytes_per_line = 0;  // at least 3 * width
    double timestamp = 0.0;  // presentation time in seconds; informational only

    bool is_valid() const { return width > 0 && height > 0 && !pixels.isEmpty(); }
};

}  // namespace video

Q_DECLARE_METATYPE(video::VideoFrame)
