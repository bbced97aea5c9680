#pragma once

#include <QMessageBox>

class QString;
class QWidget;

// Shows one of Qt's standard message boxes (one OK button) modally and returns once it has been
// closed. The event loop runs inside, so `anchor` may be deleted meanwhile (a search that
// replaces the cards, say): the box lives on the heap under `anchor`'s window, never under
// `anchor` itself, so it survives that, looks like every other box of the window and is deleted
// exactly once. Returns whether `anchor` is still alive; when it is not, the caller must not
// touch it.
bool show_message_box(QWidget *anchor, QMessageBox::Icon icon, const QString &title, const QString &text);
