/*
 * Implements the packet queue as a mutex-guarded deque of owned packets, each stamped with the
 * serial current when it was queued, and the frame queue as a fixed ring of preallocated AVFrames.
 * A decoder blocked in peek_writable waits on the frame queue but stops on the packet queue's
 * abort flag, so abort() must be followed by wake() to release it.
 */
#include "media/media_engine_queues.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
}

namespace video {

PacketQueue::~PacketQueue()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    clear_locked();
}

void PacketQueue::clear_locked()
{
    for (Entry &entry : m_entries)
        av_packet_free(&entry.pkt);
    m_entries.clear();
    m_bytes = 0;
    m_duration = 0;
}

void PacketQueue::start()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_abort = false;
    // A queue starts aborted, so put() refuses until start() runs.
    m_serial.fetch_add(1);
}

void PacketQueue::abort()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_abort = true;
    }
    m_cond.notify_all();
}

void PacketQueue::flush()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    clear_locked();
    m_serial.fetch_add(1);
}

bool PacketQueue::put(AVPacket *pkt)
{
    // The caller's packet is left empty either way: its data moves into the queue or, on refusal,
    // is released here.
    AVPacket *owned = av_packet_alloc();
    if (!owned) {
        av_packet_unref(pkt);
        return false;
    }
    av_packet_move_ref(owned, pkt);
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_abort) {
            // Each entry also counts its own bookkeeping: a 1000-byte packet adds 1000 +
            // sizeof(Entry).
            m_bytes += owned->size + int(sizeof(Entry));
            m_duration += owned->duration;
            m_entries.push_back({owned, m_serial.load()});
            owned = nullptr;
        }
    }
    if (owned) {
        av_packet_free(&owned);
        return false;
    }
    m_cond.notify_one();
    return true;
}

bool PacketQueue::put_null(int stream_index)
{
    AVPacket *pkt = av_packet_alloc();
    if (!pkt)
        return false;
    pkt->stream_index = stream_index;
    const bool ok = put(pkt);
    av_packet_free(&pkt);
    return ok;
}

int PacketQueue::get(AVPacket *pkt, bool block, int *serial)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        // Abort is checked first, so an aborted queue answers -1 even while packets remain.
        if (m_abort)
            return -1;
        if (!m_entries.empty()) {
            Entry entry = m_entries.front();
            m_entries.pop_front();
            m_bytes -= entry.pkt->size + int(sizeof(Entry));
            m_duration -= entry.pkt->duration;
            av_packet_move_ref(pkt, entry.pkt);
            av_packet_free(&entry.pkt);
            if (serial)
                *serial = entry.serial;
            return 1;
        }
        if (!block)
            return 0;
        m_cond.wait(lock);
    }
}

int PacketQueue::packets() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return int(m_entries.size());
}

int PacketQueue::bytes() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_bytes;
}

int64_t PacketQueue::duration() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_duration;
}

bool PacketQueue::aborted() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_abort;
}

FrameQueue::FrameQueue(const PacketQueue *packets, int max_size, bool keep_last)
    : m_packets(packets), m_max_size(max_size), m_keep_last(keep_last), m_slots(size_t(max_size))
{
    for (DecodedFrame &slot : m_slots)
        slot.frame = av_frame_alloc();
}

FrameQueue::~FrameQueue()
{
    for (DecodedFrame &slot : m_slots)
        av_frame_free(&slot.frame);
}

DecodedFrame *FrameQueue::peek_writable()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    // The abort flag lives in the packet queue, so wake() must be called after aborting it.
    while (m_size >= m_max_size && !m_packets->aborted())
        m_cond.wait(lock);
    if (m_packets->aborted())
        return nullptr;
    return &m_slots[size_t(m_windex)];
}

void FrameQueue::push()
{
    // Only the one writer moves m_windex, so it needs no lock; raising m_size last hands the slot
    // to the reader.
    if (++m_windex == m_max_size)
        m_windex = 0;
    std::lock_guard<std::mutex> lock(m_mutex);
    ++m_size;
}

DecodedFrame *FrameQueue::peek()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // With keep_last, m_rindex holds the frame shown last and m_rindex_shown is 1, so peek looks
    // one slot on: with 3 slots, m_rindex 2 gives slot 0.
    return &m_slots[size_t((m_rindex + m_rindex_shown) % m_max_size)];
}

DecodedFrame *FrameQueue::peek_next()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return &m_slots[size_t((m_rindex + m_rindex_shown + 1) % m_max_size)];
}

DecodedFrame *FrameQueue::peek_last()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return &m_slots[size_t(m_rindex)];
}

void FrameQueue::next()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // The first next() with keep_last only marks the frame shown; each later call frees the
        // previously shown slot.
        if (m_keep_last && !m_rindex_shown) {
            m_rindex_shown = 1;
            return;
        }
    }
    // The slot leaves the reader; release its picture before the writer may reuse it.
    av_frame_unref(m_slots[size_t(m_rindex)].frame);
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (++m_rindex == m_max_size)
            m_rindex = 0;
        --m_size;
    }
    m_cond.notify_one();
}

int FrameQueue::remaining() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_size - m_rindex_shown;
}

void FrameQueue::wake()
{
    { std::lock_guard<std::mutex> lock(m_mutex); }
    m_cond.notify_all();
}

}  // namespace video
