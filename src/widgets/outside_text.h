#pragma once

#include <QString>

class QLabel;
class QMessageBox;

// Text that comes from outside the program (the catalogue, a host's answers and headers,
// addresses, file names) is data. Qt takes a label's, a message box's or a tooltip's text for
// markup as soon as it looks like markup, and a rich-text label loads every <img src> it names
// from the local disk, a named pipe or a network share, with no cap. Every widget that shows
// such text goes through one of these.
namespace outside_text {

// Makes the label show whatever text it gets as it is; returns the label.
QLabel *plain_label(QLabel *label);

// Makes the box show its main text as it is; returns the box.
QMessageBox *plain_box(QMessageBox *box);

// A tooltip's text is read as markup when it looks like markup, and a tooltip has no text
// format of its own: this is `text` as the tooltip shows it literally (escaped where it would
// be taken for markup, with its line breaks kept and no wrapping).
QString tooltip(const QString &text);

}  // namespace outside_text
