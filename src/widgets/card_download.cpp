// The card's download operations, and the download itself (CardDownload): progress dialog,
// worker wiring, outcome boxes.
#include "widgets/card_download.h"

#include <exception>

#include <QDir>
#include <QFileInfo>
#include <QProgressDialog>

#include "widgets/download_names.h"
#include "widgets/download_thread.h"
#include "widgets/message_box.h"
#include "widgets/tool_card.h"

namespace {

// The folder "Desktop" under the home folder when there is one, else the home folder itself.
// Found by that fixed name, not by asking the system where the desktop is. A file of that name
// is no folder to save into.
QString desktop_path()
{
    const QString home = QDir::homePath();
    const QString desktop = home + QStringLiteral("/Desktop");
    return QFileInfo(desktop).isDir() ? desktop : home;
}

}  // namespace

// ---------------------------------------------------------------- CardDownload

CardDownload::CardDownload(ToolCard *card, const QString &url, const QString &folder)
    : QObject(card->window()), m_url(url), m_card(card), m_window(card->window())
{
    // Under the window, not the card: the content area's style sheet would reach it through
    // the card (white, frameless buttons), and the card may be deleted while it shows.
    auto *dialog = new QProgressDialog(m_window);
    dialog->setLabelText(QStringLiteral("正在下载文件..."));
    dialog->setCancelButtonText(QStringLiteral("取消"));
    dialog->setRange(0, 100);
    dialog->setWindowTitle(QStringLiteral("文件下载"));
    dialog->setWindowModality(Qt::WindowModal);
    dialog->setAutoClose(true);
    dialog->setAutoReset(true);
    connect(dialog, &QProgressDialog::canceled, this, &CardDownload::cancel);
    m_dialog = dialog;

    // The worker has no parent: it is released after its thread has ended, also when this
    // object is gone by then.
    auto *worker = new DownloadThread(url, folder);
    connect(worker, &DownloadThread::download_progress, this, &CardDownload::update_progress);
    connect(worker, &DownloadThread::download_complete, this, &CardDownload::on_complete);
    connect(worker, &DownloadThread::download_error, this, &CardDownload::on_error);
    connect(worker, &QThread::finished, this, &CardDownload::on_worker_finished);
    connect(worker, &QThread::finished, worker, &QObject::deleteLater);
    m_worker = worker;

    card->download_progress = dialog;
    card->download_thread = worker;
}

CardDownload::~CardDownload()
{
    // The window goes, and with it this object. The user did not cancel: what arrived stays.
    if (DownloadThread *worker = m_worker.data()) {
        if (worker->isRunning()) {
            worker->interrupt();
            worker->wait();
        }
        worker->deleteLater();
    }
    if (QProgressDialog *dialog = m_dialog.data()) {
        dialog->hide();
        if (m_values_being_set == 0)
            dialog->deleteLater();
    }
}

void CardDownload::start()
{
    m_worker->start();
    m_dialog->show();
}

QWidget *CardDownload::anchor() const
{
    if (m_card)
        return m_card.data();
    return m_window.data();
}

QString CardDownload::success_text(const QString &url, const QString &file_name)
{
    const QString text = QStringLiteral("✅ 文件已成功下载到桌面！");
    if (file_name == download_names::as_given(url))
        return text;
    return text + QStringLiteral("\n已保存为：") + file_name;
}

void CardDownload::update_progress(int progress)
{
    QProgressDialog *dialog = m_dialog.data();
    if (!dialog || m_cleaned)
        return;
    // The worker sends only a changed percentage, so this runs about a hundred times a download;
    // values the dialog would ignore anyway (equal to the current one, past the end, or the end
    // again after the auto-reset) stop here without touching it.
    const int current = dialog->value();
    if (progress == current || progress > dialog->maximum() || (current == -1 && progress == dialog->maximum()))
        return;
    // The dialog is modal, so setValue() runs the event loop: the download may end in there
    // (the clean-up lets go of the dialog), and deferred deletions be carried out. Neither this
    // object nor the dialog is released under this frame; it releases them once setValue()
    // has returned.
    const QPointer<CardDownload> alive(this);
    ++m_values_being_set;
    ++m_modal_frames;
    dialog->setValue(progress);
    if (!alive)
        return;
    --m_values_being_set;
    --m_modal_frames;
    if (m_values_being_set == 0 && m_cleaned && dialog == m_dialog.data() && dialog) {
        m_dialog = nullptr;
        dialog->deleteLater();
    }
    release_when_done();
}

