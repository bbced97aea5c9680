/*
 * Builds the player's control bar and turns user input into the bar's own signals. The constructor
 * builds the progress row and the buttons row with their starting values, stacks them in the
 * panel's vertical layout, and only then connects the widgets, so building sends nothing. After
 * that the owner drives the bar through set_controls_enabled, set_playing, set_fullscreen and the
 * public widget pointers.
 */
#include "video/player_controls.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QVBoxLayout>

namespace {

// Captions that set_playing and set_fullscreen swap between; the buttons start with PLAY_TEXT and
// FULLSCREEN_TEXT.
const QString PLAY_TEXT = QStringLiteral("播放");
const QString PAUSE_TEXT = QStringLiteral("暂停");
const QString FULLSCREEN_TEXT = QStringLiteral("全屏");
const QString LEAVE_FULLSCREEN_TEXT = QStringLiteral("退出全屏");

// The QWidget type selector also matches the widgets inside the panel, since Qt style sheets
// cascade to children, unless their own sheet sets the same property.
const QString PANEL_SHEET = QStringLiteral(
    "QWidget { background-color: rgba(0, 0, 0, 180); border-top: 1px solid rgba(255, 255, 255, 50); }");
const QString CAPTION_SHEET = QStringLiteral("QLabel { color: #ffffff; font-size: 12px; }");
const QString TOTAL_TIME_SHEET = QStringLiteral("QLabel { color: #aaaaaa; font-size: 12px; }");
const QString PROGRESS_SHEET = QStringLiteral(
    "QSlider::groove:horizontal { height: 4px; background: #555555; border-radius: 2px; }"
    "QSlider::sub-page:horizontal { background: #4CAF50; border-radius: 2px; }"
    "QSlider::handle:horizontal { width: 14px; height: 14px; background: #ffffff;"
    " border: 2px solid #4CAF50; border-radius: 7px; margin: -6px 0; }");
const QString VOLUME_SHEET = QStringLiteral(
    "QSlider::groove:horizontal { height: 4px; background: #555555; border-radius: 2px; }"
    "QSlider::sub-page:horizontal { background: #2196F3; border-radius: 2px; }"
    "QSlider::handle:horizontal { width: 12px; height: 12px; background: white;"
    " border: 2px solid #2196F3; border-radius: 6px; margin: -5px 0; }");
const QString PLAY_BUTTON_SHEET = QStringLiteral(
    "QPushButton { border: none; border-radius: 3px; font-size: 13px; font-weight: bold;"
    " background-color: #4CAF50; color: white; }"
    "QPushButton:hover { background-color: #45a049; }"
    "QPushButton:disabled { background-color: #666666; color: #999999; }");
const QString SPEED_SHEET = QStringLiteral(
    "QComboBox { background-color: #444444; color: white; border: 1px solid #555555;"
    " border-radius: 3px; padding: 1px 6px; font-size: 11px; }");
const QString FULLSCREEN_SHEET = QStringLiteral(
    "QPushButton { background-color: #555555; color: white; border: 1px solid #666666;"
    " border-radius: 3px; font-size: 11px; }"
    "QPushButton:hover { background-color: #666666; border-color: #777777; }"
    "QPushButton:pressed { background-color: #777777; }");

// Makes a white 12 px label owned by `parent`; the speed and volume captions are made this way and
// no pointer to them is kept.
QLabel *caption(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setStyleSheet(CAPTION_SHEET);
    return label;
}

}  // namespace

PlayerControls::PlayerControls(int speed_index, int volume, QWidget *parent) : QWidget(parent)
{
    // Object names here and on each widget let findChild look them up by name.
    setObjectName(QStringLiteral("control_panel"));
    // A plain QWidget draws its style sheet's background by itself; a subclass must ask to.
    setAttribute(Qt::WA_StyledBackground, true);
    // Of the 70 px, 8 + 8 are vertical margins and 6 the spacing between rows, leaving 48 for both
    // rows, 28 of which the play button needs.
    setFixedHeight(70);
    setStyleSheet(PANEL_SHEET);
    auto *panel_layout = new QVBoxLayout(this);
    panel_layout->setContentsMargins(15, 8, 15, 8);
    panel_layout->setSpacing(6);

    // Both rows must exist before the connects below, which read their widget pointers.
    build_progress_row();
    build_buttons_row(speed_index, volume);
    panel_layout->addWidget(progress_widget);
    panel_layout->addWidget(buttons_widget);

    // Values are set above, before these connections, so no signal is sent while building.
    connect(play_btn, &QPushButton::clicked, this, &PlayerControls::play_clicked);
    connect(speed_combo, qOverload<int>(&QComboBox::currentIndexChanged), this, &PlayerControls::speed_chosen);
    // valueChanged fires on every change, an owner's setValue included, so a volume set from code
    // is also reported as volume_chosen.
    connect(volume_slider, &QSlider::valueChanged, this, &PlayerControls::volume_chosen);
    // The progress slider reports only drag presses, moves and releases, not valueChanged, so the
    // owner's setValue calls during playback never look like a seek.
    connect(progress_slider, &QSlider::sliderPressed, this, &PlayerControls::seek_started);
    connect(progress_slider, &QSlider::sliderMoved, this, &PlayerControls::seek_moved);
    connect(progress_slider, &QSlider::sliderReleased, this, &PlayerControls::seek_finished);
    connect(fullscreen_btn, &QPushButton::clicked, this, &PlayerControls::fullscreen_clicked);
}

