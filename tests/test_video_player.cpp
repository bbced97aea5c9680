// The player widget and the player section, on generated clips served over HTTP, probed by the
// real ffprobe and played by the real FFmpeg engine. A scripted engine stands in only where a
// playback must fail after its first pictures.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <unistd.h>

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QSlider>
#include <QTemporaryDir>
#include <QTimer>
#include <QVBoxLayout>
#include <QtTest>

#include "app/navigation_button.h"
#include "app/toolbox_app.h"
#include "app/video_signal_emitter.h"
#include "catalogue/cache_manager.h"
#include "catalogue/services.h"
#include "common/background_work.h"
#include "support/hanging_resolver.h"
#include "support/reference_host.h"
#include "support/stderr_log.h"
#include "support/clip_factory.h"
#include "support/catalogue_wait.h"
#include "support/fault_server.h"
#include "support/thread_clock.h"
#include "support/stdout_capture.h"
#include "support/window_leaks.h"
#include "video/ff_video_player.h"
#include "video/loading_label.h"
#include "media/media_engine.h"
#include "video/video_duration_thread.h"
#include "video/video_player_thread.h"
#include "widgets/tool_card.h"

using testsupport::FaultServer;
using testsupport::Route;

namespace {

constexpr int PLAY_TIMEOUT_MS = 30000;

QByteArray catalogue_nav(const QStringList &texts)
{
    QByteArray items;
    for (const QString &text : texts) {
        if (!items.isEmpty())
            items += ',';
        items += R"(["<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 24 24'/>", ")" + text.toUtf8() + "\"]";
    }
    return R"({"success": true, "data": [)" + items + "]}";
}

void serve_catalogue(FaultServer &server, const QStringList &nav)
{
    server.set_route("/api.php?action=nav_items", Route::respond(200, catalogue_nav(nav)));
    server.set_route("/api.php?action=tool_data", Route::respond(200, R"({"success": true, "data": {}})"));
    server.set_route("/api.php?action=notice_content", Route::respond(200, R"({"success": true, "content": "公告"})"));
    server.set_route("/api.php?action=poster_image", Route::respond(200, R"({"success": true, "url": ""})"));
    server.set_route("/api.php?action=contact_url", Route::respond(200, R"({"success": true, "url": ""})"));
    DataService::set_api_base_url_for_testing(server.url(QStringLiteral("/api.php")));
    cache_manager().clear();
}

const QStringList NAV = {QStringLiteral("会员登录区域"), QStringLiteral("播放页"), QStringLiteral("我要提建议")};

// The settings file the player reads and writes, under the XDG_CONFIG_HOME the process was given.
QString settings_file()
{
    return QString::fromLocal8Bit(qgetenv("XDG_CONFIG_HOME")) + QStringLiteral("/Qorvane/toolbox.ini");
}

// A catalogue for the reference host: the home section with one video card, and the player
// section. The clip is copied in, since the host serves no links.
bool write_video_catalogue(const QString &dir, const QString &clip)
{
    if (!QDir().mkpath(dir + QStringLiteral("/media")) || !QDir().mkpath(dir + QStringLiteral("/icons"))
        || !QFile::copy(clip, dir + QStringLiteral("/media/clip.mp4")))
        return false;
    QFile icon(dir + QStringLiteral("/icons/section.svg"));
    QFile catalogue(dir + QStringLiteral("/catalogue.json"));
    if (!icon.open(QIODevice::WriteOnly) || !catalogue.open(QIODevice::WriteOnly))
        return false;
    icon.write("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"16\" height=\"16\"/>\n");
    catalogue.write(R"({"sections": [
        {"name": "会员登录区域", "icon": "icons/section.svg", "cards": [
            {"icon_bg_color": "#165dff", "icon_emoji": "🎬", "title": "课程", "description": "视频",
             "action_type": "video", "action_value": "media/clip.mp4"}]},
        {"name": "播放页", "icon": "icons/section.svg", "cards": []}]})");
    return true;
}


NavigationButton *nav_button(ToolboxApp &window, const QString &text)
{
    for (NavigationButton *button : window.nav_buttons) {
        if (button->text == text)
            return button;
    }
    return nullptr;
}

bool is_playing(const FFVideoPlayer *player)
{
    return player && player->play_btn->isEnabled() && player->play_btn->text() == QStringLiteral("暂停");
}

// The window is shown, and the user presses the home page's video card; the player section
// plays it.
FFVideoPlayer *play_from_card(ToolboxApp &window)
{
    window.show();
    if (!QTest::qWaitForWindowActive(&window))
        return nullptr;
    auto *card = window.content_container->findChild<ToolCard *>();
    if (!card)
        return nullptr;
    QTest::mousePress(card, Qt::LeftButton, {}, QPoint(10, 10));
    if (!QTest::qWaitFor([&] { return is_playing(window.video_player); }, PLAY_TIMEOUT_MS))
        return nullptr;
    return window.video_player;
}

// What the system says about the process itself.
qint64 rss_kib()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

int thread_count() { return QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size(); }

int ffprobe_children()
{
    int count = 0;
    const QByteArray self = QByteArray::number(qint64(getpid()));
    for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(entry));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray text = stat.readAll();
        const int close = text.lastIndexOf(')');
        const QByteArray comm = text.mid(text.indexOf('(') + 1, close - text.indexOf('(') - 1);
        const QList<QByteArray> rest = text.mid(close + 2).split(' ');
        if (comm == "ffprobe" && rest.value(1) == self)
            ++count;
    }
    return count;
}

// The real engine, with the volumes and picture boxes it was given on record.
struct EngineCalls {
    std::mutex mutex;
    QList<double> volumes;
    QList<QSize> boxes;
};

class RecordingEngine : public video::MediaPlayback {
public:
    RecordingEngine(std::unique_ptr<video::MediaPlayback> inner, std::shared_ptr<EngineCalls> calls)
        : m_inner(std::move(inner)), m_calls(std::move(calls))
    {
    }
    video::FrameFetch next_frame() override { return m_inner->next_frame(); }
    bool set_paused(bool paused) override { return m_inner->set_paused(paused); }
    bool set_audio_volume(double volume) override
    {
        {
            std::lock_guard<std::mutex> lock(m_calls->mutex);
            m_calls->volumes << volume;
        }
        return m_inner->set_audio_volume(volume);
    }
    bool set_frame_size_hint(int width, int height) override
    {
        {
            std::lock_guard<std::mutex> lock(m_calls->mutex);
            m_calls->boxes << QSize(width, height);
        }
        return m_inner->set_frame_size_hint(width, height);
    }
    bool seek_to(double seconds) override { return m_inner->seek_to(seconds); }
    bool close() override { return m_inner->close(); }
    QString error_text() const override { return m_inner->error_text(); }

private:
    std::unique_ptr<video::MediaPlayback> m_inner;
    std::shared_ptr<EngineCalls> m_calls;
};

