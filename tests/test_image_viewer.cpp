// The remote image viewer against a real local HTTP server: the fit into 400 x 300, the shared
// cache, the status line's sequence, failures, and a dialog that goes away mid-request.
#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QMutexLocker>
#include <QPixmap>
#include <QTemporaryDir>
#include <QtTest>

#include "common/background_work.h"
#include "support/fault_server.h"
#include "support/fifo_watch.h"
#include "support/image_bytes.h"
#include "support/window_leaks.h"
#include "widgets/image_dialog.h"
#include "widgets/viewer_dialogs.h"

using testsupport::FaultServer;
using testsupport::Route;

// Route must be a registered metatype so that QTest::addColumn<Route> and QFETCH can carry it
// through the data tables below.
Q_DECLARE_METATYPE(testsupport::Route)

namespace {

// The first two texts mark a load still in progress; result_shown treats any other status text as
// the final outcome.
const QString CONNECTING = QStringLiteral("正在连接服务器...");
const QString DOWNLOADING = QStringLiteral("正在下载图片...");
const QString LOADED = QStringLiteral("图片加载成功");
const QString LOADED_SHEET = QStringLiteral("background: transparent; border: none;");
// One generous limit for every wait on a load.
constexpr int LOAD_WAIT_MS = 30000;

// Opaque RGB32 fill of one colour, so the encoded bytes depend only on size and format.
QByteArray encoded(const QSize &size, const char *format = "PNG")
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(QColor(30, 120, 200));
    return testsupport::image_bytes(image, format);
}

bool cached(const QString &url)
{
    return ImageLoader::_image_cache.contains(url);
}

// ARGB32 is four bytes per pixel, which the cache test uses: 100 x 100 is 40,000 bytes.
QImage filled(const QSize &size, const QColor &colour)
{
    QImage image(size, QImage::Format_ARGB32);
    image.fill(colour);
    return image;
}

// A 100 x 100 SVG: white, with a 50 x 100 picture on the left, embedded as PNG data (green), and
// one on the right that `right_href` names.
QByteArray svg_with_images(const QString &right_href)
{
    // The right half of the picture shows the white background unless the second <image> is
    // actually drawn.
    const QByteArray green = testsupport::image_bytes(filled(QSize(50, 100), Qt::green));
    return "<svg xmlns='http://www.w3.org/2000/svg' xmlns:xlink='http://www.w3.org/1999/xlink'"
           " width='100' height='100'><rect width='100' height='100' fill='white'/>"
           "<image x='0' y='0' width='50' height='100' xlink:href='data:image/png;base64,"
        + green.toBase64() + "'/><image x='50' y='0' width='50' height='100' xlink:href='"
        + right_href.toUtf8() + "'/></svg>";
}

// Every text the status line shows, in order: recorded before each event that the application
// delivers, so a text that lasts only until the next queued signal is seen too.
class StatusTrace : public QObject {
public:
    // The list starts with the label's current text, so m_texts is never empty and last() in
    // record is always valid.
    explicit StatusTrace(QLabel *label) : m_label(label)
    {
        m_texts << label->text();
        // Filtering on the application sees every event delivered to any object, so a text set and
        // replaced within the same pass of queued signals is still caught.
        qApp->installEventFilter(this);
    }
    ~StatusTrace() override { qApp->removeEventFilter(this); }
    Q_DISABLE_COPY_MOVE(StatusTrace)

    QStringList texts()
    {
        // One last record catches a change made after the final event was filtered.
        record();
        return m_texts;
    }

protected:
    bool eventFilter(QObject *, QEvent *) override
    {
        record();
        // Returning false only observes; every event still reaches its target.
        return false;
    }

private:
    void record()
    {
        // QPointer turns null once the label is destroyed, after which nothing more is recorded;
        // only changes are appended, so repeated events add no duplicates.
        if (m_label && m_label->text() != m_texts.last())
            m_texts << m_label->text();
    }

    QPointer<QLabel> m_label;
    QStringList m_texts;
};

}  // namespace

class ImageViewerTest : public QObject {
    Q_OBJECT

    FaultServer m_server;

