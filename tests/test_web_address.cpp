// The one rule for catalogue addresses: what it takes for fetching and for the desktop, and that
// the media probe and the media engine, which both hand addresses to FFmpeg, agree with it on the
// addresses where their checks used to differ.
#include <chrono>
#include <memory>
#include <thread>

#include <QTemporaryDir>
#include <QtTest>

#include "common/web_address.h"
#include "media/media_engine.h"
#include "support/clip_factory.h"
#include "support/fault_server.h"
#include "support/stdout_capture.h"
#include "video/video_duration_thread.h"

using testsupport::FaultServer;
using testsupport::Route;
using web_address::Use;

namespace {

// Whether the real ffprobe, through the probe, reports a duration for the address.
bool probed(const QString &url)
{
    VideoDurationThread probe(url);
    bool loaded = false;
    QObject::connect(&probe, &VideoDurationThread::duration_loaded, [&](double, double) { loaded = true; });
    probe.start();
    probe.wait();
    return loaded;
}

// Whether the engine takes the address and shows its first picture.
bool played(const QString &url)
{
    QString error;
    std::unique_ptr<video::MediaPlayback> engine = video::MediaEngine::open(url, video::MediaOpenOptions{}, &error);
    if (!engine)
        return false;
    bool picture = false;
    // The engine gets 20 seconds to deliver a first frame; with the 20 ms pause per poll that is
    // roughly a thousand polls before giving up.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!picture && std::chrono::steady_clock::now() < deadline) {
        const video::FrameFetch fetch = engine->next_frame();
        // An error ends the wait at once, so a refused or broken stream counts as not played
        // rather than running out the deadline.
        if (fetch.at_error())
            break;
        picture = fetch.frame.has_value();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // The engine is closed on both outcomes before the result is returned.
    engine->close();
    return picture;
}

}  // namespace

class WebAddressTest : public QObject {
    Q_OBJECT

    QTemporaryDir m_media;
    // Bytes of the generated clip, read once and served by every row of the agreement test, so no
    // row depends on a file path.
    QByteArray m_clip;

private slots:
    // Runs once before any test; make_clip reports failure by an empty path with the reason in
    // error, which becomes the failure message.
    void initTestCase()
    {
        QString error;
        const QString clip = testsupport::make_clip(m_media.path(), testsupport::ClipSpec{}, &error);
        QVERIFY2(!clip.isEmpty(), qPrintable(error));
        QFile file(clip);
        QVERIFY(file.open(QIODevice::ReadOnly));
        m_clip = file.readAll();
    }

    // Each row gives the expected result of allowed for Use::Fetch and for Use::Open; the two
    // differ only for mailto addresses.
    void the_rule_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("fetch");
        QTest::addColumn<bool>("open");
        QTest::newRow("http") << "http://example.com/a.mp4" << true << true;
        QTest::newRow("https, any case") << "HTTPS://Example.com/a" << true << true;
        QTest::newRow("a space in the path") << "http://h/a b.mp4" << true << true;
        QTest::newRow("Chinese in host and path") << "http://例子.测试/文件.mp4" << true << true;
        QTest::newRow("no host") << "http:///a.mp4" << false << false;
        QTest::newRow("one slash") << "https:/example.com" << false << false;
        QTest::newRow("a port out of range") << "http://h:99999/" << false << false;
        QTest::newRow("a leading space") << " http://h/a" << false << false;
        QTest::newRow("a line break") << "http://h/a\nb" << false << false;
        QTest::newRow("a local file") << "file:///etc/passwd" << false << false;
        QTest::newRow("a bare path") << "/etc/passwd" << false << false;
        QTest::newRow("FFmpeg's concat") << "concat:/etc/passwd|/etc/hosts" << false << false;
        QTest::newRow("ftp") << "ftp://h/a" << false << false;
        QTest::newRow("a custom scheme") << "ms-settings:privacy" << false << false;
        QTest::newRow("javascript") << "javascript:alert(1)" << false << false;
        QTest::newRow("empty") << "" << false << false;
        // A mail address may go to the desktop but never be fetched, so these rows expect false
        // then true.
        QTest::newRow("mail address") << "mailto:help@example.com" << false << true;
        QTest::newRow("mail with subject and body") << "mailto:help@example.com?subject=Hi&body=x&cc=a@b.c" << false
                                                    << true;
        // An attach parameter makes even the desktop use refuse the mail address, unlike subject,
        // body and cc above.
        QTest::newRow("mail that attaches a file") << "mailto:help@example.com?attach=/etc/passwd" << false << false;
        QTest::newRow("mail without a recipient") << "mailto:" << false << false;
        QTest::newRow("mail with a host") << "mailto://example.com/x" << false << false;
    }
    void the_rule()
    {
        QFETCH(QString, address);
        QFETCH(bool, fetch);
        QFETCH(bool, open);
        QCOMPARE(web_address::allowed(address, Use::Fetch), fetch);
        QCOMPARE(web_address::allowed(address, Use::Open), open);
    }

    // check returns the same verdict as allowed but also prints a line on refusal: the accepted
    // address prints nothing, so exactly two lines are expected.
    void a_refusal_writes_one_line()
    {
        QStringList lines;
        {
            // The capture covers only this block, so lines are collected before it closes.
            testsupport::StdoutCapture capture;
            QVERIFY(web_address::check(QStringLiteral("https://example.com/"), Use::Open));
            QVERIFY(!web_address::check(QStringLiteral("file:///etc/passwd"), Use::Open));
            QVERIFY(!web_address::check(QStringLiteral("mailto:a@b.c\nx"), Use::Fetch));
            lines = capture.lines();
        }
        // The Open message lists three schemes and the Fetch one two, and the line break in the
        // refused address appears as a space so each refusal stays on one line.
        QCOMPARE(lines, QStringList({QStringLiteral("已拒绝打开地址（只接受 http、https 和 mailto 地址）: file:///etc/passwd"),
                                     QStringLiteral("已拒绝加载地址（只接受 http 和 https 地址）: mailto:a@b.c x")}));
    }

    // The probe and the engine take and refuse the same addresses; one they take plays.
    void the_probe_and_the_engine_agree_data()
    {
        QTest::addColumn<QString>("path");  // after the server's address; "-": the address is `other`
        QTest::addColumn<QString>("other");
        QTest::addColumn<bool>("plays");
        QTest::newRow("a space in the path") << "/a b.mp4" << QString() << true;
        QTest::newRow("Chinese in the path") << "/视频.mp4" << QString() << true;
        // A "-" path means the row tests the address in other directly, and no request ever
        // reaches the server.
        QTest::newRow("no host") << "-" << "http:///a.mp4" << false;
        QTest::newRow("a local file") << "-" << "file:///etc/passwd" << false;
    }
    void the_probe_and_the_engine_agree()
    {
        QFETCH(QString, path);
        QFETCH(QString, other);
        QFETCH(bool, plays);
        FaultServer server;
        // Requests arrive encoded, as a browser sends them.
        server.set_route(QUrl(path).toEncoded(), Route::respond(200, m_clip, {{"Content-Type", "video/mp4"}}));
        const QString url = path == QLatin1String("-") ? other : server.url(path);
        // Probe and engine must both match plays, so a checker that takes an address the other
        // refuses fails here.
        QCOMPARE(probed(url), plays);
        QCOMPARE(played(url), plays);
    }
};

// QTEST_MAIN builds the application object and runs every private slot, each data row separately.
QTEST_MAIN(WebAddressTest)
#include "test_web_address.moc"
