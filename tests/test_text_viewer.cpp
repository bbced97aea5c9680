// The remote text viewer against a real local HTTP server: decoding, emptiness, plain-text
// display, failure messages, and a dialog that goes away while its loader still runs.
#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QScrollBar>
#include <QTextEdit>
#include <QtTest>

#include "common/background_work.h"
#include "support/fault_server.h"
#include "widgets/remote_fetch.h"
#include "support/window_leaks.h"
#include "widgets/text_dialog.h"
#include "widgets/viewer_dialogs.h"

using testsupport::FaultServer;
using testsupport::Route;

Q_DECLARE_METATYPE(testsupport::Route)

namespace {

const QString LOADING = QStringLiteral("正在加载文本内容...");
const QString CHINESE = QStringLiteral("远程文本：编码测试，中文内容。");
const QByteArray CHINESE_GBK = QByteArray::fromHex("d4b6b3cccec4b1bea3bab1e0c2ebb2e2cad4a3acd6d0cec4c4dac8dda1a3");
// Generous: covers the viewer's time-out, which the stalled rows wait out.
constexpr int LOAD_WAIT_MS = remote_fetch::VIEWER_WAIT_TIMEOUT_MS + 25000;

}  // namespace

class TextViewerTest : public QObject {
    Q_OBJECT

    FaultServer m_server;

    // The view has left its loading text: the loader's result has arrived.
    static bool result_shown(const TextDialog &dialog)
    {
        return dialog.text_edit->toPlainText() != LOADING;
    }

private slots:
    void cleanup()
    {
        // No loader thread outlives its test.
        QTRY_COMPARE_WITH_TIMEOUT(background_work::running().load(), 0, LOAD_WAIT_MS);
        testsupport::verify_no_leaked_windows();
    }

    void shows_text_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("expected");

