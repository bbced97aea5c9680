#include "video/ff_video_player.h"

#include <algorithm>
#include <cmath>

#include <QCloseEvent>
#include <QComboBox>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QSlider>
#include <QTimer>
#include <QVBoxLayout>

#include "common/diagnostics.h"
#include "media/media_engine.h"
#include "video/loading_label.h"
#include "widgets/outside_text.h"
#include "video/player_controls.h"
#include "video/player_keys.h"
#include "video/player_settings.h"
#include "video/video_duration_thread.h"
#include "video/video_player_thread.h"

namespace {

const QString WAITING_TEXT = QStringLiteral("等待播放视频...");
const QString LOADING_TEXT = QStringLiteral("🎬 视频加载中...");
const QString BUFFERING_TEXT = QStringLiteral("🎬 缓冲中...");
constexpr double SPEEDS[] = {0.5, 1.0, 1.5, 2.0};
constexpr int SLIDER_STEPS = PlayerControls::SLIDER_STEPS;

const QString PLAYER_SHEET = QStringLiteral("QWidget { background-color: #000000; }");
const QString CONTAINER_SHEET = QStringLiteral("background-color: #000000;");
const QString VIDEO_LABEL_SHEET = QStringLiteral("QLabel { background-color: #000000; color: #cccccc; font-size: 16px; }");

QString two_places(double value) { return QString::number(value, 'f', 2); }

}  // namespace

FFVideoPlayer::FFVideoPlayer(QWidget *parent) : QWidget(parent)
{
    setup_ui();

    position_timer = new QTimer(this);
    position_timer->setInterval(POSITION_TICK_MS);
    connect(position_timer, &QTimer::timeout, this, &FFVideoPlayer::update_position_display);
    position_timer->start();

    frame_timer = new QTimer(this);
    frame_timer->setInterval(FRAME_TICK_MS);
    connect(frame_timer, &QTimer::timeout, this, &FFVideoPlayer::update_frame_display);
    frame_timer->start();

    m_settings_save = new QTimer(this);
    m_settings_save->setSingleShot(true);
    m_settings_save->setInterval(SETTINGS_SAVE_DELAY_MS);
    connect(m_settings_save, &QTimer::timeout, this, &FFVideoPlayer::remember_settings);

    // Clicking the picture or a control puts the keys to work; so does entering the section.
    setFocusPolicy(Qt::StrongFocus);
    connect_keys();
}

FFVideoPlayer::~FFVideoPlayer()
{
    if (m_settings_save->isActive())
        remember_settings();
    // The page may be deleted, or the application end, while a video plays.
    if (threads_running())
        emergency_stop_all();
    if (player_thread) {
        player_thread->wait();  // has ended; a stopped worker is never running here
        delete player_thread.data();
    }
}

void FFVideoPlayer::setup_ui()
{
    setStyleSheet(PLAYER_SHEET);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    build_video_area();
    layout->addWidget(video_container, 1);
    build_controls();
    layout->addWidget(control_panel);
}

void FFVideoPlayer::build_video_area()
{
    video_container = new QWidget(this);
    video_container->setObjectName(QStringLiteral("video_container"));
    video_container->setStyleSheet(CONTAINER_SHEET);
    auto *video_layout = new QVBoxLayout(video_container);
    video_layout->setContentsMargins(0, 0, 0, 0);

    // The probe's and the engine's failures quote the video's address as it came.
    video_label = outside_text::plain_label(new QLabel(WAITING_TEXT, video_container));
    video_label->setObjectName(QStringLiteral("video_label"));
    video_label->setAlignment(Qt::AlignCenter);
    video_label->setStyleSheet(VIDEO_LABEL_SHEET);
    // The painted picture follows the label's size; it must never drive the size itself.
    video_label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
    video_label->setMinimumSize(1, 1);
    video_layout->addWidget(video_label);

    loading_label = new LoadingLabel(video_container);
    loading_label->setObjectName(QStringLiteral("loading_label"));
    loading_label->hide();
    video_layout->addWidget(loading_label, 0, Qt::AlignCenter);
}

