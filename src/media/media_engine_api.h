#pragma once

#include <functional>
#include <limits>
#include <memory>
#include <optional>

#include <QString>

#include "media/video_frame.h"

namespace video {

struct MediaOpenOptions {
    bool paused = false;
    bool video = true;
    bool audio = true;
};

// What one call of next_frame() hands back: a picture when one is due, and a status word,
// which is "eof" once the stream has ended and everything has been shown. The FFmpeg engine
// also reports "opening", "playing", "paused", and "error" (sticky, see error_text()) when the
// open or the stream failed in the background.
struct FrameFetch {
    std::optional<VideoFrame> frame;
    QString status;
    // Without a picture: how long until the next one is due, when the player knows (it holds that
    // picture already), or how long to wait before asking again while none is decoded yet; NaN
    // otherwise.
    double due_in = std::numeric_limits<double>::quiet_NaN();

    bool at_eof() const { return status == QLatin1String("eof"); }
    bool at_error() const { return status == QLatin1String("error"); }
};

// The playing side of the FFmpeg-based player, as the playback worker uses it. The control
// calls may come from the GUI thread while next_frame() runs on the worker thread.
// Each control call returns false when it failed; the worker ignores such failures.
class MediaPlayback {
public:
    virtual ~MediaPlayback() = default;

    virtual FrameFetch next_frame() = 0;  // never blocks
    virtual bool set_paused(bool paused) = 0;
    virtual bool set_audio_volume(double volume) = 0;  // 0.0 .. 1.0, applied at once
    virtual bool seek_to(double seconds) = 0;          // absolute
    virtual bool close() = 0;                          // releases everything, returns promptly
    // Why the status is "error": a readable one-line text once the player has failed in the
    // background (bad address, unreadable or non-media data, network failure); empty otherwise.
    virtual QString error_text() const { return {}; }
    // The box the pictures are shown in. A player may then hand out pictures scaled down (never
    // up) to fit it with their aspect ratio kept, exactly as QSize::scaled(box, KeepAspectRatio)
    // would size them, so that a painter scaling to the same box has nothing left to do.
    // 0 x 0 asks for the natural size again. Callable from any thread; false when not supported.
    virtual bool set_frame_size_hint(int width, int height)
    {
        Q_UNUSED(width)
        Q_UNUSED(height)
        return false;
    }
};

// Opens an address and returns at once; the stream is opened and decoded in the background.
// Returns no player and sets *error to a text when the open fails, or no player with an empty
// *error when none could be made.
using MediaOpener = std::function<std::unique_ptr<MediaPlayback>(
    const QString &url, const MediaOpenOptions &options, QString *error)>;

}  // namespace video
