#pragma once

#include <QWidget>

class QComboBox;
class QLabel;
class QPushButton;
class QSlider;

// The player's control bar: the progress row (position, slider, length) over the buttons row
// (play, speed, volume, full screen). It never sees the player: it tells what the user asks for
// through its signals, and its owner sets what it shows through the setters and the widgets.
class PlayerControls : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(PlayerControls)

public:
    // The progress slider's range is 0 .. SLIDER_STEPS over the whole length.
    static constexpr int SLIDER_STEPS = 1000;

    // Starts with the speed box at `speed_index` (0.5x, 1.0x, 1.5x, 2.0x) and the volume at
    // `volume` percent, every control but full screen disabled; no signal is sent for these.
    PlayerControls(int speed_index, int volume, QWidget *parent = nullptr);

    // Widgets, in layout order.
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

    // Progress, play, speed and volume together; full screen is always available.
    void set_controls_enabled(bool enabled);
    // The play button offers to pause while playing, to play otherwise.
    void set_playing(bool playing);
    // The full-screen button offers the way back while full screen.
    void set_fullscreen(bool fullscreen);

signals:
    void play_clicked();
    void speed_chosen(int index);
    void volume_chosen(int value);
    void seek_started();
    void seek_moved(int value);
    void seek_finished();
    void fullscreen_clicked();

private:
    void build_progress_row();
    void build_buttons_row(int speed_index, int volume);
};
