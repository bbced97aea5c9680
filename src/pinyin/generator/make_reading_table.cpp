// Build-time tool: reads the Mandarin readings of Unihan (kMandarin and kHanyuPinyin, every
// reading) and writes them as the compact table that src/pinyin/reading_table.cpp reads.
//
//   make_reading_table Unihan_Readings.txt[.bz2] OUT.cpp
//
// A reading is written in toneless ASCII (ü as "v", ê as "e") with its tone (1 to 4, 5 for the
// neutral tone). Any letter the tool does not know fails the build: a silently dropped reading
// would be a character that pinyin can never find.
#include <bzlib.h>

#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr char32_t PAGE_SIZE = 256;
constexpr unsigned MAX_SYLLABLE_LENGTH = 7;

[[noreturn]] void fail(const std::string &message)
{
    std::cerr << "make_reading_table: " << message << '\n';
    std::exit(1);
}

bool ends_with(const std::string &text, const std::string &suffix)
{
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

std::string read_all(const std::string &path)
{
    if (!ends_with(path, ".bz2")) {
        std::ifstream in(path, std::ios::binary);
        if (!in)
            fail("cannot read " + path);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }
    FILE *file = std::fopen(path.c_str(), "rb");
    if (!file)
        fail("cannot read " + path);
    int error = BZ_OK;
    BZFILE *bz = BZ2_bzReadOpen(&error, file, 0, 0, nullptr, 0);
    if (error != BZ_OK)
        fail("not a bzip2 file: " + path);
    std::string text;
    char buffer[1 << 16];
    while (error == BZ_OK) {
        const int got = BZ2_bzRead(&error, bz, buffer, sizeof buffer);
        if (error == BZ_OK || error == BZ_STREAM_END)
            text.append(buffer, std::size_t(got));
    }
    const bool whole = error == BZ_STREAM_END;
    BZ2_bzReadClose(&error, bz);
    std::fclose(file);
    if (!whole)
        fail("damaged or cut bzip2 file: " + path);
    return text;
}

std::u32string decode_utf8(const std::string &text)
{
    std::u32string out;
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        int extra = lead < 0x80 ? 0 : lead < 0xE0 ? 1 : lead < 0xF0 ? 2 : 3;
        char32_t cp = extra == 0 ? lead : lead & (0x3F >> extra);
        if (i + std::size_t(extra) >= text.size())
            fail("cut UTF-8 sequence");
        for (int k = 1; k <= extra; ++k)
            cp = (cp << 6) | (static_cast<unsigned char>(text[i + std::size_t(k)]) & 0x3F);
        out.push_back(cp);
        i += std::size_t(extra) + 1;
    }
    return out;
}

// One accented letter of a reading: its ASCII letter and the tone its mark gives (0: none).
struct Letter {
    char base;
    int tone;
};

const std::map<char32_t, Letter> &accented_letters()
{
    static const std::map<char32_t, Letter> letters = {
        {U'ā', {'a', 1}}, {U'á', {'a', 2}}, {U'ǎ', {'a', 3}}, {U'à', {'a', 4}},
        {U'ē', {'e', 1}}, {U'é', {'e', 2}}, {U'ě', {'e', 3}}, {U'è', {'e', 4}},
        {U'ê', {'e', 0}}, {U'ế', {'e', 2}}, {U'ề', {'e', 4}},
        {U'ī', {'i', 1}}, {U'í', {'i', 2}}, {U'ǐ', {'i', 3}}, {U'ì', {'i', 4}},
        {U'ō', {'o', 1}}, {U'ó', {'o', 2}}, {U'ǒ', {'o', 3}}, {U'ò', {'o', 4}},
        {U'ū', {'u', 1}}, {U'ú', {'u', 2}}, {U'ǔ', {'u', 3}}, {U'ù', {'u', 4}},
        {U'ü', {'v', 0}}, {U'ǖ', {'v', 1}}, {U'ǘ', {'v', 2}}, {U'ǚ', {'v', 3}}, {U'ǜ', {'v', 4}},
        {U'ń', {'n', 2}}, {U'ň', {'n', 3}}, {U'ǹ', {'n', 4}}, {U'ḿ', {'m', 2}},
    };
    return letters;
}