void PlayerControls::build_progress_row()
{
    progress_widget = new QWidget(this);
    progress_widget->setObjectName(QStringLiteral("progress_widget"));
    auto *progress_layout = new QHBoxLayout(progress_widget);
    progress_layout->setContentsMargins(0, 0, 0, 0);
    progress_layout->setSpacing(10);

    time_label = caption(QStringLiteral("00:00"), progress_widget);
    time_label->setObjectName(QStringLiteral("time_label"));
    time_label->setMinimumWidth(40);
    progress_slider = new QSlider(Qt::Horizontal, progress_widget);
    progress_slider->setObjectName(QStringLiteral("progress_slider"));
    // Positions are per mille of the length: value 250 of SLIDER_STEPS 1000 marks a quarter.
    progress_slider->setRange(0, SLIDER_STEPS);
    progress_slider->setValue(0);
    // Disabled until the owner calls set_controls_enabled(true), as are play, speed and volume
    // below.
    progress_slider->setEnabled(false);
    progress_slider->setStyleSheet(PROGRESS_SHEET);
    total_time_label = new QLabel(QStringLiteral("--:--"), progress_widget);
    total_time_label->setObjectName(QStringLiteral("total_time_label"));
    total_time_label->setMinimumWidth(40);
    total_time_label->setStyleSheet(TOTAL_TIME_SHEET);
    progress_layout->addWidget(time_label);
    // Stretch 1 gives the slider all spare width; the time labels keep at least 40 px each.
    progress_layout->addWidget(progress_slider, 1);
    progress_layout->addWidget(total_time_label);
}

void PlayerControls::build_buttons_row(int speed_index, int volume)
{
    buttons_widget = new QWidget(this);
    buttons_widget->setObjectName(QStringLiteral("buttons_widget"));
    auto *buttons_layout = new QHBoxLayout(buttons_widget);
    buttons_layout->setContentsMargins(0, 0, 0, 0);
    buttons_layout->setSpacing(15);

    play_btn = new QPushButton(PLAY_TEXT, buttons_widget);
    play_btn->setObjectName(QStringLiteral("play_btn"));
    play_btn->setFixedSize(70, 28);
    play_btn->setStyleSheet(PLAY_BUTTON_SHEET);
    play_btn->setEnabled(false);

    speed_combo = new QComboBox(buttons_widget);
    speed_combo->setObjectName(QStringLiteral("speed_combo"));
    speed_combo->setFixedSize(70, 24);
    speed_combo->setStyleSheet(SPEED_SHEET);
    // Item index 0 to 3 is the speed_index the constructor takes.
    speed_combo->addItems({QStringLiteral("0.5x"), QStringLiteral("1.0x"), QStringLiteral("1.5x"), QStringLiteral("2.0x")});
    speed_combo->setCurrentIndex(speed_index);
    speed_combo->setEnabled(false);

    volume_slider = new QSlider(Qt::Horizontal, buttons_widget);
    volume_slider->setObjectName(QStringLiteral("volume_slider"));
    volume_slider->setRange(0, 100);
    volume_slider->setValue(volume);
    volume_slider->setFixedWidth(90);
    volume_slider->setStyleSheet(VOLUME_SHEET);
    volume_slider->setEnabled(false);
    // Shows the starting value, as "70%" for 70; nothing here changes it when the slider moves, so
    // the owner keeps it in step.
    volume_label = caption(QStringLiteral("%1%").arg(volume), buttons_widget);
    volume_label->setObjectName(QStringLiteral("volume_label"));
    volume_label->setMinimumWidth(30);

    // The only control enabled from the start; set_controls_enabled never touches it.
    fullscreen_btn = new QPushButton(FULLSCREEN_TEXT, buttons_widget);
    fullscreen_btn->setObjectName(QStringLiteral("fullscreen_btn"));
    fullscreen_btn->setFixedSize(55, 24);
    fullscreen_btn->setStyleSheet(FULLSCREEN_SHEET);

    // Three stretches share spare width: before the play and speed group, between it and the
    // volume group, and after the full-screen button.
    buttons_layout->addStretch();
    buttons_layout->addWidget(play_btn);
    buttons_layout->addWidget(caption(QStringLiteral("倍速:"), buttons_widget));
    buttons_layout->addWidget(speed_combo);
    buttons_layout->addStretch();
    buttons_layout->addWidget(caption(QStringLiteral("音量:"), buttons_widget));
    buttons_layout->addWidget(volume_slider);
    buttons_layout->addWidget(volume_label);
    buttons_layout->addWidget(fullscreen_btn);
    buttons_layout->addStretch();
}

void PlayerControls::set_controls_enabled(bool enabled)
{
    progress_slider->setEnabled(enabled);
    play_btn->setEnabled(enabled);
    speed_combo->setEnabled(enabled);
    volume_slider->setEnabled(enabled);
}

void PlayerControls::set_playing(bool playing)
{
    play_btn->setText(playing ? PAUSE_TEXT : PLAY_TEXT);
}

void PlayerControls::set_fullscreen(bool fullscreen)
{
    fullscreen_btn->setText(fullscreen ? LEAVE_FULLSCREEN_TEXT : FULLSCREEN_TEXT);
}