// Pictures for a few fetches, then the player fails for good.
class FailingEngine : public video::MediaPlayback {
public:
    video::FrameFetch next_frame() override
    {
        if (m_calls++ < 5) {
            video::VideoFrame frame;
            frame.width = 32;
            frame.height = 24;
            frame.bytes_per_line = 96;
            frame.pixels = QByteArray(96 * 24, '\x40');
            return {frame, QStringLiteral("playing")};
        }
        return {std::nullopt, QStringLiteral("error")};
    }
    bool set_paused(bool) override { return true; }
    bool set_audio_volume(double) override { return true; }
    bool seek_to(double) override { return true; }
    bool close() override { return true; }
    QString error_text() const override { return QStringLiteral("解码失败"); }

private:
    int m_calls = 0;
};

}  // namespace

class TestVideoPlayer : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    // widget
    void time_format_data();
    void time_format();
    void loading_animation_replaces_any_text();
    void empty_address_does_nothing();
    void probe_failure_is_shown();
    void plays_pauses_and_ends();
    void seeking_by_dragging_and_volume();
    void speed_choice_carries_to_the_next_load();
    void error_text_stays_readable();
    void late_probe_reports_change_nothing();
    void late_worker_signals_change_nothing();
    void every_picture_reaches_the_screen();
    void full_screen_fills_the_screen_and_esc_leaves();

    // section
    void section_without_address_shows_placeholder();
    void leaving_the_section_stops_playback();
    void two_quick_requests_load_the_last_address_twice();
    void request_without_player_entry_only_records();
    void hundred_visits_leave_nothing_behind();
    void closing_the_window_during_playback_exits_cleanly();
    void a_silent_name_server_holds_up_neither_leaving_nor_exit();

    // keys and remembered settings, against the reference host
    void keys_drive_the_controls();
    void keys_are_text_in_a_text_field_and_nothing_outside();
    void volume_and_speed_are_remembered_across_launches();
    void unusable_settings_give_the_defaults_data();
    void unusable_settings_give_the_defaults();

private:
    QTemporaryDir m_clips;
    FaultServer m_server;
    QString m_short_url;  // 2 s, picture and sound
    QString m_long_url;   // 120 s, small, for seeking and for sections that must still be playing
    QString m_long_path;
    testsupport::ReferenceHost m_host;  // started by the first case that needs it
    bool start_host();
};

// Serves the video catalogue (once) and points the catalogue client at it, with an empty cache.
bool TestVideoPlayer::start_host()
{
    if (m_host.port() == 0) {
        const QString catalogue = m_clips.path() + QStringLiteral("/catalogue");
        if (!write_video_catalogue(catalogue, m_long_path) || !m_host.serve({QStringLiteral("--catalogue"), catalogue}))
            return false;
    }
    DataService::set_api_base_url_for_testing(m_host.api_url());
    cache_manager().clear();
    return true;
}

void TestVideoPlayer::initTestCase()
{
    QVERIFY(m_server.listening());
    video::MediaEngine::init_once();
    testsupport::ClipSpec short_clip;
    testsupport::ClipSpec long_clip;
    long_clip.seconds = 120;
    long_clip.width = 160;
    long_clip.height = 120;
    long_clip.fps = 10;
    QString error;
    const QString short_path = testsupport::make_clip(m_clips.path(), short_clip, &error);
    QVERIFY2(!short_path.isEmpty(), qPrintable(error));
    const QString long_path = testsupport::make_clip(m_clips.path(), long_clip, &error);
    QVERIFY2(!long_path.isEmpty(), qPrintable(error));
    m_long_path = long_path;
    m_server.set_route("/short.mp4", Route::file(short_path));
    m_server.set_route("/long.mp4", Route::file(long_path));
    m_short_url = m_server.url(QStringLiteral("/short.mp4"));
    m_long_url = m_server.url(QStringLiteral("/long.mp4"));
}

void TestVideoPlayer::cleanup()
{
    // Every case starts from the player's defaults.
    QFile::remove(settings_file());
    // Pages, stopped workers and ended probes are deleted later; let that happen between cases.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
    testsupport::verify_no_leaked_windows();
}

void TestVideoPlayer::time_format_data()
{
    QTest::addColumn<double>("seconds");
    QTest::addColumn<QString>("text");
    QTest::newRow("fraction dropped") << 59.9 << "00:59";
    QTest::newRow("last minute of the hour") << 3599.0 << "59:59";
    QTest::newRow("one hour") << 3600.0 << "01:00:00";
    QTest::newRow("hundred hours") << 360000.0 << "100:00:00";
    QTest::newRow("negative counts as zero") << -5.0 << "00:00";
    QTest::newRow("zero") << 0.0 << "00:00";
    QTest::newRow("minutes and seconds") << 61.5 << "01:01";
}

void TestVideoPlayer::time_format()
{
    QFETCH(double, seconds);
    QFETCH(QString, text);
    QCOMPARE(FFVideoPlayer::format_time(seconds), text);
}

void TestVideoPlayer::loading_animation_replaces_any_text()
{
    LoadingLabel label;
    label.setText(QStringLiteral("🎬 缓冲中..."));
    QTRY_VERIFY_WITH_TIMEOUT(label.text().startsWith(QStringLiteral("🎬 视频加载中")), 2000);
    QStringList cycle;
    label.dots = 0;
    for (int i = 0; i < 4; ++i) {
        label.update_animation();
        cycle << label.text();
    }
    QCOMPARE(cycle, QStringList({"🎬 视频加载中.", "🎬 视频加载中..", "🎬 视频加载中...", "🎬 视频加载中"}));
}

void TestVideoPlayer::empty_address_does_nothing()
{
    FFVideoPlayer player;
    testsupport::StdoutCapture capture;
    player.load_video(QString());
    QCOMPARE(capture.text(), QString());
    QVERIFY(!player.video_url);
    QVERIFY(!player.duration_thread);
    QCOMPARE(player.video_label->text(), QStringLiteral("等待播放视频..."));
    player.toggle_fullscreen();  // nothing loaded yet: nothing happens
    QVERIFY(!player.is_fullscreen);
    QVERIFY(!player.isFullScreen());
    QCOMPARE(player.fullscreen_btn->text(), QStringLiteral("全屏"));
}

