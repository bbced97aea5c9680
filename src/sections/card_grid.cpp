#include "sections/card_grid.h"

#include <algorithm>

#include <QApplication>
#include <QEvent>
#include <QGridLayout>
#include <QLayoutItem>
#include <QScrollArea>
#include <QScrollBar>

#include "widgets/download_thread.h"
#include "widgets/tool_card.h"

namespace {

constexpr int GRID_SPACING = 20;
// Rows are built for the view at once, and for this many view heights above and below it in
// idle time ...
constexpr int BUILD_MARGIN_SCREENS = 1;
// ... and let go beyond this many, so that scrolling to and fro does not build the same rows
// again and again.
constexpr int KEEP_MARGIN_SCREENS = 3;

ToolCard *new_card(const ToolCardData &card, QWidget *parent)
{
    return new ToolCard(card.icon_bg_color, card.icon_emoji, card.title, card.description, card.action_type,
                        card.action_value, parent);
}

}  // namespace

namespace card_grid {

void place_cards(QGridLayout *grid, const ToolCardList &cards)
{
    QWidget *owner = grid->parentWidget();
    for (int i = 0; i < cards.size(); ++i)
        grid->addWidget(new_card(cards.at(i), owner), row_of(i), column_of(i));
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

// Where the card widgets live: a transparent sheet over the grid container. It is a class of its
// own so that the content area's QWidget rule paints no background on it (Qt's style sheets
// paint one only on plain QWidgets), and so that Tab from a card can reach a card not built yet.
class CardGridLayer : public QWidget {
    Q_OBJECT

public:
    explicit CardGridLayer(CardGrid *grid) : QWidget(grid), m_grid(grid) {}

protected:
    bool focusNextPrevChild(bool next) override
    {
        return m_grid->move_focus(next) || QWidget::focusNextPrevChild(next);
    }

private:
    CardGrid *m_grid;
};

// A cell of the grid, standing for one card whether or not its widget is built. It asks the
// grid for what the layout item of a shown card would ask: the card's fixed size, no growth,
// and a height that follows from the width (the card's description wraps) but is fixed too.
class CardGrid::Slot : public QLayoutItem {
public:
    explicit Slot(QSize size) : m_size(size) {}

    QSize sizeHint() const override { return m_size; }
    QSize minimumSize() const override { return m_size; }
    QSize maximumSize() const override { return m_size; }
    Qt::Orientations expandingDirections() const override { return {}; }
    bool isEmpty() const override { return false; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int) const override { return m_size.height(); }
    QRect geometry() const override { return m_rect; }
    void setGeometry(const QRect &rect) override
    {
        m_rect = rect;
        place();
    }

    // As a widget's layout item places it: at the cell's top-left corner, no larger than itself.
    void place()
    {
        if (card && m_rect.isValid())
            card->setGeometry(QRect(m_rect.topLeft(), m_rect.size().boundedTo(m_size)));
    }

    ToolCard *card = nullptr;

private:
    const QSize m_size;
    QRect m_rect;
};

// The grid of slots. Each time it places them, the rows now in view get their cards.
class CardGrid::SlotLayout : public QGridLayout {
public:
    explicit SlotLayout(CardGrid *grid) : QGridLayout(grid), m_grid(grid) {}

    void setGeometry(const QRect &rect) override
    {
        QGridLayout::setGeometry(rect);
        m_grid->update_rows();
    }

private:
    CardGrid *m_grid;
};

CardGrid::CardGrid(QWidget *parent) : QWidget(parent)
{
    m_layout = new SlotLayout(this);
    m_layout->setHorizontalSpacing(GRID_SPACING);
    m_layout->setVerticalSpacing(GRID_SPACING);
    m_layout->setAlignment(Qt::AlignTop);
    m_layer = new CardGridLayer(this);
    m_margin_timer.setSingleShot(true);
    m_margin_timer.setInterval(0);
    connect(&m_margin_timer, &QTimer::timeout, this, [this] { build_margin_row(); });
}

CardGrid::~CardGrid() = default;

QGridLayout *CardGrid::grid_layout() const
{
    return m_layout;
}

void CardGrid::watch(QScrollArea *area)
{
    m_area = area;
    connect(area->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { update_rows(); });
    area->viewport()->installEventFilter(this);
}

void CardGrid::set_cards(const ToolCardList &cards)
{
    drop_all_cards();
    // From the end: taking the first item of a grid moves all the others.
    for (int i = m_layout->count() - 1; i >= 0; --i)
        delete m_layout->takeAt(i);
    m_slots.clear();
    m_cards = cards;
    if (m_cards.isEmpty()) {
        m_layout->invalidate();
        return;
    }

    // The first card is always in view when a list is set (the view starts at the top), and it
    // tells the slots the size every card has.
    ToolCard *first = new_card(m_cards.first(), m_layer);
    const QSize size = first->sizeHint().expandedTo(first->minimumSize()).boundedTo(first->maximumSize());
    m_slots.reserve(m_cards.size());
    for (int i = 0; i < m_cards.size(); ++i) {
        auto *slot = new Slot(size);
        m_slots.append(slot);
        m_layout->addItem(slot, card_grid::row_of(i), card_grid::column_of(i));
    }
    m_slots.first()->card = first;
    m_built.emplace(0, first);
    m_index.insert(first, 0);
    first->show();
}

ToolCard *CardGrid::card_at(int index) const
{
    const auto found = m_built.find(index);
    return found == m_built.end() ? nullptr : found->second;
}

QList<ToolCard *> CardGrid::built_cards() const
{
    QList<ToolCard *> out;
    for (const auto &entry : m_built)
        out << entry.second;
    return out;
}

ToolCard *CardGrid::build_card(int index)
{
    if (index < 0 || index >= m_cards.size())
        return nullptr;
    if (ToolCard *built = card_at(index))
        return built;
    ToolCard *card = new_card(m_cards.at(index), m_layer);
    Slot *slot = m_slots.at(index);
    slot->card = card;
    slot->place();
    // Keyboard focus walks the built cards in list order, and where a grid of every card would
    // hold them: the first card, which is never let go, was built where such a grid would be,
    // and every later one goes right after the nearest built card before it.
    auto before = m_built.lower_bound(index);
    if (before != m_built.begin())
        QWidget::setTabOrder(std::prev(before)->second, card);
    m_built.emplace(index, card);
    m_index.insert(card, index);
    card->show();
    return card;
}

QRect CardGrid::view_in_grid() const
{
    if (!m_area || !m_area->viewport())
        return rect();
    QWidget *viewport = m_area->viewport();
    return QRect(mapFrom(viewport, QPoint(0, 0)), viewport->size());
}

std::pair<int, int> CardGrid::rows_between(int top, int bottom) const
{
    const int rows = card_grid::row_of(int(m_slots.size()) - 1) + 1;
    const auto row_rect = [this](int row) { return m_slots.at(row * card_grid::COLUMNS)->geometry(); };
    // The first row that ends at or below `top` ...
    int low = 0;
    int high = rows;
    while (low < high) {
        const int middle = (low + high) / 2;
        if (row_rect(middle).bottom() < top)
            low = middle + 1;
        else
            high = middle;
    }
    const int first = low;
    // ... and the last row that starts at or above `bottom`.
    low = -1;
    high = rows - 1;
    while (low < high) {
        const int middle = (low + high + 1) / 2;
        if (row_rect(middle).top() > bottom)
            high = middle - 1;
        else
            low = middle;
    }
    return {first, low};
}

bool CardGrid::row_built(int row) const
{
    const int last = std::min(int(m_cards.size()), (row + 1) * card_grid::COLUMNS);
    for (int index = row * card_grid::COLUMNS; index < last; ++index) {
        if (!m_slots.at(index)->card)
            return false;
    }
    return true;
}

void CardGrid::update_rows()
{
    if (m_updating || m_slots.isEmpty())
        return;
    // Until the layout has placed the slots there is nothing to measure.
    const QRect view = view_in_grid();
    if (!m_slots.first()->geometry().isValid() || view.height() <= 0)
        return;
    m_updating = true;
    const auto [first, last] = rows_between(view.top(), view.bottom());
    build_rows(first, last);
    if (m_area) {
        const int keep = KEEP_MARGIN_SCREENS * view.height();
        const auto [first_kept, last_kept] = rows_between(view.top() - keep, view.bottom() + keep);
        let_go_outside(first_kept, last_kept);
        // The rows a screen above and below come in idle time, a row at a time, so that
        // neither the first picture of a page nor the next input waits for them.
        if (!m_margin_timer.isActive())
            m_margin_timer.start();
    }
    m_updating = false;
}

void CardGrid::build_margin_row()
{
    const QRect view = view_in_grid();
    if (m_slots.isEmpty() || !m_slots.first()->geometry().isValid() || view.height() <= 0)
        return;
    const int margin = BUILD_MARGIN_SCREENS * view.height();
    const auto [first, last] = rows_between(view.top() - margin, view.bottom() + margin);
    const auto [first_seen, last_seen] = rows_between(view.top(), view.bottom());
    // The missing row nearest to the view: below it first, where reading goes on.
    int nearest = -1;
    for (int distance = 1; nearest < 0 && (last_seen + distance <= last || first_seen - distance >= first);
         ++distance) {
        if (last_seen + distance <= last && !row_built(last_seen + distance))
            nearest = last_seen + distance;
        else if (first_seen - distance >= first && !row_built(first_seen - distance))
            nearest = first_seen - distance;
    }
    if (nearest < 0)
        return;
    build_rows(nearest, nearest);
    m_margin_timer.start();
}

void CardGrid::build_rows(int first_row, int last_row)
{
    const int first = std::max(0, first_row * card_grid::COLUMNS);
    const int last = std::min(int(m_cards.size()) - 1, last_row * card_grid::COLUMNS + card_grid::COLUMNS - 1);
    for (int index = first; index <= last; ++index)
        build_card(index);
}

void CardGrid::let_go_outside(int first_row, int last_row)
{
    const QWidget *focus = QApplication::focusWidget();
    for (auto it = m_built.begin(); it != m_built.end();) {
        const int row = card_grid::row_of(it->first);
        ToolCard *card = it->second;
        // The first card anchors the focus order; a card the user is at, or whose download
        // runs, stays whatever the view does.
        const bool held = it->first == 0 || card->underMouse() || card->download_thread
            || (focus && (focus == card || card->isAncestorOf(focus)));
        if ((row >= first_row && row <= last_row) || held) {
            ++it;
            continue;
        }
        m_slots.at(it->first)->card = nullptr;
        m_index.remove(card);
        it = m_built.erase(it);
        // Out of sight at once; deleted by the event loop, in case it is on the call stack.
        card->hide();
        card->deleteLater();
    }
}

void CardGrid::drop_all_cards()
{
    for (const auto &entry : m_built) {
        m_slots.at(entry.first)->card = nullptr;
        entry.second->hide();
        entry.second->deleteLater();
    }
    m_built.clear();
    m_index.clear();
}

bool CardGrid::move_focus(bool next)
{
    const auto found = m_index.constFind(qobject_cast<const ToolCard *>(QApplication::focusWidget()));
    if (found == m_index.constEnd())
        return false;
    const int target = *found + (next ? 1 : -1);
    if (target < 0 || target >= m_cards.size())
        return false;
    ToolCard *card = build_card(target);
    card->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
    // What the scroll area does for a focus that moves inside it.
    if (m_area)
        m_area->ensureWidgetVisible(card);
    return true;
}

void CardGrid::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    m_layer->setGeometry(rect());
    update_rows();
}

bool CardGrid::eventFilter(QObject *watched, QEvent *event)
{
    if (m_area && watched == m_area->viewport() && event->type() == QEvent::Resize)
        update_rows();
    return QWidget::eventFilter(watched, event);
}

#include "card_grid.moc"
