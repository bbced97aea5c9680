#include "app/warm_up.h"

#include <exception>
#include <memory>
#include <system_error>
#include <thread>

#include "catalogue/models.h"
#include "catalogue/services.h"
#include "app/toolbox_app.h"
#include "common/background_work.h"
#include "net/proxy_resolver.h"

void quick_preload()
{
    // The feedback post, made on the GUI thread, takes the proxy decision known by then; asking
    // ahead only starts the question.
    net::ProxyResolver::instance().prepare(ToolboxApp::feedback_api_url());
    // Counted from before the thread exists, so main() never sees a gap in which it could run
    // the static destructors under the starting warm-up.
    auto running = std::make_unique<background_work::Scope>();
    auto warm_up = [running = std::move(running)] {
        // Results are dropped: the only effect wanted is the cache that DataService fills.
        try {
            const NavItemList items = DataService::get_nav_items();
            for (const NavItem &item : items) {
                if (item.text != sections::PLAYER && item.text != sections::FEEDBACK)
                    DataService::get_remote_tool_cards(item.text);
            }
            DataService::get_remote_notice();
            DataService::get_poster_image_url();
            DataService::get_contact_url();
        } catch (...) {
            // Any failure ends the warm-up silently.
        }
    };
    try {
        std::thread(std::move(warm_up)).detach();
    } catch (const std::system_error &) {
        // No thread to spare: the window's own calls fill the cache as it needs them.
    }
}
