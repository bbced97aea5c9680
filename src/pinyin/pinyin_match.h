#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <QString>

#include "pinyin/reading_table.h"

// Finding a title by the pinyin typed for it: full syllables ("xiazai"), initials ("xz"),
// mixtures ("xiaz", "xzai"), with separators ("xia zai", "xia'zai") and tones ("xia4zai4"),
// mixed with the title's own letters, digits and characters ("pdf模板", "2025年xz"). Every
// reading of a character counts, position by position, so a title with several polyphonic
// characters costs no more than one with none.
namespace pinyin {

// A title made ready for matching, once, when its card arrives.
class TitleIndex {
public:
    static std::shared_ptr<const TitleIndex> build(const QString &title);

    // One code point of the title, folded (lower case, half-width); whitespace is SKIPPED,
    // matched by nothing and passed over inside a match.
    struct Entry {
        char32_t character;
        ReadingsRef readings;
        std::uint32_t at;  // UTF-16 index in the title
    };
    static constexpr char32_t SKIPPED = 0;
    // Only a title's first characters are prepared: a card shows no more than these, and a
    // catalogue of huge titles must not cost many times its size.
    static constexpr std::size_t MAX_CHARACTERS = 200;

    std::vector<Entry> entries;
    std::uint32_t title_size = 0;  // UTF-16 index just past the last prepared character
    // The letters (bit 0: a) that occur in the title or in a reading of one of its characters;
    // a keyword with a letter outside them cannot match.
    std::uint32_t letters = 0;
};

// A keyword made ready once per search: the needle (lower-cased and trimmed) folded like the
// titles, tone marks dropped, ü as "v", separators (white space, apostrophes) taken out and
// remembered as syllable boundaries.
class Keyword {
public:
    explicit Keyword(const QString &needle);

    // Pinyin applies only to a keyword that holds a Latin letter; a keyword of more than
    // MAX_LENGTH characters (after the separators) is matched literally only.
    bool searchable() const { return m_searchable; }
    static constexpr std::size_t MAX_LENGTH = 63;

    // The UTF-16 range [first, second) of the title's characters that the keyword matches by
    // pinyin (the leftmost match), or nothing. A match needs at least one character found by its
    // reading; text the keyword simply holds is the literal search's.
    std::optional<std::pair<int, int>> match(const TitleIndex &title) const;
    bool matches(const TitleIndex &title) const;

private:
    using Positions = std::uint64_t;  // bit j: the first j characters of the keyword are matched

    Positions literal_steps(char32_t character) const;
    Positions reading_steps(std::uint32_t from, Reading reading) const;
    // One entry's moves from the reachable positions: those still without a reading, those with.
    void step(const TitleIndex::Entry &entry, Positions &plain, Positions &read) const;

    std::u32string m_chars;
    Positions m_boundaries = 0;  // bit j: a separator stood just before character j
    std::uint32_t m_letters = 0;
    Positions m_ascii[128] = {};  // per ASCII character: the positions that hold it
    bool m_searchable = false;
};

}  // namespace pinyin
