#include "app/config.h"

namespace config {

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

}  // namespace config
