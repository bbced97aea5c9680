// The card's download operations: progress dialog, worker wiring, outcome boxes.
#include <exception>

#include <QDir>
#include <QFileInfo>
#include <QProgressDialog>
#include <QVariant>

#include "widgets/download_thread.h"
#include "widgets/message_box.h"
#include "widgets/tool_card.h"

namespace {

// On the progress dialog: how many of its setValue() calls are running (they nest, since each
// runs the event loop); see update_download_progress().
const char *const SETTING_VALUE = "toolbox_setting_value";

// The folder "Desktop" under the home folder when there is one, else the home folder itself.
// Found by that fixed name, not by asking the system where the desktop is. A file of that name
// is no folder to save into.
QString desktop_path()
{
    const QString home = QDir::homePath();
    const QString desktop = home + QStringLiteral("/Desktop");
    return QFileInfo(desktop).isDir() ? desktop : home;
}

int values_being_set(const QProgressDialog *dialog)
{
    return dialog->property(SETTING_VALUE).toInt();
}

bool setting_value(const QProgressDialog *dialog)
{
    return values_being_set(dialog) > 0;
}

}  // namespace

ToolCard::~ToolCard()
{
    // The dialog belongs to the window, not to the card. A dialog inside its own setValue() is
    // released by update_download_progress() once that has returned; it is taken from a card
    // that is its own window, which would delete it as its child.
    if (QProgressDialog *dialog = download_progress.data()) {
        dialog->hide();
        if (!setting_value(dialog))
            dialog->deleteLater();
        else if (dialog->parent() == this)
            dialog->setParent(nullptr);
    }
}

void ToolCard::handle_download()
{
    // One download per card; the window-modal dialog keeps a second press away anyway.
    if (download_thread)
        return;
    try {
        const QString folder = desktop_path();

        // Under the window, not the card: the content area's style sheet would reach it through
        // the card (white, frameless buttons), and the card may be deleted while the dialog is
        // inside its own setValue().
        auto *dialog = new QProgressDialog(window());
        dialog->setLabelText(QStringLiteral("正在下载文件..."));
        dialog->setCancelButtonText(QStringLiteral("取消"));
        dialog->setRange(0, 100);
        dialog->setWindowTitle(QStringLiteral("文件下载"));
        dialog->setWindowModality(Qt::WindowModal);
        dialog->setAutoClose(true);
        dialog->setAutoReset(true);
        connect(dialog, &QProgressDialog::canceled, this, &ToolCard::cancel_download);
        download_progress = dialog;

        auto *worker = new DownloadThread(action_value, folder);
        connect(worker, &DownloadThread::download_progress, this, &ToolCard::update_download_progress);
        connect(worker, &DownloadThread::download_complete, this, &ToolCard::on_download_complete);
        connect(worker, &DownloadThread::download_error, this, &ToolCard::on_download_error);
        connect(worker, &QThread::finished, this, &ToolCard::cleanup_download);
        // The worker has no parent: it is released after its thread has ended, also when the
        // card is gone by then. A card that goes away (the window closes) stops it first, so
        // the partial file is removed and nothing runs on after the card.
        connect(worker, &QThread::finished, worker, &QObject::deleteLater);
        connect(this, &QObject::destroyed, worker, [worker] {
            worker->stop();
            worker->wait();
        });
        download_thread = worker;

        worker->start();
        dialog->show();
    } catch (const std::exception &e) {
        cleanup_download();
        show_message_box(this, QMessageBox::Critical, QStringLiteral("下载错误"),
                         QStringLiteral("无法开始下载: ") + QString::fromLocal8Bit(e.what()));
    }
}

void ToolCard::update_download_progress(int progress)
{
    QProgressDialog *dialog = download_progress.data();
    if (!dialog)
        return;
    // The worker sends only a changed percentage, so this runs about a hundred times a download;
    // values the dialog would ignore anyway (equal to the current one, past the end, or the end
    // again after the auto-reset) stop here without touching it.
    const int current = dialog->value();
    if (progress == current || progress > dialog->maximum()
        || (current == -1 && progress == dialog->maximum()))
        return;
    // The dialog is modal, so setValue() runs the event loop: the download may end in there
    // (the clean-up lets go of the dialog), or the card be deleted (a search replaced the
    // cards). Neither may delete the dialog under its own setValue(); whoever lets go of it
    // meanwhile leaves its release to this frame.
    const QPointer<ToolCard> alive(this);
    const QPointer<QProgressDialog> guard(dialog);
    dialog->setProperty(SETTING_VALUE, values_being_set(dialog) + 1);
    dialog->setValue(progress);
    if (!guard)
        return;
    const int still_running = values_being_set(dialog) - 1;
    dialog->setProperty(SETTING_VALUE, still_running);
    if (still_running == 0 && (!alive || download_progress != dialog))
        dialog->deleteLater();
}

void ToolCard::on_download_complete(const QString &file_name)
{
    // Closing emits canceled, so the cancel step runs here: the worker has sent its last
    // signal, the stop changes nothing, and the clean-up happens before the box shows.
    if (download_progress)
        download_progress->close();
    // The name may differ from the address's: an existing file is never replaced.
    if (!show_message_box(this, QMessageBox::Information, QStringLiteral("下载成功"),
                          QStringLiteral("✅ 文件已成功下载到桌面！\n已保存为：") + file_name))
        return;
    cleanup_download();
}

void ToolCard::on_download_error(const QString &error_msg)
{
    if (download_progress)
        download_progress->close();
    if (!show_message_box(this, QMessageBox::Critical, QStringLiteral("下载失败"), error_msg))
        return;
    cleanup_download();
}

void ToolCard::cancel_download()
{
    // The stop cuts the transfer off at once, so this wait lasts only as long as the worker
    // needs to remove its partial file and return.
    if (download_thread && download_thread->isRunning()) {
        download_thread->stop();
        download_thread->wait();
    }
    // Inside a close this does nothing; after the user's cancel it emits canceled once more,
    // and the nested step finds the worker ended and cleans up.
    if (download_progress)
        download_progress->close();
    cleanup_download();
}

void ToolCard::cleanup_download()
{
    if (DownloadThread *worker = download_thread.data()) {
        download_thread = nullptr;
        // A running worker releases itself on finished; deleting it now would pull the thread
        // object from under its own thread.
        if (!worker->isRunning())
            worker->deleteLater();
    }
    // Later, never at once: the clean-up may run inside the dialog's own close. Not even later
    // while its setValue() runs (deferred deletions are carried out inside it); that frame
    // releases it.
    if (QProgressDialog *dialog = download_progress.data()) {
        download_progress = nullptr;
        if (!setting_value(dialog))
            dialog->deleteLater();
    }
}
