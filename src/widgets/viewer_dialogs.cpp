#include "widgets/viewer_dialogs.h"

#include <QPointer>
#include <QString>

#include "widgets/image_dialog.h"
#include "widgets/text_dialog.h"

namespace {

// On the heap and guarded: if the card is deleted during the modal run, it takes the dialog with
// it, and the guard then reads as empty instead of deleting it twice.
template <typename Dialog>
void run_modally(const QString &url, const QString &title, QWidget *parent)
{
    QPointer<Dialog> dialog = new Dialog(url, title, parent);
    try {
        dialog->exec();
    } catch (...) {
        delete dialog.data();
        throw;
    }
    delete dialog.data();
}

}  // namespace

void show_image_dialog(const QString &url, const QString &title, QWidget *parent)
{
    run_modally<ImageDialog>(url, title, parent);
}

void show_text_dialog(const QString &url, const QString &title, QWidget *parent)
{
    run_modally<TextDialog>(url, title, parent);
}
