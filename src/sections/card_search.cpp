// The search over the cards of every searchable section.
#include <exception>
#include <functional>
#include <optional>

#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>

#include "app/toolbox_app.h"
#include "catalogue/cache_manager.h"
#include "catalogue/services.h"
#include "common/diagnostics.h"
#include "sections/search_matching.h"
#include "sections/search_status.h"

namespace {

using search_matching::Matches;

// A burst of typing costs one search: it runs once the text has rested this long.
constexpr int SEARCH_QUIET_MS = 300;

bool is_blank(const QString &text)
{
    return text.trimmed().isEmpty();
}

// The search through DataService, which fetches what the cache lacks. Blocks on a miss, so it
// runs on the GUI thread only when everything is known to be cached.
Matches fetched_matches(const QString &keyword)
{
    if (is_blank(keyword))
        return Matches{DataService::get_remote_tool_cards(sections::HOME), {}};
    return *search_matching::collect(keyword, DataService::get_nav_items(), [](const QString &section) {
        return std::optional<ToolCardList>(DataService::get_remote_tool_cards(section));
    });
}

// The same search from the cache alone, or nothing when some of what it reads is not there.
std::optional<Matches> cached_matches(const QString &keyword)
{
    CacheManager &cache = cache_manager();
    if (is_blank(keyword)) {
        const std::optional<ToolCardList> home = cache.get_tool_data(sections::HOME);
        return home ? std::optional<Matches>(Matches{*home, {}}) : std::nullopt;
    }
    const std::optional<NavItemList> items = cache.get_nav_items();
    if (!items)
        return std::nullopt;
    return search_matching::collect(keyword, *items,
                                    [&cache](const QString &section) { return cache.get_tool_data(section); });
}

// What a search that ran away from the window comes to: its matches, or the text of its failure.
struct SearchOutcome {
    Matches matches;
    std::optional<QString> error;
};

}  // namespace

void ToolboxApp::on_search_text_changed(const QString &text)
{
    if (search_timer) {
        search_timer->stop();
        search_timer->deleteLater();
    }

    if (is_blank(text)) {
        search_status::show(search_status_label, search_status::State::Neutral);
        fill_featured_cards_with_home_cards();
        return;
    }

    search_status::show(search_status_label, search_status::State::Searching);
    // A search of an older text may still be running away from the window; its answer must not
    // land after this change, so the change itself takes the next filling of the featured cards.
    ++featured_fill;
    // The timer is a child of this page's search bar, so it dies with the page.
    QWidget *bar = search_input ? search_input->parentWidget() : nullptr;
    auto *timer = new QTimer(bar);
    timer->setSingleShot(true);
    timer->setInterval(SEARCH_QUIET_MS);
    connect(timer, &QTimer::timeout, this, [this, timer, bar, text] {
        timer->deleteLater();
        // Routing takes a page out of the content area before the event loop deletes it; a
        // search of a page that is no longer shown must not run against it or its successor.
        if (!still_shown(bar))
            return;
        perform_search(text);
    });
    search_timer = timer;
    timer->start();
}

void ToolboxApp::perform_search(const QString &keyword)
{
    const int fill = ++featured_fill;
    const auto show_outcome = [this](const SearchOutcome &outcome) {
        if (outcome.error) {
            search_status::show(search_status_label, search_status::State::Failed);
            diag::line(QStringLiteral("搜索出错: ") + *outcome.error);
            return;
        }
        const ToolCardList &cards = outcome.matches.cards;
        if (cards.isEmpty())
            search_status::show(search_status_label, search_status::State::NoMatch);
        else
            search_status::show(search_status_label, search_status::State::Found, cards.size());
        display_tool_cards(cards, outcome.matches.pinyin_spans);
    };
    const auto search = [](const std::function<Matches()> &matches) {
        try {
            return SearchOutcome{matches(), std::nullopt};
        } catch (const std::exception &error) {
            return SearchOutcome{{}, QString::fromUtf8(error.what())};
        }
    };

    // With the whole catalogue in the cache, as after the start-up warm-up, the search is quick
    // and done at once.
    std::optional<Matches> cached;
    const SearchOutcome at_once = search([&] {
        cached = cached_matches(keyword);
        return cached.value_or(Matches());
    });
    if (cached || at_once.error) {
        show_outcome(at_once);
        return;
    }

    // Otherwise it runs away from the window, which keeps "搜索中..." meanwhile. Its outcome
    // counts only if it is still the latest filling of this page's featured cards.
    QPointer<QWidget> bar = search_input ? search_input->parentWidget() : nullptr;
    DataService::run_in_background<SearchOutcome>(
        this, [search, keyword] { return search([&] { return fetched_matches(keyword); }); },
        SearchOutcome{{}, QStringLiteral("未知错误")},
        counted<SearchOutcome>([this, fill, bar, show_outcome](const SearchOutcome &outcome) {
            if (fill == featured_fill && still_shown(bar))
                show_outcome(outcome);
        }));
}

ToolCardList ToolboxApp::search_tool_cards(const QString &keyword)
{
    return fetched_matches(keyword).cards;
}
