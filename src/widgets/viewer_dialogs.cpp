#include "widgets/viewer_dialogs.h"

#include <QString>

void show_image_dialog(const QString &, const QString &, QWidget *) {}
void show_text_dialog(const QString &, const QString &, QWidget *) {}