void TestVideoPlayer::probe_failure_is_shown()
{
    FFVideoPlayer player;
    player.load_video(m_server.url(QStringLiteral("/missing.mp4")));
    QVERIFY(player.loading_label->isVisibleTo(&player));
    QCOMPARE(player.total_time_label->text(), QStringLiteral("--:--"));
    QTRY_COMPARE_WITH_TIMEOUT(player.video_label->text(),
                              QStringLiteral("❌ 获取视频信息失败: 获取视频信息失败: ffprobe执行失败: "), PLAY_TIMEOUT_MS);
    QVERIFY(!player.loading_label->isVisibleTo(&player));
    QVERIFY(player.video_label->isVisibleTo(&player));
    QVERIFY(!player.play_btn->isEnabled());
    QVERIFY(!player.progress_slider->isEnabled());
    QVERIFY(!player.player_thread);
}

void TestVideoPlayer::plays_pauses_and_ends()
{
    FFVideoPlayer player;
    player.resize(640, 480);
    player.show();
    testsupport::StdoutCapture capture;
    player.load_video(m_short_url);
    QCOMPARE(player.loading_label->text(), QStringLiteral("🎬 视频加载中..."));
    QVERIFY(!player.play_btn->isEnabled() && !player.speed_combo->isEnabled() && !player.volume_slider->isEnabled());
    QVERIFY(player.fullscreen_btn->isEnabled());

    QTRY_VERIFY_WITH_TIMEOUT(is_playing(&player), PLAY_TIMEOUT_MS);
    QCOMPARE(player.total_time_label->text(), QStringLiteral("00:02"));
    QVERIFY(player.progress_slider->isEnabled() && player.speed_combo->isEnabled() && player.volume_slider->isEnabled());
    const QStringList lines = capture.lines();
    QVERIFY(lines.contains(QStringLiteral("[播放器] 📊 帧率: 25.00fps")));
    QVERIFY(lines.contains(QStringLiteral("[播放器] 📊 帧间隔: 40.00ms")));
    QVERIFY(lines.contains(QStringLiteral("[播放器] 启动播放线程，帧间隔: 40.00ms")));

    // The painter shows the frame, fitted into the label.
    QTRY_VERIFY_WITH_TIMEOUT(!player.video_label->pixmap(Qt::ReturnByValue).isNull(), PLAY_TIMEOUT_MS);
    const QPixmap shown = player.video_label->pixmap(Qt::ReturnByValue);
    QVERIFY(shown.width() <= player.video_label->width() && shown.height() <= player.video_label->height());
    QVERIFY(shown.width() == player.video_label->width() || shown.height() == player.video_label->height());

    QPointer<VideoPlayerThread> worker = player.player_thread;
    QTest::mouseClick(player.play_btn, Qt::LeftButton);
    QCOMPARE(player.play_btn->text(), QStringLiteral("播放"));
    QVERIFY(worker->paused());

    // Paused, the held frame stays. The label shows what a 24-bit RGB copy of it, fitted into
    // the label as the painter fits it, looks like: the screen's format changes no pixel.
    QTest::qWait(200);
    player.update_frame_display();
    const video::VideoFrame held = *player.current_frame;
    QImage rgb24(held.width, held.height, QImage::Format_RGB888);
    for (int y = 0; y < held.height; ++y) {
        for (int x = 0; x < held.width; ++x)
            rgb24.setPixel(x, y, 0xff000000u | held.rgb_at(x, y));
    }
    const QImage expected = rgb24.scaled(player.video_label->size(), Qt::KeepAspectRatio, Qt::SmoothTransformation)
                                .convertToFormat(QImage::Format_RGB32);
    QCOMPARE(player.video_label->pixmap(Qt::ReturnByValue).toImage().convertToFormat(QImage::Format_RGB32), expected);
    QTest::mouseClick(player.play_btn, Qt::LeftButton);
    QCOMPARE(player.play_btn->text(), QStringLiteral("暂停"));
    QVERIFY(!worker->paused());

    // The end: the total stays in the time label, and play starts over.
    QTRY_COMPARE_WITH_TIMEOUT(player.play_btn->text(), QStringLiteral("播放"), PLAY_TIMEOUT_MS);
    QVERIFY(player.play_btn->isEnabled());
    QCOMPARE(player.progress_slider->value(), 1000);
    QCOMPARE(player.time_label->text(), QStringLiteral("00:02"));
    player.update_position_display();
    QCOMPARE(player.time_label->text(), QStringLiteral("00:02"));

    QTest::mouseClick(player.play_btn, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(is_playing(&player), PLAY_TIMEOUT_MS);
    QVERIFY(player.player_thread != worker);
    QVERIFY(player.progress_slider->value() < 1000);
    QTRY_COMPARE_WITH_TIMEOUT(capture.lines().count(QStringLiteral("[播放器] ⏹️ 播放结束")), 2, PLAY_TIMEOUT_MS);
}

void TestVideoPlayer::seeking_by_dragging_and_volume()
{
    auto calls = std::make_shared<EngineCalls>();
    auto recorded = [calls](auto field) {
        std::lock_guard<std::mutex> lock(calls->mutex);
        return (*calls).*field;
    };
    FFVideoPlayer player;
    player.resize(480, 400);
    player.show();
    player.set_media_opener([calls](const QString &url, const video::MediaOpenOptions &options,
                                    QString *error) -> std::unique_ptr<video::MediaPlayback> {
        auto engine = video::MediaEngine::open(url, options, error);
        if (!engine)
            return nullptr;
        return std::make_unique<RecordingEngine>(std::move(engine), calls);
    });
    testsupport::StdoutCapture capture;
    player.load_video(m_long_url);
    QTRY_VERIFY_WITH_TIMEOUT(is_playing(&player), PLAY_TIMEOUT_MS);
    QCOMPARE(player.total_time_label->text(), QStringLiteral("02:00"));
    QCOMPARE(recorded(&EngineCalls::volumes).value(0), 0.7);  // a new playback starts at the slider's 70

    player.volume_slider->setValue(35);
    QCOMPARE(player.volume_label->text(), QStringLiteral("35%"));
    QCOMPARE(recorded(&EngineCalls::volumes).last(), 0.35);

    // The player is told the box the pictures are shown in, and follows it when it changes.
    QTRY_COMPARE(recorded(&EngineCalls::boxes).value(0), player.video_label->size());
    player.resize(320, 400);
    QTRY_COMPARE(recorded(&EngineCalls::boxes).last(), player.video_label->size());

    // Drag the handle to the middle: the label follows the drag, the release seeks.
    QSlider *slider = player.progress_slider;
    slider->setSliderDown(true);
    QVERIFY(player.is_seeking);
    slider->setSliderPosition(500);
    QCOMPARE(player.time_label->text(), QStringLiteral("01:00"));
    player.update_position_display();  // the refresh leaves a drag alone
    QCOMPARE(player.time_label->text(), QStringLiteral("01:00"));
    slider->setSliderDown(false);
    QVERIFY(!player.is_seeking);
    QCOMPARE(player.time_label->text(), QStringLiteral("01:00"));
    QVERIFY(capture.lines().contains(QStringLiteral("[播放线程] 跳转到: 60.00秒")));
    QTRY_VERIFY_WITH_TIMEOUT(player.current_play_position && *player.current_play_position > 60.0, PLAY_TIMEOUT_MS);
    QVERIFY(slider->value() >= 500);

    // A value change that is not a drag does not seek.
    slider->setValue(100);
    QCOMPARE(capture.lines().filter(QStringLiteral("[播放线程] 跳转到")).size(), 1);
    player.stop_current_video();
}

void TestVideoPlayer::speed_choice_carries_to_the_next_load()
{
    FFVideoPlayer player;
    testsupport::StdoutCapture capture;
    player.load_video(m_long_url);
    QTRY_VERIFY_WITH_TIMEOUT(is_playing(&player), PLAY_TIMEOUT_MS);
    player.speed_combo->setCurrentIndex(3);
    QVERIFY(capture.lines().contains(QStringLiteral("[播放线程] 播放速率: 1.0x -> 2.0x")));

    player.load_video(m_long_url);
    QTRY_VERIFY_WITH_TIMEOUT(is_playing(&player), PLAY_TIMEOUT_MS);
    QCOMPARE(player.speed_combo->currentText(), QStringLiteral("2.0x"));
    QCOMPARE(capture.lines().count(QStringLiteral("[播放线程] 目标帧间隔: 100.00ms, 播放速率: 2.0x")), 1);
    player.stop_current_video();
}

void TestVideoPlayer::error_text_stays_readable()
{
    FFVideoPlayer player;
    player.resize(640, 480);
    player.show();
    player.set_media_opener([](const QString &, const video::MediaOpenOptions &, QString *) {
        return std::unique_ptr<video::MediaPlayback>(new FailingEngine);
    });
    player.load_video(m_short_url);
    const QString shown = QStringLiteral("❌ 错误: 播放错误: 解码失败");
    QTRY_COMPARE_WITH_TIMEOUT(player.video_label->text(), shown, PLAY_TIMEOUT_MS);
    QVERIFY(!player.play_btn->isEnabled());
    QCOMPARE(player.play_btn->text(), QStringLiteral("播放"));
    for (int tick = 0; tick < 5; ++tick)
        player.update_frame_display();
    QCOMPARE(player.video_label->text(), shown);
    QVERIFY(player.video_label->pixmap(Qt::ReturnByValue).isNull());
}

void TestVideoPlayer::late_probe_reports_change_nothing()
{
    FFVideoPlayer player;
    // A success that is already on its way when the widget stops.
    player.load_video(m_short_url);
    QPointer<VideoDurationThread> probe = player.duration_thread;
    QVERIFY(probe->wait(PLAY_TIMEOUT_MS));  // its report is queued, not yet delivered
    player.stop_current_video();
    QCoreApplication::processEvents();
    QVERIFY(!player.player_thread);
    QCOMPARE(player.total_time_label->text(), QStringLiteral("--:--"));
    QCOMPARE(player.video_label->text(), QStringLiteral("等待播放视频..."));

    // A failure that arrives after a newer load.
    testsupport::StdoutCapture capture;
    player.load_video(m_server.url(QStringLiteral("/missing.mp4")));
    QVERIFY(player.duration_thread->wait(PLAY_TIMEOUT_MS));
    player.load_video(m_short_url);
    QCoreApplication::processEvents();
    QVERIFY(player.is_loading);
    QVERIFY(player.loading_label->isVisibleTo(&player));
    QTRY_VERIFY_WITH_TIMEOUT(is_playing(&player), PLAY_TIMEOUT_MS);
    QCOMPARE(capture.lines().filter(QStringLiteral("获取视频信息失败")).size(), 0);
    QCOMPARE(capture.lines().count(QStringLiteral("[播放器] ✅ 获取到视频信息")), 1);
    player.stop_current_video();
}

void TestVideoPlayer::late_worker_signals_change_nothing()
{
    FFVideoPlayer player;
    player.load_video(m_long_url);
    QTRY_VERIFY_WITH_TIMEOUT(is_playing(&player), PLAY_TIMEOUT_MS);
    QPointer<VideoPlayerThread> worker = player.player_thread;
    player.stop_current_video();
    QVERIFY(!player.player_thread);
    QVERIFY(worker);  // deleted later, by the event loop

    const QString time_before = player.time_label->text();
    const int slider_before = player.progress_slider->value();
    video::VideoFrame frame;
    frame.width = 2;
    frame.height = 2;
    frame.bytes_per_line = 6;
    frame.pixels = QByteArray(12, '\x10');
    emit worker->buffering_status(true);
    emit worker->frame_ready(frame);
    emit worker->position_changed(100.0);
    emit worker->playback_started();
    emit worker->playback_ended();
    emit worker->playback_error(QStringLiteral("播放错误: x"));

    QVERIFY(!player.current_frame);
    QCOMPARE(player.progress_slider->value(), slider_before);
    QCOMPARE(player.video_label->text(), QStringLiteral("等待播放视频..."));
    QVERIFY(!player.loading_label->isVisibleTo(&player));
    QCOMPARE(player.play_btn->text(), QStringLiteral("暂停"));
    player.update_position_display();
    QCOMPARE(player.time_label->text(), time_before);
}

// Pictures that arrive faster than the painter's tick (a 60 fps clip, a worker catching up) are
// each painted as they come, none replaced unseen by the next.
void TestVideoPlayer::every_picture_reaches_the_screen()
{
    FFVideoPlayer player;
    player.resize(640, 480);
    player.show();
    player.load_video(m_long_url);
    QTRY_VERIFY_WITH_TIMEOUT(is_playing(&player), PLAY_TIMEOUT_MS);
    QTest::mouseClick(player.play_btn, Qt::LeftButton);  // the worker hands out nothing more
    QVERIFY(player.player_thread->paused());

    struct PaintLog : QObject {
        QLabel *label = nullptr;
        QList<QRgb> colours;
        bool eventFilter(QObject *watched, QEvent *event) override
        {
            if (watched == label && event->type() == QEvent::Paint) {
                const QImage shown = label->pixmap(Qt::ReturnByValue).toImage();
                if (!shown.isNull())
                    colours.append(shown.pixel(shown.width() / 2, shown.height() / 2) & 0xffffffu);
            }
            return false;
        }
    } log;
    log.label = player.video_label;
    player.video_label->installEventFilter(&log);
    for (const char value : {'\x20', '\x90', '\xf0'}) {
        video::VideoFrame frame;
        frame.width = 4;
        frame.height = 4;
        frame.bytes_per_line = 12;
        frame.pixels = QByteArray(48, value);
        emit player.player_thread->frame_ready(frame);  // from the GUI thread: delivered at once
    }
    player.video_label->removeEventFilter(&log);
    QCOMPARE(log.colours, (QList<QRgb>{0x202020u, 0x909090u, 0xf0f0f0u}));
}

void TestVideoPlayer::full_screen_fills_the_screen_and_esc_leaves()
{
    QWidget page;
    auto *layout = new QVBoxLayout(&page);
    auto *player = new FFVideoPlayer;
    player->setWindowFlags(Qt::Widget);
    player->setFixedHeight(600);
    layout->addWidget(player);
    page.resize(900, 800);
    page.show();
    player->load_video(m_long_url);

    QTest::mouseClick(player->fullscreen_btn, Qt::LeftButton);
    QVERIFY(player->is_fullscreen);
    QVERIFY(player->isWindow());
    QCOMPARE(player->fullscreen_btn->text(), QStringLiteral("退出全屏"));
    const QSize screen = player->screen()->geometry().size();
    QTRY_COMPARE(player->size(), screen);
    QTRY_VERIFY(player->isFullScreen());

    QTest::keyClick(player, Qt::Key_Escape);
    QVERIFY(!player->is_fullscreen);
    QVERIFY(!player->isWindow());
    QCOMPARE(player->fullscreen_btn->text(), QStringLiteral("全屏"));
    QCOMPARE(player->minimumHeight(), 600);
    QCOMPARE(player->maximumHeight(), 600);
    QTRY_VERIFY(player->isVisible());
    QTRY_COMPARE(player->height(), 600);
    player->stop_current_video();
}

// --- the player section ---

void TestVideoPlayer::section_without_address_shows_placeholder()
{
    serve_catalogue(m_server, NAV);
    ToolboxApp window;
    QVERIFY(testsupport::wait_for_catalogue(window));
    window.on_nav_clicked(nav_button(window, QStringLiteral("播放页")), QStringLiteral("播放页"));
    QVERIFY(window.video_player);
    QCOMPARE(window.video_player->video_label->text(), QStringLiteral("请选择一个视频进行播放"));
    QCOMPARE(window.video_player->height(), 600);
    QCOMPARE(window.video_player->minimumHeight(), 600);
    QVERIFY(!window.video_player->duration_thread);
}

void TestVideoPlayer::leaving_the_section_stops_playback()
{
    serve_catalogue(m_server, NAV);
    ToolboxApp window;
    QVERIFY(testsupport::wait_for_catalogue(window));
    testsupport::StdoutCapture capture;
    emit video_signal_emitter().play_video_signal(m_long_url);
    QCOMPARE(window.current_nav_text, std::optional<QString>(QStringLiteral("播放页")));
    QTRY_VERIFY_WITH_TIMEOUT(is_playing(window.video_player), PLAY_TIMEOUT_MS);
    QPointer<FFVideoPlayer> player = window.video_player;
    QPointer<VideoPlayerThread> worker = player->player_thread;

    window.on_nav_clicked(nav_button(window, QStringLiteral("会员登录区域")), QStringLiteral("会员登录区域"));
    QVERIFY(!worker || worker->isFinished());
    const QStringList lines = capture.lines();
    const int asked = lines.indexOf(QStringLiteral("[播放器] 收到停止请求"));
    const int stopped = lines.indexOf(QStringLiteral("已停止视频播放"));
    QVERIFY(asked >= 0 && stopped > asked);
    QVERIFY(lines.indexOf(QStringLiteral("[播放线程] 已停止"), asked) < stopped);
    QTRY_VERIFY(!player);  // the page goes with the event loop
}

void TestVideoPlayer::two_quick_requests_load_the_last_address_twice()
{
    serve_catalogue(m_server, NAV);
    ToolboxApp window;
    QVERIFY(testsupport::wait_for_catalogue(window));
    testsupport::StdoutCapture capture;
    const QString first = m_server.url(QStringLiteral("/short.mp4?first"));
    emit video_signal_emitter().play_video_signal(first);
    emit video_signal_emitter().play_video_signal(m_long_url);
    QCOMPARE(window.current_video_url, std::optional<QString>(m_long_url));
    QTRY_COMPARE_WITH_TIMEOUT(capture.lines().count(QStringLiteral("[播放器] 视频URL: ") + m_long_url), 2, 5000);
    QTRY_VERIFY_WITH_TIMEOUT(is_playing(window.video_player), PLAY_TIMEOUT_MS);
    QCOMPARE(window.video_player->video_url, std::optional<QString>(m_long_url));
    QCOMPARE(capture.lines().count(QStringLiteral("收到视频播放请求: ") + m_long_url), 1);
    window.stop_video_playback();
}

void TestVideoPlayer::request_without_player_entry_only_records()
{
    serve_catalogue(m_server, {QStringLiteral("会员登录区域")});
    ToolboxApp window;
    QVERIFY(testsupport::wait_for_catalogue(window));
    emit video_signal_emitter().play_video_signal(m_short_url);
    QCOMPARE(window.current_video_url, std::optional<QString>(m_short_url));
    QCOMPARE(window.current_nav_text, std::optional<QString>(QStringLiteral("会员登录区域")));
    QVERIFY(!window.video_player);
    window.update_video_player_url();  // what the 100 ms timer calls: no player, nothing to load
    QVERIFY(!window.video_player);
}

void TestVideoPlayer::hundred_visits_leave_nothing_behind()
{
    serve_catalogue(m_server, NAV);
    ToolboxApp window;
    QVERIFY(testsupport::wait_for_catalogue(window));
    NavigationButton *home = nav_button(window, QStringLiteral("会员登录区域"));
    NavigationButton *player_entry = nav_button(window, QStringLiteral("播放页"));
    emit video_signal_emitter().play_video_signal(m_long_url);
    QTRY_VERIFY_WITH_TIMEOUT(is_playing(window.video_player), PLAY_TIMEOUT_MS);

    auto settle = [] {
        for (int i = 0; i < 3; ++i) {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            QCoreApplication::processEvents();
        }
    };
    auto visit = [&] {
        window.on_nav_clicked(home, QStringLiteral("会员登录区域"));
        window.on_nav_clicked(player_entry, QStringLiteral("播放页"));
        QTRY_VERIFY_WITH_TIMEOUT(is_playing(window.video_player), PLAY_TIMEOUT_MS);
        settle();
    };

    // Warm up first: the allocator, the engine's and Qt's caches settle in the first visits.
    for (int i = 0; i < 10; ++i)
        visit();
    window.on_nav_clicked(home, QStringLiteral("会员登录区域"));
    settle();
    const qint64 rss_before = rss_kib();
    QTRY_VERIFY_WITH_TIMEOUT(ffprobe_children() == 0, 5000);
    const int threads_idle = thread_count();

    // A sanitizer build is many times slower; a quarter of the visits shows the same leak.
    const int visits = testsupport::PLAIN_BUILD ? 100 : 25;
    for (int i = 0; i < visits; ++i)
        visit();
    window.on_nav_clicked(home, QStringLiteral("会员登录区域"));
    settle();

    QTRY_COMPARE_WITH_TIMEOUT(ffprobe_children(), 0, 5000);
    // Threads that Qt or SDL keep for reuse may come and go, but no video thread stays.
    QTRY_VERIFY2_WITH_TIMEOUT(thread_count() <= threads_idle + 2,
                              qPrintable(QStringLiteral("%1 threads, %2 before").arg(thread_count()).arg(threads_idle)),
                              10000);
    const qint64 growth = rss_kib() - rss_before;
    QVERIFY2(growth < 100 * 1024, qPrintable(QStringLiteral("RSS grew by %1 KiB").arg(growth)));
}

void TestVideoPlayer::closing_the_window_during_playback_exits_cleanly()
{
    serve_catalogue(m_server, NAV);
    QProcess child;
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--close-during-playback"), m_long_url, m_server.url(QStringLiteral("/api.php"))});
    QVERIFY(child.waitForFinished(120000));
    const QString output = QString::fromUtf8(child.readAll());
    QCOMPARE(child.exitStatus(), QProcess::NormalExit);
    QVERIFY2(child.exitCode() == 0, qPrintable(output));
    QVERIFY2(output.contains(QStringLiteral("[播放器] ▶️ 播放开始")), qPrintable(output));
    QVERIFY2(output.contains(QStringLiteral("[播放线程] 已停止")), qPrintable(output));
}

void TestVideoPlayer::a_silent_name_server_holds_up_neither_leaving_nor_exit()
{
    namespace resolver = testsupport::hanging_resolver;
    resolver::rearm();
    QUrl video(m_long_url);
    video.setHost(resolver::HANGING_HOST);

    // Leaving the section while the player opened for the load sits in the resolver.
    serve_catalogue(m_server, NAV);
    {
        ToolboxApp window;
        emit video_signal_emitter().play_video_signal(video.toString());
        // The section's new player loads the address at once and again 100 ms later (the
        // deferred load), letting the first reader go; both wait in the resolver.
        QTRY_COMPARE_WITH_TIMEOUT(resolver::held(), 2, 10000);
        QElapsedTimer timer;
        timer.start();
        window.on_nav_clicked(nav_button(window, QStringLiteral("会员登录区域")), QStringLiteral("会员登录区域"));
        QVERIFY2(timer.elapsed() < 1000, qPrintable(QString::number(timer.elapsed())));
        QVERIFY(!window.video_player || !window.video_player->player_thread);
    }
    QCOMPARE(resolver::held(), 2);
    resolver::release();
    QTRY_COMPARE_WITH_TIMEOUT(background_work::running().load(), 0, 5000);

    // Closing the window, in a process of its own: it ends at once, leaving the resolver's thread.
    QProcess child;
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--close-while-resolving"), video.toString(), m_server.url(QStringLiteral("/api.php"))});
    QVERIFY(child.waitForFinished(60000));
    const QString output = QString::fromUtf8(child.readAll());
    QCOMPARE(child.exitStatus(), QProcess::NormalExit);
    QVERIFY2(child.exitCode() == 0, qPrintable(output));
    QVERIFY2(output.contains(QStringLiteral("closed in ")), qPrintable(output));
    const int closed_ms = output.section(QStringLiteral("closed in "), 1).section(QStringLiteral(" ms"), 0, 0).toInt();
    QVERIFY2(closed_ms < 1000, qPrintable(output));
}

void TestVideoPlayer::keys_drive_the_controls()
{
    QVERIFY2(start_host(), m_host.err().constData());
    ToolboxApp window;
    testsupport::StdoutCapture capture;
    FFVideoPlayer *player = play_from_card(window);
    QVERIFY(player);
    // Entering the section gives the player the keys.
    QTRY_VERIFY(QApplication::focusWidget() == player);
    auto press = [](Qt::Key key) { QTest::keyClick(QApplication::focusWidget(), key); };

    press(Qt::Key_Space);
    QCOMPARE(player->play_btn->text(), QStringLiteral("播放"));
    QVERIFY(player->player_thread->paused());
    press(Qt::Key_Space);
    QCOMPARE(player->play_btn->text(), QStringLiteral("暂停"));
    QVERIFY(!player->player_thread->paused());

    press(Qt::Key_Up);
    QCOMPARE(player->volume_slider->value(), 75);
    QCOMPARE(player->volume_label->text(), QStringLiteral("75%"));
    press(Qt::Key_Down);
    press(Qt::Key_Down);
    QCOMPARE(player->volume_slider->value(), 65);
    QCOMPARE(player->volume_label->text(), QStringLiteral("65%"));
    press(Qt::Key_M);
    QCOMPARE(player->volume_slider->value(), 0);
    QCOMPARE(player->volume_label->text(), QStringLiteral("0%"));
    press(Qt::Key_M);
    QCOMPARE(player->volume_slider->value(), 65);

    // Five seconds on from where the playback is: label, slider and the worker follow.
    QTRY_VERIFY(player->current_play_position);
    press(Qt::Key_Space);  // paused, so that the position stands still while it is compared
    const double from = *player->current_play_position;
    press(Qt::Key_Right);
    QCOMPARE(*player->current_play_position, from + 5.0);
    QCOMPARE(player->time_label->text(), FFVideoPlayer::format_time(from + 5.0));
    QCOMPARE(player->progress_slider->value(), int((from + 5.0) / 120.0 * 1000));
    QVERIFY(capture.lines().contains(QStringLiteral("[播放线程] 跳转到: %1秒").arg(from + 5.0, 0, 'f', 2)));
    press(Qt::Key_Left);
    press(Qt::Key_Left);
    QCOMPARE(*player->current_play_position, std::max(0.0, from - 5.0));  // never before the start
    press(Qt::Key_Space);

    press(Qt::Key_F);
    QVERIFY(player->is_fullscreen);
    QVERIFY(player->isWindow());
    QCOMPARE(player->fullscreen_btn->text(), QStringLiteral("退出全屏"));
    QTRY_VERIFY(QApplication::focusWidget() == player);  // the keys go on working full screen
    press(Qt::Key_Escape);
    QVERIFY(!player->is_fullscreen);
    QVERIFY(!player->isWindow());
    QCOMPARE(player->fullscreen_btn->text(), QStringLiteral("全屏"));

    QTest::mouseDClick(player->video_label, Qt::LeftButton);
    QVERIFY(player->is_fullscreen);
    QTest::mouseDClick(player->video_label, Qt::LeftButton);
    QVERIFY(!player->is_fullscreen);

    // Whatever control has the focus, a key means the same: Space on the focused play button
    // pauses once (the button does not press itself as well), Up on the speed box is volume.
    player->play_btn->setFocus();
    QTest::keyClick(player->play_btn, Qt::Key_Space);
    QCOMPARE(player->play_btn->text(), QStringLiteral("播放"));
    QTest::keyClick(player->play_btn, Qt::Key_Space);
    QCOMPARE(player->play_btn->text(), QStringLiteral("暂停"));
    player->speed_combo->setFocus();
    QTest::keyClick(player->speed_combo, Qt::Key_Up);
    QCOMPARE(player->volume_slider->value(), 70);
    QCOMPARE(player->speed_combo->currentText(), QStringLiteral("1.0x"));
    window.stop_video_playback();
}

void TestVideoPlayer::keys_are_text_in_a_text_field_and_nothing_outside()
{
    QVERIFY2(start_host(), m_host.err().constData());
    ToolboxApp window;
    FFVideoPlayer *player = play_from_card(window);
    QVERIFY(player);

    // A text field inside the player's section: what is typed is text.
    auto *field = new QLineEdit(player->control_panel);
    field->show();
    field->setFocus();
    QTest::keyClicks(field, QStringLiteral("m f"));
    QTest::keyClick(field, Qt::Key_Left);
    QTest::keyClick(field, Qt::Key_Up);
    QCOMPARE(field->text(), QStringLiteral("m f"));
    QCOMPARE(player->volume_slider->value(), 70);
    QCOMPARE(player->play_btn->text(), QStringLiteral("暂停"));
    QVERIFY(!player->is_fullscreen);
    QCOMPARE(field->cursorPosition(), 2);

    // Outside the player (the navigation panel has the focus) the keys are not the player's.
    NavigationButton *home = nav_button(window, QStringLiteral("会员登录区域"));
    home->setFocus();
    for (Qt::Key key : {Qt::Key_M, Qt::Key_Down, Qt::Key_F})
        QTest::keyClick(home, key);
    QCOMPARE(player->volume_slider->value(), 70);
    QVERIFY(!player->is_fullscreen);
    window.stop_video_playback();
}

void TestVideoPlayer::volume_and_speed_are_remembered_across_launches()
{
    QVERIFY2(start_host(), m_host.err().constData());
    QTemporaryDir config;
    auto launch = [&](const QString &action) {
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), config.path());
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::MergedChannels);
        child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--remember"), m_host.api_url(), action});
        child.waitForFinished(120000);
        const QString output = QString::fromUtf8(child.readAll());
        return child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0 ? output
                                                                                  : QStringLiteral("FAILED\n") + output;
    };
    // No settings file yet: today's defaults. The user turns the volume down to 35 with the keys
    // and picks 1.5x, then closes the window.
    const QString first = launch(QStringLiteral("volume-35-speed-1.5"));
    QVERIFY2(first.contains(QStringLiteral("controls: 70% 1.0x")), qPrintable(first));
    // The next launch shows both, and the playback runs at them.
    const QString second = launch(QStringLiteral("none"));
    QVERIFY2(second.contains(QStringLiteral("controls: 35% 1.5x")), qPrintable(second));
    QVERIFY2(second.contains(QStringLiteral("播放速率: 1.5x")), qPrintable(second));
    QVERIFY2(second.contains(QStringLiteral("engine volume: 0.35")), qPrintable(second));
}

