/*
 * Runs one video through the media engine on a worker thread and paces its pictures to the GUI.
 * run() opens the engine through the opener and applies the stored volume and size hint. It then
 * hands over to first_frame_wait, which polls until the first picture, the end, an error or the
 * 30-second limit. After that, paced_loop fetches one picture each time the frame interval divided
 * by the speed has passed. The GUI thread's setters and the worker share their state under mutex;
 * stop() raises an atomic flag, wakes any sleep through m_wake and joins the thread, and run()
 * ends in cleanup(), which closes and drops the player.
 */
#include "video/video_player_thread.h"

#include <algorithm>
#include <chrono>
#include <exception>

#include <QDeadlineTimer>
#include <QMetaType>
#include <QMutexLocker>

#include "common/diagnostics.h"
#include "media/media_engine.h"

namespace {

// Control calls into the player may fail by returning false or by throwing; the worker treats
// both the same and goes on.
template <typename Call>
bool guarded(Call call)
{
    try {
        return call();
    } catch (...) {
        return false;
    }
}

// An exception whose what() is empty still yields a non-empty reason through the fallback text.
QString describe(const std::exception &error)
{
    const QString text = QString::fromUtf8(error.what());
    return text.isEmpty() ? QStringLiteral("未知错误") : text;
}

// The engine opens and reads in the background; when that fails, its fetches say "error" from
// then on. That is a failed fetch: the run ends with the engine's reason.
QString engine_failure(const video::MediaPlayback &engine)
{
    QString text;
    try {
        text = engine.error_text();
    } catch (...) {
    }
    return text.isEmpty() ? QStringLiteral("播放器出错") : text;
}

}  // namespace

VideoPlayerThread::VideoPlayerThread(const QString &video_url, double frame_interval_ms,
                                     video::MediaOpener opener, QObject *parent)
    : QThread(parent),
      video_url(video_url),
      frame_interval_ms(frame_interval_ms),
      target_frame_interval(frame_interval_ms / 1000.0),
      m_opener(opener ? std::move(opener) : video::MediaOpener(&video::MediaEngine::open))
{
    // The function-local static registers the type once per process, so frame_ready can carry a
    // VideoFrame across a queued connection to the GUI thread.
    static const int frame_type = qRegisterMetaType<video::VideoFrame>("video::VideoFrame");
    Q_UNUSED(frame_type)
}

VideoPlayerThread::~VideoPlayerThread()
{
    // Owners stop a worker before they drop it; this keeps a careless owner from crashing.
    if (isRunning())
        stop();
}

void VideoPlayerThread::set_timing(Timing timing) { m_timing = std::move(timing); }

