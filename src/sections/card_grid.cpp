#include "sections/card_grid.h"

#include <algorithm>

#include <QApplication>
#include <QEvent>
#include <QGridLayout>
#include <QLayout>
#include <QStyle>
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

void lay_out_now(QScrollArea *area, CardGrid *grid)
{
    area->show();
    // The grid told its layout that its size changed; that layout places it now, and the area
    // then resizes its content to the new minimum.
    grid->updateGeometry();
    if (QLayout *content = area->widget() ? area->widget()->layout() : nullptr)
        content->activate();
    area->setWidgetResizable(true);
    // The rows in view, also where the grid kept its size and so had no resize to tell it.
    grid->update_rows();
}

}  // namespace card_grid

// One cell of the grid's first row, standing for a card whether or not its widget is built. It
// tells the layout what the layout item of a shown card would: the card's fixed size, no growth,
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
    void setGeometry(const QRect &rect) override { m_rect = rect; }

private:
    const QSize m_size;
    QRect m_rect;
};

CardGrid::CardGrid(QWidget *parent) : QWidget(parent), m_first_row(std::make_unique<QGridLayout>())
{
    m_first_row->setHorizontalSpacing(GRID_SPACING);
    m_first_row->setVerticalSpacing(GRID_SPACING);
    m_first_row->setAlignment(Qt::AlignTop);
    m_margin_timer.setSingleShot(true);
    m_margin_timer.setInterval(0);
    connect(&m_margin_timer, &QTimer::timeout, this, [this] { build_margin_row(); });
}

CardGrid::~CardGrid() = default;

QGridLayout *CardGrid::grid_layout() const
{
    // The margins a grid layout installed on this widget would take from its style.
    const QStyle *look = style();
    m_first_row->setContentsMargins(look->pixelMetric(QStyle::PM_LayoutLeftMargin, nullptr, this),
                                    look->pixelMetric(QStyle::PM_LayoutTopMargin, nullptr, this),
                                    look->pixelMetric(QStyle::PM_LayoutRightMargin, nullptr, this),
                                    look->pixelMetric(QStyle::PM_LayoutBottomMargin, nullptr, this));
    return m_first_row.get();
}

void CardGrid::watch(QScrollArea *area)
{
    m_area = area;
    connect(area->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { update_rows(); });
    area->viewport()->installEventFilter(this);
}

void CardGrid::set_cards(const ToolCardList &cards, const QVector<QString> &pinyin_spans)
{
    drop_all_cards();
    while (QLayoutItem *item = m_first_row->takeAt(0))
        delete item;
    m_first_row_slots.clear();
    m_cards = cards;
    m_pinyin_spans = pinyin_spans;

    if (!m_cards.isEmpty()) {
        // The first card is always in view when a list is set (the view starts at the top), and
        // it tells the slots the size every card has.
        ToolCard *first = new_card_at(0);
        m_card_size = first->sizeHint().expandedTo(first->minimumSize()).boundedTo(first->maximumSize());
        for (int column = 0; column < std::min(card_grid::COLUMNS, int(m_cards.size())); ++column) {
            auto *slot = new Slot(m_card_size);
            m_first_row_slots.append(slot);
            m_first_row->addItem(slot, 0, column);
        }
        m_built.emplace(0, first);
        m_index.insert(first, 0);
        first->show();
    }
    // Like a grid layout that holds cards, the container's height follows from its width.
    QSizePolicy policy = sizePolicy();
    policy.setHeightForWidth(!m_cards.isEmpty());
    setSizePolicy(policy);
    updateGeometry();
    place_first_row();
    for (const auto &entry : m_built)
        place(entry.first, entry.second);
    update_rows();
}

int CardGrid::rows() const
{
    return m_cards.isEmpty() ? 0 : card_grid::row_of(int(m_cards.size()) - 1) + 1;
}

int CardGrid::full_height(int first_row_height) const
{
    if (rows() <= 1)
        return first_row_height;
    const qint64 height = first_row_height + qint64(rows() - 1) * (m_card_size.height() + GRID_SPACING);
    return int(std::min<qint64>(height, QWIDGETSIZE_MAX));
}

QSize CardGrid::sizeHint() const
{
    const QSize first_row = grid_layout()->sizeHint();
    return QSize(first_row.width(), full_height(first_row.height()));
}

QSize CardGrid::minimumSizeHint() const
{
    const QSize first_row = grid_layout()->minimumSize();
    return QSize(first_row.width(), full_height(first_row.height()));
}

bool CardGrid::hasHeightForWidth() const
{
    return !m_cards.isEmpty();
}

int CardGrid::heightForWidth(int) const
{
    // Every card has the same fixed height, whatever the width.
    return m_cards.isEmpty() ? -1 : sizeHint().height();
}

void CardGrid::place_first_row()
{
    grid_layout()->setGeometry(contentsRect());
}

QRect CardGrid::cell(int index) const
{
    const QRect first = m_first_row_slots.at(card_grid::column_of(index))->geometry();
    return first.translated(0, card_grid::row_of(index) * (m_card_size.height() + GRID_SPACING));
}

void CardGrid::place(int index, ToolCard *card) const
{
    // As a widget's layout item places it: at the cell's top-left corner, no larger than itself.
    const QRect target = cell(index);
    if (target.isValid())
        card->setGeometry(QRect(target.topLeft(), target.size().boundedTo(m_card_size)));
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

ToolCard *CardGrid::new_card_at(int index)
{
    ToolCard *card = new_card(m_cards.at(index), this);
    if (index < m_pinyin_spans.size() && !m_pinyin_spans.at(index).isEmpty())
        card->set_pinyin_match(m_pinyin_spans.at(index));
    return card;
}

ToolCard *CardGrid::build_card(int index)
{
    if (index < 0 || index >= m_cards.size())
        return nullptr;
    if (ToolCard *built = card_at(index))
        return built;
    ToolCard *card = new_card_at(index);
    place(index, card);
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
    const int rows = this->rows();
    const auto row_rect = [this](int row) { return cell(row * card_grid::COLUMNS); };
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
        if (!card_at(index))
            return false;
    }
    return true;
}

void CardGrid::update_rows()
{
    if (m_updating || m_cards.isEmpty())
        return;
    // Until the grid has a place there is nothing to measure.
    const QRect view = view_in_grid();
    if (!cell(0).isValid() || view.height() <= 0)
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
    if (m_cards.isEmpty() || !cell(0).isValid() || view.height() <= 0)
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
    place_first_row();
    for (const auto &entry : m_built)
        place(entry.first, entry.second);
    update_rows();
}

bool CardGrid::focusNextPrevChild(bool next)
{
    // A card's Tab comes here first, its parent.
    return move_focus(next) || QWidget::focusNextPrevChild(next);
}

bool CardGrid::eventFilter(QObject *watched, QEvent *event)
{
    if (m_area && watched == m_area->viewport() && event->type() == QEvent::Resize)
        update_rows();
    return QWidget::eventFilter(watched, event);
}

