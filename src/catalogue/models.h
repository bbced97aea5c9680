#pragma once

#include <memory>

#include <QList>
#include <QMetaType>
#include <QString>

namespace pinyin {
class TitleIndex;
}

// One card of the catalogue, exactly as the service host describes it.
struct ToolCardData {
    QString icon_bg_color;
    QString icon_emoji;
    QString title;
    QString description;
    QString action_type;
    QString action_value;
    // The title made ready for the search's pinyin matching, once, when the card arrives
    // (catalogue_wire); shared by every copy. Derived from `title`, so not part of the card's
    // value: never compared, never written. A card made without it is prepared when searched.
    std::shared_ptr<const pinyin::TitleIndex> title_index = nullptr;

    bool operator==(const ToolCardData &other) const
    {
        return icon_bg_color == other.icon_bg_color && icon_emoji == other.icon_emoji
            && title == other.title && description == other.description
            && action_type == other.action_type && action_value == other.action_value;
    }
};

// One entry of the navigation panel: its SVG icon source and its section text.
struct NavItem {
    QString svg_icon;
    QString text;

    bool operator==(const NavItem &other) const
    {
        return svg_icon == other.svg_icon && text == other.text;
    }
};

using ToolCardList = QList<ToolCardData>;
using NavItemList = QList<NavItem>;

// Section texts, compared literally everywhere.
namespace sections {
inline const QString HOME = QStringLiteral("会员登录区域");
inline const QString PLAYER = QStringLiteral("播放页");
inline const QString FEEDBACK = QStringLiteral("我要提建议");
}  // namespace sections

Q_DECLARE_METATYPE(ToolCardData)
Q_DECLARE_METATYPE(ToolCardList)
Q_DECLARE_METATYPE(NavItem)
Q_DECLARE_METATYPE(NavItemList)
