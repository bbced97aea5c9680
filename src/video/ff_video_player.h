#pragma once

#include <memory>
#include <optional>

#include <QPointer>
#include <QSize>
#include <QString>
#include <QWidget>

#include "media/media_engine_api.h"
#include "media/video_frame.h"
#include "video/player_controls.h"

class QCloseEvent;
class QComboBox;
class QLabel;
class QPushButton;
class QSlider;
class QTimer;
class LoadingLabel;
class PlayerKeys;
class VideoDurationThread;
class VideoPlayerThread;

// The embedded video player: probes an address for its duration and frame rate, plays it on a
// worker thread, paints the latest frame and offers progress, seeking, pause, four speeds,
// volume and full screen. It acts only on reports from its current probe and current worker.
class FFVideoPlayer : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(FFVideoPlayer)

public:
    static constexpr double DEFAULT_FRAME_INTERVAL_MS = 33.33;
    static constexpr int FRAME_TICK_MS = 16;
    static constexpr int POSITION_TICK_MS = 100;
    static constexpr int PROBE_STOP_WAIT_MS = 1000;
    static constexpr int DEFAULT_VOLUME = 70;
    // Volume and speed are written this long after the last change, so that dragging the volume
    // slider does not write the settings file at every step.
    static constexpr int SETTINGS_SAVE_DELAY_MS = 500;

    explicit FFVideoPlayer(QWidget *parent = nullptr);
    ~FFVideoPlayer() override;

    void load_video(const QString &video_url);
    void stop_current_video();
    void emergency_stop_all();

    // "mm:ss", or "hh:mm:ss" from one hour on; negative counts as zero.
    static QString format_time(double seconds);
    static void update_time_display(QLabel *label, double seconds);

    // Test seam: how the next workers open their address (the FFmpeg engine by default).
    void set_media_opener(video::MediaOpener opener) { m_opener = std::move(opener); }

    // Widgets, in layout order.
    QWidget *video_container = nullptr;
    QLabel *video_label = nullptr;
    LoadingLabel *loading_label = nullptr;
    PlayerControls *control_panel = nullptr;  // the control bar; the widgets below are its own
    QWidget *progress_widget = nullptr;
    QLabel *time_label = nullptr;
    QSlider *progress_slider = nullptr;
    QLabel *total_time_label = nullptr;
    QWidget *buttons_widget = nullptr;
    QPushButton *play_btn = nullptr;
    QComboBox *speed_combo = nullptr;
    QSlider *volume_slider = nullptr;
    QLabel *volume_label = nullptr;
    QPushButton *fullscreen_btn = nullptr;

    // State.
    std::optional<QString> video_url;
    // Neither is a child: a probe or worker must outlive the widget if it still runs.
    QPointer<VideoPlayerThread> player_thread;
    QPointer<VideoDurationThread> duration_thread;
    std::optional<video::VideoFrame> current_frame;
    bool is_seeking = false;
    bool is_fullscreen = false;
    double video_duration = 0.0;
    double frame_interval_ms = DEFAULT_FRAME_INTERVAL_MS;
    bool is_loading = false;
    std::optional<double> current_play_position;
    QTimer *position_timer = nullptr;
    QTimer *frame_timer = nullptr;

public slots:
    void on_duration_loaded(double duration, double rate);
    void on_duration_error(const QString &text);
    void handle_frame(const video::VideoFrame &frame);
    void handle_error(const QString &text);
    void on_playback_started();
    void on_playback_ended();
    void on_position_changed(double position);
    void on_buffering_status(bool buffering);

    void toggle_play();
    void set_volume(int value);
    void change_playback_speed(int index);
    void on_seek_start();
    void on_seek_move(int value);
    void on_seek_end();
    void toggle_fullscreen();
    // Keys (and anything else that asks): as the controls would, only while they are enabled.
    void seek_by(double seconds);
    void toggle_mute();

    void update_frame_display();
    void update_position_display();

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    void setup_ui();
    void build_video_area();
    void build_controls();
    void start_playback();
    void restart_playback();
    video::MediaOpener opener() const;
    void open_ahead(const QString &address);
    void close_head_start();
    void retire_worker();
    void hint_frame_size();
    void connect_keys();
    void remember_settings();
    bool from_current_probe() const;
    bool from_current_worker() const;
    bool threads_running() const;

    video::MediaOpener m_opener;
    // The player opened for the current load while the probe runs, so that its first picture is
    // decoded by the time the probe answers; the next worker takes it over. Closed (silently) on
    // a probe failure, a new load or a stop.
    std::unique_ptr<video::MediaPlayback> m_head_start;
    bool m_playback_over = false;  // the current worker reported the end of the stream
    // What the painter last put on video_label, so an unchanged frame is not redone.
    bool m_frame_changed = false;
    QSize m_painted_size;
    qint64 m_painted_key = 0;
    QSize m_hinted_size;  // the box the current worker's player fits its pictures to
    PlayerKeys *m_keys = nullptr;
    int m_volume_before_mute = 0;  // the volume M gives back; 0 when nothing was muted
    QTimer *m_settings_save = nullptr;
    // The size limits the host set, lifted while full screen.
    QSize m_saved_minimum_size;
    QSize m_saved_maximum_size;
};