    static bool result_shown(const ImageDialog &dialog)
    {
        const QString status = dialog.status_label->text();
        return status != CONNECTING && status != DOWNLOADING;
    }

private slots:
    void cleanup()
    {
        // A loader that outlives its test could touch the next one, so each test ends only once
        // the background work counter is back to zero, then checks that no window was left open.
        QTRY_COMPARE_WITH_TIMEOUT(background_work::running().load(), 0, LOAD_WAIT_MS);
        testsupport::verify_no_leaked_windows();
    }

    void fitted_size_data()
    {
        QTest::addColumn<QSize>("image");
        QTest::addColumn<QSize>("shown");

        // The expected sizes fit inside 400 x 300 keeping the aspect ratio, truncated rather than
        // rounded and never enlarged; for example 1920 x 1080 takes the smaller factor 400/1920,
        // giving 400 x 225, and 1080 x 1920 takes 300/1920, giving 168.75, truncated to 168.
        QTest::newRow("400 x 300 unscaled") << QSize(400, 300) << QSize(400, 300);
        QTest::newRow("800 x 600") << QSize(800, 600) << QSize(400, 300);
        QTest::newRow("1920 x 1080") << QSize(1920, 1080) << QSize(400, 225);
        QTest::newRow("1080 x 1920") << QSize(1080, 1920) << QSize(168, 300);
        QTest::newRow("401 x 300, the fit truncates twice") << QSize(401, 300) << QSize(399, 299);
        QTest::newRow("100 x 80 never enlarged") << QSize(100, 80) << QSize(100, 80);
        QTest::newRow("5000 x 2 keeps one pixel") << QSize(5000, 2) << QSize(400, 1);
    }

    void fitted_size()
    {
        QFETCH(QSize, image);
        QFETCH(QSize, shown);
        // Each row gets its own URL from its data tag, because the shared cache is keyed by URL
        // and a reused path would return the picture of an earlier row.
        const QByteArray path = "/fit/" + QByteArray(QTest::currentDataTag()).toPercentEncoding() + ".png";
        m_server.set_route(path, Route::respond(200, encoded(image), {{"Content-Type", "image/png"}}));

        ImageDialog dialog(m_server.url(QString::fromLatin1(path)), QStringLiteral("图片"));
        dialog.show();
        QTRY_VERIFY_WITH_TIMEOUT(result_shown(dialog), LOAD_WAIT_MS);
        QCOMPARE(dialog.status_label->text(), LOADED);
                QCOMPARE(dialog.image_label->pixmap(Qt::ReturnByValue).size(), shown);
        // The loaded sheet is what a success sets; the failures test checks that a failure leaves
        // the earlier sheet in place.
        QCOMPARE(dialog.image_label->styleSheet(), LOADED_SHEET);
    }

    void second_opening_comes_from_the_cache()
    {
        const QString url = m_server.url(QStringLiteral("/cached.png"));
        m_server.set_route("/cached.png", Route::respond(200, encoded(QSize(64, 48))));
        // Counting starts at zero here, so the count of 1 checked on both passes proves the second
        // opening made no request.
        m_server.reset_counts();

        for (int opening = 1; opening <= 2; ++opening) {
            ImageDialog dialog(url, QStringLiteral("缓存"));
            StatusTrace trace(dialog.status_label);
            dialog.show();
            QTRY_VERIFY_WITH_TIMEOUT(result_shown(dialog), LOAD_WAIT_MS);
            // Even when the picture comes from the cache, the status line still passes through
            // both progress texts before the success text.
            QCOMPARE(trace.texts(), QStringList({CONNECTING, DOWNLOADING, LOADED}));
            QCOMPARE(dialog.image_label->pixmap(Qt::ReturnByValue).size(), QSize(64, 48));
            QCOMPARE(m_server.request_count("/cached.png"), 1);
        }
    }