void CardDownload::show_outcome(QMessageBox::Icon icon, const QString &title, const QString &text)
{
    // Closing emits canceled, so the cancel step runs here: the worker has sent its last
    // signal, the stop changes nothing, and the clean-up happens before the box shows.
    const QPointer<CardDownload> alive(this);
    if (m_dialog)
        m_dialog->close();
    if (!alive)
        return;
    ++m_modal_frames;
    show_message_box(anchor(), icon, title, text);
    if (!alive)
        return;
    --m_modal_frames;
    cleanup();
    release_when_done();
}

void CardDownload::on_complete(const QString &file_name)
{
    show_outcome(QMessageBox::Information, QStringLiteral("下载成功"), success_text(m_url, file_name));
}

void CardDownload::on_error(const QString &message)
{
    show_outcome(QMessageBox::Critical, QStringLiteral("下载失败"), message);
}

void CardDownload::cancel()
{
    // The stop cuts the transfer off at once, so this wait lasts only as long as the worker
    // needs to remove its partial file and return.
    if (m_worker && m_worker->isRunning()) {
        m_worker->stop();
        m_worker->wait();
    }
    // Inside a close this does nothing; after the user's cancel it emits canceled once more,
    // and the nested step finds the worker ended and cleans up.
    const QPointer<CardDownload> alive(this);
    if (m_dialog)
        m_dialog->close();
    if (!alive)
        return;
    cleanup();
    release_when_done();
}

void CardDownload::cleanup()
{
    if (m_cleaned)
        return;
    m_cleaned = true;
    if (ToolCard *card = m_card.data()) {
        card->download_thread = nullptr;
        card->download_progress = nullptr;
    }
    // A running worker releases itself on finished; deleting it now would pull the thread
    // object from under its own thread.
    if (DownloadThread *worker = m_worker.data()) {
        m_worker = nullptr;
        if (!worker->isRunning())
            worker->deleteLater();
    }
    // Later, never at once: the clean-up may run inside the dialog's own close. Not even later
    // while its setValue() runs (deferred deletions are carried out inside it); that frame
    // releases it.
    if (QProgressDialog *dialog = m_dialog.data()) {
        if (m_values_being_set == 0) {
            m_dialog = nullptr;
            dialog->deleteLater();
        }
    }
}

void CardDownload::on_worker_finished()
{
    m_worker_done = true;
    cleanup();
    release_when_done();
}

void CardDownload::release_when_done()
{
    if (m_released || !m_cleaned || !m_worker_done || m_modal_frames > 0)
        return;
    m_released = true;
    deleteLater();
}

// ---------------------------------------------------------------- the card's operations

ToolCard::~ToolCard() = default;

void ToolCard::handle_download()
{
    // One download per card; the window-modal dialog keeps a second press away anyway.
    if (download_thread)
        return;
    try {
        auto *download = new CardDownload(this, action_value, desktop_path());
        m_download = download;
        download->start();
    } catch (const std::exception &e) {
        cleanup_download();
        show_message_box(this, QMessageBox::Critical, QStringLiteral("下载错误"),
                         QStringLiteral("无法开始下载: ") + QString::fromLocal8Bit(e.what()));
    }
}

void ToolCard::update_download_progress(int progress)
{
    if (CardDownload *download = m_download.data())
        download->update_progress(progress);
}

void ToolCard::on_download_complete(const QString &file_name)
{
    if (CardDownload *download = m_download.data())
        download->on_complete(file_name);
}

void ToolCard::on_download_error(const QString &error_msg)
{
    if (CardDownload *download = m_download.data())
        download->on_error(error_msg);
}

void ToolCard::cancel_download()
{
    if (CardDownload *download = m_download.data())
        download->cancel();
}

void ToolCard::cleanup_download()
{
    if (CardDownload *download = m_download.data())
        download->cleanup();
    download_thread = nullptr;
    download_progress = nullptr;
}
