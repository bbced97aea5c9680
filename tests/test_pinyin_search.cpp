// Finding cards by the pinyin of their titles: the keywords against a small fixed catalogue,
// and the search through the real window.
#include <memory>

#include <QEvent>
#include <QInputMethodEvent>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QTextDocument>
#include <QToolTip>
#include <QtTest>

#include "app/toolbox_app.h"
#include "catalogue/cache_manager.h"
#include "catalogue/catalogue_wire.h"
#include "catalogue/services.h"
#include "sections/card_grid.h"
#include "sections/search_matching.h"
#include "support/catalogue_wait.h"
#include "support/fault_server.h"
#include "support/window_leaks.h"
#include "widgets/tool_card.h"

using testsupport::FaultServer;
using testsupport::Route;

namespace {

const QString OFFICE = QStringLiteral("办公");

QJsonObject card(const QString &title, const QString &description)
{
    return QJsonObject{{"icon_bg_color", "#165dff"}, {"icon_emoji", "🧰"}, {"title", title},
                       {"description", description}, {"action_type", "link"},
                       {"action_value", QStringLiteral("https://example.com/") + title}};
}

// The catalogue every case searches: the home section, one tool section, and the player and
// feedback sections, whose cards a search never reads.
QJsonArray nav_items()
{
    QJsonArray items;
    for (const QString &text : {sections::HOME, OFFICE, sections::PLAYER, sections::FEEDBACK})
        items.append(QJsonArray{QStringLiteral("<svg xmlns='http://www.w3.org/2000/svg'/>"), text});
    return items;
}

QJsonObject tool_data()
{
    QJsonObject data;
    data.insert(sections::HOME, QJsonArray{card("下载中心", "文件下载"), card("数据看板", "经营数据一览")});
    data.insert(OFFICE, QJsonArray{
        card("PDF模板", "常用模板"),
        card("2025年下载报告", "年度报告"),
        card("银行流水", "对账"),
        card("绿色通道", "快速处理"),
        card("西安分公司", "分支机构"),
        card("先锋计划", "试点"),
        card("Xiazai Guide", "english title"),
        card("下载助手", "xz快捷"),    // found by its description and its title's pinyin
        card("𠀀记", "outside the basic plane"),
        card("Excel 工具", "表格"),
        card("账单" + QString(250, QChar(0x3002)) + "结尾", "a title far longer than a card shows"),
        card("<b>会员积分</b>", "会员的积分"),
    });
    data.insert(sections::PLAYER, QJsonArray{card("下载播放", "never searched")});
    data.insert(sections::FEEDBACK, QJsonArray{card("下载反馈", "never searched")});
    return data;
}

QByteArray answer(const QJsonValue &data)
{
    return QJsonDocument(QJsonObject{{"success", true}, {"data", data}}).toJson(QJsonDocument::Compact);
}

// What the cards come to after the catalogue's wire format, as DataService reads them.
ToolCardList arrived(const QString &section)
{
    return catalogue_wire::read_tool_cards(answer(tool_data()), "application/json", section).value;
}

// A result as the tables write it: the title, and after "|" what its pinyin matched.
QStringList described(const search_matching::Matches &matches)
{
    QStringList out;
    for (int i = 0; i < matches.cards.size(); ++i) {
        const QString &span = matches.pinyin_spans.value(i);
        out << (span.isEmpty() ? matches.cards.at(i).title : matches.cards.at(i).title + "|" + span);
    }
    return out;
}

QStringList described(const QList<ToolCard *> &cards)
{
    QStringList out;
    for (const ToolCard *shown : cards)
        out << (shown->pinyin_match().isEmpty() ? shown->title : shown->title + "|" + shown->pinyin_match());
    return out;
}

// What a tooltip with this text shows: the text itself, unless Qt reads it as markup.
QString shown_text(const QString &tooltip)
{
    if (!Qt::mightBeRichText(tooltip))
        return tooltip;
    QTextDocument document;
    document.setHtml(tooltip);
    return document.toPlainText();
}

// Types `text` as a user does: Latin letters and digits on the keyboard, anything else committed
// by an input method.
void type_into(QLineEdit *field, const QString &text)
{
    for (const QChar c : text) {
        if (c.unicode() < 128) {
            QTest::keyClick(field, c.toLatin1());
        } else {
            QInputMethodEvent commit;
            commit.setCommitString(QString(c));
            QApplication::sendEvent(field, &commit);
        }
    }
}

}  // namespace

