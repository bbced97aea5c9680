#pragma once

#include "catalogue/models.h"

class QGridLayout;
class QScrollArea;

namespace card_grid {

constexpr int COLUMNS = 3;

// Lays the cards into `grid` in list order, three to a row: the record at index i becomes a
// ToolCard at row i / 3, column i % 3. Neither sorts, filters nor drops duplicates. The tool
// section grid and the home page's featured cards both place their cards through this.
void place_cards(QGridLayout *grid, const ToolCardList &cards);

// Shows `area` and fits its content to the cards of `grid` now, before anything is painted.
// Left to the event loop, the grid is first laid out in the content's old, smaller height,
// every card stacked on the others and all of them painted, and only a round later at its
// full height.
void lay_out_now(QScrollArea *area, QGridLayout *grid);

}  // namespace card_grid
