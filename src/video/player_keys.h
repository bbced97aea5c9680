#pragma once

#include <QObject>
#include <QPointer>

class QEvent;
class QWidget;

// The keys users of other players know, turned into requests: Space pause or resume, Left and
// Right seek, Up and Down volume, M mute, F (or a double-click on the picture) full screen, Esc
// leave full screen. It only asks; the owner decides what a request does and whether the control
// it stands for is enabled, so the controls on screen and the keys never disagree.
//
// Keys count while the focus is inside `scope` (the player, also when it is a full-screen window
// of its own), never while it is in a text field there, and with no Ctrl, Alt or Meta held.
// Whatever control has the focus, the key means the same: a focused slider does not move by
// itself, nor a focused button press itself.
class PlayerKeys : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(PlayerKeys)

public:
    static constexpr double SEEK_STEP_S = 5.0;
    static constexpr int VOLUME_STEP = 5;

    // Watches the whole application's input for the widgets inside `scope`; `picture` is where a
    // double-click means full screen.
    PlayerKeys(QWidget *scope, QWidget *picture, QObject *parent = nullptr);
    ~PlayerKeys() override;

    // Esc is only taken while the player is full screen; otherwise it goes where it would.
    void set_fullscreen(bool fullscreen) { m_fullscreen = fullscreen; }

signals:
    void pause_toggle_requested();
    void seek_requested(double seconds);  // relative: negative is back
    void volume_step_requested(int step);  // relative, in slider steps
    void mute_toggle_requested();
    void fullscreen_toggle_requested();
    void fullscreen_leave_requested();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    bool within(const QObject *object, const QWidget *root) const;
    bool key_pressed(QWidget *receiver, QEvent *event);

    QPointer<QWidget> m_scope;
    QPointer<QWidget> m_picture;
    bool m_fullscreen = false;
};
