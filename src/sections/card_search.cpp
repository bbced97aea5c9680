// The search over the cards of every searchable section.
#include <exception>

#include <QLabel>
#include <QLineEdit>
#include <QTimer>
#include <QVBoxLayout>

#include "app/toolbox_app.h"
#include "catalogue/services.h"
#include "common/diagnostics.h"
#include "sections/search_status.h"

namespace {

// A burst of typing costs one search: it runs once the text has rested this long.
constexpr int SEARCH_QUIET_MS = 300;

bool is_blank(const QString &text)
{
    return text.trimmed().isEmpty();
}

}  // namespace

void ToolboxApp::on_search_text_changed(const QString &text)
{
    if (search_timer) {
        search_timer->stop();
        search_timer->deleteLater();
    }

    if (is_blank(text)) {
        search_status::show(search_status_label, search_status::State::Neutral);
        display_tool_cards(DataService::get_remote_tool_cards(sections::HOME));
        return;
    }

    search_status::show(search_status_label, search_status::State::Searching);
    // The timer is a child of this page's search bar, so it dies with the page.
    QWidget *bar = search_input ? search_input->parentWidget() : nullptr;
    auto *timer = new QTimer(bar);
    timer->setSingleShot(true);
    timer->setInterval(SEARCH_QUIET_MS);
    connect(timer, &QTimer::timeout, this, [this, timer, bar, text] {
        timer->deleteLater();
        // Routing takes a page out of the content area before the event loop deletes it; a
        // search of a page that is no longer shown must not run against it or its successor.
        if (!bar || content_layout->indexOf(bar) < 0)
            return;
        perform_search(text);
    });
    search_timer = timer;
    timer->start();
}

void ToolboxApp::perform_search(const QString &keyword)
{
    try {
        const ToolCardList matches = search_tool_cards(keyword);
        if (matches.isEmpty())
            search_status::show(search_status_label, search_status::State::NoMatch);
        else
            search_status::show(search_status_label, search_status::State::Found, matches.size());
        display_tool_cards(matches);
    } catch (const std::exception &error) {
        search_status::show(search_status_label, search_status::State::Failed);
        diag::line(QStringLiteral("搜索出错: ") + QString::fromUtf8(error.what()));
    }
}

ToolCardList ToolboxApp::search_tool_cards(const QString &keyword)
{
    if (is_blank(keyword))
        return DataService::get_remote_tool_cards(sections::HOME);

    // Lower-cased before trimming, as typed; white space inside the keyword has to match too.
    const QString needle = keyword.toLower().trimmed();
    ToolCardList matches;
    for (const NavItem &item : DataService::get_nav_items()) {
        if (item.text == sections::PLAYER || item.text == sections::FEEDBACK)
            continue;
        for (const ToolCardData &card : DataService::get_remote_tool_cards(item.text)) {
            // No ranking and no removal of duplicates: a card listed twice counts twice.
            if (card.title.toLower().contains(needle) || card.description.toLower().contains(needle))
                matches.append(card);
        }
    }
    return matches;
}
