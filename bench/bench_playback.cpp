// Plays one address in the real player widget (or, with --engine-only, drives the engine with the
// worker's pacing and no widget) and prints where the time went, as key=value lines:
//   cpu_self, cpu_children    user+sys seconds of this process and of its children (ffprobe)
//   thread.<name>             user+sys seconds per thread name
//   frames_shown, frames_dropped, rgb_seconds
//   load_to_first_frame, engine_open, engine_probe, engine_first_decode, engine_first_shown
//   report_to_first_frame     from the probe's report to the first picture handed to the widget
//   report_to_first_paint     ... and to the first paint of the label with that picture
//   flash_times               monotonic seconds at which white pictures were handed out
//   av_offset_mean/min/max    with --watch-audio: beep time minus flash time, seconds
//   click_count, click_max_ms, click_mean_ms
//                             with --click-every MS: how long a click on the control bar waited
//                             for the GUI thread, from the first picture to the end
// Usage: bench_playback URL [--engine-only [--pace-from-due]] [--size-hint] [--decoder-threads N]
//                        [--full-effort] [--watch-audio FILE] [--click-every MS] [--limit SECONDS]

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cmath>
#include <cstdio>
#include <dlfcn.h>
#include <map>
#include <string>
#include <numeric>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <QApplication>
#include <QMouseEvent>
#include <QDir>
#include <QFile>
#include <QString>
#include <QStringList>
#include <QLabel>
#include <QTimer>

#include "app/app_setup.h"
#include "video/ff_video_player.h"
#include "video/video_duration_thread.h"
#include "media/media_engine.h"
#include "media/media_engine_clock.h"

namespace {

// What the harness learns from the frames the player hands out, on the worker thread.
struct Observations {
    std::mutex mutex;
    video::MediaEngine *engine = nullptr;  // guarded by mutex; the worker's player while it lives
    video::MediaEngine::Stats last_stats;  // guarded by mutex; taken at the end of the stream
    std::vector<double> flash_times;       // guarded by mutex
    double open_called = NAN;              // guarded by mutex
    double first_frame = NAN;              // guarded by mutex
    double first_paint = NAN;              // GUI thread only
    bool ended = false;                    // guarded by mutex
    double ended_at = NAN;                 // guarded by mutex; when the stream's end was reached
    bool was_white = false;                // worker thread only
    // The worker asks again at once while the engine holds the next picture back; how long it
    // spent asking so, after its first picture. Worker thread only.
    double asking_since = NAN;
    double asking_seconds = 0.0;
};

bool mostly_white(const video::VideoFrame &frame)
{
    int white = 0;
    int total = 0;
    for (int y = frame.height / 8; y < frame.height; y += frame.height / 4) {
        for (int x = frame.width / 8; x < frame.width; x += frame.width / 4) {
            const uint32_t rgb = frame.rgb_at(x, y);
            ++total;
            if ((rgb >> 16 & 0xff) > 230 && (rgb >> 8 & 0xff) > 230 && (rgb & 0xff) > 230)
                ++white;
        }
    }
    return white == total;
}

// Stands between the worker and the engine, noting what passes; changes nothing.
class ObservedPlayback : public video::MediaPlayback {
public:
    ObservedPlayback(std::unique_ptr<video::MediaEngine> engine, Observations *obs)
        : m_engine(std::move(engine)), m_obs(obs)
    {
        std::lock_guard<std::mutex> lock(m_obs->mutex);
        m_obs->engine = m_engine.get();
    }
    ~ObservedPlayback() override { close(); }

