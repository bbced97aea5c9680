#pragma once

#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <QString>

class DownloadThread;
class QProgressDialog;
class QWidget;
class ToolCard;

// One download that a card started: its worker, its progress dialog and its outcome box. It
// belongs to the card's window, not to the card. A search result may replace the cards while the
// download runs (searches finish in the background, long after the press), so the card may be
// deleted meanwhile; the download still runs to its outcome, with its dialog and its box, and
// what it keeps is removed only when the user cancels. When the window itself goes, the download
// ends without a word and what arrived stays for a later resume.
//
// While the card lives it mirrors the download in its `download_thread` and `download_progress`,
// and its download operations act on this object. GUI thread only.
class CardDownload : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(CardDownload)

public:
    // Builds the dialog under the card's window and the worker for `url` and `folder`.
    CardDownload(ToolCard *card, const QString &url, const QString &folder);
    ~CardDownload() override;

    // Starts the worker, then shows the dialog.
    void start();

    void update_progress(int progress);
    void on_complete(const QString &file_name);
    void on_error(const QString &message);
    // The dialog's canceled: stops a worker that still runs (its kept bytes go), closes the
    // dialog and cleans up.
    void cancel();
    // Lets go of the worker and the dialog, and tells the card the download is over. Runs once.
    void cleanup();

    // The success box's text: the fixed sentence, and the name the file was saved under when
    // that is not the name the address gives (a same-named file was there, or the name had to
    // be made safe).
    static QString success_text(const QString &url, const QString &file_name);

private:
    // The box goes under the card's window, also once the card is gone.
    QWidget *anchor() const;
    void show_outcome(QMessageBox::Icon icon, const QString &title, const QString &text);
    void on_worker_finished();
    // Deletes this object later, once the clean-up has run, the worker has sent its last signal
    // and no modal loop of this object's is on the stack.
    void release_when_done();

    const QString m_url;
    QPointer<ToolCard> m_card;
    QPointer<QWidget> m_window;
    QPointer<DownloadThread> m_worker;
    QPointer<QProgressDialog> m_dialog;
    bool m_cleaned = false;
    bool m_worker_done = false;
    bool m_released = false;
    int m_values_being_set = 0;  // the dialog's setValue() calls running (they nest)
    int m_modal_frames = 0;      // this object's frames with a modal loop: setValue() and the box
};
