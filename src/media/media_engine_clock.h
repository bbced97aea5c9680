#pragma once

#include <atomic>
#include <cmath>
#include <mutex>

namespace video {

// Monotonic time in seconds; every clock and deadline of the engine reads this one source.
double media_now();

// A playback clock in the manner of ffplay: the last time stamp set, and the monotonic time at
// which it was set, so that reading it later extrapolates at normal speed. A clock tied to a
// packet queue reads as NaN once that queue has been flushed by a seek (its serial moved on), so
// nothing is ever synchronised against a position from before the seek.
// Every member is guarded by m_mutex; the clock is read and set from several threads (the SDL
// audio thread, the caller of next_frame, the read thread and the control calls).
class MediaClock {
public:
    // queue_serial: the serial of the packet queue that feeds this clock, or null for a clock
    // that is its own reference (the external clock).
    explicit MediaClock(const std::atomic<int> *queue_serial = nullptr);
    MediaClock(const MediaClock &) = delete;
    MediaClock &operator=(const MediaClock &) = delete;

    double get() const;  // seconds, NaN when unset or stale
    // `limit`: the clock reads no further than this however long it runs on, for a clock that
    // cannot pass the end of what it was given (the sound handed to the device so far).
    void set_at(double pts, int serial, double time, double limit = INFINITY);
    void set(double pts, int serial);
    void set_paused(bool paused);
    int serial() const;

    // Follows `slave` when this clock is unset or has drifted more than the no-sync threshold
    // from it; that is how the external clock picks up where sound or picture are.
    void sync_to_slave(const MediaClock &slave, double nosync_threshold);

private:
    double get_locked(double now) const;

    mutable std::mutex m_mutex;
    double m_pts;         // guarded by m_mutex
    double m_pts_drift;   // pts minus the time it was set at; guarded by m_mutex
    double m_limit = INFINITY;    // guarded by m_mutex
    int m_serial = -1;            // guarded by m_mutex
    bool m_paused = false;        // guarded by m_mutex
    const std::atomic<int> *m_queue_serial = nullptr;  // fixed at construction
};

}  // namespace video