void FFVideoPlayer::build_controls()
{
    // The volume and speed of the last launch; the defaults (70, 1.0x) when there is none.
    const player_settings::Values remembered = player_settings::load(SPEEDS, int(std::size(SPEEDS)));
    const int speed_index = int(std::find(std::begin(SPEEDS), std::end(SPEEDS), remembered.speed) - std::begin(SPEEDS));
    control_panel = new PlayerControls(speed_index, remembered.volume, this);
    progress_widget = control_panel->progress_widget;
    time_label = control_panel->time_label;
    progress_slider = control_panel->progress_slider;
    total_time_label = control_panel->total_time_label;
    buttons_widget = control_panel->buttons_widget;
    play_btn = control_panel->play_btn;
    speed_combo = control_panel->speed_combo;
    volume_slider = control_panel->volume_slider;
    volume_label = control_panel->volume_label;
    fullscreen_btn = control_panel->fullscreen_btn;

    connect(control_panel, &PlayerControls::play_clicked, this, &FFVideoPlayer::toggle_play);
    connect(control_panel, &PlayerControls::speed_chosen, this, &FFVideoPlayer::change_playback_speed);
    connect(control_panel, &PlayerControls::volume_chosen, this, &FFVideoPlayer::set_volume);
    connect(control_panel, &PlayerControls::seek_started, this, &FFVideoPlayer::on_seek_start);
    connect(control_panel, &PlayerControls::seek_moved, this, &FFVideoPlayer::on_seek_move);
    connect(control_panel, &PlayerControls::seek_finished, this, &FFVideoPlayer::on_seek_end);
    connect(control_panel, &PlayerControls::fullscreen_clicked, this, &FFVideoPlayer::toggle_fullscreen);
}

// --- loading and stopping ---

void FFVideoPlayer::load_video(const QString &address)
{
    if (address.isEmpty())
        return;
    diag::line(QString());
    diag::line(QStringLiteral("[播放器] ===== 开始加载新视频 ====="));
    diag::line(QStringLiteral("[播放器] 视频URL: ") + address);

    emergency_stop_all();

    video_url = address;
    video_duration = 0.0;
    frame_interval_ms = DEFAULT_FRAME_INTERVAL_MS;
    current_frame.reset();
    is_seeking = false;
    is_loading = true;

    video_label->setText(QString());
    video_label->hide();
    loading_label->setText(LOADING_TEXT);
    loading_label->show();

    control_panel->set_controls_enabled(false);

    time_label->setText(QStringLiteral("00:00"));
    total_time_label->setText(QStringLiteral("--:--"));

    auto *probe = new VideoDurationThread(address);
    duration_thread = probe;
    connect(probe, &VideoDurationThread::duration_loaded, this, &FFVideoPlayer::on_duration_loaded);
    connect(probe, &VideoDurationThread::duration_error, this, &FFVideoPlayer::on_duration_error);
    // A probe is deleted only once its thread has ended, whether it was abandoned or not.
    connect(probe, &QThread::finished, probe, &QObject::deleteLater);
    probe->start();
    open_ahead(address);
}

video::MediaOpener FFVideoPlayer::opener() const
{
    return m_opener ? m_opener : video::MediaOpener(&video::MediaEngine::open);
}

void FFVideoPlayer::open_ahead(const QString &address)
{
    // The player opens in the background and returns at once; until a worker takes it over it
    // plays nothing (its sound waits for the first picture handed out). If it cannot be made
    // now, the worker tries again itself and reports why.
    QString error;
    try {
        m_head_start = opener()(address, video::MediaOpenOptions{}, &error);
    } catch (...) {
        m_head_start.reset();
    }
    m_hinted_size = QSize();
    hint_frame_size();
}

void FFVideoPlayer::close_head_start()
{
    if (!m_head_start)
        return;
    // A player's close never waits on a name resolver that does not answer; see MediaEngine.
    try {
        m_head_start->close();
    } catch (...) {
    }
    m_head_start.reset();
}

bool FFVideoPlayer::threads_running() const
{
    return (player_thread && player_thread->isRunning()) || (duration_thread && duration_thread->isRunning());
}