    void recognised_from_the_bytes_data()
    {
        QTest::addColumn<QByteArray>("path");
        QTest::addColumn<Route>("route");

        // Each row gives the image a misleading Content-Type or file name, so the 30 x 20 size can
        // only come from decoding the bytes themselves.
        QTest::newRow("PNG announced as HTML, named .txt")
            << QByteArray("/picture.txt")
            << Route::respond(200, encoded(QSize(30, 20)), {{"Content-Type", "text/html"}});
        QTest::newRow("JPEG announced as PNG, no extension")
            << QByteArray("/picture") << Route::respond(200, encoded(QSize(30, 20), "JPEG"), {{"Content-Type", "image/png"}});
        Route compressed = Route::respond(200, encoded(QSize(30, 20)), {{"Content-Type", "image/png"}});
        // Only this route sets gzip, leaving the loader to undo the compression before decoding.
        compressed.gzip = true;
        QTest::newRow("gzip content coding undone") << QByteArray("/gzipped.png") << compressed;
    }

    void recognised_from_the_bytes()
    {
        QFETCH(QByteArray, path);
        QFETCH(Route, route);
        m_server.set_route(path, route);

        ImageDialog dialog(m_server.url(QString::fromLatin1(path)), QStringLiteral("图片"));
        dialog.show();
        QTRY_VERIFY_WITH_TIMEOUT(result_shown(dialog), LOAD_WAIT_MS);
        QCOMPARE(dialog.status_label->text(), LOADED);
        QCOMPARE(dialog.image_label->pixmap(Qt::ReturnByValue).size(), QSize(30, 20));
    }

    void failures_data()
    {
        QTest::addColumn<Route>("route");
        QTest::addColumn<QString>("status");

        QTest::newRow("status 404") << Route::respond(404, encoded(QSize(10, 10))) << QStringLiteral("HTTP错误: 404");
        QTest::newRow("HTML with status 200")
            << Route::respond(200, "<html><body>不是图片</body></html>", {{"Content-Type", "image/png"}})
            << QStringLiteral("图片加载失败");
        QTest::newRow("connection reset before the answer")
            << Route::fault(Route::ResetBeforeHeaders) << QStringLiteral("网络连接失败");
        // Hostile pictures: refused before they can take memory.
        QTest::newRow("a 30,000 x 30,000 PNG, refused before decoding")
            << Route::respond(200, testsupport::png_of_zeros(30000, 30000))
            << QStringLiteral("图片过大，无法显示（30000 × 30000 像素）");
        QTest::newRow("gzip: 1 GB once decoded")
            << Route::respond(200, testsupport::gzip_of_zeros(qint64(1) << 30), {{"Content-Encoding", "gzip"}})
            << QStringLiteral("错误: 回答超过 32 MB 的上限");
        QTest::newRow("a body without end")
            << Route::fault(Route::Endless, QByteArray(64 * 1024, '\0')) << QStringLiteral("错误: 回答超过 32 MB 的上限");
        // Each rect element is 28 bytes, so 200,000 of them make about 5.6 MB of SVG, past the 4
        // MB in the row name.
        QByteArray dense_svg = "<svg xmlns='http://www.w3.org/2000/svg' width='10' height='10'>";
        dense_svg += QByteArray("<rect width='1' height='1'/>").repeated(200000) + "</svg>";
        QTest::newRow("an SVG of over 4 MB") << Route::respond(200, dense_svg) << QStringLiteral("图片过大，无法显示");
    }

    void failures()
    {
        QFETCH(Route, route);
        QFETCH(QString, status);
        const QByteArray path = "/broken/" + QByteArray(QTest::currentDataTag()).toPercentEncoding();
        m_server.set_route(path, route);
        const QString url = m_server.url(QString::fromLatin1(path));

        ImageDialog dialog(url, QStringLiteral("图片"));
        // Read before show so the comparison below proves a failure leaves the loading sheet
        // unchanged.
        const QString loading_sheet = dialog.image_label->styleSheet();
        dialog.show();
        QTRY_VERIFY_WITH_TIMEOUT(result_shown(dialog), LOAD_WAIT_MS);
        QCOMPARE(dialog.status_label->text(), status);
        QCOMPARE(dialog.image_label->text(), QStringLiteral("❌ 图片加载失败"));
        QCOMPARE(dialog.image_label->styleSheet(), loading_sheet);
        // A failed load must not be cached, so reopening the same URL tries the network again.
        QVERIFY(!cached(url));  // so the next opening tries again
    }

