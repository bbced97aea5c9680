#pragma once

#include <QHash>
#include <QString>

namespace config {

// The shared style sheets, keyed "main_window", "tool_card" and "navigation_button".
extern const QHash<QString, QString> STYLES;

// The one look of every scroll bar in the content area: a light track and a rounded handle (the
// notice board's colours), without arrow buttons. Added to each sheet in the content area whose
// rule for every QWidget would otherwise reach the bars (background, corners, padding) and leave
// them a bare outline.
// A function, since sheets that other files build at start-up add it.
const QString &content_scroll_bars();

}  // namespace config
