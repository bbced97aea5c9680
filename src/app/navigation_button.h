#pragma once

#include <QPushButton>
#include <QString>

// One entry of the navigation panel. Style sheets select it by this class name.
class NavigationButton : public QPushButton {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(NavigationButton)

public:
    NavigationButton(const QString &text, const QString &svg_icon, QWidget *parent = nullptr);

    void setup_ui();

    // The section text; the button's own caption stays empty and a label shows the text.
    const QString text;
    const QString svg_icon;
};
