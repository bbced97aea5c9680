/*
 * Finds a character's readings in the generated table: the code point picks a page of 256, the
 * page picks a block of four bit words, and the count of set bits before the character's bit picks
 * where its readings start in the pool. ReadingIterator then walks pool entries until one carries
 * the last flag.
 */
#include "pinyin/reading_table.h"

#include <bitset>

#include "pinyin/reading_table_data.h"

namespace pinyin {

using namespace reading_table_data;

namespace {

constexpr char32_t PAGE_SIZE = 256;

int popcount(std::uint64_t bits)
{
    return int(std::bitset<64>(bits).count());
}

}  // namespace

ReadingsRef readings_of(char32_t character)
{
    const std::uint32_t page = character / PAGE_SIZE;
    if (page >= PAGE_COUNT || PAGE_BLOCK[page] == 0xFFFF)
        return NO_READINGS;
    const std::uint32_t block = PAGE_BLOCK[page];
    const std::uint32_t offset = character % PAGE_SIZE;
    const std::uint64_t *bits = BLOCK_BITS + block * 4;
    const std::uint64_t word = bits[offset / 64];
    const std::uint64_t mask = std::uint64_t(1) << (offset % 64);
    if (!(word & mask))
        return NO_READINGS;
    // The block's starting rank plus the set bits before this one, e.g. offset 130 counts all of
    // words 0 and 1, then word 2's bits below bit 2.
    std::uint32_t rank = BLOCK_RANK[block];
    for (std::uint32_t w = 0; w < offset / 64; ++w)
        rank += std::uint32_t(popcount(bits[w]));
    rank += std::uint32_t(popcount(word & (mask - 1)));
    return CHARACTER_READINGS[rank];
}

Reading ReadingIterator::current() const
{
    const std::uint16_t entry = READING_POOL[m_at];
    const Syllable &syllable = SYLLABLES[entry >> 4];
    // Bits 4 and up index SYLLABLES; bits 1 to 3 are the tone.
    return {std::string_view(syllable.text, syllable.length), (entry >> 1) & 7};
}

void ReadingIterator::next()
{
    // On the last flag the position stays put and only done() changes.
    if (READING_POOL[m_at] & 1)
        m_done = true;
    else
        ++m_at;
}

std::size_t characters_covered()
{
    return CHARACTER_COUNT;
}

std::size_t table_bytes()
{
    std::size_t blocks = 0;
    for (std::uint32_t page = 0; page < PAGE_COUNT; ++page)
        blocks += PAGE_BLOCK[page] != 0xFFFF;
    // Counts only the blocks that some page uses.
    return SYLLABLE_COUNT * sizeof(Syllable) + PAGE_COUNT * sizeof(std::uint16_t)
        + blocks * (4 * sizeof(std::uint64_t) + sizeof(std::uint16_t))
        + CHARACTER_COUNT * sizeof(std::uint16_t) + POOL_SIZE * sizeof(std::uint16_t);
}

}  // namespace pinyin
