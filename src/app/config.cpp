/*
 * Holds the program's shared style sheet texts: named sheets that widgets look up by key, and one
 * scroll-bar sheet that content-area sheets append to their own.
 */
#include "app/config.h"

namespace config {

// value() on a key missing from the hash returns an empty QString, which gives a widget no sheet.
const QHash<QString, QString> STYLES = {
    {QStringLiteral("main_window"), QStringLiteral("QMainWindow { background: #f5f7fa; }")},
    {QStringLiteral("navigation_button"),
     QStringLiteral("NavigationButton {"
                    " background: transparent; border: none; text-align: left; padding: 0px;"
                    " border-radius: 8px; margin: 2px 10px 2px 10px; }"
                    "NavigationButton:hover { background: #f5f5f5; }"
                    "NavigationButton:checked { background: #e8f4fd; }"
                    "NavigationButton:checked QLabel { color: #165dff; font-weight: bold; }")},
    {QStringLiteral("tool_card"),
     QStringLiteral("QPushButton#ToolCard {"
                    " background: #FFFFFF; border-radius: 12px; border: 1px solid #e0e0e0;"
                    " text-align: left; padding: 0px; }"
                    "QPushButton#ToolCard:hover { border-color: #165dff; background: #F5F5F5; }")},
};

const QString &content_scroll_bars()
{
    // Built on the first call, by the language's rule for function-local statics, so a sheet that
    // another file builds during its own static initialisation gets the full text whatever order
    // files' globals are set up in.
    static const QString sheet = QStringLiteral(
    "QScrollBar:vertical { width: 6px; background: #f0f0f0; border: none; border-radius: 3px;"
    " margin: 0px; padding: 0px; }"
    "QScrollBar:horizontal { height: 6px; background: #f0f0f0; border: none; border-radius: 3px;"
    " margin: 0px; padding: 0px; }"
    "QScrollBar::handle:vertical { background: #c0c0c0; min-height: 20px; border-radius: 3px; }"
    "QScrollBar::handle:horizontal { background: #c0c0c0; min-width: 20px; border-radius: 3px; }"
    "QScrollBar::handle:hover { background: #a8a8a8; }"
    "QScrollBar::add-line, QScrollBar::sub-line { width: 0px; height: 0px; border: none; background: none; }"
    "QScrollBar::add-page, QScrollBar::sub-page { background: none; }");
    // Every caller gets a reference to this one copy.
    return sheet;
}

}  // namespace config
