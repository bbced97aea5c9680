#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

// The Mandarin readings of Chinese characters, compiled into the program from Unihan (kMandarin
// and kHanyuPinyin: every reading a character has). Syllables are toneless ASCII with "v" for ü.
namespace pinyin {

// Where a character's readings start in the table; NO_READINGS for a character without any.
using ReadingsRef = std::uint16_t;
constexpr ReadingsRef NO_READINGS = 0xFFFF;

struct Reading {
    std::string_view syllable;
    int tone;  // 1 to 4, 5 for the neutral tone
};

ReadingsRef readings_of(char32_t character);

// Walks the readings from `ref` (which must not be NO_READINGS).
class ReadingIterator {
public:
    explicit ReadingIterator(ReadingsRef ref) : m_at(ref) {}
    bool done() const { return m_done; }
    Reading current() const;
    void next();

private:
    std::uint32_t m_at;
    bool m_done = false;
};

// The table's figures: characters covered, and the bytes its arrays take in the program.
std::size_t characters_covered();
std::size_t table_bytes();

}  // namespace pinyin
