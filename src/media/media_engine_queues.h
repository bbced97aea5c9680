#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

struct AVFrame;
struct AVPacket;

namespace video {

// Compressed packets between the read thread and one decoder thread. Every flush (a seek)
// raises the serial; packets carry the serial they were queued under, so a decoder can tell
// packets from before the seek from those after it without any further hand-shake.
class PacketQueue {
public:
    PacketQueue() = default;
    ~PacketQueue();
    PacketQueue(const PacketQueue &) = delete;
    PacketQueue &operator=(const PacketQueue &) = delete;

    void start();  // accept packets; raises the serial
    void abort();  // wakes every waiter; put() refuses from now on
    void flush();  // drops every packet and raises the serial

    // Takes over the packet's reference. False (and the packet is released) once aborted.
    bool put(AVPacket *pkt);
    // An empty packet tells the decoder to drain: the stream has ended.
    bool put_null(int stream_index);
    // 1 with a packet, 0 when empty and not blocking, -1 once aborted.
    int get(AVPacket *pkt, bool block, int *serial);

    int serial() const { return m_serial.load(); }
    const std::atomic<int> *serial_source() const { return &m_serial; }
    int packets() const;
    int bytes() const;
    int64_t duration() const;  // in the stream's time base
    bool aborted() const;

private:
    struct Entry {
        AVPacket *pkt = nullptr;
        int serial = 0;
    };
    void clear_locked();

    mutable std::mutex m_mutex;
    std::condition_variable m_cond;
    std::deque<Entry> m_entries;  // guarded by m_mutex
    int m_bytes = 0;              // guarded by m_mutex
    int64_t m_duration = 0;       // guarded by m_mutex
    bool m_abort = true;          // guarded by m_mutex
    // Written under m_mutex; read lock-free by clocks and decoders.
    std::atomic<int> m_serial{0};
};

// One decoded frame with what the presentation side needs to schedule it.
struct DecodedFrame {
    AVFrame *frame = nullptr;
    int serial = 0;
    double pts = 0.0;       // seconds, NaN when unknown
    double duration = 0.0;  // seconds
};

// Decoded frames between a decoder thread (the only writer) and one reader: the caller of
// next_frame for pictures, the SDL audio thread for sound. A ring as in ffplay: the reader may
// keep the last frame it took ("keep last") while the writer fills the other slots, so the
// frame being shown is never overwritten under the reader's hands. Indices and size are guarded
// by m_mutex; a slot's contents belong to the writer until push() and to the reader afterwards.
class FrameQueue {
public:
    FrameQueue(const PacketQueue *packets, int max_size, bool keep_last);
    ~FrameQueue();
    FrameQueue(const FrameQueue &) = delete;
    FrameQueue &operator=(const FrameQueue &) = delete;

    // Writer: waits for a free slot; null once the packet queue is aborted.
    DecodedFrame *peek_writable();
    void push();

    // Reader: the frame to show next, the one after it and the one shown last. Callers check
    // remaining() first; none of these waits.
    DecodedFrame *peek();
    DecodedFrame *peek_next();
    DecodedFrame *peek_last();
    void next();  // the frame from peek() becomes the last shown one
    int remaining() const;  // frames not yet shown

    void wake();  // lets a waiting writer notice an abort

private:
    const PacketQueue *m_packets;  // fixed; only its abort flag is read
    const int m_max_size;          // fixed
    const bool m_keep_last;        // fixed
    std::vector<DecodedFrame> m_slots;  // slots owned as described above

    mutable std::mutex m_mutex;
    std::condition_variable m_cond;
    int m_rindex = 0;        // reader-owned, written under m_mutex
    int m_rindex_shown = 0;  // reader-owned
    int m_windex = 0;        // writer-owned
    int m_size = 0;          // guarded by m_mutex
};

}  // namespace video
