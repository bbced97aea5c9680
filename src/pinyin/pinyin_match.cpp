#include "pinyin/pinyin_match.h"

#include <algorithm>

#include <QChar>

namespace pinyin {

namespace {

// What a keyword's and a title's characters are compared as: lower case, half-width forms as
// ASCII (an input method in full-width mode types "ｘｚ"), pinyin's accented letters as their
// base letter (a tone mark is not needed to find a reading) and ü as "v", as typed.
char32_t fold(char32_t cp)
{
    if (cp >= 0xFF01 && cp <= 0xFF5E)
        cp -= 0xFEE0;
    else if (cp == 0x3000)
        cp = U' ';
    cp = QChar::toLower(uint(cp));
    switch (cp) {
    case U'ā': case U'á': case U'ǎ': case U'à': return U'a';
    case U'ē': case U'é': case U'ě': case U'è': case U'ê': case U'ế': case U'ề': return U'e';
    case U'ī': case U'í': case U'ǐ': case U'ì': return U'i';
    case U'ō': case U'ó': case U'ǒ': case U'ò': return U'o';
    case U'ū': case U'ú': case U'ǔ': case U'ù': return U'u';
    case U'ü': case U'ǖ': case U'ǘ': case U'ǚ': case U'ǜ': return U'v';
    case U'ń': case U'ň': case U'ǹ': return U'n';
    case U'ḿ': return U'm';
    default: return cp;
    }
}

bool is_space(char32_t cp)
{
    return cp == 0 || QChar::isSpace(uint(cp));
}

// What an input method leaves between syllables of text not yet committed.
bool is_apostrophe(char32_t cp)
{
    return cp == U'\'' || cp == U'‘' || cp == U'’';
}

std::uint32_t letter_bit(char32_t cp)
{
    return cp >= U'a' && cp <= U'z' ? std::uint32_t(1) << (cp - U'a') : 0;
}

// The code points of `text` with the UTF-16 index of each, up to `limit` of them.
template <typename Visit>
void for_each_code_point(const QString &text, std::size_t limit, Visit visit)
{
    std::size_t count = 0;
    for (int i = 0; i < text.size() && count < limit; ++count) {
        const QChar unit = text.at(i);
        if (unit.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            visit(char32_t(QChar::surrogateToUcs4(unit, text.at(i + 1))), i, 2);
            i += 2;
        } else {
            visit(char32_t(unit.unicode()), i, 1);
            ++i;
        }
    }
}

bool after_j_q_x_y(char letter)
{
    return letter == 'j' || letter == 'q' || letter == 'x' || letter == 'y';
}

// "u" is typed for ü (lu for 绿), and "v" for the u that is really ü after j, q, x and y (jv for 句).
bool letters_agree(char32_t typed, std::string_view syllable, std::size_t k)
{
    const char32_t letter = char32_t(syllable[k]);
    return typed == letter || (typed == U'u' && letter == U'v')
        || (typed == U'v' && letter == U'u' && k > 0 && after_j_q_x_y(syllable[k - 1]));
}

int count_trailing_zeros(std::uint64_t bits)
{
    int count = 0;
    while (!(bits & 1)) {
        bits >>= 1;
        ++count;
    }
    return count;
}

}  // namespace

std::shared_ptr<const TitleIndex> TitleIndex::build(const QString &title)
{
    auto index = std::make_shared<TitleIndex>();
    index->entries.reserve(std::min(std::size_t(title.size()), MAX_CHARACTERS));
    for_each_code_point(title, MAX_CHARACTERS, [&index](char32_t cp, int at, int units) {
        index->title_size = std::uint32_t(at + units);
        const char32_t folded = fold(cp);
        if (is_space(folded)) {
            index->entries.push_back({SKIPPED, NO_READINGS, std::uint32_t(at)});
            return;
        }
        const ReadingsRef readings = folded < 0x2E80 ? NO_READINGS : readings_of(folded);
        index->entries.push_back({folded, readings, std::uint32_t(at)});
        index->letters |= letter_bit(folded);
        if (readings == NO_READINGS)
            return;
        for (ReadingIterator it(readings); !it.done(); it.next())
            for (char letter : it.current().syllable)
                index->letters |= letter_bit(char32_t(letter));
    });
    // "u" and "v" stand in for each other, so either one in a reading admits both.
    const std::uint32_t u_or_v = letter_bit(U'u') | letter_bit(U'v');
    if (index->letters & u_or_v)
        index->letters |= u_or_v;
    return index;
}

Keyword::Keyword(const QString &needle)
{
    bool separated = false;
    bool too_long = false;
    for_each_code_point(needle, std::size_t(needle.size()), [&](char32_t cp, int, int) {
        const char32_t folded = fold(cp);
        if (is_space(folded) || is_apostrophe(folded)) {
            separated = true;
            return;
        }
        if (m_chars.size() >= MAX_LENGTH) {
            too_long = true;
            return;
        }
        if (separated && !m_chars.empty())
            m_boundaries |= Positions(1) << m_chars.size();
        separated = false;
        if (folded < 128)
            m_ascii[folded] |= Positions(1) << m_chars.size();
        m_letters |= letter_bit(folded);
        m_chars.push_back(folded);
    });
    m_searchable = m_letters != 0 && !too_long;
}

Keyword::Positions Keyword::literal_steps(char32_t character) const
{
    if (character < 128)
        return m_ascii[character];
    Positions found = 0;
    for (std::size_t j = 0; j < m_chars.size(); ++j)
        if (m_chars[j] == character)
            found |= Positions(1) << j;
    return found;
}

Keyword::Positions Keyword::reading_steps(std::uint32_t from, Reading reading) const
{
    const std::string_view syllable = reading.syllable;
    const std::size_t n = m_chars.size();
    std::size_t k = 0;
    while (k < syllable.size() && from + k < n) {
        // A separator inside a syllable's letters splits them: "xi'an" is 西安, not 先.
        if (k > 0 && (m_boundaries >> (from + k) & 1))
            break;
        if (!letters_agree(m_chars[from + k], syllable, k))
            break;
        ++k;
    }
    if (k == 0)
        return 0;
    const auto at = [from](std::size_t count) { return Positions(1) << (from + count); };
    Positions steps = at(1);  // the initial
    if (k >= 2 && syllable[1] == 'h' && (syllable[0] == 'z' || syllable[0] == 'c' || syllable[0] == 's'))
        steps |= at(2);  // zh, ch and sh are one initial
    if (k == syllable.size()) {
        steps |= at(k);  // the whole syllable ...
        const std::size_t next = from + k;
        if (next < n && !(m_boundaries >> next & 1) && m_chars[next] >= U'0' && m_chars[next] <= U'5') {
            // ... and its tone, if one is typed: 1 to 4, 5 or 0 for the neutral tone.
            const int tone = m_chars[next] == U'0' ? 5 : int(m_chars[next] - U'0');
            if (tone == reading.tone)
                steps |= at(k + 1);
        }
    }
    if (from + k == n)
        steps |= at(k);  // the keyword ends inside the syllable: the start of the last one
    return steps;
}

void Keyword::step(const TitleIndex::Entry &entry, Positions &plain, Positions &read) const
{
    if (entry.character == TitleIndex::SKIPPED)
        return;
    const Positions full = Positions(1) << m_chars.size();
    const Positions literal = literal_steps(entry.character);
    const Positions next_plain = (plain & literal) << 1;
    Positions next_read = (read & literal) << 1;
    if (entry.readings != NO_READINGS) {
        Positions from = (plain | read) & ~full;
        while (from) {
            const int j = count_trailing_zeros(from);
            from &= from - 1;
            for (ReadingIterator it(entry.readings); !it.done(); it.next())
                next_read |= reading_steps(std::uint32_t(j), it.current());
        }
    }
    plain = next_plain;
    read = next_read;
}

bool Keyword::matches(const TitleIndex &title) const
{
    if (!m_searchable || (m_letters & ~title.letters))
        return false;
    const Positions full = Positions(1) << m_chars.size();
    Positions plain = 0;
    Positions read = 0;
    for (const TitleIndex::Entry &entry : title.entries) {
        plain |= 1;  // a match may start at any character
        step(entry, plain, read);
        if (read & full)
            return true;
    }
    return false;
}

std::optional<std::pair<int, int>> Keyword::match(const TitleIndex &title) const
{
    if (!matches(title))
        return std::nullopt;
    const Positions full = Positions(1) << m_chars.size();
    const std::size_t size = title.entries.size();
    for (std::size_t start = 0; start < size; ++start) {
        if (title.entries[start].character == TitleIndex::SKIPPED)
            continue;
        Positions plain = 1;
        Positions read = 0;
        for (std::size_t end = start; end < size && (plain | read); ++end) {
            step(title.entries[end], plain, read);
            if (read & full) {
                const std::uint32_t stop = end + 1 < size ? title.entries[end + 1].at : title.title_size;
                return std::make_pair(int(title.entries[start].at), int(stop));
            }
        }
    }
    return std::nullopt;
}

}  // namespace pinyin
