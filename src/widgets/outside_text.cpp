#include "widgets/outside_text.h"

#include <QLabel>
#include <QMessageBox>
#include <QTextDocument>

namespace outside_text {

QLabel *plain_label(QLabel *label)
{
    label->setTextFormat(Qt::PlainText);
    return label;
}

QMessageBox *plain_box(QMessageBox *box)
{
    box->setTextFormat(Qt::PlainText);
    return box;
}

QString tooltip(const QString &text)
{
    // The tooltip decides as this does; a text it takes for plain already shows as written.
    if (!Qt::mightBeRichText(text))
        return text;
    // white-space:pre keeps each line as the plain tooltip would lay it out; a rich tooltip
    // would otherwise wrap long lines at its own width.
    QString escaped = text.toHtmlEscaped();
    escaped.replace(QLatin1Char('\n'), QLatin1String("<br>"));
    return QStringLiteral("<p style='white-space:pre'>") + escaped + QStringLiteral("</p>");
}

}  // namespace outside_text
