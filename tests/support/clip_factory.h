#pragma once

#include <QString>

namespace testsupport {

// What make_clip() generates with the `ffmpeg` program: H.264 pictures (a moving test pattern)
// and AAC sound in MP4 with its index up front, so that it plays while it downloads.
struct ClipSpec {
    double seconds = 2.0;
    int width = 320;
    int height = 240;
    int fps = 25;
    bool video = true;
    bool audio = true;
    // A white picture and a short 1 kHz beep at the start of every second (for measuring how
    // far sound and picture are apart); otherwise a steady 440 Hz tone.
    bool flash_and_beep = false;
    // x264 preset: "ultrafast" keeps test clips quick to make; benchmarks use a preset whose
    // streams cost what ordinary videos cost to decode.
    QString preset = QStringLiteral("ultrafast");
    QString file_name;  // empty: derived from the other fields
};

// Writes the clip into dir and returns its path, or an empty text with *error set.
QString make_clip(const QString &dir, const ClipSpec &spec, QString *error = nullptr);

// Frames in a clip made from spec.
inline int clip_frame_count(const ClipSpec &spec) { return int(spec.seconds * spec.fps + 0.5); }

}  // namespace testsupport
