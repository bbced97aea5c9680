// The window while it shows the last good catalogue: the quiet hint, the retries, and the
// rebuild once the host answers again.
#include <optional>

#include <QLabel>
#include <QLineEdit>
#include <QTimer>
#include <QVBoxLayout>

#include "app/navigation_button.h"
#include "app/toolbox_app.h"
#include "catalogue/cache_manager.h"
#include "catalogue/services.h"
#include "sections/offline_hint.h"

void ToolboxApp::update_offline_hint()
{
    std::optional<QDateTime> since = DataService::oldest_copy_in_use();
    if (poster_from_copy && (!since || poster_copy_saved_at < *since))
        since = poster_copy_saved_at;
    if (!since) {
        if (offline_hint)
            offline_hint->hide();
        if (offline_refresh_timer)
            offline_refresh_timer->stop();
        return;
    }
    if (!offline_hint && content_container)
        offline_hint = new OfflineHint(content_container);
    if (offline_hint) {
        offline_hint->setText(OfflineHint::text_for(*since));
        offline_hint->show();
        offline_hint->raise();
    }
    if (!offline_refresh_timer) {
        offline_refresh_timer = new QTimer(this);
        offline_refresh_timer->setInterval(OFFLINE_RETRY_MS);
        connect(offline_refresh_timer, &QTimer::timeout, this, &ToolboxApp::refresh_offline_copies);
    }
    if (!offline_refresh_timer->isActive())
        offline_refresh_timer->start();
}

void ToolboxApp::refresh_offline_copies()
{
    if (offline_refresh_running)
        return;
    // Only the poster is a copy (its own server could not be reached): it alone is asked again.
    if (DataService::copies_in_use().empty()) {
        if (poster_from_copy)
            retry_poster();
        return;
    }
    offline_refresh_running = true;
    DataService::run_in_background<bool>(this, &DataService::refresh_copies, false, [this](const bool &changed) {
        offline_refresh_running = false;
        if (changed)
            on_catalogue_back();
    });
}

void ToolboxApp::on_catalogue_back()
{
    // The refresh filled the cache, so each of these answers at once.
    DataService::request_nav_items(this, counted<NavItemList>([this](const NavItemList &items) {
        replace_nav_entries(items);
    }));
    DataService::request_contact_url(this, counted<QString>([this](const QString &url) { contact_url = url; }));

    // The page shown is built again from the fresh answers, unless the user is in the middle of
    // something there: a search, the player, the feedback form. A home page built again asks
    // for a fresh poster while it shows the copy.
    const bool home = current_nav_text == sections::HOME;
    if (home && (!search_input || search_input->text().isEmpty()))
        update_content(sections::HOME);
    else if (current_nav_text && !home && *current_nav_text != sections::PLAYER && *current_nav_text != sections::FEEDBACK)
        update_content(*current_nav_text);
    if (poster_from_copy)
        retry_poster();
}

void ToolboxApp::retry_poster()
{
    if (still_shown(poster_label)) {
        // The copy stays on screen until the answer replaces it (or the server's word takes it).
        if (!poster_loading)
            load_poster_image();
        return;
    }
    // No banner to fill: the next home page asks afresh, and shows the copy again only if the
    // server still cannot be reached.
    poster_pixmap = QPixmap();
    poster_from_copy = false;
    update_offline_hint();
}

void ToolboxApp::replace_nav_entries(const NavItemList &items)
{
    NavItemList shown;
    for (const NavigationButton *button : qAsConst(nav_buttons))
        shown.append(NavItem{button->svg_icon, button->text});
    if (shown == items || !nav_list_layout)
        return;
    for (NavigationButton *button : qAsConst(nav_buttons)) {
        nav_list_layout->removeWidget(button);
        button->hide();
        button->deleteLater();
    }
    nav_buttons.clear();
    current_button = nullptr;
    add_nav_entries(items);
    // The entry of the section shown is the checked one, wherever the new list puts it.
    current_button = nullptr;
    for (NavigationButton *button : qAsConst(nav_buttons)) {
        const bool current = current_nav_text && button->text == *current_nav_text;
        button->setChecked(current);
        if (current && !current_button)
            current_button = button;
    }
}