        QTest::newRow("UTF-8") << CHINESE.toUtf8() << CHINESE;
        QTest::newRow("GBK") << CHINESE_GBK << CHINESE;
        // 0xFF fits neither encoding; E4 B8 starts a character that never ends.
        QTest::newRow("neither UTF-8 nor GBK, invalid bytes dropped")
            << QByteArray("\xe5\x89\x8d\xff\xe5\x90\x8e \xe4\xb8" "A") << QStringLiteral("前后 A");
        QTest::newRow("HTML as literal tags")
            << QByteArray("<b>粗体</b><script>x</script>") << QStringLiteral("<b>粗体</b><script>x</script>");
        QTest::newRow("blank lines at both ends kept")
            << QByteArray("\n\n正文\n\n") << QStringLiteral("\n\n正文\n\n");
    }

    void shows_text()
    {
        QFETCH(QByteArray, body);
        QFETCH(QString, expected);
        // A declared character set must not sway the decoding.
        m_server.set_route("/text.txt", Route::respond(200, body, {{"Content-Type", "text/plain; charset=iso-8859-1"}}));
        m_server.reset_counts();

        TextDialog dialog(m_server.url(QStringLiteral("/text.txt")), QStringLiteral("说明"));
        QCOMPARE(dialog.text_edit->toPlainText(), LOADING);
        QCOMPARE(m_server.request_count("/text.txt"), 0);  // the request waits for the modal run

        dialog.show();
        QTRY_VERIFY_WITH_TIMEOUT(result_shown(dialog), LOAD_WAIT_MS);
        QCOMPARE(dialog.text_edit->toPlainText(), expected);
        QCOMPARE(m_server.request_count("/text.txt"), 1);
        QCOMPARE(m_server.requests().last().header("User-Agent"),
                 QByteArray("Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36"));
    }

    void failures_data()
    {
        QTest::addColumn<Route>("route");
        QTest::addColumn<QString>("url");  // when set, used instead of the server's route
        QTest::addColumn<QString>("expected");
        QTest::addColumn<bool>("prefix_only");

        QTest::newRow("white space only")
            << Route::respond(200, QStringLiteral(" \t\r\n\u3000\u00a0 ").toUtf8()) << QString()
            << QStringLiteral("❌ 文本加载失败: 文本内容为空") << false;
        QTest::newRow("status 500") << Route::respond(500, "正文") << QString()
                                    << QStringLiteral("❌ 文本加载失败: HTTP错误: 500") << false;
        QTest::newRow("time-out before the headers")
            << Route::fault(Route::StallBeforeHeaders) << QString()
            << QStringLiteral("❌ 文本加载失败: 请求超时，请检查网络连接") << false;
        QTest::newRow("stall mid-body") << Route::fault(Route::StallMidBody) << QString()
                                        << QStringLiteral("❌ 文本加载失败: 网络连接失败") << false;
        QTest::newRow("connection refused")
            << Route() << QStringLiteral("http://127.0.0.1:%1/text.txt").arg(FaultServer::closed_port())
            << QStringLiteral("❌ 文本加载失败: 网络连接失败") << false;
        QTest::newRow("body cut off") << Route::fault(Route::Truncate) << QString()
                                      << QStringLiteral("❌ 文本加载失败: 错误: ") << true;
        QTest::newRow("not a web address") << Route() << QStringLiteral("ftp://127.0.0.1/text.txt")
                                           << QStringLiteral("❌ 文本加载失败: 错误: ") << true;
        QTest::newRow("gzip, gzip: 3 GB once decoded")
            << Route::respond(200, testsupport::gzip_of_zeros(qint64(3) << 30, 2), {{"Content-Encoding", "gzip, gzip"}})
            << QString() << QStringLiteral("❌ 文本加载失败: 错误: 回答超过 16 MB 的上限") << false;
        QTest::newRow("a text without end") << Route::fault(Route::Endless, QByteArray("无尽的文本。").repeated(4096))
                                            << QString() << QStringLiteral("❌ 文本加载失败: 错误: 回答超过 16 MB 的上限")
                                            << false;
    }

    void failures()
    {
        QFETCH(Route, route);
        QFETCH(QString, url);
        QFETCH(QString, expected);
        QFETCH(bool, prefix_only);
        m_server.set_route("/text.txt", route);

        TextDialog dialog(url.isEmpty() ? m_server.url(QStringLiteral("/text.txt")) : url, QStringLiteral("说明"));
        dialog.show();
        QTRY_VERIFY_WITH_TIMEOUT(result_shown(dialog), LOAD_WAIT_MS);
        const QString shown = dialog.text_edit->toPlainText();
        if (prefix_only) {
            QVERIFY2(shown.startsWith(expected), qPrintable(shown));
            // The client's own text follows, cut at 50 characters.
            QVERIFY(shown.size() > expected.size());
            QVERIFY(shown.size() - expected.size() <= 50);
        } else {
            QCOMPARE(shown, expected);
        }
    }

    void long_text_opens_at_first_line()
    {
        QByteArray body;
        for (int i = 1; i <= 2000; ++i)
            body += "第" + QByteArray::number(i) + "行 <i>not italic</i>\n";
        m_server.set_route("/long.txt", Route::respond(200, body));

        TextDialog dialog(m_server.url(QStringLiteral("/long.txt")), QStringLiteral("长文"));
        dialog.show();
        QTRY_VERIFY_WITH_TIMEOUT(result_shown(dialog), LOAD_WAIT_MS);
        QVERIFY(dialog.text_edit->toPlainText().startsWith(QStringLiteral("第1行 <i>not italic</i>\n第2行")));
        QCOMPARE(dialog.text_edit->textCursor().position(), 0);
        QVERIFY(dialog.text_edit->verticalScrollBar()->maximum() > 0);
        QCOMPARE(dialog.text_edit->verticalScrollBar()->value(), 0);
    }

    // The view lays out at most 200,000 characters, with a note where the rest was cut, and a
    // text with a long run without a place to break it is wrapped anywhere, so that no text can
    // hold the window for long. What is shown is the text itself: nothing is inserted, so a
    // long key copied from the view is the key.
    void long_texts_are_cut_with_a_note_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("cut");
        QTest::addColumn<bool>("anywhere");  // wrapped anywhere, not at word boundaries
        QString letters;
        for (int i = 0; i < 300000; ++i)
            letters += QChar('a' + i % 26);
        QTest::newRow("300,000 characters without a break") << letters << true << true;
        QTest::newRow("150,000 characters without a break") << letters.left(150000) << false << true;
        QTest::newRow("a 64-character key in words") << QStringLiteral("密钥 ") + letters.left(64) + QStringLiteral(" 完")
                                                    << false << false;
        QTest::newRow("250,000 characters of Chinese") << QStringLiteral("中文字符").repeated(62500) << true << false;
        QTest::newRow("an emoji outside the basic plane at the cut")
            << QStringLiteral("a").repeated(199999) + QStringLiteral("😀😀") << true << true;
    }
    void long_texts_are_cut_with_a_note()
    {
        QFETCH(QString, text);
        QFETCH(bool, cut);
        QFETCH(bool, anywhere);
        m_server.set_route("/long.txt", Route::respond(200, text.toUtf8()));
        TextDialog dialog(m_server.url(QStringLiteral("/long.txt")), QStringLiteral("长文"));
        dialog.show();
        QTRY_VERIFY_WITH_TIMEOUT(result_shown(dialog), LOAD_WAIT_MS);
        QString shown = dialog.text_edit->toPlainText();
        const QString note = QStringLiteral("\n\n……（文本过长，只显示了前 200000 个字符）");
        QCOMPARE(shown.endsWith(note), cut);
        if (cut)
            shown.chop(note.size());
        QCOMPARE(dialog.text_edit->wordWrapMode(),
                 anywhere ? QTextOption::WrapAnywhere : QTextOption::WrapAtWordBoundaryOrAnywhere);
        QVERIFY(!shown.contains(QChar(0x200B)));
        if (cut)
            QCOMPARE(shown.toUcs4().size(), 200000);
        QVERIFY(text.startsWith(shown));
        if (!cut)
            QCOMPARE(shown, text);
        QCOMPARE(dialog.text_edit->textCursor().position(), 0);
        // Copied as the user copies it: all of it, through the clipboard.
        dialog.text_edit->selectAll();
        dialog.text_edit->copy();
        QCOMPARE(QApplication::clipboard()->text(), dialog.text_edit->toPlainText());
    }

    // The card's entry point: a modal run that returns once the user closes the dialog.
    void runs_modally_until_closed()
    {
        m_server.set_route("/modal.txt", Route::respond(200, "模态"));
        QString title;
        QString heading;
        QString text;
        Qt::WindowModality modality = Qt::NonModal;
        QSize size;
        QTimer closer;
        connect(&closer, &QTimer::timeout, [&] {
            auto *dialog = qobject_cast<TextDialog *>(QApplication::activeModalWidget());
            if (!dialog || dialog->text_edit->toPlainText() == LOADING)
                return;
            title = dialog->windowTitle();
            heading = dialog->title_label->text();
            text = dialog->text_edit->toPlainText();
            modality = dialog->windowModality();
            size = dialog->size();
            dialog->reject();
        });
        closer.start(10);

        QWidget card;
        show_text_dialog(m_server.url(QStringLiteral("/modal.txt")), QStringLiteral("模态标题"), &card);
        QCOMPARE(text, QStringLiteral("模态"));
        QCOMPARE(title, QStringLiteral("模态标题"));
        QCOMPARE(heading, QStringLiteral("模态标题"));
        QCOMPARE(modality, Qt::ApplicationModal);
        QCOMPARE(size, QSize(800, 600));
        QVERIFY(card.findChildren<TextDialog *>().isEmpty());  // the dialog went with its run
    }

    void dialog_closed_mid_request()
    {
        Route slow = Route::respond(200, "迟到的文本");
        slow.kind = Route::StallBeforeHeaders;
        slow.stall_ms = 300;
        m_server.set_route("/slow.txt", slow);
        m_server.reset_counts();

        auto *dialog = new TextDialog(m_server.url(QStringLiteral("/slow.txt")), QStringLiteral("慢"));
        dialog->show();
        QPointer<TextLoader> loader = dialog->loader;
        QTRY_COMPARE(m_server.request_count("/slow.txt"), 1);
        delete dialog;
        // The loader finishes on its own thread, its result goes nowhere, and it releases itself.
        QTRY_VERIFY(loader.isNull());
        QCOMPARE(background_work::running().load(), 0);
    }
};

QTEST_MAIN(TextViewerTest)
#include "test_text_viewer.moc"