// Combining marks that follow a letter (ê̄, m̀): the tone they give.
int combining_tone(char32_t cp)
{
    switch (cp) {
    case 0x0304: return 1;
    case 0x0301: return 2;
    case 0x030C: return 3;
    case 0x0300: return 4;
    default: return -1;
    }
}

std::pair<std::string, int> plain_reading(const std::u32string &reading, char32_t character)
{
    std::string syllable;
    int tone = 0;
    for (char32_t cp : reading) {
        if (cp >= U'a' && cp <= U'z') {
            syllable.push_back(char(cp));
        } else if (auto letter = accented_letters().find(cp); letter != accented_letters().end()) {
            syllable.push_back(letter->second.base);
            if (letter->second.tone)
                tone = letter->second.tone;
        } else if (int mark = combining_tone(cp); mark > 0 && !syllable.empty()) {
            tone = mark;
        } else {
            std::ostringstream message;
            message << "unknown letter U+" << std::hex << std::uppercase << unsigned(cp) << " in a reading of U+"
                    << unsigned(character);
            fail(message.str());
        }
    }
    if (syllable.empty() || syllable.size() > MAX_SYLLABLE_LENGTH)
        fail("empty or overlong reading");
    return {syllable, tone ? tone : 5};
}

std::vector<std::string> split(const std::string &text, char separator)
{
    std::vector<std::string> parts;
    std::string part;
    std::istringstream in(text);
    while (std::getline(in, part, separator))
        if (!part.empty())
            parts.push_back(part);
    return parts;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc != 3)
        fail("usage: make_reading_table Unihan_Readings.txt[.bz2] OUT.cpp");
    const std::string text = read_all(argv[1]);

    // Character -> its readings, every source's, each (syllable, tone) once.
    std::map<char32_t, std::set<std::pair<std::string, int>>> readings;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        const std::vector<std::string> fields = split(line, '\t');
        if (fields.size() != 3 || fields[0].compare(0, 2, "U+") != 0)
            continue;
        std::vector<std::string> tokens;
        if (fields[1] == "kMandarin") {
            tokens = split(fields[2], ' ');
        } else if (fields[1] == "kHanyuPinyin") {
            // "10019.020:tiàn 10020.050:xià,hè": locations, a colon, readings separated by commas.
            for (const std::string &entry : split(fields[2], ' ')) {
                const std::size_t colon = entry.find(':');
                if (colon == std::string::npos)
                    fail("kHanyuPinyin entry without readings: " + line);
                for (const std::string &token : split(entry.substr(colon + 1), ','))
                    tokens.push_back(token);
            }
        } else {
            continue;
        }
        const char32_t character = char32_t(std::stoul(fields[0].substr(2), nullptr, 16));
        for (const std::string &token : tokens)
            readings[character].insert(plain_reading(decode_utf8(token), character));
    }
    if (readings.size() < 20000)
        fail("too few characters with readings; is this Unihan_Readings.txt?");

    // Syllables in alphabetical order, numbered.
    std::map<std::string, unsigned> syllable_ids;
    for (const auto &entry : readings)
        for (const auto &reading : entry.second)
            syllable_ids.emplace(reading.first, 0);
    unsigned next_id = 0;
    for (auto &syllable : syllable_ids)
        syllable.second = next_id++;
    if (syllable_ids.size() >= 512)
        fail("more syllables than an entry holds");

    // Reading sets, each written once into the pool; an entry is syllable << 4 | tone << 1 | last.
    std::map<std::vector<std::uint16_t>, std::uint32_t> set_offsets;
    std::vector<std::uint16_t> pool;
    std::vector<std::uint16_t> char_sets;  // per character in code point order: its set's offset
    for (const auto &entry : readings) {
        std::vector<std::uint16_t> set;
        for (const auto &reading : entry.second)
            set.push_back(std::uint16_t(syllable_ids.at(reading.first) << 4 | unsigned(reading.second) << 1));
        set.back() |= 1;
        auto found = set_offsets.find(set);
        if (found == set_offsets.end()) {
            found = set_offsets.emplace(set, std::uint32_t(pool.size())).first;
            pool.insert(pool.end(), set.begin(), set.end());
        }
        if (found->second > 0xFFFE)
            fail("reading pool too large for 16-bit offsets");
        char_sets.push_back(std::uint16_t(found->second));
    }

    // Pages of 256 code points: a page with readings has a bitmap of its characters and the
    // number of characters before it; a character's readings are found by counting.
    const char32_t last = readings.rbegin()->first;
    const std::size_t page_count = last / PAGE_SIZE + 1;
    std::vector<std::uint16_t> page_block(page_count, 0xFFFF);
    std::vector<std::uint64_t> bits;
    std::vector<std::uint16_t> ranks;
    unsigned rank = 0;
    for (const auto &entry : readings) {
        const std::size_t page = entry.first / PAGE_SIZE;
        if (page_block[page] == 0xFFFF) {
            page_block[page] = std::uint16_t(ranks.size());
            ranks.push_back(std::uint16_t(rank));
            bits.insert(bits.end(), 4, 0);
        }
        const unsigned offset = entry.first % PAGE_SIZE;
        bits[page_block[page] * 4u + offset / 64] |= std::uint64_t(1) << (offset % 64);
        ++rank;
        if (rank > 0xFFFF)
            fail("too many characters for 16-bit ranks");
    }

    // Written beside the target and renamed, so a failed run leaves no half table behind.
    const std::string target = argv[2];
    const std::string partial = target + ".partial";
    std::ofstream out(partial, std::ios::trunc);
    if (!out)
        fail("cannot write " + partial);
    out << "// Generated at build time by make_reading_table from " << argv[1] << ". Do not edit.\n"
        << "#include \"pinyin/reading_table_data.h\"\n\nnamespace reading_table_data {\n\n";
    out << "const std::uint32_t CHARACTER_COUNT = " << readings.size() << ";\n";
    out << "const std::uint32_t PAGE_COUNT = " << page_count << ";\n";
    out << "const std::uint32_t SYLLABLE_COUNT = " << syllable_ids.size() << ";\n";
    out << "const std::uint32_t POOL_SIZE = " << pool.size() << ";\n\n";
    out << "const Syllable SYLLABLES[] = {\n";
    for (const auto &syllable : syllable_ids)
        out << "    {\"" << syllable.first << "\", " << syllable.first.size() << "},\n";
    out << "};\n\n";
    const auto write_array = [&out](const char *declaration, const auto &values, const char *suffix) {
        out << declaration << " = {";
        for (std::size_t i = 0; i < values.size(); ++i)
            out << (i % 12 == 0 ? "\n    " : " ") << values[i] << suffix << ",";
        out << "\n};\n\n";
    };
    write_array("const std::uint16_t PAGE_BLOCK[]", page_block, "");
    write_array("const std::uint64_t BLOCK_BITS[]", bits, "ull");
    write_array("const std::uint16_t BLOCK_RANK[]", ranks, "");
    write_array("const std::uint16_t CHARACTER_READINGS[]", char_sets, "");
    write_array("const std::uint16_t READING_POOL[]", pool, "");
    out << "}  // namespace reading_table_data\n";
    out.close();
    if (!out || std::rename(partial.c_str(), target.c_str()) != 0)
        fail("cannot write " + target);
    std::cout << "reading table: " << readings.size() << " characters, " << syllable_ids.size() << " syllables, "
              << pool.size() << " pooled readings\n";
    return 0;
}
