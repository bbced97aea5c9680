#pragma once

#include <QByteArray>
#include <QDialog>
#include <QObject>
#include <QPointer>
#include <QString>

#include "common/result.h"
#include "widgets/remote_loader.h"

class QLabel;
class QTextEdit;

// Fetches one remote text (see RemoteLoader) and reports through text_loaded or load_failed.
class TextLoader : public RemoteLoader {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TextLoader)

public:
    explicit TextLoader(QString text_url);

    const QString text_url;

    // The whole load; reports only through the signals. Runs on the loader's thread.
    void load_text();

    // The body as text: strict UTF-8, else strict GBK, else UTF-8 with ill-formed sequences
    // dropped. No header or marker chooses the encoding: the bytes alone decide.
    static QString decode_text(const QByteArray &body);

signals:
    void text_loaded(const QString &text);

protected:
    void load() override { load_text(); }

private:
    // The text, or why there is none.
    outcome::Result<QString> fetch_text() const;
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
        bool wrap_anywhere = false;  // a run too long to wrap at word boundaries in good time
    };
    static Shown shown_text(const QString &text);

public slots:
    void start_loading();
    void on_text_loaded(const QString &text);
    void on_load_failed(const QString &message);
};