void TestVideoPlayer::unusable_settings_give_the_defaults_data()
{
    QTest::addColumn<QByteArray>("file");  // null: no file at all
    QTest::addColumn<QString>("shown");
    QTest::newRow("no file") << QByteArray() << QStringLiteral("70% 1.0x");
    QTest::newRow("remembered") << QByteArray("[player]\nvolume=35\nspeed=2.0\n") << QStringLiteral("35% 2.0x");
    QTest::newRow("not an INI file") << QByteArray("\xff\xfe\x00\x01[[[\n=\n\x89PNG") << QStringLiteral("70% 1.0x");
    QTest::newRow("empty") << QByteArray("") << QStringLiteral("70% 1.0x");
    QTest::newRow("values that are not numbers") << QByteArray("[player]\nvolume=loud\nspeed=fast\n")
                                                 << QStringLiteral("70% 1.0x");
    QTest::newRow("values out of range") << QByteArray("[player]\nvolume=250\nspeed=3.0\n")
                                         << QStringLiteral("70% 1.0x");
    QTest::newRow("a negative volume, a speed not offered") << QByteArray("[player]\nvolume=-5\nspeed=1.25\n")
                                                            << QStringLiteral("70% 1.0x");
    QTest::newRow("one good value") << QByteArray("[player]\nvolume=0\nspeed=nan\n") << QStringLiteral("0% 1.0x");
}