void FFVideoPlayer::emergency_stop_all()
{
    diag::line(QStringLiteral("[播放器] 正在紧急停止所有线程..."));
    loading_label->hide();
    video_label->show();

    if (player_thread && player_thread->isRunning()) {
        diag::line(QStringLiteral("[播放器] 正在停止播放线程..."));
        player_thread->stop();
        retire_worker();
        diag::line(QStringLiteral("[播放器] 播放线程已停止"));
    }

    if (duration_thread && duration_thread->isRunning()) {
        diag::line(QStringLiteral("[播放器] 正在停止时长线程..."));
        duration_thread->cancel();
        duration_thread->wait(PROBE_STOP_WAIT_MS);
        // Still running or not, it deletes itself once it has ended; its report is dropped.
        duration_thread = nullptr;
        diag::line(QStringLiteral("[播放器] 时长线程已停止"));
    }
    // A probe that has ended may still have its report on the way; after a stop it must
    // change nothing, so the probe is forgotten too (it deletes itself).
    duration_thread = nullptr;
    close_head_start();

    current_frame.reset();
    video_label->clear();
    video_label->setText(WAITING_TEXT);
    diag::line(QStringLiteral("[播放器] 所有线程已停止"));
}

void FFVideoPlayer::stop_current_video()
{
    diag::line(QStringLiteral("[播放器] 收到停止请求"));
    emergency_stop_all();
}

void FFVideoPlayer::retire_worker()
{
    if (!player_thread)
        return;
    VideoPlayerThread *worker = player_thread.data();
    player_thread = nullptr;
    if (worker->isRunning())
        worker->stop();
    // Signals it sent before it ended may still be queued; they are delivered (and dropped)
    // before this deferred delete.
    worker->deleteLater();
}

// --- probe reports ---

bool FFVideoPlayer::from_current_probe() const
{
    return duration_thread && sender() == duration_thread.data();
}

void FFVideoPlayer::on_duration_loaded(double duration, double rate)
{
    if (!is_loading || !from_current_probe())
        return;
    // An infinite rate would give a 0 ms interval; it is no rate, like one of 0.
    frame_interval_ms = (rate > 0 && std::isfinite(rate)) ? 1000.0 / rate : DEFAULT_FRAME_INTERVAL_MS;
    video_duration = duration;
    diag::line(QStringLiteral("[播放器] ✅ 获取到视频信息"));
    diag::line(QStringLiteral("[播放器] 📊 时长: %1秒").arg(two_places(duration)));
    diag::line(QStringLiteral("[播放器] 📊 帧率: %1fps").arg(two_places(rate)));
    diag::line(QStringLiteral("[播放器] 📊 帧间隔: %1ms").arg(two_places(frame_interval_ms)));
    is_loading = false;
    update_time_display(total_time_label, duration);
    start_playback();
}

void FFVideoPlayer::on_duration_error(const QString &text)
{
    if (!is_loading || !from_current_probe())
        return;
    diag::line(QStringLiteral("[播放器] ❌ 获取视频信息失败: ") + text);
    is_loading = false;
    close_head_start();
    loading_label->hide();
    video_label->setText(QStringLiteral("❌ 获取视频信息失败: ") + text);
    video_label->show();
    progress_slider->setEnabled(false);
    play_btn->setEnabled(false);
}

