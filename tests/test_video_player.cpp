// The player widget and the player section, on generated clips served over HTTP, probed by the
// real ffprobe and played by the real FFmpeg engine. A scripted engine stands in only where a
// playback must fail after its first pictures.
#include <cstring>
#include <memory>
#include <mutex>
#include <unistd.h>

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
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
#include "support/stderr_log.h"
#include "support/clip_factory.h"
#include "support/catalogue_wait.h"
#include "support/fault_server.h"
#include "support/stdout_capture.h"
#include "video/ff_video_player.h"
#include "video/loading_label.h"
#include "video/media_engine.h"
#include "video/video_duration_thread.h"
#include "video/video_player_thread.h"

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
    void full_screen_fills_the_screen_and_esc_leaves();

    // section
    void section_without_address_shows_placeholder();
    void leaving_the_section_stops_playback();
    void two_quick_requests_load_the_last_address_twice();
    void request_without_player_entry_only_records();
    void hundred_visits_leave_nothing_behind();
    void closing_the_window_during_playback_exits_cleanly();

private:
    QTemporaryDir m_clips;
    FaultServer m_server;
    QString m_short_url;  // 2 s, picture and sound
    QString m_long_url;   // 120 s, small, for seeking and for sections that must still be playing
};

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
    m_server.set_route("/short.mp4", Route::file(short_path));
    m_server.set_route("/long.mp4", Route::file(long_path));
    m_short_url = m_server.url(QStringLiteral("/short.mp4"));
    m_long_url = m_server.url(QStringLiteral("/long.mp4"));
}

void TestVideoPlayer::cleanup()
{
    // Pages, stopped workers and ended probes are deleted later; let that happen between cases.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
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

    for (int i = 0; i < 100; ++i)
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

// The child of closing_the_window_during_playback_exits_cleanly: the real window, a video
// playing, and the window closed as a user closes it.
static int close_during_playback(int argc, char **argv)
{
    QApplication app(argc, argv);
    const QString video = QString::fromUtf8(argv[2]);
    DataService::set_api_base_url_for_testing(QString::fromUtf8(argv[3]));
    cache_manager().clear();
    int exit_code = 0;
    {
        ToolboxApp window;
        window.show();
        emit video_signal_emitter().play_video_signal(video);
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, &window, [&] {
            if (is_playing(window.video_player))
                window.close();
        });
        poll.start(50);
        QTimer::singleShot(60000, &app, [] { QCoreApplication::exit(3); });
        exit_code = app.exec();
    }
    return exit_code;
}

int main(int argc, char **argv)
{
    if (argc >= 4 && std::strcmp(argv[1], "--close-during-playback") == 0)
        return close_during_playback(argc, argv);
    QApplication app(argc, argv);
    TestVideoPlayer test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, testsupport::log_to_stderr(app.arguments()));
}

#include "test_video_player.moc"