void TestVideoPlayer::unusable_settings_give_the_defaults()
{
    QFETCH(QByteArray, file);
    QFETCH(QString, shown);
    QTemporaryDir config;
    if (!file.isNull()) {
        QVERIFY(QDir().mkpath(config.path() + QStringLiteral("/Qorvane")));
        QFile ini(config.path() + QStringLiteral("/Qorvane/toolbox.ini"));
        QVERIFY(ini.open(QIODevice::WriteOnly));
        ini.write(file);
    }
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), config.path());
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--show-remembered")});
    QVERIFY(child.waitForFinished(60000));
    const QString output = QString::fromUtf8(child.readAll());
    QCOMPARE(child.exitCode(), 0);
    QVERIFY2(output.contains(QStringLiteral("controls: ") + shown), qPrintable(output));

    // A change writes a good file again, which the next launch reads.
    QFile::remove(config.path() + QStringLiteral("/done"));
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--show-remembered"), QStringLiteral("set-40")});
    QVERIFY(child.waitForFinished(60000));
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--show-remembered")});
    QVERIFY(child.waitForFinished(60000));
    const QString after = QString::fromUtf8(child.readAll());
    QVERIFY2(after.contains(QStringLiteral("controls: 40% ")), qPrintable(after));
}

// Prints what the controls show as a launch starts: "controls: {volume label} {speed}".
static void print_controls(const FFVideoPlayer &player)
{
    std::printf("controls: %s %s\n", qPrintable(player.volume_label->text()), qPrintable(player.speed_combo->currentText()));
    std::fflush(stdout);
}