class PinyinSearchTest : public QObject {
    Q_OBJECT

    std::unique_ptr<FaultServer> m_server;

private slots:
    void init()
    {
        m_server = std::make_unique<FaultServer>();
        m_server->set_route("/api.php?action=nav_items", Route::respond(200, answer(nav_items())));
        m_server->set_route("/api.php?action=tool_data", Route::respond(200, answer(tool_data())));
        m_server->set_route("/api.php?action=notice_content",
                            Route::respond(200, R"({"success":true,"content":"公告"})"));
        m_server->set_route("/api.php?action=poster_image", Route::respond(200, R"({"success":true,"url":""})"));
        m_server->set_route("/api.php?action=contact_url", Route::respond(200, R"({"success":true,"url":""})"));
        DataService::set_api_base_url_for_testing(m_server->url(QStringLiteral("/api.php")));
        cache_manager().clear();
    }
    void cleanup()
    {
        QToolTip::hideText();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        m_server.reset();
        cache_manager().clear();
        testsupport::verify_no_leaked_windows();
    }

    void keywords_data()
    {
        QTest::addColumn<QString>("keyword");
        QTest::addColumn<QStringList>("expected");
        const QStringList downloads{"下载中心|下载", "2025年下载报告|下载", "下载助手|下载"};
        // Literal matches first, in catalogue order; "Xiazai Guide" holds the letters themselves.
        QTest::newRow("full pinyin") << "xiazai" << (QStringList{"Xiazai Guide"} + downloads);
        QTest::newRow("upper case") << "XiaZai" << (QStringList{"Xiazai Guide"} + downloads);
        QTest::newRow("separated by a space") << "xia zai" << downloads;
        QTest::newRow("an input method's apostrophe") << "xia'zai" << downloads;
        QTest::newRow("full-width letters") << "ｘｉａｚａｉ" << downloads;
        QTest::newRow("tones typed as digits") << "xia4zai4" << downloads;
        QTest::newRow("a wrong tone") << "xia1zai4" << QStringList();
        QTest::newRow("tone marks") << "xiàzài" << downloads;
        // 下载助手 matches by its description too: counted once, among the literal matches.
        QTest::newRow("initials, literal first and once") << "xz"
            << QStringList{"下载助手", "下载中心|下载", "2025年下载报告|下载"};
        QTest::newRow("initials of four") << "sjkb" << QStringList{"数据看板|数据看板"};
        QTest::newRow("full then an initial") << "xiaz" << (QStringList{"Xiazai Guide"} + downloads);
        QTest::newRow("an initial then full") << "xzai" << downloads;
        QTest::newRow("two full syllables of four") << "shuju" << QStringList{"数据看板|数据"};
        QTest::newRow("the start of the last syllable") << "shujuka" << QStringList{"数据看板|数据看"};
        QTest::newRow("a syllable's middle is no initial") << "xazai" << QStringList();
        QTest::newRow("Latin letters with initials") << "pdfmb" << QStringList{"PDF模板|PDF模板"};
        QTest::newRow("Latin letters and characters, literal") << "pdf模板" << QStringList{"PDF模板"};
        QTest::newRow("digits, a character and initials") << "2025年xz" << QStringList{"2025年下载报告|2025年下载"};
        QTest::newRow("a character and pinyin") << "下zai" << downloads;
        QTest::newRow("polyphonic: hang") << "yinhang" << QStringList{"银行流水|银行"};
        QTest::newRow("polyphonic: xing") << "yinxing" << QStringList{"银行流水|银行"};
        QTest::newRow("polyphonic, alone") << "hangliu" << QStringList{"银行流水|行流"};
        QTest::newRow("ü typed as v") << "lvse" << QStringList{"绿色通道|绿色"};
        QTest::newRow("ü typed as u") << "lu" << QStringList{"绿色通道|绿"};
        QTest::newRow("xian is 西安 or 先") << "xian" << QStringList{"西安分公司|西安", "先锋计划|先"};
        QTest::newRow("xi'an is 西安 only") << "xi'an" << QStringList{"西安分公司|西安"};
        QTest::newRow("white space in the title is passed over") << "excelgj" << QStringList{"Excel 工具|Excel 工具"};
        QTest::newRow("letters alone are the literal search's") << "excel工具" << QStringList();
        QTest::newRow("outside the basic plane") << "hej" << QStringList{"𠀀记|𠀀记"};
        QTest::newRow("a long title's start") << "zhangdan" << QStringList{"账单" + QString(250, QChar(0x3002)) + "结尾|账单"};
        QTest::newRow("a long title's far end is not read") << "jiewei" << QStringList();
        QTest::newRow("no match") << "zzzq" << QStringList();
        QTest::newRow("no Latin letter: literal only") << "下载" << QStringList{"下载中心", "2025年下载报告", "下载助手"};
    }
    void keywords()
    {
        QFETCH(QString, keyword);
        QFETCH(QStringList, expected);
        const auto cards_of = [](const QString &section) { return std::optional<ToolCardList>(arrived(section)); };
        const std::optional<search_matching::Matches> found = search_matching::collect(keyword, nav_items_list(), cards_of);
        QVERIFY(found);
        QCOMPARE(described(*found), expected);

        // Cards made without their prepared title, as a test or a benchmark makes them, are
        // found the same way.
        const auto unprepared = [](const QString &section) {
            ToolCardList cards = arrived(section);
            for (ToolCardData &data : cards)
                data.title_index = nullptr;
            return std::optional<ToolCardList>(cards);
        };
        QCOMPARE(described(*search_matching::collect(keyword, nav_items_list(), unprepared)), expected);
    }

