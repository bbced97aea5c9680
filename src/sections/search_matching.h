#pragma once

#include <functional>
#include <optional>

#include <QString>
#include <QVector>

#include "catalogue/models.h"

// Which cards a search keyword finds, apart from the window. First every card whose lower-cased
// title or description holds the needle (the keyword lower-cased, then trimmed), in the panel's
// order of sections and each section's order of cards; then, for a keyword with Latin letters,
// the cards whose title it matches by pinyin and that did not match literally, in the same
// order. Neither tier ranks or removes duplicates: a card listed twice is found twice.
namespace search_matching {

struct Matches {
    ToolCardList cards;
    // Per card of `cards`: the title's characters its pinyin matched, or empty for a literal match.
    QVector<QString> pinyin_spans;
};

enum class Tiers { LiteralAndPinyin, LiteralOnly };

using CardsOf = std::function<std::optional<ToolCardList>(const QString &section)>;

// `cards_of` gives a section's cards, or nothing when they cannot be had; then neither can the
// matches. The player and feedback sections are never asked.
std::optional<Matches> collect(const QString &keyword, const NavItemList &items, const CardsOf &cards_of,
                               Tiers tiers = Tiers::LiteralAndPinyin);

}  // namespace search_matching
