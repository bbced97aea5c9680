#pragma once

#include "catalogue/models.h"

class QGridLayout;

namespace card_grid {

constexpr int COLUMNS = 3;

// Lays the cards into `grid` in list order, three to a row: the record at index i becomes a
// ToolCard at row i / 3, column i % 3. Neither sorts, filters nor drops duplicates. The tool
// section grid and the home page's featured cards both place their cards through this.
void place_cards(QGridLayout *grid, const ToolCardList &cards);

}  // namespace card_grid
