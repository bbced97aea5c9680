/*
 * A clock keeps a time stamp with its offset from media_now(), so a reading is that offset plus
 * the present time, capped by the limit, frozen at the time stamp while paused, and NaN once the
 * tied queue's serial differs from the serial it was last set under.
 */
#include "media/media_engine_clock.h"

#include <chrono>
#include <cmath>

namespace video {

double media_now()
{
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

MediaClock::MediaClock(const std::atomic<int> *queue_serial)
    : m_pts(NAN), m_pts_drift(NAN), m_queue_serial(queue_serial)
{
}

// Example: set_at(10.0, s, 100.0) stores a drift of -90, so at now 102.5 the clock reads 12.5, or
// the limit if that is lower.
double MediaClock::get_locked(double now) const
{
    const int reference = m_queue_serial ? m_queue_serial->load() : m_serial;
    if (reference != m_serial)
        return NAN;
    if (m_paused)
        return m_pts;
    return std::min(m_pts_drift + now, m_limit);
}

double MediaClock::get() const
{
    const double now = media_now();
    std::lock_guard<std::mutex> lock(m_mutex);
    return get_locked(now);
}

void MediaClock::set_at(double pts, int serial, double time, double limit)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_limit = limit;
    m_pts = pts;
    m_pts_drift = pts - time;
    m_serial = serial;
}

void MediaClock::set(double pts, int serial)
{
    set_at(pts, serial, media_now());
}

void MediaClock::set_paused(bool paused)
{
    const double now = media_now();
    std::lock_guard<std::mutex> lock(m_mutex);
    if (paused == m_paused)
        return;
    // Freeze at the current reading, or restart from the frozen reading, so that the time spent
    // paused is not counted as played. The limit stays: the sound handed over has not grown.
    const double current = get_locked(now);
    m_paused = paused;
    m_pts = current;
    m_pts_drift = current - now;
}

int MediaClock::serial() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_serial;
}

// A NaN slave leaves this clock alone; otherwise this clock is reset when it reads NaN itself or
// differs from the slave by more than the threshold.
void MediaClock::sync_to_slave(const MediaClock &slave, double nosync_threshold)
{
    const double slave_value = slave.get();
    const int slave_serial = slave.serial();
    const double own = get();
    if (!std::isnan(slave_value) && (std::isnan(own) || std::fabs(own - slave_value) > nosync_threshold))
        set(slave_value, slave_serial);
}

}  // namespace video
