#pragma once

#include <QString>

#include "catalogue/models.h"

// Client of the catalogue script on the service host. Stateless: every answer lives in the
// process cache, and every failure ends in a fixed fallback value, never in an exception.
// Callable from any thread; a cache miss blocks the caller for the whole request.
class DataService {
public:
    static NavItemList get_nav_items();
    static ToolCardList get_remote_tool_cards(const QString &nav_text);
    static QString get_remote_notice();
    static QString get_poster_image_url();
    static QString get_contact_url();

    static inline const QString NOTICE_FALLBACK = QStringLiteral("系统公告加载失败，请检查网络连接。");

    // The catalogue script's address, API_BASE_URL unless a test pointed it elsewhere.
    static QString api_base_url();
    // Test seam: call before any thread uses the client.
    static void set_api_base_url_for_testing(const QString &url);
};
