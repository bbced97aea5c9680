#include "video/player_keys.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <QWidget>

namespace {

// Where typing goes into text: the keys there are the user's text, not player keys.
bool takes_text(const QWidget *widget)
{
    if (!widget)
        return false;
    if (qobject_cast<const QLineEdit *>(widget) || qobject_cast<const QAbstractSpinBox *>(widget))
        return true;
    if (const auto *edit = qobject_cast<const QTextEdit *>(widget))
        return !edit->isReadOnly();
    if (const auto *edit = qobject_cast<const QPlainTextEdit *>(widget))
        return !edit->isReadOnly();
    if (const auto *combo = qobject_cast<const QComboBox *>(widget))
        return combo->isEditable();
    return false;
}

}  // namespace

PlayerKeys::PlayerKeys(QWidget *scope, QWidget *picture, QObject *parent)
    : QObject(parent), m_scope(scope), m_picture(picture)
{
    // The application's filter sees a key before the focused control does, so that a focused
    // slider or button cannot give the key a meaning of its own first.
    qApp->installEventFilter(this);
}

PlayerKeys::~PlayerKeys()
{
    if (qApp)
        qApp->removeEventFilter(this);
}

bool PlayerKeys::within(const QObject *object, const QWidget *root) const
{
    const auto *widget = qobject_cast<const QWidget *>(object);
    return root && widget && (widget == root || root->isAncestorOf(widget));
}

bool PlayerKeys::eventFilter(QObject *watched, QEvent *event)
{
    switch (event->type()) {
    case QEvent::KeyPress:
        return within(watched, m_scope) && key_pressed(static_cast<QWidget *>(watched), event);
    case QEvent::MouseButtonDblClick:
        if (within(watched, m_picture) && static_cast<QMouseEvent *>(event)->button() == Qt::LeftButton) {
            emit fullscreen_toggle_requested();
            return true;
        }
        return false;
    default:
        return false;
    }
}

bool PlayerKeys::key_pressed(QWidget *receiver, QEvent *event)
{
    const auto *key = static_cast<QKeyEvent *>(event);
    if (takes_text(receiver) || takes_text(QApplication::focusWidget()))
        return false;
    if (key->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))
        return false;
    // Held down, the arrows repeat as they do in every player; a toggle must not flicker.
    const bool repeat = key->isAutoRepeat();
    switch (key->key()) {
    case Qt::Key_Space:
        if (!repeat)
            emit pause_toggle_requested();
        return true;
    case Qt::Key_Left:
        emit seek_requested(-SEEK_STEP_S);
        return true;
    case Qt::Key_Right:
        emit seek_requested(SEEK_STEP_S);
        return true;
    case Qt::Key_Up:
        emit volume_step_requested(VOLUME_STEP);
        return true;
    case Qt::Key_Down:
        emit volume_step_requested(-VOLUME_STEP);
        return true;
    case Qt::Key_M:
        if (!repeat)
            emit mute_toggle_requested();
        return true;
    case Qt::Key_F:
        if (!repeat)
            emit fullscreen_toggle_requested();
        return true;
    case Qt::Key_Escape:
        if (!m_fullscreen)
            return false;
        emit fullscreen_leave_requested();
        return true;
    default:
        return false;
    }
}
