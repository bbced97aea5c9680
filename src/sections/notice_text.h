#pragma once

#include <QString>

class QFont;

// What the notice board lays out for the notice the catalogue sends. The board is a QLabel, and a
// label lays out every character it is given (a 600 KB notice took 10 s at every home page) and,
// for markup, reads every picture and style sheet the markup names from the local disk
// (<img src="/dev/stdin"> blocks on an idle terminal). Here the notice is cut to what the board
// can sensibly show, with a note where it was cut, and markup that names anything to load is
// rewritten without it.
namespace notice_text {

// Some hundred lines in the board's 180 px: far more than a notice says. A label lays its text
// out several times over while the page is built, so every character costs at every home page.
inline constexpr int MAX_SHOWN_CHARACTERS = 5000;

// The text to give the label, whose text format is automatic: plain text stays plain text, and
// markup stays markup. `font` is the label's own, which a rewritten markup spells out.
QString shown(const QString &notice, const QFont &font);

}  // namespace notice_text
