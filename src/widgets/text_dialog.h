#pragma once

#include <QByteArray>
#include <QDialog>
#include <QObject>
#include <QPointer>
#include <QString>

#include "widgets/remote_fetch.h"

class QLabel;
class QTextEdit;

// Fetches one remote text on a background thread of its own and reports through its two signals.
// It lives on its own, apart from any dialog: once started, it releases itself when the load
// ends, so a dialog closed mid-request leaves nothing behind that could crash.
class TextLoader : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TextLoader)

public:
    explicit TextLoader(QString text_url);

    const QString text_url;

    // The whole load; reports only through the signals. Runs on the loader's thread.
    void load_text();
    // Starts the loader's one background thread and returns at once; later calls do nothing.
    // From here on the loader deletes itself after the load. Throws std::system_error when no
    // thread can be started, and the caller still owns the loader then.
    void start_loading();
    bool started() const { return m_started; }

    // The body as text: strict UTF-8, else strict GBK, else UTF-8 with ill-formed sequences
    // dropped. No header or marker chooses the encoding: the bytes alone decide.
    static QString decode_text(const QByteArray &body);

signals:
    void text_loaded(const QString &text);
    void load_failed(const QString &message);

private:
    bool m_started = false;
    remote_fetch::WorkerFence m_fence;  // last: destroyed first
};

// A modal window with the card's title over a read-only view of the remote text.
class TextDialog : public QDialog {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TextDialog)

public:
    TextDialog(const QString &text_url, const QString &title, QWidget *parent = nullptr);
    ~TextDialog() override;

    QLabel *title_label = nullptr;
    QTextEdit *text_edit = nullptr;
    // Null once a started loader has finished and released itself.
    QPointer<TextLoader> loader;

    // What the view shows for a loaded text: at most MAX_SHOWN_CHARACTERS of it, with a note at
    // the end when the rest was cut, and laid out in time that grows no faster than its length.
    struct Shown {
        QString text;
        bool cut = false;
    };
    static Shown shown_text(const QString &text);

public slots:
    void start_loading();
    void on_text_loaded(const QString &text);
    void on_load_failed(const QString &message);
};
