#pragma once

#include <atomic>
#include <functional>
#include <memory>

#include <QMutex>
#include <QString>
#include <QThread>
#include <QWaitCondition>

#include "media/media_engine_api.h"
#include "media/video_frame.h"

// Plays one video address on its own thread: opens it with the media engine, waits for the
// first picture, then fetches at most one picture per frame interval divided by the speed and
// sends each to the player widget. Runs once; a stop is final.
class VideoPlayerThread : public QThread {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(VideoPlayerThread)

public:
    static constexpr double FIRST_FRAME_LIMIT_S = 30.0;
    static constexpr double FIRST_FRAME_POLL_S = 0.05;
    static constexpr double PAUSED_POLL_S = 0.01;
    static constexpr double MIN_SLEEP_S = 0.001;
    // The longest wait for a picture the player says is not due yet, so that a pause or a seek
    // in the meantime is noticed as soon as with the pacing sleep.
    static constexpr double DUE_WAIT_LIMIT_S = 0.1;

    // The run's clock (monotonic seconds) and its way of sleeping. Tests replace both with a
    // virtual clock so pacing and the first-frame limit are exact and instant.
    struct Timing {
        std::function<double()> now;
        std::function<void(double seconds)> sleep;
    };

    // opener defaults to the FFmpeg engine; tests hand in a scripted one.
    VideoPlayerThread(const QString &video_url, double frame_interval_ms, video::MediaOpener opener = {},
                      QObject *parent = nullptr);
    ~VideoPlayerThread() override;

    // GUI-thread operations; each takes the mutex.
    void toggle_pause();
    void set_volume(int volume);
    void set_playback_rate(double rate);
    void seek(double position);
    void stop();
    // The box the pictures are shown in, passed on to the player so it can hand out pictures
    // already fitted to it; 0 x 0 asks for the natural size.
    void set_frame_size_hint(int width, int height);
    bool paused() const;
    bool stop_requested() const { return m_stop_requested.load(); }

    // Test seam: call before start().
    void set_timing(Timing timing);

    const QString video_url;
    const double frame_interval_ms;
    const double target_frame_interval;

signals:
    void frame_ready(const video::VideoFrame &frame);
    void playback_error(const QString &text);
    void playback_started();
    void playback_ended();
    void position_changed(double position);
    void buffering_status(bool buffering);

protected:
    void run() override;

private:
    enum class Outcome { Continue, Ended, Failed };

    void cleanup();
    Outcome first_frame_wait(QString *failure);
    Outcome paced_loop(QString *failure);
    bool playing() const;
    double now() const;
    void sleep_for(double seconds);
    // Sleeps on the real clock, woken early by a stop so the GUI thread is not held up.
    void interruptible_sleep(double seconds);

    video::MediaOpener m_opener;
    Timing m_timing;

    mutable QMutex mutex;  // guards the fields below and the GUI thread's calls into the player
    std::unique_ptr<video::MediaPlayback> player;
    bool is_playing = false;
    bool is_paused = false;
    double volume = 1.0;
    double playback_rate = 1.0;
    double last_frame_time = 0.0;
    double play_position = 0.0;
    int frame_hint_width = 0;
    int frame_hint_height = 0;

    std::atomic<bool> m_stop_requested{false};  // set only by stop(); never withdrawn
    QMutex m_sleep_mutex;
    QWaitCondition m_wake;
};
