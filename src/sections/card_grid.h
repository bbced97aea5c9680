#pragma once

#include <map>
#include <memory>
#include <utility>

#include <QHash>
#include <QPointer>
#include <QRect>
#include <QTimer>
#include <QVector>
#include <QWidget>

#include "catalogue/models.h"

class CardGrid;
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
// The same for a page's CardGrid.
void lay_out_now(QScrollArea *area, CardGrid *grid);

}  // namespace card_grid

// The grid container of a card page: the cards of an ordered list in the three-column
// placement, inside a scroll area. It is sized and its cards are placed as a grid layout of
// every card would do it (spacing 20, aligned to the top, the style's margins), so the scroll
// range and every card's place are those of a full build. Card widgets are built for the rows
// in view at once, and for about one screen above and below in idle time, as the view moves;
// cards far out of view are let go again. Keyboard focus still walks every card in list order,
// building the next one when it is reached.
//
// The cells are reckoned, not laid out one by one: a grid layout of 100,000 cells takes long to
// fill, and Qt's layouts stop at 524,287 px (about 17,000 cards), where this goes on to
// 16,777,215 px, Qt's limit for a widget (over 500,000 cards).
class CardGrid : public QWidget {
public:
    explicit CardGrid(QWidget *parent = nullptr);
    ~CardGrid() override;
    Q_DISABLE_COPY_MOVE(CardGrid)

    // The grid layout that one row of cards is laid out by: its spacing, alignment and margins
    // are the grid's. It holds no more than the first row's cells and is not installed on the
    // container.
    QGridLayout *grid_layout() const;

    // The scroll area whose view decides which rows are built. Set once, before `set_cards`.
    void watch(QScrollArea *area);

    // Replaces every card by the given ones. The old card widgets are hidden at once and deleted
    // by the event loop, since one of them may still be on the call stack. `pinyin_spans` holds,
    // per card, the title's characters a search matched by pinyin, for its tooltip (empty, or
    // shorter than the list: none).
    void set_cards(const ToolCardList &cards, const QVector<QString> &pinyin_spans = {});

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

    // What a grid layout of every card reports to the layouts around it.
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;

protected:
    void resizeEvent(QResizeEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    bool focusNextPrevChild(bool next) override;

private:
    class Slot;

    int rows() const;
    // The full grid's height, from the first row's and the number of rows.
    int full_height(int first_row_height) const;
    // Lays the first row out at the container's present size; every other row follows it.
    void place_first_row();
    QRect cell(int index) const;
    void place(int index, ToolCard *card) const;
    ToolCard *new_card_at(int index);
    QRect view_in_grid() const;
    // The rows that reach into the band from `top` to `bottom`, in grid coordinates (first > last
    // when none does).
    std::pair<int, int> rows_between(int top, int bottom) const;
    bool row_built(int row) const;
    void build_rows(int first_row, int last_row);
    void build_margin_row();
    void let_go_outside(int first_row, int last_row);
    void drop_all_cards();
    // Moves keyboard focus from the focused card to its neighbour in list order, building the
    // neighbour first; false when the focus is on no card of this grid or would leave the grid.
    bool move_focus(bool next);

    std::unique_ptr<QGridLayout> m_first_row;  // holds up to three Slots
    QVector<Slot *> m_first_row_slots;          // owned by m_first_row
    QSize m_card_size;
    QPointer<QScrollArea> m_area;
    ToolCardList m_cards;
    QVector<QString> m_pinyin_spans;
    std::map<int, ToolCard *> m_built;     // index -> card widget, for the rows built now
    QHash<const ToolCard *, int> m_index;  // the reverse of m_built
    QTimer m_margin_timer;                 // builds the next row of the margin in idle time
    bool m_updating = false;
};