    // One keyword of each kind typed into the real window's search field.
    void search_in_the_window_data()
    {
        QTest::addColumn<QString>("keyword");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("full pinyin") << "xiazai"
            << QStringList{"Xiazai Guide", "下载中心|下载", "2025年下载报告|下载", "下载助手|下载"};
        QTest::newRow("initials") << "sjkb" << QStringList{"数据看板|数据看板"};
        QTest::newRow("mixed text") << "2025年xz" << QStringList{"2025年下载报告|2025年下载"};
        QTest::newRow("polyphonic") << "yinhang" << QStringList{"银行流水|银行"};
        QTest::newRow("ü") << "lv" << QStringList{"绿色通道|绿"};
        QTest::newRow("markup in the matched characters") << "<b>hy" << QStringList{"<b>会员积分</b>|<b>会员"};
    }
    void search_in_the_window()
    {
        QFETCH(QString, keyword);
        QFETCH(QStringList, expected);
        ToolboxApp window;
        window.show();
        QVERIFY(testsupport::wait_for_catalogue(window));
        type_into(window.search_input, keyword);
        QCOMPARE(window.search_input->text(), keyword);
        QCOMPARE(window.search_status_label->text(), QStringLiteral("搜索中..."));
        QTRY_COMPARE(window.search_status_label->text(), QStringLiteral("找到%1个结果").arg(expected.size()));
        const QList<ToolCard *> shown = window.cards_grid_widget->built_cards();
        QCOMPARE(described(shown), expected);
        // The titles were prepared as their section arrived, not by the search.
        const std::optional<ToolCardList> cached = cache_manager().get_tool_data(OFFICE);
        QVERIFY(cached && !cached->isEmpty());
        for (const ToolCardData &data : *cached)
            QVERIFY(data.title_index);

        // The last card was found by pinyin: its tooltip names the characters, as plain text.
        ToolCard *last = shown.last();
        const QString note = QStringLiteral("拼音匹配：") + last->pinyin_match();
        QEvent enter(QEvent::Enter);
        QApplication::sendEvent(last, &enter);
        QTRY_VERIFY(QToolTip::isVisible());
        QCOMPARE(shown_text(QToolTip::text()), note);
        QEvent leave(QEvent::Leave);
        QApplication::sendEvent(last, &leave);
        // A literal match carries no note.
        if (shown.first()->pinyin_match().isEmpty())
            QVERIFY(!shown.first()->tooltip_text().startsWith(QStringLiteral("拼音匹配")));
    }

private:
    static NavItemList nav_items_list()
    {
        return catalogue_wire::read_nav_items(answer(nav_items()), "application/json").value;
    }
};

QTEST_MAIN(PinyinSearchTest)
#include "test_pinyin_search.moc"