void FFVideoPlayer::start_playback()
{
    diag::line(QStringLiteral("[播放器] 启动播放线程，帧间隔: %1ms").arg(two_places(frame_interval_ms)));
    // An ended worker stays current until it is replaced here.
    retire_worker();
    m_playback_over = false;
    m_hinted_size = QSize();

    // The worker's open takes over the player opened ahead, if there is one; a restart after
    // the end has none and opens anew.
    video::MediaOpener open = opener();
    if (m_head_start) {
        auto handed_over = std::make_shared<std::unique_ptr<video::MediaPlayback>>(std::move(m_head_start));
        open = [handed_over, open](const QString &address, const video::MediaOpenOptions &options,
                                    QString *error) -> std::unique_ptr<video::MediaPlayback> {
            if (*handed_over)
                return std::move(*handed_over);
            return open(address, options, error);
        };
    }
    auto *worker = new VideoPlayerThread(*video_url, frame_interval_ms, std::move(open));
    player_thread = worker;
    hint_frame_size();
    connect(worker, &VideoPlayerThread::frame_ready, this, &FFVideoPlayer::handle_frame);
    connect(worker, &VideoPlayerThread::playback_error, this, &FFVideoPlayer::handle_error);
    connect(worker, &VideoPlayerThread::playback_started, this, &FFVideoPlayer::on_playback_started);
    connect(worker, &VideoPlayerThread::playback_ended, this, &FFVideoPlayer::on_playback_ended);
    connect(worker, &VideoPlayerThread::position_changed, this, &FFVideoPlayer::on_position_changed);
    connect(worker, &VideoPlayerThread::buffering_status, this, &FFVideoPlayer::on_buffering_status);
    worker->set_volume(volume_slider->value());
    // The speed box keeps its choice across loads; the new worker must play at that speed.
    const int speed_index = speed_combo->currentIndex();
    if (speed_index >= 0 && speed_index < int(std::size(SPEEDS)))
        worker->set_playback_rate(SPEEDS[speed_index]);
    worker->start();
}

void FFVideoPlayer::restart_playback()
{
    current_frame.reset();
    current_play_position = 0.0;
    progress_slider->setValue(0);
    time_label->setText(QStringLiteral("00:00"));
    control_panel->set_controls_enabled(false);
    start_playback();
}

// --- worker reports ---

bool FFVideoPlayer::from_current_worker() const
{
    return player_thread && sender() == player_thread.data();
}

void FFVideoPlayer::handle_frame(const video::VideoFrame &frame)
{
    if (!from_current_worker() || !frame.is_valid())
        return;
    current_frame = frame;
    m_frame_changed = true;
    // Every picture goes up as it arrives rather than at the next tick: waiting would show it up
    // to a tick late, and at 60 pictures a second one that came just before the next would
    // replace it unseen. The label is painted now, for the same reason: a repaint request waits
    // behind the pictures still queued for this thread.
    update_frame_display();
    if (!m_frame_changed)
        video_label->repaint();
}

void FFVideoPlayer::on_position_changed(double position)
{
    if (!from_current_worker() || is_seeking)
        return;
    current_play_position = position;
    if (video_duration > 0) {
        const double steps = std::clamp(position / video_duration * SLIDER_STEPS, 0.0, double(SLIDER_STEPS));
        progress_slider->setValue(int(steps));
    }
}

void FFVideoPlayer::on_buffering_status(bool buffering)
{
    if (!from_current_worker())
        return;
    if (buffering) {
        loading_label->setText(BUFFERING_TEXT);
        loading_label->show();
        video_label->hide();
    } else {
        loading_label->hide();
        video_label->show();
    }
}

void FFVideoPlayer::on_playback_started()
{
    if (!from_current_worker())
        return;
    diag::line(QStringLiteral("[播放器] ▶️ 播放开始"));
    loading_label->hide();
    video_label->show();
    control_panel->set_controls_enabled(true);
    control_panel->set_playing(true);
    video_label->setText(QString());
}

void FFVideoPlayer::on_playback_ended()
{
    if (!from_current_worker())
        return;
    diag::line(QStringLiteral("[播放器] ⏹️ 播放结束"));
    m_playback_over = true;
    play_btn->setEnabled(true);
    control_panel->set_playing(false);
    video_label->setText(QStringLiteral("播放结束"));
    progress_slider->setValue(SLIDER_STEPS);
    time_label->setText(total_time_label->text());
    // The 100 ms refresh would otherwise write the last counted position over the total.
    if (video_duration > 0)
        current_play_position = video_duration;
    loading_label->hide();
}

void FFVideoPlayer::handle_error(const QString &text)
{
    if (!from_current_worker())
        return;
    diag::line(QStringLiteral("[播放器] ❌ 错误: ") + text);
    // The painter would cover the message with the last picture within one tick.
    current_frame.reset();
    loading_label->hide();
    video_label->setText(QStringLiteral("❌ 错误: ") + text);
    video_label->show();
    play_btn->setEnabled(false);
    control_panel->set_playing(false);
}

// --- painting ---

