#pragma once

#include <QHash>
#include <QString>

namespace config {

// The shared style sheets, keyed "main_window", "tool_card" and "navigation_button".
extern const QHash<QString, QString> STYLES;

}  // namespace config
