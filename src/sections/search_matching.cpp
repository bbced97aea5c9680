/*
 * Gathers the cards that match a keyword, section by section, in two lists: literal hits go
 * straight into the result, and pinyin-only hits are set aside. The two lists are then joined so
 * that literal hits come first. If any section's cards cannot be had, the whole search ends with
 * no result.
 */
#include "sections/search_matching.h"

#include <memory>

#include "pinyin/pinyin_match.h"

namespace search_matching {

std::optional<Matches> collect(const QString &keyword, const NavItemList &items, const CardsOf &cards_of,
                               Tiers tiers)
{
    // Lower-cased before trimming, as typed; white space inside the keyword has to match too.
    const QString needle = keyword.toLower().trimmed();
    const pinyin::Keyword typed(needle);
    const bool by_pinyin = tiers == Tiers::LiteralAndPinyin && typed.searchable();

    Matches found;
    ToolCardList pinyin_cards;
    QVector<QString> pinyin_spans;
    for (const NavItem &item : items) {
        if (item.text == sections::PLAYER || item.text == sections::FEEDBACK)
            continue;
        const std::optional<ToolCardList> cards = cards_of(item.text);
        if (!cards)
            return std::nullopt;
        for (const ToolCardData &card : *cards) {
            if (card.title.toLower().contains(needle) || card.description.toLower().contains(needle)) {
                found.cards.append(card);
                continue;
            }
            if (!by_pinyin)
                continue;
            // Cards that came from the catalogue carry their prepared title; others are
            // prepared here, for this search only.
            std::shared_ptr<const pinyin::TitleIndex> prepared = card.title_index;
            if (!prepared)
                prepared = pinyin::TitleIndex::build(card.title);
            const std::optional<std::pair<int, int>> span = typed.match(*prepared);
            if (!span)
                continue;
            pinyin_cards.append(card);
            // The span is a start and an end offset into the title, and mid takes the characters
            // between them.
            pinyin_spans.append(card.title.mid(span->first, span->second - span->first));
        }
    }
    // Literal hits get empty spans so that both vectors line up: with 3 literal and 2 pinyin
    // cards, the spans hold 3 empty strings and then the 2 pinyin spans.
    found.pinyin_spans.fill(QString(), found.cards.size());
    found.cards.append(pinyin_cards);
    found.pinyin_spans.append(pinyin_spans);
    return found;
}

}  // namespace search_matching