// The child of unusable_settings_give_the_defaults: a player as a launch builds it; "set-40"
// then moves the volume slider to 40 as a user drags it.
static int show_remembered(int argc, char **argv)
{
    QApplication app(argc, argv);
    FFVideoPlayer player;
    print_controls(player);
    if (argc >= 3 && std::strcmp(argv[2], "set-40") == 0)
        player.volume_slider->setValue(40);
    return 0;
}

// The child of volume_and_speed_are_remembered_across_launches: one launch of the window against
// the host; the video card is pressed, and with the playback running the controls are read,
// and changed as the action says, before the window is closed.
static int remember(int argc, char **argv)
{
    QApplication app(argc, argv);
    DataService::set_api_base_url_for_testing(QString::fromUtf8(argv[2]));
    cache_manager().clear();
    const QString action = QString::fromUtf8(argv[3]);
    int exit_code = 0;
    {
        ToolboxApp window;
        window.show();
        if (!QTest::qWaitForWindowActive(&window))
            return 4;
        auto calls = std::make_shared<EngineCalls>();
        FFVideoPlayer *player = nullptr;
        // The section's player is built when the card is pressed; catch the volume its playback
        // starts at, from the engine.
        auto *card = window.content_container->findChild<ToolCard *>();
        if (!card)
            return 5;
        QTest::mousePress(card, Qt::LeftButton, {}, QPoint(10, 10));
        player = window.video_player;
        if (!player)
            return 6;
        player->set_media_opener([calls](const QString &url, const video::MediaOpenOptions &options,
                                         QString *error) -> std::unique_ptr<video::MediaPlayback> {
            auto engine = video::MediaEngine::open(url, options, error);
            return engine ? std::make_unique<RecordingEngine>(std::move(engine), calls) : nullptr;
        });
        if (!QTest::qWaitFor([&] { return is_playing(window.video_player); }, PLAY_TIMEOUT_MS))
            return 7;
        print_controls(*player);
        {
            std::lock_guard<std::mutex> lock(calls->mutex);
            std::printf("engine volume: %.2f\n", calls->volumes.value(0, -1.0));
        }
        if (action == QLatin1String("volume-35-speed-1.5")) {
            for (int i = 0; i < 7; ++i)
                QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
            player->speed_combo->setCurrentIndex(2);
        }
        QTimer::singleShot(0, &window, [&] { window.close(); });
        QTimer::singleShot(60000, &app, [] { QCoreApplication::exit(3); });
        exit_code = app.exec();
    }
    std::fflush(stdout);
    return exit_code;
}

