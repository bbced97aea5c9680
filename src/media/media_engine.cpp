#include "media/media_engine.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <QByteArray>
#include <QSize>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libavutil/mem.h>
#include <libavutil/samplefmt.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include <SDL.h>

#ifdef __linux__
#include <pthread.h>
#endif

#include "common/background_work.h"
#include "common/web_address.h"
#include "media/media_engine_audio.h"
#include "media/media_engine_clock.h"
#include "media/media_engine_queues.h"
#include "net/proxy.h"
#include "net/proxy_resolver.h"

namespace video {
namespace {

// A picture that is off from the master clock by less than this is left alone: correcting
// smaller differences would only make the pace uneven. Beyond it the wait for the next picture
// takes up the whole difference, in either direction, so a picture never drifts further from
// the sound than this plus the clock's own jitter. (Waiting a whole extra frame, or the
// frame's length as the threshold, let pictures lead a sound that plays slower than the wall
// clock by up to 40 ms before anything was corrected.)
constexpr double AV_SYNC_THRESHOLD = 0.010;
// A picture this late after its due time restarts the pacing from now rather than being rushed.
constexpr double AV_SYNC_THRESHOLD_MAX = 0.1;
// A difference this large is a jump (broken time stamps, a clock not yet settled after a seek),
// not drift: nothing is corrected against it.
constexpr double AV_NOSYNC_THRESHOLD = 10.0;

// Read-ahead limits: all queues together, and enough per stream once it holds this many packets
// and at least a second of media.
constexpr int MAX_QUEUE_BYTES = 15 * 1024 * 1024;
constexpr int MIN_FRAMES = 25;
constexpr int VIDEO_PICTURE_QUEUE_SIZE = 3;
constexpr int SAMPLE_QUEUE_SIZE = 9;

// SDL's buffer: a power of two of samples, about 1/30 s (2048 at 48 kHz), as ffplay asks. Each
// buffer is a deadline for the audio thread; on a machine busy decoding more than it can, 20 ms
// buffers came late and broke the sound, and drivers that pace by sleeping (dummy, disk) sleep
// whole milliseconds and lose the thread's own time on every buffer, so that the sound ran up to
// a tenth slow. The sound's start still meets the first picture: see fill_audio.
constexpr int AUDIO_CALLBACKS_PER_SECOND = 30;
constexpr int64_t NETWORK_TIMEOUT_US = int64_t(MediaEngine::NETWORK_TIMEOUT_MS) * 1000;
// Only network protocols: an address such as "concat:" or "subfile:" cannot reach local files.
constexpr const char *PROTOCOL_WHITELIST = web_address::FFMPEG_PROTOCOLS;
// RGB buffers that are reused once the widget has let go of them.
constexpr int RGB_POOL_SIZE = 4;
// When the read thread has nothing to do it looks again after this long.
constexpr auto READ_IDLE_WAIT = std::chrono::milliseconds(10);
// How long close() waits for a streaming read thread to end. After the abort every FFmpeg call
// it makes returns within milliseconds, save one: the name resolver, which no interrupt reaches
// and which HTTP meets again when a seek opens a new connection. Past this the thread is left to
// end on its own.
constexpr auto CLOSE_WAIT = std::chrono::milliseconds(500);

enum Phase { PHASE_OPENING = 0, PHASE_OPEN = 1, PHASE_FAILED = 2 };

// Names show in profilers and per-thread CPU figures; threads started by a thread inherit its
// name, which is how libavcodec's own decoding threads get theirs.
void name_this_thread(const char *name)
{
#ifdef __linux__
    pthread_setname_np(pthread_self(), name);
#else
    Q_UNUSED(name)
#endif
}

QString av_error_text(int err)
{
    char buf[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(err, buf, sizeof buf);
    return QString::fromUtf8(buf);
}

// One decoder thread's side of a stream, as in ffplay: it pulls packets, notices a seek by the
// serial of the packets, and feeds a frame queue.
struct Decoder {
    AVCodecContext *avctx = nullptr;  // set by the read thread before the thread starts; then the
                                      // decoder thread's until it is joined
    PacketQueue *queue = nullptr;     // fixed
    std::condition_variable *empty_queue_cond = nullptr;  // fixed; wakes the read thread
    AVPacket *pkt = nullptr;          // decoder thread
    int pkt_serial = -1;              // decoder thread
    bool packet_pending = false;      // decoder thread
    int64_t next_pts = AV_NOPTS_VALUE;  // decoder thread
    AVRational next_pts_tb{0, 1};       // decoder thread
    // The serial whose stream the decoder has drained; written by the decoder thread, read by
    // the presentation side to tell the end.
    std::atomic<int> finished{0};
    std::thread thread;  // started and joined by the read thread

    // 1 with a frame, 0 when drained for this serial, -1 when aborted.
    int decode_frame(AVFrame *frame);
};

int Decoder::decode_frame(AVFrame *frame)
{
    for (;;) {
        if (queue->serial() == pkt_serial) {
            int ret = 0;
            do {
                if (queue->aborted())
                    return -1;
                ret = avcodec_receive_frame(avctx, frame);
                if (ret >= 0) {
                    if (avctx->codec_type == AVMEDIA_TYPE_VIDEO) {
                        frame->pts = frame->best_effort_timestamp;
                    } else {
                        const AVRational tb{1, frame->sample_rate};
                        if (frame->pts != AV_NOPTS_VALUE)
                            frame->pts = av_rescale_q(frame->pts, avctx->pkt_timebase, tb);
                        else if (next_pts != AV_NOPTS_VALUE)
                            frame->pts = av_rescale_q(next_pts, next_pts_tb, tb);
                        if (frame->pts != AV_NOPTS_VALUE) {
                            next_pts = frame->pts + frame->nb_samples;
                            next_pts_tb = tb;
                        }
                    }
                    return 1;
                }
                if (ret == AVERROR_EOF) {
                    finished = pkt_serial;
                    avcodec_flush_buffers(avctx);
                    return 0;
                }
            } while (ret != AVERROR(EAGAIN));
        }

        for (;;) {
            if (queue->packets() == 0)
                empty_queue_cond->notify_all();
            if (packet_pending) {
                packet_pending = false;
            } else {
                const int old_serial = pkt_serial;
                if (queue->get(pkt, true, &pkt_serial) < 0)
                    return -1;
                if (old_serial != pkt_serial) {
                    avcodec_flush_buffers(avctx);
                    finished = 0;
                    next_pts = AV_NOPTS_VALUE;
                }
            }
            if (queue->serial() == pkt_serial)
                break;
            av_packet_unref(pkt);
        }

        if (avcodec_send_packet(avctx, pkt) == AVERROR(EAGAIN))
            packet_pending = true;
        else
            av_packet_unref(pkt);
    }
}

}  // namespace

struct MediaEngine::State {
    State(const QString &address, const MediaOpenOptions &open_options, const Tuning &tuning_)
        : url(address.toUtf8()), options(open_options), tuning(tuning_), opened_at(media_now())
    {
        if (options.paused) {
            paused = true;
            paused_at = opened_at;
            audclk.set_paused(true);
            vidclk.set_paused(true);
            extclk.set_paused(true);
        }
    }
    ~State();

