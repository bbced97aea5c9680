// A tool section: every card of the section in a three-column grid.
#include <QGridLayout>
#include <QPointer>
#include <QScrollArea>
#include <QVBoxLayout>
#include <QWidget>

#include "app/toolbox_app.h"
#include "catalogue/services.h"
#include "sections/card_grid.h"
#include "sections/loading_hint.h"

void ToolboxApp::create_tools_content(const QString &nav_text)
{
    auto *scroll_widget = new QWidget;
    auto *scroll_layout = new QVBoxLayout(scroll_widget);
    scroll_layout->setContentsMargins(0, 0, 0, 0);

    auto *grid_container = new CardGrid;
    scroll_layout->addWidget(grid_container);
    scroll_layout->addStretch();

    auto *scroll_area = new QScrollArea;
    scroll_area->setWidgetResizable(true);
    scroll_area->setWidget(scroll_widget);
    scroll_area->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    grid_container->watch(scroll_area);
    content_layout->addWidget(scroll_area);

    // The cards come last, into a page that already hangs under the content area's sheet:
    // joining it afterwards would make Qt polish every card at once, and again when shown.
    // While they are on their way the page shows that it waits; if it is left meanwhile, the
    // answer only fills the cache.
    QPointer<QScrollArea> page = scroll_area;
    QPointer<CardGrid> grid = grid_container;
    const bool now = DataService::request_remote_tool_cards(
        this, nav_text, counted<ToolCardList>([this, page, grid](const ToolCardList &cards) {
            if (!still_shown(page) || !grid)
                return;
            LoadingHint::dismiss(page);
            grid->set_cards(cards);
            card_grid::lay_out_now(page, grid);
        }));
    if (!now) {
        card_grid::lay_out_now(scroll_area, grid_container);
        new LoadingHint(scroll_area);
    }
}