// A child process: the real window plays the video argv[2] from the catalogue argv[3] and is
// closed as a user closes it once `ready` says so. It prints how long the window took to go,
// and ends the way the program's main() does: with _Exit while a thread it may abandon runs.
static int close_window_when(int argc, char **argv, const std::function<bool(ToolboxApp &)> &ready)
{
    QApplication app(argc, argv);
    const QString video = QString::fromUtf8(argv[2]);
    DataService::set_api_base_url_for_testing(QString::fromUtf8(argv[3]));
    cache_manager().clear();
    int exit_code = 0;
    // The close itself and the window's destruction, which is where a wait for the player's
    // reader would be. The event loop between them also finishes what the start left queued,
    // which has nothing to do with closing and is slow under a sanitizer; a wait without end
    // there shows as exit code 3.
    QElapsedTimer closing;
    qint64 closing_ms = -1;
    QElapsedTimer destroying;
    {
        ToolboxApp window;
        window.show();
        emit video_signal_emitter().play_video_signal(video);
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, &window, [&] {
            if (!closing.isValid() && ready(window)) {
                closing.start();
                window.close();
                closing_ms = closing.elapsed();
            }
        });
        poll.start(20);
        QTimer::singleShot(60000, &app, [] { QCoreApplication::exit(3); });
        exit_code = app.exec();
        destroying.start();
    }
    if (closing_ms >= 0)
        closing_ms += destroying.elapsed();
    std::printf("closed in %lld ms\n", static_cast<long long>(closing_ms));
    std::fflush(stdout);
    if (background_work::running().load() > 0)
        std::_Exit(exit_code);
    return exit_code;
}

int main(int argc, char **argv)
{
    // closing_the_window_during_playback_exits_cleanly, with a video playing
    if (argc >= 4 && std::strcmp(argv[1], "--close-during-playback") == 0)
        return close_window_when(argc, argv, [](ToolboxApp &window) { return is_playing(window.video_player); });
    // a_silent_name_server_holds_up_neither_leaving_nor_exit, while the reader is in the resolver
    if (argc >= 4 && std::strcmp(argv[1], "--close-while-resolving") == 0)
        return close_window_when(argc, argv, [](ToolboxApp &) { return testsupport::hanging_resolver::held() > 0; });
    if (argc >= 4 && std::strcmp(argv[1], "--remember") == 0)
        return remember(argc, argv);
    if (argc >= 2 && std::strcmp(argv[1], "--show-remembered") == 0)
        return show_remembered(argc, argv);
    // The player remembers its volume and speed in the user's configuration folder; the tests
    // keep theirs in a folder of their own, and start every case from none.
    QTemporaryDir config;
    qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());
    QApplication app(argc, argv);
    TestVideoPlayer test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, testsupport::log_to_stderr(app.arguments()));
}

#include "test_video_player.moc"