    // --- read thread
    void read_main();
    bool open_input();
    bool connect_input();
    struct ChosenStreams {
        int video = -1;
        int audio = -1;
    };
    ChosenStreams choose_streams();
    bool open_streams(const ChosenStreams &chosen);
    void start_decoders();
    bool open_decoder(Decoder &decoder, int stream_index);
    bool open_audio_output();
    void read_loop();
    void apply_seek();
    bool has_enough_packets(const AVStream *st, const PacketQueue &queue) const;
    void stop_streams();
    void fail(const QString &text);

    // --- decoder threads
    void video_main();
    void adapt_effort(double lag, double frame_duration);
    void audio_main();

    // --- SDL audio thread
    void fill_audio(uint8_t *stream, int len);
    int decode_audio_frame();

    // --- caller of next_frame, under refresh_mutex
    void video_refresh(FrameFetch &out);
    void drain_audio_without_output();
    bool playback_finished() const;
    double compute_target_delay(double delay) const;
    double vp_duration(const DecodedFrame *vp, const DecodedFrame *nextvp) const;
    VideoFrame to_rgb(const DecodedFrame &frame);
    QSize shown_size(const AVFrame *f) const;
    bool scale_to(const AVFrame *f, const QSize &size, int rows);
    QByteArray *rgb_buffer(int size, int capacity);

    void prepare_first_picture();
    void start_audio_locked();
    void apply_audio_pause_locked();
    double master_clock() const { return audio_output ? audclk.get() : extclk.get(); }
    double since_open() const { return media_now() - opened_at; }
    QString status_word() const;

    // Fixed at construction.
    const QByteArray url;
    const MediaOpenOptions options;
    const Tuning tuning;
    const double opened_at;

    // Set once by close(); read by every thread and by FFmpeg's interrupt callback.
    std::atomic<bool> abort_request{false};
    // Written by the read thread; everything below that the read thread sets up before it
    // publishes PHASE_OPEN is read-only from then on.
    std::atomic<int> phase{PHASE_OPENING};

    mutable std::mutex error_mutex;
    QString error;  // guarded by error_mutex

    // Owned by the read thread, which frees them before it ends; the decoder threads, which it
    // starts and joins, read the two stream records.
    AVFormatContext *ic = nullptr;
    AVStream *video_st = nullptr;
    AVStream *audio_st = nullptr;

    // Written by the read thread before PHASE_OPEN, read-only afterwards.
    bool has_video = false;
    bool has_audio = false;
    double start_time = 0.0;  // seconds; subtracted from the time stamps handed out
    double max_frame_duration = 3600.0;
    AVRational video_frame_rate{0, 1};

    PacketQueue videoq;  // internally locked
    PacketQueue audioq;  // internally locked
    FrameQueue pictq{&videoq, VIDEO_PICTURE_QUEUE_SIZE, true};  // decoder writes, next_frame reads
    FrameQueue sampq{&audioq, SAMPLE_QUEUE_SIZE, true};  // decoder writes, audio callback reads
    Decoder viddec;
    Decoder auddec;

    // Internally locked; see MediaClock.
    MediaClock audclk{audioq.serial_source()};
    MediaClock vidclk{videoq.serial_source()};
    MediaClock extclk;

    // The read thread sleeps on this while its queues are full or the stream has ended.
    std::mutex continue_mutex;
    std::condition_variable continue_read;

    // Control state shared by the control calls and the read thread.
    std::mutex control_mutex;
    bool closed = false;       // guarded by control_mutex
    bool seek_req = false;     // guarded by control_mutex
    double seek_pos = 0.0;     // guarded by control_mutex; seconds from the start
    // Opened by the read thread before PHASE_OPEN and closed by it after close() has fenced off
    // next_frame and the control calls; whether it runs is decided under refresh_mutex.
    std::atomic<SDL_AudioDeviceID> audio_dev{0};
    // Raised by seek_to until the read thread has flushed the queues, so that nothing from
    // before the seek is handed out meanwhile.
    std::atomic<bool> seek_pending{false};
    std::atomic<bool> closing{false};  // set by close() under refresh_mutex
    std::atomic<bool> paused{false};   // written by set_paused under both mutexes

    // The first frames of this serial that end before the seek target are dropped by the
    // decoders. Written by the read thread right after a flush, before it queues any packet of
    // the new serial; read by the decoder threads.
    std::atomic<int> video_seek_serial{-1};
    std::atomic<int> audio_seek_serial{-1};
    std::atomic<double> seek_target{0.0};  // absolute stream seconds

    // Read thread only.
    bool eof = false;
    // Video decoder thread only: the decoder leaves work out to catch up with the clock.
    bool reduced_effort = false;

    // Presentation side: guarded by refresh_mutex, which next_frame only try-locks.
    std::mutex refresh_mutex;
    double frame_timer = 0.0;
    double paused_at = 0.0;
    bool audio_started = false;  // the sound may play (it waits for the first picture)
    // When the sound was let go, with the first picture; NaN before. Read by the audio thread.
    std::atomic<double> audio_released_at{NAN};
    SwsContext *sws = nullptr;        // to RGB, at the size handed out
    SwsContext *scale_ctx = nullptr;  // decoded picture to a smaller YUV picture
    AVFrame *scaled = nullptr;        // that smaller picture
    std::vector<QByteArray> rgb_pool;
    size_t rgb_pool_next = 0;
    // The first picture, converted by the decoder thread as soon as it is queued, so that while
    // the engine was opened ahead of its first fetch nothing is left to do when that fetch comes.
    // Used only if the picture to hand out is still that one and the box has not changed since.
    std::optional<VideoFrame> first_picture;
    int first_picture_serial = -1;
    double first_picture_pts = NAN;
    uint64_t first_picture_hint = 0;
    // "eof" or "error" has been reported; sticky until a seek. Written under refresh_mutex, read
    // lock-free for the status word.
    std::atomic<bool> reported_end{false};
    std::atomic<bool> read_failed{false};  // the stream broke off: the end is an "error"

    // SDL audio thread's own state, set up by the read thread before the device is unpaused.
    std::atomic<bool> audio_output{false};  // a device plays the sound; fixed once PHASE_OPEN
    int audio_hw_buf_size = 0;
    int audio_device_buffers = 2;  // how many of its buffers the device holds ahead of the sound
    int audio_bytes_per_sec = 0;
    int audio_tgt_freq = 0;
    int audio_tgt_channels = 0;
    AVChannelLayout audio_tgt_layout{};
    AVChannelLayout audio_src_layout{};
    int audio_src_format = -1;
    int audio_src_freq = 0;
    SwrContext *swr = nullptr;
    uint8_t *audio_buf = nullptr;     // points into audio_buf1
    uint8_t *audio_buf1 = nullptr;
    unsigned audio_buf1_size = 0;
    int audio_buf_size = 0;
    int audio_buf_index = 0;
    double audio_clock = NAN;
    int audio_clock_serial = -1;
    bool audio_aligned = false;  // the sound's start has been put in step with the first picture
    std::atomic<bool> audio_buffer_empty{true};  // written by the audio thread, read by next_frame
    std::atomic<float> volume{1.0f};  // set by set_audio_volume, applied by the audio thread
    // The box pictures are scaled down to fit, width in the high half, height in the low half;
    // 0 for the natural size. Set by any thread, read by the caller of next_frame.
    std::atomic<uint64_t> size_hint{0};

