// The search's pinyin matching: one search over 10,000 cards (20 sections of 500, read through
// the catalogue's wire format as they arrive from the host) with pinyin keywords, side by side
// with the literal match alone for the same keyword; what preparing the titles costs when a
// section arrives, what the prepared titles hold, and the readings table's size in the program.
// Prints a line per figure and key=value lines at the end.
//
//   bench_pinyin [--reps N]
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <vector>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include "catalogue/catalogue_wire.h"
#include "pinyin/pinyin_match.h"
#include "pinyin/reading_table.h"
#include "sections/search_matching.h"

namespace {

constexpr int SECTIONS = 20;
constexpr int CARDS_PER_SECTION = 500;

// Words of a launcher's titles; a title is two of them, so each pair comes up a few times.
const QStringList WORDS = {
    "数据", "看板", "下载", "工具", "报告", "模板", "翻译", "图片", "视频", "文件", "转换", "压缩", "管理", "助手",
    "银行", "流水", "表格", "设计", "营销", "客服", "物流", "订单", "库存", "财务", "发票", "邮件", "日历", "笔记",
    "相册", "音乐", "地图", "天气", "绿色", "通道", "会员", "积分", "广告", "投放", "选品", "采购"};

double thread_cpu_ms()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return now.tv_sec * 1e3 + now.tv_nsec / 1e6;
}

double wall_ms()
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

struct Best {
    double cpu = std::numeric_limits<double>::max();
    double wall = std::numeric_limits<double>::max();
};

Best best_of(int reps, const std::function<void()> &work)
{
    Best best;
    for (int r = 0; r < reps; ++r) {
        const double cpu = thread_cpu_ms();
        const double wall = wall_ms();
        work();
        best.cpu = std::min(best.cpu, thread_cpu_ms() - cpu);
        best.wall = std::min(best.wall, wall_ms() - wall);
    }
    return best;
}

QString section_name(int s)
{
    return QStringLiteral("工具分类%1").arg(s + 1, 2, 10, QLatin1Char('0'));
}

QByteArray section_answer(int s)
{
    QJsonArray cards;
    for (int c = 0; c < CARDS_PER_SECTION; ++c) {
        const int i = s * CARDS_PER_SECTION + c;
        const QString title = WORDS.at(i % WORDS.size()) + WORDS.at((i / WORDS.size()) % WORDS.size());
        cards.append(QJsonObject{{"icon_bg_color", "#165dff"},
                                 {"icon_emoji", "🧰"},
                                 {"title", title},
                                 {"description", QStringLiteral("第%1号工具的说明文字，介绍它的用途与使用方法。").arg(i)},
                                 {"action_type", "link"},
                                 {"action_value", QStringLiteral("https://example.com/tool/%1").arg(i)}});
    }
    const QJsonObject data{{section_name(s), cards}};
    return QJsonDocument(QJsonObject{{"success", true}, {"data", data}}).toJson(QJsonDocument::Compact);
}

std::size_t index_bytes(const pinyin::TitleIndex &index)
{
    // The object and its entries; the shared pointer's control block comes with make_shared.
    return sizeof(index) + index.entries.capacity() * sizeof(pinyin::TitleIndex::Entry) + 16;
}

}  // namespace

int main(int argc, char **argv)
{
    int reps = 15;
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "--reps") == 0)
            reps = std::max(1, std::atoi(argv[i + 1]));

    QStringList figures;
    std::printf("readings table: %zu characters, %zu bytes in the program\n", pinyin::characters_covered(),
                pinyin::table_bytes());
    figures << QStringLiteral("pinyin.characters=%1").arg(pinyin::characters_covered())
            << QStringLiteral("pinyin.table_bytes=%1").arg(pinyin::table_bytes());

    // The sections as they arrive: read from the wire, each title prepared on the way.
    NavItemList items;
    std::vector<QByteArray> answers;
    for (int s = 0; s < SECTIONS; ++s) {
        items.append(NavItem{QString(), section_name(s)});
        answers.push_back(section_answer(s));
    }
    std::vector<ToolCardList> sections(SECTIONS);
    const Best arrival = best_of(std::max(1, reps / 3), [&] {
        for (int s = 0; s < SECTIONS; ++s)
            sections[std::size_t(s)] =
                catalogue_wire::read_tool_cards(answers[std::size_t(s)], "application/json", section_name(s)).value;
    });
    QStringList titles;
    std::size_t prepared_bytes = 0;
    for (const ToolCardList &cards : sections)
        for (const ToolCardData &card : cards) {
            titles << card.title;
            prepared_bytes += index_bytes(*card.title_index);
        }
    const Best preparing = best_of(reps, [&] {
        for (const QString &title : titles)
            pinyin::TitleIndex::build(title);
    });
    std::printf("%d cards: reading 20 answers %.2f ms CPU, of which preparing the titles %.2f ms; "
                "prepared titles hold %.1f KiB\n",
                int(titles.size()), arrival.cpu, preparing.cpu, prepared_bytes / 1024.0);
    figures << QStringLiteral("pinyin.cards=%1").arg(titles.size())
            << QStringLiteral("pinyin.prepare_ms=%1").arg(preparing.cpu, 0, 'f', 3)
            << QStringLiteral("pinyin.prepared_kib=%1").arg(prepared_bytes / 1024.0, 0, 'f', 1);

    const auto cards_of = [&](const QString &section) {
        for (int s = 0; s < SECTIONS; ++s)
            if (items.at(s).text == section)
                return std::optional<ToolCardList>(sections[std::size_t(s)]);
        return std::optional<ToolCardList>();
    };
    struct Case {
        const char *name;
        const char *keyword;
    };
    const Case cases[] = {{"initials", "sjkb"}, {"full", "shujukanban"}, {"mixed", "shujuk"},
                          {"one_letter", "s"}, {"none", "zzzq"}};
    for (const Case &c : cases) {
        const QString keyword = QString::fromUtf8(c.keyword);
        int found = 0;
        int literal_found = 0;
        // Taken in turns, so that a change in the machine's load falls on both alike.
        Best both;
        Best literal;
        for (int r = 0; r < reps; ++r) {
            const Best once = best_of(1, [&] {
                found = int(search_matching::collect(keyword, items, cards_of)->cards.size());
            });
            const Best once_literal = best_of(1, [&] {
                literal_found = int(search_matching::collect(keyword, items, cards_of,
                                                             search_matching::Tiers::LiteralOnly)->cards.size());
            });
            both = {std::min(both.cpu, once.cpu), std::min(both.wall, once.wall)};
            literal = {std::min(literal.cpu, once_literal.cpu), std::min(literal.wall, once_literal.wall)};
        }
        std::printf("search \"%s\" over %d cards, best of %d: with pinyin %.2f ms CPU [%.2f wall], %d found; "
                    "literal only %.2f ms CPU [%.2f wall], %d found\n",
                    c.keyword, int(titles.size()), reps, both.cpu, both.wall, found, literal.cpu, literal.wall,
                    literal_found);
        const QString key = QStringLiteral("pinyin.%1_").arg(QLatin1String(c.name));
        figures << key + QStringLiteral("keyword=%1").arg(keyword) << key + QStringLiteral("found=%1").arg(found)
                << key + QStringLiteral("ms=%1").arg(both.cpu, 0, 'f', 3)
                << key + QStringLiteral("literal_ms=%1").arg(literal.cpu, 0, 'f', 3);
    }
    figures << QStringLiteral("pinyin.reps=%1").arg(reps);
    for (const QString &line : figures)
        std::printf("%s\n", qPrintable(line));
    return 0;
}