void FFVideoPlayer::hint_frame_size()
{
    // Whenever video_label shows a picture it fills the container (the loading label is hidden
    // then). The container keeps its real size while the label is hidden for loading, so the
    // player opened ahead can fit its first picture to the box it will be shown in.
    if ((!player_thread && !m_head_start) || !video_container->isVisible())
        return;
    const QSize box = video_container->size();
    if (box.isEmpty() || box == m_hinted_size)
        return;
    if (player_thread)
        player_thread->set_frame_size_hint(box.width(), box.height());
    if (m_head_start)
        m_head_start->set_frame_size_hint(box.width(), box.height());
    m_hinted_size = box;
}

void FFVideoPlayer::update_frame_display()
{
    // The player fits its pictures to the label, so the smooth scaling below rarely has
    // anything left to do.
    hint_frame_size();
    if (!current_frame)
        return;
    const QSize target = video_label->size();
    // Nothing to redo while the frame, the label's size and the label's picture are as left.
    if (!m_frame_changed && target == m_painted_size && m_painted_key != 0
        && video_label->pixmap(Qt::ReturnByValue).cacheKey() == m_painted_key)
        return;

    const video::VideoFrame &frame = *current_frame;
    if (!frame.is_complete() || target.isEmpty())
        return;
    // The image reads the frame's pixels where they are and holds a reference to them for as long
    // as it, or the pixmap made from it, lives; the engine reuses only buffers nobody holds. A
    // picture in the screen's own format (RGB32) then reaches the label's pixmap without being
    // converted or copied.
    auto *held = new QByteArray(frame.pixels);
    const QImage image(reinterpret_cast<const uchar *>(held->constData()), frame.width, frame.height,
                       frame.bytes_per_line,
                       frame.layout == video::VideoFrame::Layout::RGB32 ? QImage::Format_RGB32 : QImage::Format_RGB888,
                       [](void *pixels) { delete static_cast<QByteArray *>(pixels); }, held);
    const QPixmap picture =
        QPixmap::fromImage(image.scaled(target, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    if (picture.isNull())
        return;
    video_label->setPixmap(picture);
    m_painted_key = video_label->pixmap(Qt::ReturnByValue).cacheKey();
    m_painted_size = target;
    m_frame_changed = false;
}

void FFVideoPlayer::update_position_display()
{
    if (current_play_position && !is_seeking)
        update_time_display(time_label, *current_play_position);
}

QString FFVideoPlayer::format_time(double seconds)
{
    if (!(seconds > 0))
        seconds = 0;  // negative, and NaN
    const qint64 whole = qint64(std::floor(std::min(seconds, 9.0e15)));
    const qint64 hours = whole / 3600;
    const qint64 minutes = whole % 3600 / 60;
    const qint64 secs = whole % 60;
    const QChar zero(QLatin1Char('0'));
    if (hours > 0)
        return QStringLiteral("%1:%2:%3").arg(hours, 2, 10, zero).arg(minutes, 2, 10, zero).arg(secs, 2, 10, zero);
    return QStringLiteral("%1:%2").arg(minutes, 2, 10, zero).arg(secs, 2, 10, zero);
}

void FFVideoPlayer::update_time_display(QLabel *label, double seconds) { label->setText(format_time(seconds)); }

// --- controls ---

void FFVideoPlayer::toggle_play()
{
    if (!player_thread)
        return;
    // The ended worker has no player left; play means from the start again.
    if (m_playback_over) {
        restart_playback();
        return;
    }
    player_thread->toggle_pause();
    control_panel->set_playing(!player_thread->paused());
}

void FFVideoPlayer::set_volume(int value)
{
    volume_label->setText(QStringLiteral("%1%").arg(value));
    if (player_thread)
        player_thread->set_volume(value);
    m_settings_save->start();
}

void FFVideoPlayer::change_playback_speed(int index)
{
    if (index < 0 || index >= int(std::size(SPEEDS)))
        return;
    if (player_thread)
        player_thread->set_playback_rate(SPEEDS[index]);
    m_settings_save->start();
}

void FFVideoPlayer::remember_settings()
{
    m_settings_save->stop();
    player_settings::Values values;
    values.volume = volume_slider->value();
    const int index = speed_combo->currentIndex();
    if (index >= 0 && index < int(std::size(SPEEDS)))
        values.speed = SPEEDS[index];
    player_settings::save(values);
}

void FFVideoPlayer::connect_keys()
{
    m_keys = new PlayerKeys(this, video_container, this);
    connect(m_keys, &PlayerKeys::pause_toggle_requested, this, [this] {
        if (play_btn->isEnabled())
            toggle_play();
    });
    connect(m_keys, &PlayerKeys::seek_requested, this, &FFVideoPlayer::seek_by);
    connect(m_keys, &PlayerKeys::volume_step_requested, this, [this](int step) {
        if (volume_slider->isEnabled())
            volume_slider->setValue(volume_slider->value() + step);  // the slider keeps to 0..100
    });
    connect(m_keys, &PlayerKeys::mute_toggle_requested, this, &FFVideoPlayer::toggle_mute);
    connect(m_keys, &PlayerKeys::fullscreen_toggle_requested, this, &FFVideoPlayer::toggle_fullscreen);
    connect(m_keys, &PlayerKeys::fullscreen_leave_requested, this, [this] {
        if (is_fullscreen)
            toggle_fullscreen();
    });
}

void FFVideoPlayer::seek_by(double seconds)
{
    // What a drag of the handle to that point would do, and only when one could: the slider is
    // enabled and a worker still plays (after the end there is nothing to seek in).
    if (!progress_slider->isEnabled() || is_seeking || !player_thread || m_playback_over || !(video_duration > 0))
        return;
    const double position = std::clamp(current_play_position.value_or(0.0) + seconds, 0.0, video_duration);
    player_thread->seek(position);
    current_play_position = position;
    update_time_display(time_label, position);
    progress_slider->setValue(int(position / video_duration * SLIDER_STEPS));
}

void FFVideoPlayer::toggle_mute()
{
    if (!volume_slider->isEnabled())
        return;
    if (volume_slider->value() > 0) {
        m_volume_before_mute = volume_slider->value();
        volume_slider->setValue(0);
    } else {
        volume_slider->setValue(m_volume_before_mute > 0 ? m_volume_before_mute : DEFAULT_VOLUME);
    }
}

void FFVideoPlayer::on_seek_start() { is_seeking = true; }

void FFVideoPlayer::on_seek_move(int value)
{
    if (video_duration > 0)
        update_time_display(time_label, value / double(SLIDER_STEPS) * video_duration);
}

void FFVideoPlayer::on_seek_end()
{
    if (player_thread && video_duration > 0) {
        const double position = progress_slider->value() / double(SLIDER_STEPS) * video_duration;
        player_thread->seek(position);
        current_play_position = position;
        update_time_display(time_label, position);
    }
    is_seeking = false;
}

void FFVideoPlayer::toggle_fullscreen()
{
    if (!video_url)
        return;
    if (is_fullscreen) {
        is_fullscreen = false;
        control_panel->set_fullscreen(false);
        setWindowFlags(Qt::Widget);
        setMinimumSize(m_saved_minimum_size);
        setMaximumSize(m_saved_maximum_size);
        showNormal();
        // Back in the window, the keys keep working.
        window()->activateWindow();
        setFocus(Qt::OtherFocusReason);
    } else {
        is_fullscreen = true;
        control_panel->set_fullscreen(true);
        // The host fixes the height; a full-screen window must be free to take the screen's.
        m_saved_minimum_size = minimumSize();
        m_saved_maximum_size = maximumSize();
        setMinimumSize(0, 0);
        setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
        // The screen it is on: a desktop without a window manager to honour the full-screen
        // state would otherwise leave the new window at its old size.
        QScreen *on = screen();
        setWindowFlags(Qt::Window);
        if (on)
            setGeometry(on->geometry());
        showFullScreen();
        activateWindow();
        setFocus(Qt::OtherFocusReason);
    }
    m_keys->set_fullscreen(is_fullscreen);
}

// --- window events ---

void FFVideoPlayer::closeEvent(QCloseEvent *event)
{
    emergency_stop_all();
    event->accept();
}