double VideoPlayerThread::now() const
{
    if (m_timing.now)
        return m_timing.now();
    using namespace std::chrono;
    // Only differences between readings are used, so the steady clock's epoch does not matter.
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

void VideoPlayerThread::sleep_for(double seconds)
{
    if (m_timing.sleep)
        m_timing.sleep(seconds);
    else
        interruptible_sleep(seconds);
}

void VideoPlayerThread::interruptible_sleep(double seconds)
{
    QDeadlineTimer deadline(Qt::PreciseTimer);
    // Example: 0.0125 s becomes 12500000 ns, split into 0 whole seconds and 12500000 ns.
    const qint64 nanoseconds = qint64(seconds * 1e9);
    deadline.setPreciseRemainingTime(nanoseconds / 1000000000, nanoseconds % 1000000000, Qt::PreciseTimer);
    // The flag is checked while holding m_sleep_mutex, and stop() takes the same mutex before
    // wakeAll(), so a stop cannot slip in between the check and the wait; the loop also absorbs
    // spurious wakeups.
    QMutexLocker lock(&m_sleep_mutex);
    while (!m_stop_requested.load() && !deadline.hasExpired())
        m_wake.wait(&m_sleep_mutex, deadline);
}

bool VideoPlayerThread::playing() const
{
    QMutexLocker lock(&mutex);
    return is_playing;
}

bool VideoPlayerThread::paused() const
{
    QMutexLocker lock(&mutex);
    return is_paused;
}

void VideoPlayerThread::run()
{
    // Read under the mutex because the GUI thread may change the speed at any time.
    double rate = 1.0;
    {
        QMutexLocker lock(&mutex);
        rate = playback_rate;
    }
    diag::line(QStringLiteral("[播放线程] 创建播放器: ") + video_url);
    diag::line(QStringLiteral("[播放线程] 目标帧间隔: %1ms, 播放速率: %2x")
                   .arg(frame_interval_ms, 0, 'f', 2)
                   .arg(rate, 0, 'f', 1));
    emit buffering_status(true);

    QString failure;
    bool failed = false;
    // A stop before the open skips it entirely: failed stays false, so no error is reported and
    // only the clean-up runs.
    if (!m_stop_requested.load()) {
        std::unique_ptr<video::MediaPlayback> opened;
        QString open_error;
        try {
            opened = m_opener(video_url, video::MediaOpenOptions{}, &open_error);
        } catch (const std::exception &error) {
            open_error = describe(error);
        } catch (...) {
            open_error = QStringLiteral("未知错误");
        }

        if (!opened) {
            failed = true;
            failure = open_error.isEmpty() ? QStringLiteral("无法创建播放器") : open_error;
        } else {
            video::MediaPlayback *engine = opened.get();
            {
                // Storing and configuring the player under the mutex means a GUI setter either
                // runs first and only stores its value, which is applied here, or runs after and
                // reaches a player already set up.
                QMutexLocker lock(&mutex);
                player = std::move(opened);
                const double start_volume = volume;
                guarded([&] { return engine->set_audio_volume(start_volume); });
                if (frame_hint_width > 0 && frame_hint_height > 0) {
                    const int width = frame_hint_width;
                    const int height = frame_hint_height;
                    guarded([&] { return engine->set_frame_size_hint(width, height); });
                }
                // A stop that came while the open ran is final: the player is only closed.
                if (!m_stop_requested.load())
                    is_playing = true;
                is_paused = false;
                // Seeds the pacing clock; first_frame_wait replaces it with the time of the first
                // picture.
                last_frame_time = now();
                play_position = 0.0;
            }
            Outcome outcome = first_frame_wait(&failure);
            if (outcome == Outcome::Continue)
                outcome = paced_loop(&failure);
            // Ended and Continue both count as success; only Failed produces an error report.
            failed = outcome == Outcome::Failed;
        }
    }

    // The report is emitted before cleanup(), so it comes ahead of the player's close.
    if (failed)
        emit playback_error(QStringLiteral("播放错误: ") + failure);
    cleanup();
}

VideoPlayerThread::Outcome VideoPlayerThread::first_frame_wait(QString *failure)
{
    video::MediaPlayback *engine = player.get();  // only this thread replaces it
    const double wait_start = now();
    // Ends as soon as stop() clears is_playing; the Continue returned then lets paced_loop see the
    // cleared flag and return at once, so a stop never yields an error.
    while (playing()) {
        video::FrameFetch fetch;
        try {
            fetch = engine->next_frame();
        } catch (const std::exception &error) {
            *failure = describe(error);
            return Outcome::Failed;
        } catch (...) {
            *failure = QStringLiteral("未知错误");
            return Outcome::Failed;
        }

        if (fetch.frame) {
            emit buffering_status(false);
            emit playback_started();
            diag::line(QStringLiteral("[播放线程] ✅ 第一帧已加载，耗时: %1秒").arg(now() - wait_start, 0, 'f', 1));
            emit frame_ready(*fetch.frame);
            QMutexLocker lock(&mutex);
            last_frame_time = now();
            return Outcome::Continue;
        }
        if (fetch.at_eof()) {
            // is_playing stays set: the paced loop meets the end again and reports it again.
            emit playback_ended();
            emit buffering_status(false);
            return Outcome::Continue;
        }
        if (fetch.at_error()) {
            *failure = engine_failure(*engine);
            return Outcome::Failed;
        }

        sleep_for(FIRST_FRAME_POLL_S);
        // Tested after each 0.05 s poll, so on the real clock about 600 empty polls pass before
        // the 30 s timeout.
        if (now() - wait_start > FIRST_FRAME_LIMIT_S) {
            diag::line(QStringLiteral("[播放线程] ⚠️ 视频加载超时"));
            emit buffering_status(false);
            *failure = QStringLiteral("视频加载超时");
            return Outcome::Failed;
        }
    }
    return Outcome::Continue;
}

VideoPlayerThread::Outcome VideoPlayerThread::paced_loop(QString *failure)
{
    video::MediaPlayback *engine = player.get();
    for (;;) {
        bool paused_now = false;
        double due = 0.0;
        {
            QMutexLocker lock(&mutex);
            if (!is_playing)
                return Outcome::Continue;
            paused_now = is_paused;
            // Example: a 40 ms interval at speed 2.0 gives 0.04 / 2 = 0.02, so the next fetch is
            // due 20 ms after the last picture; a speed change takes effect on the next pass.
            due = last_frame_time + target_frame_interval / playback_rate;
        }
        if (paused_now) {
            // Nothing is fetched while paused; the 10 ms poll keeps a resume or stop noticed
            // quickly.
            sleep_for(PAUSED_POLL_S);
            continue;
        }

        const double reading = now();
        if (reading < due) {
            // The 1 ms floor keeps a due time only a hair ahead from becoming a zero-length sleep.
            sleep_for(std::max(MIN_SLEEP_S, due - reading));
            continue;
        }

        video::FrameFetch fetch;
        try {
            fetch = engine->next_frame();
        } catch (const std::exception &error) {
            *failure = describe(error);
            return Outcome::Failed;
        } catch (...) {
            *failure = QStringLiteral("未知错误");
            return Outcome::Failed;
        }
        if (fetch.at_eof()) {
            emit playback_ended();
            return Outcome::Ended;
        }
        if (fetch.at_error()) {
            *failure = engine_failure(*engine);
            return Outcome::Failed;
        }
        if (fetch.frame) {
            // At speed 2.0 with a 40 ms interval, pictures come every 20 ms yet each adds 0.04 s,
            // so the position follows the video's own time.
            double position = 0.0;
            {
                QMutexLocker lock(&mutex);
                play_position += target_frame_interval;  // whatever the speed
                position = play_position;
                // The time of the check, not of the fetch's return, so time spent fetching does
                // not push later pictures back.
                last_frame_time = reading;
            }
            emit position_changed(position);
            emit frame_ready(*fetch.frame);
        }
        // Neither: the player's clock says the picture is not due yet. When it says how long
        // until it is, wait that long rather than asking again and again, which would keep a
        // core busy for as long as the player holds the picture back (up to a whole frame when
        // it waits for the sound); otherwise ask again at once.
        if (!fetch.frame && fetch.due_in > 0)
            sleep_for(std::min(fetch.due_in, DUE_WAIT_LIMIT_S));
    }
}

void VideoPlayerThread::cleanup()
{
    QMutexLocker lock(&mutex);
    // Cleared under the mutex so playing() reports false; a failing or throwing close is swallowed
    // and the pointer dropped either way, leaving later GUI calls to find no player.
    is_playing = false;
    if (player) {
        if (guarded([&] { return player->close(); }))
            diag::line(QStringLiteral("[播放线程] 播放器已关闭"));
        player.reset();
    }
}

void VideoPlayerThread::toggle_pause()
{
    QMutexLocker lock(&mutex);
    // Before the open or after the clean-up a pause press is dropped, not stored.
    if (!player)
        return;
    is_paused = !is_paused;
    const bool paused_now = is_paused;
    guarded([&] { return player->set_paused(paused_now); });
}

void VideoPlayerThread::set_volume(int new_volume)
{
    QMutexLocker lock(&mutex);
    // Scales the 0–100 value, e.g. 50 to 0.5; stored even without a player so run() applies it on
    // open.
    volume = new_volume / 100.0;
    if (player) {
        const double applied = volume;
        guarded([&] { return player->set_audio_volume(applied); });
    }
}

void VideoPlayerThread::set_frame_size_hint(int width, int height)
{
    QMutexLocker lock(&mutex);
    frame_hint_width = width;
    // Kept so run() can pass it on at open time, where a size with a zero side is skipped.
    frame_hint_height = height;
    if (player)
        guarded([&] { return player->set_frame_size_hint(width, height); });
}

void VideoPlayerThread::set_playback_rate(double rate)
{
    // A speed of 0 or less would make the next fetch due never (or always); the widget only
    // offers 0.5 to 2.0.
    if (!(rate > 0))
        return;
    QMutexLocker lock(&mutex);
    // An exact repeat is ignored without a log line.
    if (rate == playback_rate)
        return;
    const double old_rate = playback_rate;
    playback_rate = rate;
    diag::line(QStringLiteral("[播放线程] 播放速率: %1x -> %2x").arg(old_rate, 0, 'f', 1).arg(rate, 0, 'f', 1));
}

void VideoPlayerThread::seek(double position)
{
    QMutexLocker lock(&mutex);
    if (!player)
        return;
    // A failed or throwing seek leaves the position and pacing untouched.
    if (!guarded([&] { return player->seek_to(position); }))
        return;
    play_position = position;
    // Restarts pacing so the next picture is due one interval after the seek, with the reported
    // position resuming from the target.
    last_frame_time = now();
    diag::line(QStringLiteral("[播放线程] 跳转到: %1秒").arg(position, 0, 'f', 2));
}

void VideoPlayerThread::stop()
{
    diag::line(QStringLiteral("[播放线程] 正在停止..."));
    {
        QMutexLocker lock(&mutex);
        // Stored under the same mutex run() holds when it decides is_playing, so a stop during the
        // open cannot be overwritten.
        m_stop_requested.store(true);
        is_playing = false;
    }
    {
        QMutexLocker lock(&m_sleep_mutex);
        m_wake.wakeAll();
    }
    // Blocks the calling thread until run() has finished, including the player's close.
    wait();
    diag::line(QStringLiteral("[播放线程] 已停止"));
}