    // Counters, written by whoever notices and read by stats().
    std::atomic<int> frames_shown{0};
    std::atomic<int> frames_dropped{0};
    std::atomic<int> effort_reductions{0};
    std::atomic<double> rgb_seconds{0.0};
    std::atomic<double> t_input_opened{NAN};
    std::atomic<double> t_streams_found{NAN};
    std::atomic<double> t_first_decoded{NAN};
    std::atomic<double> t_first_shown{NAN};

    // The read thread says here that it has ended, so that close() can wait for it within a bound.
    std::mutex end_mutex;
    std::condition_variable end_cond;
    bool read_ended = false;  // guarded by end_mutex
    // Started by the constructor; joined by close(), or detached when the thread cannot be
    // waited for. The thread owns the state too, so whatever it still uses lives until it ends.
    std::thread read_thread;

    void end_read_thread();
};

MediaEngine::State::~State()
{
    sws_freeContext(sws);
    sws_freeContext(scale_ctx);
    av_frame_free(&scaled);
}

void MediaEngine::State::end_read_thread()
{
    if (!read_thread.joinable())
        return;
    // While the address is still being opened nothing plays, and the thread may be inside the
    // name resolver, which may never return: it is let go at once and frees everything itself.
    // Once open, it ends within milliseconds of the abort, unless a reconnection met the resolver.
    bool ended = false;
    if (phase != PHASE_OPENING) {
        std::unique_lock<std::mutex> lock(end_mutex);
        ended = end_cond.wait_for(lock, CLOSE_WAIT, [this] { return read_ended; });
    }
    if (ended)
        read_thread.join();
    else
        read_thread.detach();
}

void MediaEngine::State::fail(const QString &text)
{
    {
        std::lock_guard<std::mutex> lock(error_mutex);
        if (error.isEmpty())
            error = text;
    }
    phase = PHASE_FAILED;
}

// ---------------------------------------------------------------- read thread

void MediaEngine::State::read_main()
{
    name_this_thread("media-open");
    if (open_input()) {
        name_this_thread("media-read");
        phase = PHASE_OPEN;
        read_loop();
    }
    stop_streams();
    // SDL keeps per-thread data (its error text) for threads it did not start; free ours.
    SDL_TLSCleanup();
}

bool MediaEngine::State::open_input()
{
    if (!connect_input())
        return false;
    const ChosenStreams chosen = choose_streams();
    if (ic->start_time != AV_NOPTS_VALUE)
        start_time = double(ic->start_time) / AV_TIME_BASE;
    max_frame_duration = (ic->iformat->flags & AVFMT_TS_DISCONT) ? 10.0 : 3600.0;
    if (!open_streams(chosen))
        return false;
    if (has_audio)
        audio_output = open_audio_output();
    start_decoders();
    return true;
}

// Opens the address and reads the stream information; false (with the failure set, unless
// a close asked for it) when either fails.
bool MediaEngine::State::connect_input()
{
    // The way to the address, decided here on the read thread, which may wait for it.
    const std::optional<net::Proxy> proxy = net::ProxyResolver::instance().decide(
        QString::fromUtf8(url), MediaEngine::NETWORK_TIMEOUT_MS, [this] { return abort_request.load(); });
    if (abort_request)
        return false;
    if (!proxy) {
        fail(QStringLiteral("无法打开视频: %1 秒内没有确定代理设置").arg(MediaEngine::NETWORK_TIMEOUT_MS / 1000));
        return false;
    }
    // FFmpeg's HTTP speaks only to HTTP proxies.
    if (proxy->kind == net::Proxy::Kind::Socks5) {
        fail(QStringLiteral("无法打开视频: 视频不能经 SOCKS5 代理 %1 播放").arg(proxy->name()));
        return false;
    }

    ic = avformat_alloc_context();
    if (!ic) {
        fail(QStringLiteral("无法打开视频: 内存不足"));
        return false;
    }
    // Every blocking FFmpeg call polls this, so a close ends a stalled connect or read at once.
    ic->interrupt_callback.callback = [](void *opaque) -> int {
        return static_cast<State *>(opaque)->abort_request.load() ? 1 : 0;
    };
    ic->interrupt_callback.opaque = this;

    AVDictionary *opts = nullptr;
    av_dict_set(&opts, "protocol_whitelist", PROTOCOL_WHITELIST, 0);
    // "timeout" reaches the TCP layer under HTTP (connect and each read); "rw_timeout" is the
    // generic I/O limit. Either one ends a stalled server; the interrupt callback ends a close.
    av_dict_set_int(&opts, "timeout", NETWORK_TIMEOUT_US, 0);
    av_dict_set_int(&opts, "rw_timeout", NETWORK_TIMEOUT_US, 0);
    // Passed down to TLS for https. Empty for a direct connection, which keeps FFmpeg from
    // taking the environment's http_proxy instead.
    av_dict_set(&opts, "http_proxy", proxy->http_proxy_url().constData(), 0);
    int err = avformat_open_input(&ic, url.constData(), nullptr, &opts);
    av_dict_free(&opts);
    t_input_opened = since_open();
    if (err < 0) {
        if (!abort_request) {
            const QString via = proxy->direct() ? QString() : QStringLiteral("（经代理 %1）").arg(proxy->name());
            fail(QStringLiteral("无法打开视频%1: %2").arg(via, av_error_text(err)));
        }
        return false;
    }

    err = avformat_find_stream_info(ic, nullptr);
    t_streams_found = since_open();
    if (abort_request)
        return false;
    if (err < 0) {
        fail(QStringLiteral("无法读取视频信息: %1").arg(av_error_text(err)));
        return false;
    }
    return true;
}

// The best picture and sound streams the options ask for; every other stream is discarded.
MediaEngine::State::ChosenStreams MediaEngine::State::choose_streams()
{
    ChosenStreams chosen;
    if (options.video) {
        chosen.video = av_find_best_stream(ic, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
        // Cover art in a sound file is not a picture stream to play.
        if (chosen.video >= 0 && (ic->streams[chosen.video]->disposition & AV_DISPOSITION_ATTACHED_PIC))
            chosen.video = -1;
    }
    if (options.audio)
        chosen.audio = av_find_best_stream(ic, AVMEDIA_TYPE_AUDIO, -1, chosen.video, nullptr, 0);
    for (unsigned i = 0; i < ic->nb_streams; ++i) {
        if (int(i) != chosen.video && int(i) != chosen.audio)
            ic->streams[i]->discard = AVDISCARD_ALL;
    }
    return chosen;
}

// Opens a decoder for each chosen stream; false (with the failure set, unless a close asked for
// it) when neither picture nor sound can be decoded.
bool MediaEngine::State::open_streams(const ChosenStreams &chosen)
{
    if (chosen.video >= 0 && open_decoder(viddec, chosen.video)) {
        video_st = ic->streams[chosen.video];
        video_frame_rate = av_guess_frame_rate(ic, video_st, nullptr);
        has_video = true;
    }
    if (chosen.audio >= 0 && open_decoder(auddec, chosen.audio)) {
        audio_st = ic->streams[chosen.audio];
        has_audio = true;
    }
    if (abort_request)
        return false;
    if (!has_video && !has_audio) {
        fail(QStringLiteral("无法播放视频: 没有可解码的画面或声音"));
        return false;
    }
    return true;
}

void MediaEngine::State::start_decoders()
{
    if (has_video) {
        videoq.start();
        viddec.thread = std::thread([this] { video_main(); });
    }
    if (has_audio) {
        audioq.start();
        auddec.thread = std::thread([this] { audio_main(); });
    }
    std::lock_guard<std::mutex> lock(refresh_mutex);
    // With pictures, the sound waits for the first one; otherwise the clock would start ahead by
    // the time the first picture takes to decode, and the picture would have to drop frames to
    // catch up.
    if (!has_video)
        start_audio_locked();
}

bool MediaEngine::State::open_decoder(Decoder &decoder, int stream_index)
{
    AVStream *st = ic->streams[stream_index];
    const AVCodec *codec = avcodec_find_decoder(st->codecpar->codec_id);
    if (!codec)
        return false;
    AVCodecContext *avctx = avcodec_alloc_context3(codec);
    if (!avctx)
        return false;
    if (avcodec_parameters_to_context(avctx, st->codecpar) < 0) {
        avcodec_free_context(&avctx);
        return false;
    }
    avctx->pkt_timebase = st->time_base;
    if (avctx->codec_type == AVMEDIA_TYPE_VIDEO) {
        name_this_thread("media-vdec");
        avctx->thread_count = tuning.decoder_threads;
        avctx->thread_type = FF_THREAD_FRAME | FF_THREAD_SLICE;
    } else {
        name_this_thread("media-open");
        avctx->thread_count = 1;
    }
    if (avcodec_open2(avctx, codec, nullptr) < 0) {
        avcodec_free_context(&avctx);
        return false;
    }
    decoder.avctx = avctx;
    decoder.pkt = av_packet_alloc();
    decoder.empty_queue_cond = &continue_read;
    decoder.queue = (avctx->codec_type == AVMEDIA_TYPE_VIDEO) ? &videoq : &audioq;
    return decoder.pkt != nullptr;
}

bool MediaEngine::State::open_audio_output()
{
    if (!media_audio::sdl_audio_available())
        return false;
    const AVCodecContext *avctx = auddec.avctx;
    if (avctx->sample_rate <= 0 || avctx->ch_layout.nb_channels <= 0)
        return false;

    SDL_AudioSpec wanted{};
    SDL_AudioSpec obtained{};
    wanted.freq = avctx->sample_rate;
    wanted.format = AUDIO_S16SYS;
    wanted.channels = Uint8(std::min(avctx->ch_layout.nb_channels, 2));
    wanted.samples = Uint16(std::max(512, 2 << av_log2(unsigned(wanted.freq / AUDIO_CALLBACKS_PER_SECOND))));
    wanted.callback = [](void *opaque, Uint8 *stream, int len) {
        static_cast<State *>(opaque)->fill_audio(stream, len);
    };
    wanted.userdata = this;
    const SDL_AudioDeviceID dev = media_audio::open_device(
        &wanted, &obtained, SDL_AUDIO_ALLOW_FREQUENCY_CHANGE | SDL_AUDIO_ALLOW_CHANNELS_CHANGE);
    if (!dev)
        return false;
    if (obtained.format != AUDIO_S16SYS || obtained.channels < 1 || obtained.freq <= 0) {
        media_audio::close_device(dev);
        return false;
    }
    audio_tgt_freq = obtained.freq;
    audio_tgt_channels = obtained.channels;
    av_channel_layout_default(&audio_tgt_layout, obtained.channels);
    audio_hw_buf_size = int(obtained.size);
    // SDL's disk and dummy drivers pass each buffer on as soon as it is filled and then wait as
    // long as it lasts, so the buffer filled last is what plays now. A sound card holds about one
    // more (as ffplay assumes); SDL has no way to ask.
    const char *driver = SDL_GetCurrentAudioDriver();
    const bool passes_on_at_once = driver && (std::strcmp(driver, "disk") == 0 || std::strcmp(driver, "dummy") == 0);
    audio_device_buffers = passes_on_at_once ? 1 : 2;
    audio_bytes_per_sec = obtained.freq * obtained.channels * 2;
    audio_dev = dev;
    return true;
}

bool MediaEngine::State::has_enough_packets(const AVStream *st, const PacketQueue &queue) const
{
    if (!st)
        return true;
    return queue.packets() > MIN_FRAMES
           && (!queue.duration() || av_q2d(st->time_base) * double(queue.duration()) > 1.0);
}

void MediaEngine::State::apply_seek()
{
    double position = 0.0;
    {
        std::lock_guard<std::mutex> lock(control_mutex);
        if (!seek_req)
            return;
        seek_req = false;
        position = seek_pos;
    }
    int64_t target = llround(position * AV_TIME_BASE);
    if (ic->start_time != AV_NOPTS_VALUE)
        target += ic->start_time;
    // Land on the key frame at or before the target; the decoders then drop what lies before it.
    int ret = avformat_seek_file(ic, -1, INT64_MIN, target, target, 0);
    if (ret < 0)
        ret = av_seek_frame(ic, -1, target, AVSEEK_FLAG_BACKWARD);
    if (ret >= 0) {
        seek_target = double(target) / AV_TIME_BASE;
        if (has_video) {
            videoq.flush();
            video_seek_serial = videoq.serial();
        }
        if (has_audio) {
            audioq.flush();
            audio_seek_serial = audioq.serial();
        }
        extclk.set(double(target) / AV_TIME_BASE, 0);
        read_failed = false;
    }
    eof = false;
    seek_pending = false;
}

void MediaEngine::State::read_loop()
{
    AVPacket *pkt = av_packet_alloc();
    if (!pkt) {
        fail(QStringLiteral("无法播放视频: 内存不足"));
        return;
    }
    while (!abort_request) {
        apply_seek();

        if (videoq.bytes() + audioq.bytes() > MAX_QUEUE_BYTES
            || (has_enough_packets(audio_st, audioq) && has_enough_packets(video_st, videoq))) {
            std::unique_lock<std::mutex> lock(continue_mutex);
            continue_read.wait_for(lock, READ_IDLE_WAIT);
            continue;
        }

        const int ret = av_read_frame(ic, pkt);
        if (ret < 0) {
            if (abort_request)
                break;
            const bool broken = ic->pb && ic->pb->error && ic->pb->error != AVERROR_EOF;
            const bool ended = ret == AVERROR_EOF || avio_feof(ic->pb);
            if ((broken || ended || ret != AVERROR(EAGAIN)) && !eof) {
                if (broken) {
                    std::lock_guard<std::mutex> lock(error_mutex);
                    error = QStringLiteral("视频读取中断: %1").arg(av_error_text(ic->pb->error));
                    read_failed = true;
                }
                if (has_video)
                    videoq.put_null(video_st->index);
                if (has_audio)
                    audioq.put_null(audio_st->index);
                eof = true;
            }
            std::unique_lock<std::mutex> lock(continue_mutex);
            continue_read.wait_for(lock, READ_IDLE_WAIT);
            continue;
        }
        eof = false;
        if (has_video && pkt->stream_index == video_st->index)
            videoq.put(pkt);
        else if (has_audio && pkt->stream_index == audio_st->index)
            audioq.put(pkt);
        else
            av_packet_unref(pkt);
    }
    av_packet_free(&pkt);
}

void MediaEngine::State::stop_streams()
{
    videoq.abort();
    audioq.abort();
    pictq.wake();
    sampq.wake();
    if (viddec.thread.joinable())
        viddec.thread.join();
    if (auddec.thread.joinable())
        auddec.thread.join();
    const SDL_AudioDeviceID dev = audio_dev.exchange(0);
    if (dev)
        media_audio::close_device(dev);  // waits for a running callback
    avcodec_free_context(&viddec.avctx);
    avcodec_free_context(&auddec.avctx);
    av_packet_free(&viddec.pkt);
    av_packet_free(&auddec.pkt);
    swr_free(&swr);
    av_freep(&audio_buf1);
    av_channel_layout_uninit(&audio_src_layout);
    av_channel_layout_uninit(&audio_tgt_layout);
    avformat_close_input(&ic);
}

// ---------------------------------------------------------------- decoder threads

void MediaEngine::State::video_main()
{
    name_this_thread("media-video");
    AVFrame *frame = av_frame_alloc();
    if (!frame)
        return;
    const AVRational tb = video_st->time_base;
    const double frame_duration = (video_frame_rate.num && video_frame_rate.den)
                                      ? av_q2d(AVRational{video_frame_rate.den, video_frame_rate.num})
                                      : 0.0;
    bool first_prepared = false;
    for (;;) {
        const int got = viddec.decode_frame(frame);
        if (got < 0)
            break;
        if (got == 0)
            continue;
        const double pts = frame->pts == AV_NOPTS_VALUE ? NAN : double(frame->pts) * av_q2d(tb);
        const int serial = viddec.pkt_serial;

        // Frames between the key frame and the seek target are decoded but never shown.
        if (serial == video_seek_serial && !std::isnan(pts)
            && pts + frame_duration <= seek_target.load() + 1e-3) {
            av_frame_unref(frame);
            continue;
        }
        if (!std::isnan(pts) && serial == vidclk.serial() && tuning.adaptive_effort)
            adapt_effort(master_clock() - pts, frame_duration);
        // A picture that is already late against the master clock is dropped before it costs a
        // queue slot, as long as more packets wait behind it.
        if (!std::isnan(pts)) {
            const double diff = pts - master_clock();
            if (!std::isnan(diff) && std::fabs(diff) < AV_NOSYNC_THRESHOLD && diff < 0
                && serial == vidclk.serial() && videoq.packets() > 0) {
                ++frames_dropped;
                av_frame_unref(frame);
                continue;
            }
        }
        if (std::isnan(t_first_decoded.load()))
            t_first_decoded = since_open();

        DecodedFrame *vp = pictq.peek_writable();
        if (!vp)
            break;
        vp->pts = pts;
        vp->duration = frame_duration;
        vp->serial = serial;
        av_frame_move_ref(vp->frame, frame);
        pictq.push();
        if (!first_prepared) {
            first_prepared = true;
            prepare_first_picture();
        }
    }
    av_frame_free(&frame);
}

// A picture that comes out of the decoder after the sound has passed it means the machine
// cannot decode every picture in time (a 4K HEVC stream on two cores). Rather than decode pictures
// only to drop them, and fall further behind, the decoder then leaves out the pictures no other
// refers to and the in-loop filters, whose smoothing hardly shows in a picture scaled down to the
// window, until it is a picture ahead of the sound again. Called between packets on the decoder's
// own thread, which is when libavcodec reads these fields.
void MediaEngine::State::adapt_effort(double lag, double frame_duration)
{
    if (std::isnan(lag) || std::fabs(lag) >= AV_NOSYNC_THRESHOLD)
        return;
    const double margin = std::max(frame_duration, AV_SYNC_THRESHOLD);
    AVCodecContext *avctx = viddec.avctx;
    if (!reduced_effort && lag > margin) {
        reduced_effort = true;
        avctx->skip_frame = AVDISCARD_NONREF;
        avctx->skip_loop_filter = AVDISCARD_ALL;
        ++effort_reductions;
    } else if (reduced_effort && lag < -margin) {
        reduced_effort = false;
        avctx->skip_frame = AVDISCARD_DEFAULT;
        avctx->skip_loop_filter = AVDISCARD_DEFAULT;
    }
}

void MediaEngine::State::prepare_first_picture()
{
    std::lock_guard<std::mutex> lock(refresh_mutex);
    if (closing || frames_shown > 0 || pictq.remaining() == 0)
        return;
    // The queue's first slot is the reader's from its push on; the reader only touches it under
    // refresh_mutex, which is held here.
    const DecodedFrame *first = pictq.peek();
    first_picture_hint = size_hint;
    first_picture = to_rgb(*first);
    first_picture_serial = first->serial;
    first_picture_pts = first->pts;
}

void MediaEngine::State::audio_main()
{
    name_this_thread("media-audio");
    AVFrame *frame = av_frame_alloc();
    if (!frame)
        return;
    for (;;) {
        const int got = auddec.decode_frame(frame);
        if (got < 0)
            break;
        if (got == 0 || frame->sample_rate <= 0)
            continue;
        const double pts = frame->pts == AV_NOPTS_VALUE ? NAN : double(frame->pts) / frame->sample_rate;
        const double duration = double(frame->nb_samples) / frame->sample_rate;
        const int serial = auddec.pkt_serial;
        if (serial == audio_seek_serial && !std::isnan(pts) && pts + duration <= seek_target.load()) {
            av_frame_unref(frame);
            continue;
        }
        DecodedFrame *af = sampq.peek_writable();
        if (!af)
            break;
        af->pts = pts;
        af->duration = duration;
        af->serial = serial;
        av_frame_move_ref(af->frame, frame);
        sampq.push();
    }
    av_frame_free(&frame);
}

// ---------------------------------------------------------------- SDL audio thread

int MediaEngine::State::decode_audio_frame()
{
    DecodedFrame *af = nullptr;
    for (;;) {
        if (sampq.remaining() == 0)
            return -1;
        af = sampq.peek();
        sampq.next();  // stays valid as the queue's kept "last" frame until the next call
        if (af->serial == audioq.serial())
            break;
    }
    AVFrame *frame = af->frame;
    if (!swr || frame->format != audio_src_format || frame->sample_rate != audio_src_freq
        || av_channel_layout_compare(&frame->ch_layout, &audio_src_layout) != 0) {
        swr_free(&swr);
        if (swr_alloc_set_opts2(&swr, &audio_tgt_layout, AV_SAMPLE_FMT_S16, audio_tgt_freq,
                                &frame->ch_layout, AVSampleFormat(frame->format), frame->sample_rate,
                                0, nullptr) < 0
            || swr_init(swr) < 0) {
            swr_free(&swr);
            return -1;
        }
        av_channel_layout_uninit(&audio_src_layout);
        av_channel_layout_copy(&audio_src_layout, &frame->ch_layout);
        audio_src_format = frame->format;
        audio_src_freq = frame->sample_rate;
    }
    const int out_count = int(int64_t(frame->nb_samples) * audio_tgt_freq / frame->sample_rate) + 256;
    const int out_size = av_samples_get_buffer_size(nullptr, audio_tgt_channels, out_count,
                                                    AV_SAMPLE_FMT_S16, 0);
    if (out_size < 0)
        return -1;
    av_fast_malloc(&audio_buf1, &audio_buf1_size, size_t(out_size));
    if (!audio_buf1)
        return -1;
    uint8_t *out[] = {audio_buf1};
    const int converted = swr_convert(swr, out, out_count,
                                      const_cast<const uint8_t **>(frame->extended_data),
                                      frame->nb_samples);
    if (converted < 0)
        return -1;
    audio_buf = audio_buf1;
    audio_clock = std::isnan(af->pts) ? NAN : af->pts + double(frame->nb_samples) / frame->sample_rate;
    audio_clock_serial = af->serial;
    return converted * audio_tgt_channels * 2;
}

void MediaEngine::State::fill_audio(uint8_t *stream, int len)
{
    const double callback_time = media_now();
    const float gain = volume.load();
    if (!audio_aligned && has_video) {
        audio_aligned = true;
        // The sound is let go with the first picture, but the device asks for it only at its next
        // call, up to a buffer later, and plays it after the buffers it holds; the picture has been
        // on screen since. Leave that much of the sound's start out, so that it plays in step.
        const double plays_at = callback_time
                                + double((audio_device_buffers - 1) * audio_hw_buf_size) / audio_bytes_per_sec;
        const double late = plays_at - audio_released_at.load();
        const int frame_bytes = audio_tgt_channels * 2;
        int skip = (late > 0 && late < 0.25) ? int(late * audio_bytes_per_sec) / frame_bytes * frame_bytes : 0;
        while (skip > 0) {
            if (audio_buf_index >= audio_buf_size) {
                const int size = decode_audio_frame();
                audio_buf_index = 0;
                audio_buf_size = std::max(size, 0);
                if (size <= 0)
                    break;
            }
            const int step = std::min(audio_buf_size - audio_buf_index, skip);
            audio_buf_index += step;
            skip -= step;
        }
    }
    while (len > 0) {
        if (audio_buf_index >= audio_buf_size) {
            const int size = decode_audio_frame();
            audio_buf_index = 0;
            if (size <= 0) {
                // Nothing decoded yet (or the end): play silence and leave the clock where the
                // last sound ended, so that the picture waits rather than runs ahead.
                audio_buf_size = 0;
                std::memset(stream, 0, size_t(len));
                break;
            }
            audio_buf_size = size;
        }
        const int chunk = std::min(audio_buf_size - audio_buf_index, len);
        const uint8_t *src = audio_buf + audio_buf_index;
        if (gain >= 0.999f) {
            std::memcpy(stream, src, size_t(chunk));
        } else if (gain <= 0.0f) {
            std::memset(stream, 0, size_t(chunk));
        } else {
            const int16_t *in = reinterpret_cast<const int16_t *>(src);
            int16_t *outs = reinterpret_cast<int16_t *>(stream);
            for (int i = 0; i < chunk / 2; ++i)
                outs[i] = int16_t(float(in[i]) * gain);
        }
        len -= chunk;
        stream += chunk;
        audio_buf_index += chunk;
    }
    const int write_buf_size = audio_buf_size - audio_buf_index;
    audio_buffer_empty = write_buf_size <= 0;
    if (!std::isnan(audio_clock)) {
        // What was handed over last ends at audio_clock; the device holds its buffers ahead of
        // what is heard, and what is left over here comes after them. If the next call comes
        // late (the thread was held up), the device plays out what it has and falls silent:
        // the clock must stop there rather than run ahead of the sound.
        const double handed_over = audio_clock - double(write_buf_size) / audio_bytes_per_sec;
        audclk.set_at(handed_over - double(audio_device_buffers * audio_hw_buf_size) / audio_bytes_per_sec,
                      audio_clock_serial, callback_time, handed_over);
        extclk.sync_to_slave(audclk, AV_NOSYNC_THRESHOLD);
    }
}

// ---------------------------------------------------------------- presentation side

double MediaEngine::State::vp_duration(const DecodedFrame *vp, const DecodedFrame *nextvp) const
{
    if (vp->serial != nextvp->serial)
        return 0.0;
    const double duration = nextvp->pts - vp->pts;
    if (std::isnan(duration) || duration <= 0 || duration > max_frame_duration)
        return vp->duration;
    return duration;
}

double MediaEngine::State::compute_target_delay(double delay) const
{
    // Picture behind the master clock: shorten the wait, down to none. Ahead: wait the lead out.
    const double diff = vidclk.get() - master_clock();
    if (!std::isnan(diff) && std::fabs(diff) < max_frame_duration && std::fabs(diff) >= AV_SYNC_THRESHOLD)
        delay = std::max(0.0, delay + diff);
    return delay;
}

void MediaEngine::State::video_refresh(FrameFetch &out)
{
    for (;;) {
        if (pictq.remaining() == 0) {
            // The decoder is behind. A caller that asked again at once would keep a core busy
            // that the decoder needs to catch up; a quarter of a picture's time is soon enough.
            const double frame = (video_frame_rate.num > 0 && video_frame_rate.den > 0)
                                     ? av_q2d(AVRational{video_frame_rate.den, video_frame_rate.num})
                                     : 0.04;
            out.due_in = std::clamp(frame / 4, 0.002, 0.01);
            return;
        }
        DecodedFrame *lastvp = pictq.peek_last();
        DecodedFrame *vp = pictq.peek();
        if (vp->serial != videoq.serial()) {
            pictq.next();
            continue;
        }
        const double time = media_now();
        if (lastvp->serial != vp->serial)
            frame_timer = time;

        const double delay = compute_target_delay(vp_duration(lastvp, vp));
        if (time < frame_timer + delay) {
            out.due_in = frame_timer + delay - time;
            return;  // not due yet
        }
        frame_timer += delay;
        if (delay > 0 && time - frame_timer > AV_SYNC_THRESHOLD_MAX)
            frame_timer = time;

        if (!std::isnan(vp->pts)) {
            vidclk.set(vp->pts, vp->serial);
            extclk.sync_to_slave(vidclk, AV_NOSYNC_THRESHOLD);
        }
        if (pictq.remaining() > 1) {
            const DecodedFrame *nextvp = pictq.peek_next();
            // Already past the time the following picture is due: skip this one.
            if (time > frame_timer + vp_duration(vp, nextvp)) {
                ++frames_dropped;
                pictq.next();
                continue;
            }
        }
        // The caller polls at its own steady pace rather than waking when a picture is due, so
        // a fetch that comes late by less than a picture marks when the picture really went up.
        // Counting the next one from there keeps one late poll from making every later one
        // look late, which would end in a needless drop; lag against the sound is still
        // corrected through compute_target_delay.
        if (time > frame_timer)
            frame_timer = time;
        pictq.next();
        const DecodedFrame *shown = pictq.peek_last();
        const bool prepared = first_picture && first_picture_serial == shown->serial
                              && (first_picture_pts == shown->pts
                                  || (std::isnan(first_picture_pts) && std::isnan(shown->pts)))
                              && first_picture_hint == size_hint.load();
        out.frame = prepared ? std::move(first_picture) : to_rgb(*shown);
        first_picture.reset();
        if (++frames_shown == 1)
            t_first_shown = since_open();
        start_audio_locked();
        return;
    }
}

// The picture's size on screen: its own, or scaled down (never up) into the size hint's box with
// its aspect ratio kept.
QSize MediaEngine::State::shown_size(const AVFrame *f) const
{
    QSize size(f->width, f->height);
    const uint64_t hint = size_hint;
    const QSize box(int(hint >> 32), int(hint & 0xffffffffu));
    if (!box.isEmpty() && (size.width() > box.width() || size.height() > box.height()))
        size = size.scaled(box, Qt::KeepAspectRatio).expandedTo(QSize(1, 1));
    return size;
}

// Scales the picture in YUV 4:2:0 into `scaled`, `size` wide and `rows` high; false when the
// frame or the scaler cannot be made.
bool MediaEngine::State::scale_to(const AVFrame *f, const QSize &size, int rows)
{
    if (!scaled || scaled->width != size.width() || scaled->height != rows) {
        av_frame_free(&scaled);
        scaled = av_frame_alloc();
        if (!scaled)
            return false;
        scaled->format = AV_PIX_FMT_YUV420P;
        scaled->width = size.width();
        scaled->height = rows;
        if (av_frame_get_buffer(scaled, 0) < 0) {
            av_frame_free(&scaled);
            return false;
        }
    }
    scale_ctx = sws_getCachedContext(scale_ctx, f->width, f->height, AVPixelFormat(f->format), scaled->width,
                                     scaled->height, AV_PIX_FMT_YUV420P, SWS_BILINEAR, nullptr, nullptr, nullptr);
    if (!scale_ctx)
        return false;
    sws_scale(scale_ctx, f->data, f->linesize, 0, f->height, scaled->data, scaled->linesize);
    return true;
}

// A buffer of `size` bytes with room for `capacity`. Reuses one the receiver has let go of; the
// receiver only ever holds shared copies, so a buffer whose only reference is the pool's is free
// to overwrite.
QByteArray *MediaEngine::State::rgb_buffer(int size, int capacity)
{
    for (QByteArray &candidate : rgb_pool) {
        if (candidate.size() == size && candidate.capacity() >= capacity && candidate.isDetached())
            return &candidate;
    }
    QByteArray *target = nullptr;
    if (rgb_pool.size() < size_t(RGB_POOL_SIZE)) {
        rgb_pool.emplace_back();
        target = &rgb_pool.back();
    } else {
        target = &rgb_pool[rgb_pool_next];
        rgb_pool_next = (rgb_pool_next + 1) % rgb_pool.size();
    }
    *target = QByteArray();
    target->reserve(capacity);
    target->resize(size);
    return target;
}

VideoFrame MediaEngine::State::to_rgb(const DecodedFrame &decoded)
{
    const double started = media_now();
    const AVFrame *f = decoded.frame;
    VideoFrame out;
    const QSize size_out = shown_size(f);
    const bool scaling = size_out != QSize(f->width, f->height);

    // swscale converts YUV 4:2:0 to RGB fast only when it neither scales nor has an odd number
    // of rows. So a picture to be made smaller is first scaled in YUV, to an even number of
    // rows, and then converted; the RGB buffer has room for the extra row, which lies past the
    // picture's end. Both steps together cost about what converting the full-size picture does,
    // and far less than scaling it again as RGB in the painter.
    const uint8_t *const *src_data = f->data;
    const int *src_linesize = f->linesize;
    int rows = size_out.height();
    if (scaling) {
        rows += rows & 1;
        if (!scale_to(f, size_out, rows))
            return out;
        src_data = scaled->data;
        src_linesize = scaled->linesize;
    }
    const int src_format = scaling ? int(AV_PIX_FMT_YUV420P) : f->format;
    // AV_PIX_FMT_RGB32 is 0xAARRGGBB in the machine's byte order, which is QImage::Format_RGB32:
    // what the screen holds, so the painter hands it on as it is. Rows are aligned for swscale's
    // vector stores.
    sws = sws_getCachedContext(sws, size_out.width(), rows, AVPixelFormat(src_format), size_out.width(), rows,
                               AV_PIX_FMT_RGB32, SWS_BILINEAR, nullptr, nullptr, nullptr);
    if (!sws)
        return out;
    const int bytes_per_line = FFALIGN(size_out.width() * 4, 32);
    const int size = bytes_per_line * size_out.height();
    const int capacity = bytes_per_line * rows + 64;  // the extra row, and slack for SIMD stores

    QByteArray *target = rgb_buffer(size, capacity);
    char *pixels = target->data();
    uint8_t *dst[4] = {reinterpret_cast<uint8_t *>(pixels), nullptr, nullptr, nullptr};
    int dst_linesize[4] = {bytes_per_line, 0, 0, 0};
    sws_scale(sws, src_data, src_linesize, 0, rows, dst, dst_linesize);
    pixels[size] = '\0';  // the extra row overwrote the buffer's terminating zero

    out.pixels = *target;
    out.layout = VideoFrame::Layout::RGB32;
    out.width = size_out.width();
    out.height = size_out.height();
    out.bytes_per_line = bytes_per_line;
    out.timestamp = std::isnan(decoded.pts) ? 0.0 : decoded.pts - start_time;
    rgb_seconds = rgb_seconds.load() + (media_now() - started);
    return out;
}

void MediaEngine::State::apply_audio_pause_locked()
{
    const SDL_AudioDeviceID dev = audio_dev;
    if (dev)
        SDL_PauseAudioDevice(dev, (paused || !audio_started) ? 1 : 0);
}

void MediaEngine::State::start_audio_locked()
{
    if (audio_started)
        return;
    audio_started = true;
    audio_released_at = media_now();
    apply_audio_pause_locked();
}

void MediaEngine::State::drain_audio_without_output()
{
    // Without a device nobody consumes the sound; let it pass at the pace of the wall clock so
    // that the decoder goes on and the end of a sound-only stream is noticed in time.
    while (sampq.remaining() > 0) {
        DecodedFrame *af = sampq.peek();
        if (af->serial != audioq.serial() || std::isnan(af->pts)) {
            sampq.next();
            continue;
        }
        double clock = extclk.get();
        if (std::isnan(clock)) {
            extclk.set(af->pts, extclk.serial());
            clock = af->pts;
        }
        if (af->pts + af->duration > clock)
            break;
        sampq.next();
    }
}

bool MediaEngine::State::playback_finished() const
{
    const bool video_done = !has_video || (viddec.finished == videoq.serial() && pictq.remaining() == 0);
    const bool audio_done = !has_audio
                            || (auddec.finished == audioq.serial() && sampq.remaining() == 0
                                && (!audio_output || audio_buffer_empty));
    return video_done && audio_done;
}

QString MediaEngine::State::status_word() const
{
    if (closing)
        return QStringLiteral("closed");
    switch (phase.load()) {
    case PHASE_FAILED:
        return QStringLiteral("error");
    case PHASE_OPENING:
        return QStringLiteral("opening");
    default:
        break;
    }
    if (reported_end)
        return read_failed ? QStringLiteral("error") : QStringLiteral("eof");
    return paused ? QStringLiteral("paused") : QStringLiteral("playing");
}

// ---------------------------------------------------------------- MediaEngine

void MediaEngine::init_once()
{
    static std::once_flag once;
    std::call_once(once, [] {
        av_log_set_level(AV_LOG_QUIET);
        avformat_network_init();
    });
}

std::unique_ptr<MediaPlayback> MediaEngine::open(const QString &url, const MediaOpenOptions &options,
                                                 QString *error)
{
    return open_tuned(url, options, Tuning{}, error);
}

std::unique_ptr<MediaEngine> MediaEngine::open_tuned(const QString &url, const MediaOpenOptions &options,
                                                     const Tuning &tuning, QString *error)
{
    init_once();
    // The program's one address rule, as the probe applies it.
    if (!web_address::allowed(url, web_address::Use::Fetch)) {
        if (error)
            *error = QStringLiteral("只能播放 http 或 https 地址");
        return nullptr;
    }
    std::unique_ptr<MediaEngine> engine(new MediaEngine(url, options, tuning));
    if (error)
        error->clear();
    return engine;
}

MediaEngine::MediaEngine(const QString &url, const MediaOpenOptions &options, const Tuning &tuning)
    : d(std::make_shared<State>(url, options, tuning))
{
    d->read_thread = std::thread([state = d]() mutable {
        // The engine may let this thread go (see close); until it has freed the state it counts
        // as work the process may abandon at exit.
        background_work::Scope running;
        state->read_main();
        {
            std::lock_guard<std::mutex> lock(state->end_mutex);
            state->read_ended = true;
        }
        state->end_cond.notify_all();
        state.reset();
    });
}

MediaEngine::~MediaEngine()
{
    close();
}

FrameFetch MediaEngine::next_frame()
{
    State &s = *d;
    FrameFetch out;
    std::unique_lock<std::mutex> lock(s.refresh_mutex, std::try_to_lock);
    if (!lock.owns_lock() || s.closing || s.phase != PHASE_OPEN || s.reported_end || s.paused
        || s.seek_pending) {
        out.status = s.status_word();
        return out;
    }
    if (s.has_audio && !s.audio_output)
        s.drain_audio_without_output();
    if (s.has_video) {
        s.video_refresh(out);
        // A picture stream that ends without a single picture must not hold the sound back.
        if (!s.audio_started && s.viddec.finished == s.videoq.serial() && s.pictq.remaining() == 0)
            s.start_audio_locked();
    }
    if (!out.frame && s.playback_finished())
        s.reported_end = true;
    out.status = s.status_word();
    return out;
}

bool MediaEngine::set_paused(bool paused)
{
    State &s = *d;
    std::lock_guard<std::mutex> control(s.control_mutex);
    if (s.closed)
        return false;
    std::lock_guard<std::mutex> refresh(s.refresh_mutex);
    if (paused == s.paused)
        return true;
    const double now = media_now();
    if (paused)
        s.paused_at = now;
    else
        s.frame_timer += now - s.paused_at;  // the picture due next stays due as far ahead as it was
    s.audclk.set_paused(paused);
    s.vidclk.set_paused(paused);
    s.extclk.set_paused(paused);
    s.paused = paused;
    s.apply_audio_pause_locked();
    return true;
}

bool MediaEngine::set_audio_volume(double volume)
{
    State &s = *d;
    std::lock_guard<std::mutex> control(s.control_mutex);
    if (s.closed || std::isnan(volume))
        return false;
    s.volume = float(std::clamp(volume, 0.0, 1.0));
    return true;
}

bool MediaEngine::seek_to(double seconds)
{
    State &s = *d;
    if (!std::isfinite(seconds))
        return false;
    {
        std::lock_guard<std::mutex> control(s.control_mutex);
        if (s.closed || s.phase == PHASE_FAILED)
            return false;
        std::lock_guard<std::mutex> refresh(s.refresh_mutex);
        s.seek_req = true;
        s.seek_pos = std::max(0.0, seconds);
        s.seek_pending = true;
        s.reported_end = false;
    }
    s.continue_read.notify_all();
    return true;
}

bool MediaEngine::close()
{
    State &s = *d;
    {
        std::lock_guard<std::mutex> control(s.control_mutex);
        if (s.closed)
            return true;
        s.closed = true;
        // Waits out a next_frame in progress; later calls see `closing` and touch nothing.
        std::lock_guard<std::mutex> refresh(s.refresh_mutex);
        s.closing = true;
    }
    s.abort_request = true;
    s.videoq.abort();
    s.audioq.abort();
    s.pictq.wake();
    s.sampq.wake();
    s.continue_read.notify_all();
    s.end_read_thread();
    return true;
}

QString MediaEngine::error_text() const
{
    std::lock_guard<std::mutex> lock(d->error_mutex);
    if (d->phase == PHASE_FAILED || d->read_failed)
        return d->error;
    return {};
}

bool MediaEngine::set_frame_size_hint(int width, int height)
{
    if (width <= 0 || height <= 0)
        width = height = 0;
    d->size_hint = (uint64_t(uint32_t(width)) << 32) | uint32_t(height);
    return true;
}

MediaEngine::Stats MediaEngine::stats() const
{
    Stats out;
    out.frames_shown = d->frames_shown;
    out.frames_dropped = d->frames_dropped;
    out.effort_reductions = d->effort_reductions;
    out.audio_output = d->audio_output;
    if (out.audio_output) {
        // Fixed before the device started; the read thread has published them with PHASE_OPEN.
        out.audio_rate = d->audio_tgt_freq;
        out.audio_channels = d->audio_tgt_channels;
        out.audio_buffer_ms = d->audio_bytes_per_sec > 0 ? d->audio_hw_buf_size * 1000 / d->audio_bytes_per_sec : 0;
    }
    out.rgb_seconds = d->rgb_seconds;
    out.timings.input_opened = d->t_input_opened;
    out.timings.streams_found = d->t_streams_found;
    out.timings.first_decoded = d->t_first_decoded;
    out.timings.first_shown = d->t_first_shown;
    return out;
}

}  // namespace video