    video::FrameFetch next_frame() override
    {
        video::FrameFetch fetch = m_engine->next_frame();
        const double now = video::media_now();
        if (fetch.frame) {
            {
                std::lock_guard<std::mutex> lock(m_obs->mutex);
                if (std::isnan(m_obs->first_frame))
                    m_obs->first_frame = now;
            }
            const bool white = mostly_white(*fetch.frame);
            if (white && !m_obs->was_white) {
                std::lock_guard<std::mutex> lock(m_obs->mutex);
                m_obs->flash_times.push_back(now);
            }
            m_obs->was_white = white;
            if (!std::isnan(m_obs->asking_since))
                m_obs->asking_seconds += now - m_obs->asking_since;
            m_obs->asking_since = NAN;
        } else if (fetch.status == QLatin1String("playing") && std::isnan(m_obs->asking_since)
                   && !std::isnan(m_obs->first_frame)) {
            m_obs->asking_since = now;
        }
        if (fetch.at_eof() || fetch.at_error()) {
            std::lock_guard<std::mutex> lock(m_obs->mutex);
            if (!m_obs->ended) {
                m_obs->last_stats = m_engine->stats();
                m_obs->ended_at = now;
            }
            m_obs->ended = true;
        }
        return fetch;
    }
    bool set_paused(bool paused) override { return m_engine->set_paused(paused); }
    bool set_audio_volume(double volume) override { return m_engine->set_audio_volume(volume); }
    bool seek_to(double seconds) override { return m_engine->seek_to(seconds); }
    bool close() override
    {
        std::lock_guard<std::mutex> lock(m_obs->mutex);
        if (m_obs->engine == m_engine.get()) {
            if (!m_obs->ended)
                m_obs->last_stats = m_engine->stats();
            m_obs->engine = nullptr;
        }
        return m_engine->close();
    }
    QString error_text() const override { return m_engine->error_text(); }
    bool set_frame_size_hint(int width, int height) override { return m_engine->set_frame_size_hint(width, height); }

private:
    std::unique_ptr<video::MediaEngine> m_engine;
    Observations *m_obs;
};

double seconds_of(const timeval &tv)
{
    return double(tv.tv_sec) + double(tv.tv_usec) / 1e6;
}

// user+sys of every thread seen so far, by thread id, from /proc. Sampled while playing, so
// that threads which end before the report (the engine's) are counted up to their last sample.
struct ThreadSample {
    QString name;
    double cpu = 0.0;
};

void sample_threads(std::map<QString, ThreadSample> *seen)
{
    const double ticks = double(sysconf(_SC_CLK_TCK));
    const QStringList tasks = QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &tid : tasks) {
        QFile stat(QStringLiteral("/proc/self/task/%1/stat").arg(tid));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray line = stat.readAll();
        const int open = line.indexOf('(');
        const int close = line.lastIndexOf(')');
        if (open < 0 || close < 0)
            continue;
        const QList<QByteArray> fields = line.mid(close + 2).split(' ');
        if (fields.size() < 13)
            continue;
        ThreadSample &sample = (*seen)[tid];
        sample.name = QString::fromUtf8(line.mid(open + 1, close - open - 1));
        sample.cpu = (fields[11].toDouble() + fields[12].toDouble()) / ticks;  // utime, stime
    }
}

// When each byte of SDL's disk-driver output file started to "play". The driver writes one
// device buffer per audio callback, right after the callback, and then sleeps for as long as the
// buffer lasts: a buffer plays from its write on. It writes through a C stream (fwrite), whose
// own buffering makes the file grow in 4096-byte blocks that lag the writes, and a thread that
// polls the file's size sees growth late on a busy machine. So this process takes the place of
// fwrite() (SDL calls it from its shared library) and notes the time of every write to that
// file as it is made.
namespace audio_writes {

std::mutex mutex;
std::string watched_path;           // guarded by mutex; empty: nothing watched
FILE *watched_stream = nullptr;     // guarded by mutex; the stream once recognised
std::vector<double> write_times;    // guarded by mutex; one per write, in order
std::vector<size_t> write_sizes;    // guarded by mutex

void watch(const QString &path)
{
    std::lock_guard<std::mutex> lock(mutex);
    watched_path = QFile::encodeName(path).toStdString();
}

// Whether `stream` writes the watched file; called under mutex.
bool is_watched(FILE *stream)
{
    if (watched_path.empty())
        return false;
    if (watched_stream)
        return stream == watched_stream;
    struct stat of_stream {};
    struct stat of_path {};
    if (fstat(fileno(stream), &of_stream) != 0 || ::stat(watched_path.c_str(), &of_path) != 0)
        return false;
    if (of_stream.st_dev != of_path.st_dev || of_stream.st_ino != of_path.st_ino)
        return false;
    watched_stream = stream;
    return true;
}

// Monotonic time at which the sample at byte `offset` started to play; NaN when unknown.
double time_of(qint64 offset, int bytes_per_second)
{
    std::lock_guard<std::mutex> lock(mutex);
    qint64 start = 0;
    for (size_t i = 0; i < write_times.size(); ++i) {
        const qint64 end = start + qint64(write_sizes[i]);
        if (offset >= start && offset < end)
            return write_times[i] + double(offset - start) / bytes_per_second;
        start = end;
    }
    return NAN;
}

int writes()
{
    std::lock_guard<std::mutex> lock(mutex);
    return int(write_times.size());
}

}  // namespace audio_writes

