/*
 * Builds one navigation entry: a checkable button 50 px high whose own caption stays empty, with
 * an SVG icon, a text label and a stretch laid over it in a horizontal row. The shared navigation
 * sheet styles it.
 */
#include "app/navigation_button.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QSvgWidget>

#include "app/config.h"
#include "widgets/outside_text.h"
#include "widgets/safe_picture.h"

NavigationButton::NavigationButton(const QString &text, const QString &svg_icon, QWidget *parent)
    : QPushButton(parent), text(text), svg_icon(svg_icon)
{
    setup_ui();
}

void NavigationButton::setup_ui()
{
    // The :checked rules of the sheet depend on this.
    setCheckable(true);
    setFixedHeight(50);
    setCursor(Qt::PointingHandCursor);

    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(20, 0, 20, 0);
    layout->setSpacing(4);

    auto *icon = new QSvgWidget(this);
    icon->setStyleSheet(QStringLiteral("background: transparent;"));
    icon->setFixedSize(20, 20);
    // A source that does not parse leaves the icon blank; the entry works as usual. Nothing the
    // icon names outside itself is read.
    icon->load(safe_picture::icon_document(svg_icon));

    auto *label = outside_text::plain_label(new QLabel(text, this));
    label->setStyleSheet(QStringLiteral(
        "font-size: 16px; font-weight: 500; color: #ffffff; background: transparent;"));

    layout->addWidget(icon);
    layout->addWidget(label);
    layout->addStretch();

    // The navigation panel later gives each entry a sheet of its own, which replaces this one.
    setStyleSheet(config::STYLES.value(QStringLiteral("navigation_button")));
}