    // An SVG is drawn at a bounded size, never at the width it declares, and what its <image>
    // elements name is drawn only when it is a picture embedded in the document: a local file
    // is never read, and an idle pipe does not block the load.
    void svg_pictures_data()
    {
        QTest::addColumn<QByteArray>("svg");
        QTest::addColumn<QSize>("decoded");
        QTest::addColumn<QSize>("shown");
        // When true, the SVG is gzip-compressed before serving, with the same image/svg+xml
        // Content-Type.
        QTest::addColumn<bool>("gzipped");  // served as svgz

        QTest::newRow("123 bytes declaring 30,000 x 30,000")
            << QByteArray("<svg xmlns='http://www.w3.org/2000/svg' width='30000' height='30000'>"
                          "<rect width='30000' height='30000' fill='#1e78c8'/></svg>")
            << QSize(5792, 5792) << QSize(300, 300) << false;
        QTest::newRow("30,000 x 10 is drawn no wider than 16,384")
            << QByteArray("<svg xmlns='http://www.w3.org/2000/svg' width='30000' height='10'><rect width='30000' height='10'/></svg>")
            << QSize(16384, 5) << QSize(400, 1) << false;
        // An empty svg column asks svg_pictures to build the document with svg_with_images; a tag
        // containing "pipe" points the right image at the FIFO instead of the PNG file.
        QTest::newRow("<image> of a local picture") << QByteArray() << QSize(100, 100) << QSize(100, 100) << false;
        QTest::newRow("<image> of a local picture, svgz") << QByteArray() << QSize(100, 100) << QSize(100, 100) << true;
        QTest::newRow("<image> of an idle pipe") << QByteArray() << QSize(100, 100) << QSize(100, 100) << false;
    }
    void svg_pictures()
    {
        QFETCH(QByteArray, svg);
        QFETCH(QSize, decoded);
        QFETCH(QSize, shown);
        QFETCH(bool, gzipped);
        QTemporaryDir dir;
        testsupport::FifoWatch pipe;
        QVERIFY(pipe.valid());
        const QString local = dir.filePath(QStringLiteral("red.png"));
        // The local file is red, so a drawn right half would read red at the pixel checked below
        // instead of white.
        QVERIFY(filled(QSize(50, 100), Qt::red).save(local));
        const bool with_images = svg.isEmpty();
        if (with_images)
            svg = svg_with_images(QByteArray(QTest::currentDataTag()).contains("pipe") ? pipe.path() : local);
        const QByteArray path = "/svg/" + QByteArray(QTest::currentDataTag()).toPercentEncoding();
        m_server.set_route(path, Route::respond(200, gzipped ? testsupport::gzip_compress(svg) : svg,
                                                {{"Content-Type", "image/svg+xml"}}));
        const QString url = m_server.url(QString::fromLatin1(path));

        ImageDialog dialog(url, QStringLiteral("矢量图"));
        dialog.show();
        QTRY_VERIFY_WITH_TIMEOUT(result_shown(dialog), LOAD_WAIT_MS);
        QCOMPARE(dialog.status_label->text(), LOADED);
        // The cached image holds the bounded size the SVG was drawn at, while the label holds that
        // image fitted into 400 x 300; the 30,000 x 10 row becomes 16,384 x 5 and then 400 x 1.
        QCOMPARE(ImageLoader::_image_cache.value(url).size(), decoded);
        const QImage picture = dialog.image_label->pixmap(Qt::ReturnByValue).toImage();
        QCOMPARE(picture.size(), shown);
        // The FIFO is watched for reads, so a loader that opened the pipe to load it would be
        // caught here.
        QVERIFY(!pipe.was_read());
        if (with_images) {
            QCOMPARE(QColor(picture.pixel(25, 50)), QColor(Qt::green));  // embedded: drawn
            QCOMPARE(QColor(picture.pixel(75, 50)), QColor(Qt::white));  // local: left out
        }
    }