// Byte offsets at which a beep starts: the first loud sample after at least 0.3 s without one.
// The onset is then moved back over the beep's rising first half-wave, to where it left silence.
std::vector<qint64> beep_onsets(const QByteArray &pcm, int rate, int channels)
{
    std::vector<qint64> out;
    const auto *samples = reinterpret_cast<const int16_t *>(pcm.constData());
    const qint64 count = pcm.size() / 2;
    qint64 last_loud = -qint64(rate) * channels;
    for (qint64 i = 0; i < count; i += channels) {
        if (std::abs(int(samples[i])) <= 3000)
            continue;
        if (i - last_loud >= qint64(rate) * channels * 3 / 10) {
            qint64 start = i;
            while (start >= channels && std::abs(int(samples[start - channels])) > 30)
                start -= channels;
            out.push_back(start * 2);
        }
        last_loud = i;
    }
    return out;
}

// When the probe reported, taken as it emits: a slot connected after the widget's may run only
// once the probe's thread is scheduled again, after the widget has long acted on the report.
// This process takes the place of QMetaObject::activate(), through which every signal of the
// player's classes is sent.
namespace probe_report {
std::atomic<QObject *> watched{nullptr};
std::atomic<double> time{NAN};
}  // namespace probe_report

// Notes when the label first paints a picture: what the user sees, 0-16 ms after the worker
// handed it over.
class PaintWatch : public QObject {
public:
    PaintWatch(QLabel *label, Observations *obs) : m_label(label), m_obs(obs) { label->installEventFilter(this); }

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched != m_label || event->type() != QEvent::Paint)
            return false;
        const QPixmap shown = m_label->pixmap(Qt::ReturnByValue);
        if (shown.isNull())
            return false;
        if (std::isnan(m_obs->first_paint))
            m_obs->first_paint = video::media_now();
        // A picture replaced before the label painted it never reached the screen.
        if (shown.cacheKey() != m_last_key) {
            m_last_key = shown.cacheKey();
            ++m_painted;
        }
        return false;
    }
    int painted() const { return m_painted; }

private:
    QLabel *m_label;
    Observations *m_obs;
    qint64 m_last_key = 0;
    int m_painted = 0;
};

// Clicks the control bar's position label (a place that asks nothing of the player) from a thread
// of its own at a steady pace, the way the window system hands a click to the GUI thread: as an
// event in its queue. How long each click waits there until the bar handles it is what a user
// feels while the pictures play.
class ClickProbe : public QObject {
public:
    ClickProbe(QWidget *target, Observations *obs, int every_ms)
        : m_target(target), m_obs(obs), m_every(every_ms), m_where(target->rect().center())
    {
        target->installEventFilter(this);
        m_poster = std::thread([this] { post_clicks(); });
    }
    ~ClickProbe() override
    {
        m_stop = true;
        m_poster.join();
    }
    Q_DISABLE_COPY_MOVE(ClickProbe)

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched != m_target || event->type() != QEvent::MouseButtonRelease)
            return false;
        const double now = video::media_now();
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_sent.empty()) {
            const double sent = m_sent.front();
            m_sent.erase(m_sent.begin());
            std::lock_guard<std::mutex> obs_lock(m_obs->mutex);
            if (!std::isnan(m_obs->first_frame) && !m_obs->ended && sent >= m_obs->first_frame)
                m_delays.push_back(now - sent);
        }
        return false;
    }

    std::vector<double> delays()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_delays;
    }

