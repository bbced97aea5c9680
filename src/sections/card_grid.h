#pragma once

#include <map>
#include <utility>

#include <QHash>
#include <QPointer>
#include <QRect>
#include <QTimer>
#include <QVector>
#include <QWidget>

#include "catalogue/models.h"

class QGridLayout;
class QScrollArea;
class ToolCard;

namespace card_grid {

constexpr int COLUMNS = 3;

// Where the record at `index` of an ordered list goes: row index / 3, column index % 3. Cards
// fill each row from the left, the rows from the top; only the last row can be short.
inline int row_of(int index) { return index / COLUMNS; }
inline int column_of(int index) { return index % COLUMNS; }

// Lays the cards into `grid` in list order by the three-column placement, building every card
// at once: a ToolCard per record, in its cell. Neither sorts, filters nor drops duplicates.
// The pages use CardGrid, which gives the same result building only what can be seen.
void place_cards(QGridLayout *grid, const ToolCardList &cards);

// Shows `area` and fits its content to the cards of `grid` now, before anything is painted.
// Left to the event loop, the grid is first laid out in the content's old, smaller height,
// every card stacked on the others and all of them painted, and only a round later at its
// full height.
void lay_out_now(QScrollArea *area, QGridLayout *grid);

}  // namespace card_grid

// The grid container of a card page: the cards of an ordered list in the three-column
// placement, inside a scroll area. Its grid layout holds one slot per record, so the grid's
// size, every cell's place and with them the scroll range are Qt's own, exactly as if every
// card were built. Card widgets are built for the rows in view at once, and for about one
// screen above and below in idle time, as the view moves; cards far out of view are let go
// again. Keyboard focus still walks every card in list order, building the next one when it is
// reached.
//
// The cards live on a layer that covers the container, so that building one never makes the
// container's layout (of up to 100,000 slots) run again.
class CardGrid : public QWidget {
public:
    explicit CardGrid(QWidget *parent = nullptr);
    ~CardGrid() override;
    Q_DISABLE_COPY_MOVE(CardGrid)

    // The layout of the slots: spacing, alignment and margins as for the grid it stands for.
    QGridLayout *grid_layout() const;

    // The scroll area whose view decides which rows are built. Set once, before `set_cards`.
    void watch(QScrollArea *area);

    // Replaces every card by the given ones. The old card widgets are hidden at once and deleted
    // by the event loop, since one of them may still be on the call stack.
    void set_cards(const ToolCardList &cards);

    int count() const { return int(m_cards.size()); }
    const ToolCardList &cards() const { return m_cards; }
    // The card widget of the record at `index`, or none while it is not built.
    ToolCard *card_at(int index) const;
    // The card widgets built now, in list order.
    QList<ToolCard *> built_cards() const;
    // Builds the card widget of the record at `index` (and its row) if it is not built yet.
    ToolCard *build_card(int index);

    // Builds and lets go of card widgets for the view as it is now.
    void update_rows();

    // Moves keyboard focus from the focused card to its neighbour in list order, building the
    // neighbour first; false when the focus is on no card of this grid or would leave the grid.
    bool move_focus(bool next);

protected:
    void resizeEvent(QResizeEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    class SlotLayout;
    class Slot;

    QRect view_in_grid() const;
    // The rows that reach into the band from `top` to `bottom`, in grid coordinates (first > last
    // when none does).
    std::pair<int, int> rows_between(int top, int bottom) const;
    bool row_built(int row) const;
    void build_rows(int first_row, int last_row);
    void build_margin_row();
    void let_go_outside(int first_row, int last_row);
    void drop_all_cards();

    QWidget *m_layer = nullptr;
    SlotLayout *m_layout = nullptr;
    QPointer<QScrollArea> m_area;
    ToolCardList m_cards;
    QVector<Slot *> m_slots;               // owned by m_layout, one per record
    std::map<int, ToolCard *> m_built;     // index -> card widget, for the rows built now
    QHash<const ToolCard *, int> m_index;  // the reverse of m_built
    QTimer m_margin_timer;                 // builds the next row of the margin in idle time
    bool m_updating = false;
};
