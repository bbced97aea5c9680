#include "sections/card_grid.h"

#include <QGridLayout>
#include <QScrollArea>

#include "widgets/tool_card.h"

namespace card_grid {

void place_cards(QGridLayout *grid, const ToolCardList &cards)
{
    QWidget *owner = grid->parentWidget();
    for (int i = 0; i < cards.size(); ++i) {
        const ToolCardData &card = cards.at(i);
        grid->addWidget(new ToolCard(card.icon_bg_color, card.icon_emoji, card.title, card.description,
                                     card.action_type, card.action_value, owner),
                        i / COLUMNS, i % COLUMNS);
    }
}

void lay_out_now(QScrollArea *area, QGridLayout *grid)
{
    // A page not shown yet lays itself out here, at the content's present size.
    area->show();
    // A grid refilled in place learns its new size, and with it the content's new minimum.
    grid->activate();
    // Re-applying widgetResizable makes the area resize its content to that minimum, which
    // lays the grid out again at once.
    area->setWidgetResizable(true);
}

}  // namespace card_grid