private:
    void post_clicks()
    {
        while (!m_stop) {
            std::this_thread::sleep_for(std::chrono::milliseconds(m_every));
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_sent.push_back(video::media_now());
            }
            // QCoreApplication::postEvent may be called from any thread; the target outlives this one.
            QCoreApplication::postEvent(m_target, new QMouseEvent(QEvent::MouseButtonPress, m_where, Qt::LeftButton,
                                                                  Qt::LeftButton, Qt::NoModifier));
            QCoreApplication::postEvent(m_target, new QMouseEvent(QEvent::MouseButtonRelease, m_where, Qt::LeftButton,
                                                                  Qt::NoButton, Qt::NoModifier));
        }
    }

    QWidget *m_target;
    Observations *m_obs;
    const int m_every;
    const QPoint m_where;
    std::atomic<bool> m_stop{false};
    std::mutex m_mutex;
    std::vector<double> m_sent;    // guarded by m_mutex: clicks posted, not yet handled
    std::vector<double> m_delays;  // guarded by m_mutex
    std::thread m_poster;
};

void print_value(const char *key, double value)
{
    std::printf("%s=%.3f\n", key, value);
}

}  // namespace

int main(int argc, char **argv)
{
    app_setup::before_application();
    QApplication app(argc, argv);
    app_setup::after_application();
    QStringList args = app.arguments();
    args.removeFirst();
    if (args.isEmpty()) {
        std::fprintf(stderr, "usage: bench_playback URL [--engine-only] [--decoder-threads N] [--limit SECONDS]\n");
        return 2;
    }
    const QString url = args.takeFirst();
    bool engine_only = false;
    // --engine-only: count the next fetch from when the last one was due rather than from when it
    // happened, so that sleep overshoot does not add up (the worker counts from the reading).
    bool pace_from_due = false;
    // Tell the engine the size of the widget's picture label, as the widget could, so that the
    // painter's smooth scaling has nothing left to do.
    bool size_hint = false;
    // With SDL_AUDIODRIVER=disk: the file SDL_DISKAUDIOFILE names, to time the beeps against the
    // white pictures of a flash-and-beep clip.
    QString audio_file;
    video::MediaEngine::Tuning tuning;
    double limit = 120.0;
    int click_every_ms = 0;
    while (!args.isEmpty()) {
        const QString option = args.takeFirst();
        if (option == QLatin1String("--engine-only"))
            engine_only = true;
        else if (option == QLatin1String("--decoder-threads") && !args.isEmpty())
            tuning.decoder_threads = args.takeFirst().toInt();
        else if (option == QLatin1String("--full-effort"))
            tuning.adaptive_effort = false;
        else if (option == QLatin1String("--watch-audio") && !args.isEmpty())
            audio_file = args.takeFirst();
        else if (option == QLatin1String("--size-hint"))
            size_hint = true;
        else if (option == QLatin1String("--pace-from-due"))
            pace_from_due = true;
        else if (option == QLatin1String("--click-every") && !args.isEmpty())
            click_every_ms = args.takeFirst().toInt();
        else if (option == QLatin1String("--limit") && !args.isEmpty())
            limit = args.takeFirst().toDouble();
    }
    video::MediaEngine::init_once();

    Observations obs;
    auto opener = [&obs, tuning](const QString &address, const video::MediaOpenOptions &options,
                                 QString *error) -> std::unique_ptr<video::MediaPlayback> {
        {
            std::lock_guard<std::mutex> lock(obs.mutex);
            obs.open_called = video::media_now();
        }
        std::unique_ptr<video::MediaEngine> engine = video::MediaEngine::open_tuned(address, options, tuning, error);
        if (!engine)
            return nullptr;
        return std::make_unique<ObservedPlayback>(std::move(engine), &obs);
    };

    if (!audio_file.isEmpty()) {
        QFile::remove(audio_file);
        audio_writes::watch(audio_file);
    }
    double load_called = video::media_now();
    std::unique_ptr<FFVideoPlayer> player;
    std::thread paced;
    if (engine_only) {
        // The worker's pacing without a widget: one fetch per 1/30 s, again at once while none is due.
        paced = std::thread([&] {
            QString error;
            std::unique_ptr<video::MediaPlayback> engine = opener(url, video::MediaOpenOptions{}, &error);
            if (!engine)
                return;
            const double interval = 1.0 / 30.0;
            double last = video::media_now();
            bool first = true;
            while (video::media_now() - load_called < limit) {
                const double now = video::media_now();
                if (!first && now < last + interval) {
                    std::this_thread::sleep_for(std::chrono::duration<double>(std::max(0.001, last + interval - now)));
                    continue;
                }
                const video::FrameFetch fetch = engine->next_frame();
                if (fetch.at_eof() || fetch.at_error())
                    break;
                if (fetch.frame) {
                    last = (pace_from_due && !first && now - (last + interval) < interval) ? last + interval : now;
                    first = false;
                } else if (first) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(50));
                }
            }
            engine->close();
        });
    } else {
        player = std::make_unique<FFVideoPlayer>();
        player->set_media_opener(opener);
        player->resize(880, 530);
        player->show();
        load_called = video::media_now();
        player->load_video(url);
        probe_report::watched = player->duration_thread.data();
    }
    std::unique_ptr<PaintWatch> paint_watch;
    if (player)
        paint_watch = std::make_unique<PaintWatch>(player->video_label, &obs);
    std::unique_ptr<ClickProbe> clicks;
    if (player && click_every_ms > 0)
        clicks = std::make_unique<ClickProbe>(player->time_label, &obs, click_every_ms);

    std::map<QString, ThreadSample> threads_seen;
    QTimer watch;
    watch.setInterval(20);
    // Reading every thread's /proc entry costs the process as much as converting its pictures
    // did, and all of it counted as ours. Every quarter second is enough for the split by
    // thread (a thread that ends loses at most that much of its count); the process total comes
    // from getrusage and is exact.
    int ticks = 0;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (ticks++ % 12 == 0)
            sample_threads(&threads_seen);
        bool ended = false;
        {
            std::lock_guard<std::mutex> lock(obs.mutex);
            ended = obs.ended;
            if (size_hint && player && obs.engine) {
                const QSize box = player->video_label->size();
                obs.engine->set_frame_size_hint(box.width(), box.height());
            }
        }
        if (ended || video::media_now() - load_called > limit)
            app.quit();
    });
    watch.start();
    app.exec();

    sample_threads(&threads_seen);
    std::map<QString, double> per_thread;
    for (const auto &entry : threads_seen)
        per_thread[entry.second.name] += entry.second.cpu;
    std::vector<double> click_delays;
    if (clicks) {
        click_delays = clicks->delays();
        clicks.reset();
    }
    if (player)
        player->stop_current_video();
    if (paced.joinable())
        paced.join();

    rusage self{};
    rusage children{};
    getrusage(RUSAGE_SELF, &self);
    getrusage(RUSAGE_CHILDREN, &children);
    print_value("cpu_self", seconds_of(self.ru_utime) + seconds_of(self.ru_stime));
    print_value("cpu_children", seconds_of(children.ru_utime) + seconds_of(children.ru_stime));
    for (const auto &entry : per_thread)
        std::printf("thread.%s=%.3f\n", qPrintable(QString(entry.first).replace(QLatin1Char(' '), QLatin1Char('_'))),
                    entry.second);

    std::lock_guard<std::mutex> lock(obs.mutex);
    const video::MediaEngine::Stats &stats = obs.last_stats;
    std::printf("ended=%d\n", obs.ended ? 1 : 0);
    // On the monotonic clock the sound's and the screen's logs use, so that the length of the
    // playback can be taken against the first sound heard.
    if (obs.ended)
        std::printf("ended_at=%.6f\n", obs.ended_at);
    std::printf("audio_output=%d\n", stats.audio_output ? 1 : 0);
    std::printf("frames_shown=%d\n", stats.frames_shown);
    std::printf("frames_dropped=%d\n", stats.frames_dropped);
    std::printf("effort_reductions=%d\n", stats.effort_reductions);
    if (paint_watch)
        std::printf("frames_painted=%d\n", paint_watch->painted());
    print_value("rgb_seconds", stats.rgb_seconds);
    print_value("worker_asking_again_seconds", obs.asking_seconds);
    const double opened = obs.open_called - load_called;
    print_value("load_to_open_call", opened);
    print_value("load_to_probe_report", probe_report::time - load_called);
    print_value("engine_open", stats.timings.input_opened);
    print_value("engine_probe", stats.timings.streams_found - stats.timings.input_opened);
    print_value("engine_first_decode", stats.timings.first_decoded - stats.timings.streams_found);
    print_value("engine_first_shown", stats.timings.first_shown);
    print_value("load_to_first_frame", opened + stats.timings.first_shown);
    print_value("report_to_first_frame", obs.first_frame - probe_report::time);
    print_value("report_to_first_paint", obs.first_paint - probe_report::time);
    if (click_every_ms > 0) {
        double worst = NAN;
        double sum = 0.0;
        for (const double delay : click_delays) {
            worst = std::isnan(worst) ? delay : std::max(worst, delay);
            sum += delay;
        }
        std::printf("click_count=%d\n", int(click_delays.size()));
        print_value("click_max_ms", worst * 1000);
        print_value("click_mean_ms", click_delays.empty() ? NAN : sum / double(click_delays.size()) * 1000);
    }
    std::printf("flash_times=");
    for (size_t i = 0; i < obs.flash_times.size(); ++i)
        std::printf("%s%.4f", i ? "," : "", obs.flash_times[i]);
    std::printf("\n");

    // Sound minus picture for each beep and its flash: positive when the sound comes late.
    if (!audio_file.isEmpty() && stats.audio_rate > 0) {
        QFile file(audio_file);
        QByteArray pcm;
        if (file.open(QIODevice::ReadOnly))
            pcm = file.readAll();
        const int bytes_per_second = stats.audio_rate * stats.audio_channels * 2;
        std::vector<double> offsets;
        for (const qint64 onset : beep_onsets(pcm, stats.audio_rate, stats.audio_channels)) {
            const double heard = audio_writes::time_of(onset, bytes_per_second);
            double best = NAN;
            for (const double flash : obs.flash_times) {
                if (std::isnan(best) || std::fabs(heard - flash) < std::fabs(best))
                    best = heard - flash;
            }
            if (!std::isnan(best) && std::fabs(best) < 0.5)
                offsets.push_back(best);
        }
        double sum = 0.0;
        double lo = NAN;
        double hi = NAN;
        for (const double v : offsets) {
            sum += v;
            lo = std::isnan(lo) ? v : std::min(lo, v);
            hi = std::isnan(hi) ? v : std::max(hi, v);
        }
        std::printf("av_beeps=%d\n", int(beep_onsets(pcm, stats.audio_rate, stats.audio_channels).size()));
        std::printf("av_flashes=%d\n", int(obs.flash_times.size()));
        std::printf("av_file_writes=%d\n", audio_writes::writes());
        std::printf("av_pairs=%d\n", int(offsets.size()));
        std::printf("av_offsets=");
        for (size_t i = 0; i < offsets.size(); ++i)
            std::printf("%s%.0f", i ? "," : "", offsets[i] * 1000);
        std::printf("\n");
        print_value("av_offset_mean", offsets.empty() ? NAN : sum / double(offsets.size()));
        print_value("av_offset_min", lo);
        print_value("av_offset_max", hi);
        std::printf("audio_buffer_ms=%d\n", stats.audio_buffer_ms);
    }
    std::fflush(stdout);
    return obs.ended ? 0 : 1;
}

