#pragma once

#include <QLabel>

class QTimer;

// The quiet hints' look: grey on the white content area and on the dark panel alike; no
// background of its own, so the part it covers shows as it is.
inline const QString QUIET_HINT_STYLE = QStringLiteral(
    "QLabel { color: #9ca3af; font-size: 14px; background: transparent; border: none; margin: 0px; }");

// The quiet sign that a part of the window waits for the service host: "加载中" in grey, with dots
// that come and go like the player's loading animation. It lies over the part it stands for,
// follows its size and lets every click and wheel turn through to it.
class LoadingHint : public QLabel {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(LoadingHint)

public:
    static constexpr int TICK_MS = 500;

    // Covers `covered`, as its child, until dismissed.
    explicit LoadingHint(QWidget *covered);

    // Takes away the hints that cover `covered`, if any.
    static void dismiss(QWidget *covered);

    void update_animation();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    int m_dots = 0;
    QTimer *m_timer = nullptr;
};
