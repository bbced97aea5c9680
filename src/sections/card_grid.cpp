#include "sections/card_grid.h"

#include <QGridLayout>

#include "widgets/tool_card.h"

namespace card_grid {

void place_cards(QGridLayout *grid, const ToolCardList &cards)
{
    for (int i = 0; i < cards.size(); ++i) {
        const ToolCardData &card = cards.at(i);
        grid->addWidget(new ToolCard(card.icon_bg_color, card.icon_emoji, card.title, card.description,
                                     card.action_type, card.action_value),
                        i / COLUMNS, i % COLUMNS);
    }
}

}  // namespace card_grid