// Takes the place of the C library's fwrite() for this process; see audio_writes.
extern "C" size_t fwrite(const void *data, size_t size, size_t count, FILE *stream)
{
    using Fwrite = size_t (*)(const void *, size_t, size_t, FILE *);
    static const auto real = reinterpret_cast<Fwrite>(dlsym(RTLD_NEXT, "fwrite"));
    const double now = video::media_now();
    const size_t written = real(data, size, count, stream);
    if (written > 0) {
        std::lock_guard<std::mutex> lock(audio_writes::mutex);
        if (audio_writes::is_watched(stream)) {
            audio_writes::write_times.push_back(now);
            audio_writes::write_sizes.push_back(written * size);
        }
    }
    return written;
}

void QMetaObject::activate(QObject *sender, const QMetaObject *m, int local_signal_index, void **argv)
{
    using Activate = void (*)(QObject *, const QMetaObject *, int, void **);
    static const auto real =
        reinterpret_cast<Activate>(dlvsym(RTLD_NEXT, "_ZN11QMetaObject8activateEP7QObjectPKS_iPPv", "Qt_5"));
    if (sender && sender == probe_report::watched.load() && m == &VideoDurationThread::staticMetaObject
        && std::isnan(probe_report::time.load()))
        probe_report::time = video::media_now();
    real(sender, m, local_signal_index, argv);
}