    // The shared cache keeps to its budget of bytes, letting the least recently used go first.
    void the_cache_keeps_to_its_budget()
    {
        const QImage picture = filled(QSize(100, 100), Qt::blue);  // 40,000 bytes
        // The budget is 120,000 bytes: exactly three 40,000-byte pictures.
        PictureCache cache(3 * picture.sizeInBytes());
        cache.insert(QStringLiteral("a"), picture);
        cache.insert(QStringLiteral("b"), picture);
        cache.insert(QStringLiteral("c"), picture);
        // Reading "a" marks it as recently used, so inserting "d" evicts "b" instead.
        QVERIFY(!cache.value(QStringLiteral("a")).isNull());  // "a" is now the most recent
        cache.insert(QStringLiteral("d"), picture);
        QVERIFY(cache.contains(QStringLiteral("a")));
        QVERIFY(!cache.contains(QStringLiteral("b")));  // the least recently used went
        QVERIFY(cache.contains(QStringLiteral("c")));
        QVERIFY(cache.contains(QStringLiteral("d")));
        QCOMPARE(cache.bytes(), 3 * picture.sizeInBytes());

        cache.insert(QStringLiteral("c"), filled(QSize(100, 50), Qt::red));  // replaced, not added
        // Replacing "c" with a 100 x 50 picture (20,000 bytes) gives 40,000 + 20,000 + 40,000 =
        // 100,000 bytes, which is 2.5 pictures.
        QCOMPARE(cache.bytes(), qint64(2.5 * picture.sizeInBytes()));
        // 100 x 400 is 160,000 bytes, more than the whole budget; it is not stored, and "a"
        // surviving shows that nothing was evicted to make room for it.
        cache.insert(QStringLiteral("huge"), filled(QSize(100, 400), Qt::red));  // over the budget alone
        QVERIFY(!cache.contains(QStringLiteral("huge")));
        QVERIFY(cache.contains(QStringLiteral("a")));
        QCOMPARE(ImageLoader::_image_cache.budget(), qint64(192) * 1024 * 1024);
    }

    // The card's entry point: a modal run with a maximise button, returning once closed.
    void runs_modally_until_closed()
    {
        m_server.set_route("/modal.png", Route::respond(200, encoded(QSize(20, 10))));
        QString title;
        Qt::WindowModality modality = Qt::NonModal;
        bool maximisable = false;
        // show_image_dialog does not return while the dialog is open, so this 10 ms timer, firing
        // inside the modal loop, is the only way to inspect the dialog and close it; it waits
        // until a result is shown so the load has finished first.
        QTimer closer;
        connect(&closer, &QTimer::timeout, [&] {
            auto *dialog = qobject_cast<ImageDialog *>(QApplication::activeModalWidget());
            if (!dialog || !result_shown(*dialog))
                return;
            title = dialog->windowTitle();
            modality = dialog->windowModality();
            maximisable = dialog->windowFlags().testFlag(Qt::WindowMaximizeButtonHint);
            dialog->reject();
        });
        closer.start(10);

        QWidget card;
        show_image_dialog(m_server.url(QStringLiteral("/modal.png")), QStringLiteral("模态图片"), &card);
        QCOMPARE(title, QStringLiteral("模态图片"));
        QCOMPARE(modality, Qt::ApplicationModal);
        QVERIFY(maximisable);
        // After the call returns, no ImageDialog is left among the card's children.
        QVERIFY(card.findChildren<ImageDialog *>().isEmpty());
    }

    void dialog_closed_mid_request()
    {
        Route slow = Route::respond(200, encoded(QSize(50, 50)));
        // The server stalls 300 ms before sending headers, which keeps the request open while the
        // dialog is deleted.
        slow.kind = Route::StallBeforeHeaders;
        slow.stall_ms = 300;
        m_server.set_route("/slow.png", slow);
        m_server.reset_counts();
        const QString url = m_server.url(QStringLiteral("/slow.png"));

        auto *dialog = new ImageDialog(url, QStringLiteral("慢"));
        dialog->show();
        // The guard turns null when the loader is destroyed, and that is what the wait below looks
        // for.
        QPointer<ImageLoader> loader = dialog->loader;
        // Deleting only after the server has seen the request makes sure the dialog goes away
        // while the request is in flight.
        QTRY_COMPARE(m_server.request_count("/slow.png"), 1);
        delete dialog;
        // The result goes nowhere, yet the picture is cached and the loader releases itself.
        QTRY_VERIFY(loader.isNull());
        QVERIFY(cached(url));
    }
};

QTEST_MAIN(ImageViewerTest)
#include "test_image_viewer.moc"
