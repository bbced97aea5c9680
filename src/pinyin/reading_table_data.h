#pragma once

#include <cstdint>

// The Mandarin readings table, generated at build time (generator/make_reading_table.cpp) from
// Unihan. Read it through pinyin/reading_table.h.
namespace reading_table_data {

// A toneless syllable in ASCII, "v" standing for ü; NUL-terminated.
struct Syllable {
    char text[8];
    std::uint8_t length;
};

extern const std::uint32_t CHARACTER_COUNT;
extern const std::uint32_t PAGE_COUNT;
extern const std::uint32_t SYLLABLE_COUNT;
extern const std::uint32_t POOL_SIZE;

extern const Syllable SYLLABLES[];
// Per page of 256 code points: its block, or 0xFFFF for a page without readings.
extern const std::uint16_t PAGE_BLOCK[];
// Per block: four words of bits, one per code point of the page that has readings ...
extern const std::uint64_t BLOCK_BITS[];
// ... and how many characters with readings come before the block.
extern const std::uint16_t BLOCK_RANK[];
// Per character with readings, in code point order: where its readings start in the pool.
extern const std::uint16_t CHARACTER_READINGS[];
// Readings, each syllable << 4 | tone << 1 | last (set on a character's last reading).
extern const std::uint16_t READING_POOL[];

}  // namespace reading_table_data
