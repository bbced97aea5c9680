// A tool section: every card of the section in a three-column grid.
#include <QGridLayout>
#include <QScrollArea>
#include <QVBoxLayout>
#include <QWidget>

#include "app/toolbox_app.h"
#include "catalogue/services.h"
#include "sections/card_grid.h"

namespace {
constexpr int GRID_SPACING = 20;
}  // namespace

void ToolboxApp::create_tools_content(const QString &nav_text)
{
    const ToolCardList cards = DataService::get_remote_tool_cards(nav_text);

    auto *scroll_widget = new QWidget;
    auto *scroll_layout = new QVBoxLayout(scroll_widget);
    scroll_layout->setContentsMargins(0, 0, 0, 0);

    auto *grid_container = new QWidget;
    auto *grid_layout = new QGridLayout(grid_container);
    grid_layout->setHorizontalSpacing(GRID_SPACING);
    grid_layout->setVerticalSpacing(GRID_SPACING);
    grid_layout->setAlignment(Qt::AlignTop);

    scroll_layout->addWidget(grid_container);
    scroll_layout->addStretch();

    auto *scroll_area = new QScrollArea;
    scroll_area->setWidgetResizable(true);
    scroll_area->setWidget(scroll_widget);
    scroll_area->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    content_layout->addWidget(scroll_area);

    // The cards come last, into a page that already hangs under the content area's sheet:
    // joining it afterwards would make Qt polish every card at once, and again when shown.
    card_grid::place_cards(grid_layout, cards);
    card_grid::lay_out_now(scroll_area, grid_layout);
}
