#pragma once

#include <memory>

#include <QString>
#include <QtGlobal>

#include "media/media_engine_api.h"

namespace video {

// The FFmpeg player behind the playback worker, built the way ffplay is: a read thread that
// opens and demultiplexes into one packet queue per stream, a decoder thread per stream feeding
// a small frame queue, the sound played by SDL's audio callback, and the pictures handed out by
// next_frame() when the master clock (the sound, or the wall clock when there is no sound
// output) says they are due. A seek raises the queues' serials, so nothing decoded before it
// can be shown after it.
class MediaEngine : public MediaPlayback {
public:
    // How much the engine may parallelise; the defaults are what playback uses.
    struct Tuning {
        int decoder_threads = 0;  // libavcodec threads for the picture: 0 = one per core, auto
        // Leave out unreferenced pictures and in-loop filtering while decoding lags the clock.
        bool adaptive_effort = true;
    };

    // Where the time to the first picture went, in seconds since open(); NaN until reached.
    struct Timings {
        double input_opened = 0.0;   // avformat_open_input returned (connection and header)
        double streams_found = 0.0;  // avformat_find_stream_info returned (probe)
        double first_decoded = 0.0;  // the first picture came out of the decoder
        double first_shown = 0.0;    // next_frame handed the first picture out
    };

    struct Stats {
        int frames_shown = 0;
        int frames_dropped = 0;   // late pictures skipped, before or after queueing
        int effort_reductions = 0;  // times the decoder began leaving work out to catch up
        bool audio_output = false;  // an SDL audio device plays the sound
        int audio_rate = 0;         // the device's format: signed 16-bit samples at this rate ...
        int audio_channels = 0;     // ... with this many interleaved channels
        int audio_buffer_ms = 0;    // the device buffer's length
        double rgb_seconds = 0.0;  // time spent converting pictures to RGB
        Timings timings;
    };

    // Connect and every wait for data; a stall ends the open or the stream after this long.
    static constexpr int NETWORK_TIMEOUT_MS = 10000;

    // Sets FFmpeg's log level to quiet and prepares its network layer, once per process.
    static void init_once();

    // Matches MediaOpener. Refuses anything but an http or https address with a text in *error;
    // otherwise returns at once with a player that opens the address in the background.
    static std::unique_ptr<MediaPlayback> open(const QString &url, const MediaOpenOptions &options,
                                               QString *error);
    static std::unique_ptr<MediaEngine> open_tuned(const QString &url, const MediaOpenOptions &options,
                                                   const Tuning &tuning, QString *error);

    ~MediaEngine() override;
    Q_DISABLE_COPY_MOVE(MediaEngine)

    FrameFetch next_frame() override;
    bool set_paused(bool paused) override;
    bool set_audio_volume(double volume) override;
    bool seek_to(double seconds) override;
    bool close() override;
    QString error_text() const override;
    bool set_frame_size_hint(int width, int height) override;

    Stats stats() const;

private:
    MediaEngine(const QString &url, const MediaOpenOptions &options, const Tuning &tuning);

    struct State;
    // Shared with the read thread, which may outlive the engine when close() cannot wait for it.
    std::shared_ptr<State> d;
};

}  // namespace video
