// The fault matrix (see support/fault_matrix.h) for what a card opens: the text and image
// viewers and the download, each on threads of its own, so every fault's row of a consumer runs
// at the same time.
#include <algorithm>
#include <functional>
#include <memory>
#include <vector>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QRegularExpression>
#include <QTextEdit>
#include <QtTest>

#include "common/background_work.h"
#include "support/fault_matrix.h"
#include "support/message_boxes.h"
#include "support/window_leaks.h"
#include "widgets/download_thread.h"
#include "widgets/image_dialog.h"
#include "widgets/text_dialog.h"
#include "widgets/tool_card.h"

using namespace testsupport::fault_matrix;
using testsupport::FaultServer;
using testsupport::MessageBoxCatcher;

namespace {

// What one viewer dialog showed for one fault, read only after its loader signalled success or
// failure (or after the wait gave up on it).
struct ViewerRow {
    QString shown;   // the text view, or the image dialog's status line
    QString label;   // the image dialog's picture area text
    // Whether the image label holds a non-null pixmap; the text batch never sets it, so it stays
    // false there.
    bool picture = false;
    // Stays -1 when the loader never signalled within the batch's wait; wait_fits then judges the
    // row.
    qint64 elapsed_ms = -1;
};

// One row per fault, merged from that fault's two downloads: one to a name that already holds a
// file ("kept") and one to a name that holds nothing ("fresh").
struct DownloadRow {
    QList<testsupport::CaughtBox> boxes;  // of both downloads
    // Bytes found under the kept name after the download; the test requires them to equal
    // earlier_download of that name.
    QByteArray kept_after;  // the name that held an earlier file
    // Set from QFileInfo::exists on the fresh name once the batch is over.
    bool fresh_exists = false;  // the name that held nothing
    QByteArray fresh_after;
    QByteArray beside_kept;  // the next free name beside the earlier file: "... (1).bin"
    // A download that never finished counts as ten times the bound's limit, so one stuck download
    // makes the whole row fail wait_fits.
    qint64 elapsed_ms = -1;  // the longer of the two
    // Filled before any download starts: garbage() for the Garbage fault, otherwise the resource's
    // inflating body.
    QByteArray served;       // what a successful download must hold
};

}  // namespace

// Each data function adds one row per fault and then an afterwards row. Each test slot reads its
// batch's row for that fault. Where the batch has no row, the slot checks the batch's leftovers
// instead.
class FaultMatrixCardsTest : public MatrixTest {
    Q_OBJECT

public:
    // Passes "cards" to MatrixTest.
    FaultMatrixCardsTest() : MatrixTest("cards") {}

private:
    // Each FaultBatch holds the function that fills rows for every fault at once; the test slots
    // only read the rows it produced.
    FaultBatch<ViewerRow> m_text{[this](auto &rows) { run_text_batch(rows); }};
    // Kept so text_viewer can compare the InflatingGzip row with these bytes read as UTF-8.
    QByteArray m_text_inflating;
    FaultBatch<ViewerRow> m_image{[this](auto &rows) { run_image_batch(rows); }};
    FaultBatch<DownloadRow> m_download{[this](auto &rows) { run_download_batch(rows); }};
    // File names left in the desktop folder after every download card is gone; only the afterwards
    // row of download checks them.
    QStringList m_download_folder_after;

    // Passed to wait_fits for each viewer row; its limit() also caps the batch's waits.
    static constexpr Bound VIEWER_BOUND{15000, 5000, 14900};
    static constexpr Bound DOWNLOAD_BOUND{30000, 10000, 29900};

    // ------------------------------------------------------------------------ the batches

    void run_text_batch(QHash<Fault, ViewerRow> &rows)
    {
        // The body served per fault: good for the ordinary faults, inflating for the compressed
        // one, plus headers sent with each answer.
        Resource resource;
        // 400 repetitions of one UTF-8 line, labelled with an explicit utf-8 charset so the
        // viewer's decoding is tested on non-ASCII text.
        resource.good = QStringLiteral("远程文本：编码测试，中文内容。\n").repeated(400).toUtf8();
        resource.inflating = inflating(QByteArray(), QStringLiteral("压缩传输的长文本，一行又一行。\n").toUtf8());
        resource.headers = {{"Content-Type", "text/plain; charset=utf-8"}};
        m_text_inflating = resource.inflating;
        // The only thing read from a text dialog is its editor's plain text.
        run_viewer_batch<TextDialog, ViewerRow>(rows, resource, "text", [](TextDialog &dialog, ViewerRow &row) {
            row.shown = dialog.text_edit->toPlainText();
        });
    }

    void run_image_batch(QHash<Fault, ViewerRow> &rows)
    {
        Resource resource;
        // A 640×480 PNG in the same colour as the compressed picture, so either body decodes to a
        // comparable image.
        resource.good = picture("PNG", QSize(640, 480), QColor(0, 180, 42));
        resource.inflating = inflating_picture(QColor(0, 180, 42));
        resource.headers = {{"Content-Type", "image/png"}};
        run_viewer_batch<ImageDialog, ViewerRow>(rows, resource, "image", [](ImageDialog &dialog, ViewerRow &row) {
            row.shown = dialog.status_label->text();
            row.label = dialog.image_label->text();
            // The pixmap is fetched by value; a null one means the dialog never set an image.
            row.picture = !dialog.image_label->pixmap(Qt::ReturnByValue).isNull();
        });
    }

    // Opens one dialog per fault at the same moment, each on its own path of a single server. It
    // waits until every loader has reported loaded or failed, or until the cap runs out, and then
    // reads each view through read.
    template <typename Dialog, typename Row>
    void run_viewer_batch(QHash<Fault, Row> &rows, const Resource &resource, const char *dir,
                          const std::function<void(Dialog &, Row &)> &read)
    {
        FaultServer server;
        // Each entry is heap-held so the raw pointer captured by done stays valid while the vector
        // reallocates on push_back.
        struct Running {
            Fault fault;
            std::unique_ptr<Dialog> dialog;
            QElapsedTimer clock;
            qint64 elapsed_ms = -1;
        };
        std::vector<std::unique_ptr<Running>> running;
        for (const FaultSpec &spec : FAULTS) {
            // For example, dir "text" and a fault numbered 3 give "/text/3", so every fault has
            // its own server path.
            const QByteArray path = "/" + QByteArray(dir) + "/" + QByteArray::number(int(spec.fault));
            auto entry = std::make_unique<Running>();
            entry->fault = spec.fault;
            // Started before the dialog is built, so any time spent constructing it counts in
            // elapsed_ms.
            entry->clock.start();
            entry->dialog = std::make_unique<Dialog>(serve(server, spec.fault, path, resource),
                                                     QString::fromLatin1(spec.name));
            Running *raw = entry.get();
            // Only the first signal sets the time; a second signal from the same loader does not
            // move it.
            const auto done = [raw] {
                if (raw->elapsed_ms < 0)
                    raw->elapsed_ms = raw->clock.elapsed();
            };
            // The dialog's own slots run first (connected at construction), so the view has
            // changed by the time these record the moment.
            connect_outcome(raw->dialog.get(), done);
            raw->dialog->show();
            running.push_back(std::move(entry));
        }
        // Gives 2000 ms beyond the bound's limit; entries that never signal keep -1 for wait_fits
        // to reject.
        wait_until([&] {
            return std::all_of(running.begin(), running.end(), [](const auto &r) { return r->elapsed_ms >= 0; });
        }, VIEWER_BOUND.limit() + 2000);
        for (const auto &entry : running) {
            // operator[] creates the fault's row if this is the first time the fault is seen.
            Row &row = rows[entry->fault];
            row.elapsed_ms = entry->elapsed_ms;
            read(*entry->dialog, row);
        }
        running.clear();  // the dialogs go; a loader still running releases itself
        // Waits for background work to drain so that no loader from this batch is still running
        // into the next batch or the leak check in cleanup.
        wait_until([] { return background_work::running().load() == 0; }, VIEWER_BOUND.limit());
    }

    // Overloads chosen by the Dialog type in run_viewer_batch. Passing the dialog as the context
    // object ties both connections to the dialog's lifetime.
    static void connect_outcome(TextDialog *dialog, const std::function<void()> &done)
    {
        connect(dialog->loader, &TextLoader::text_loaded, dialog, done);
        connect(dialog->loader, &TextLoader::load_failed, dialog, done);
    }
    static void connect_outcome(ImageDialog *dialog, const std::function<void()> &done)
    {
        connect(dialog->loader, &ImageLoader::image_loaded, dialog, done);
        connect(dialog->loader, &ImageLoader::load_failed, dialog, done);
    }

    // Starts both downloads for each non-hostile fault at once. It then polls until each card has
    // dropped its thread and shown a box, and records file contents under the kept, fresh and
    // next-free names.
    void run_download_batch(QHash<Fault, DownloadRow> &rows)
    {
        FaultServer server;
        // Records every message box the cards raise; boxes_of matches them to cards through the
        // box's parent.
        MessageBoxCatcher boxes;
        QByteArray body;
        // 6000 numbered lines, so the good body is large enough to arrive in more than a few
        // bytes.
        for (int i = 0; i < 6000; ++i)
            body += "line " + QByteArray::number(i) + " of the file being downloaded\n";
        Resource resource;
        resource.good = body;
        resource.inflating = inflating("download: ", QByteArray("0123456789abcdef"));
        resource.headers = {{"Content-Type", "application/octet-stream"}};

        // Two downloads per fault: one whose name already holds an earlier file, which a
        // failure must leave untouched, and one to a fresh name, under which a failure must
        // leave nothing.
        struct Running {
            Fault fault;
            bool fresh = false;
            std::unique_ptr<ToolCard> card;
            QElapsedTimer clock;
            qint64 elapsed_ms = -1;
            QString name;
        };
        std::vector<std::unique_ptr<Running>> running;
        for (const FaultSpec &spec : FAULTS) {
            // Hostile faults start no download, so this batch never writes rows for them.
            if (spec.hostile)
                continue;
            rows[spec.fault].served = spec.fault == Fault::Garbage ? garbage() : resource.inflating;
            for (const bool fresh : {false, true}) {
                // Fault 3, for instance, yields "fault-3-kept.bin" and "fault-3-fresh.bin".
                const QString name = download_name(spec.fault, fresh);
                if (!fresh) {
                    // The earlier file is written before the card exists, so its bytes are on disk
                    // when the download begins.
                    QFile existing(desktop() + QLatin1Char('/') + name);
                    existing.open(QIODevice::WriteOnly);
                    existing.write(earlier_download(name));
                }
                auto entry = std::make_unique<Running>();
                entry->fault = spec.fault;
                entry->fresh = fresh;
                entry->name = name;
                // The card's download URL is the server path "/files/" plus the file name,
                // answered with this fault's behaviour.
                entry->card = std::make_unique<ToolCard>(
                    QStringLiteral("#ff7d00"), QStringLiteral("📦"), QString::fromLatin1(spec.name),
                    QStringLiteral("下载"), QStringLiteral("download"),
                    serve(server, spec.fault, "/files/" + name.toUtf8(), resource));
                entry->clock.start();
                // Starts the download directly, without going through a click.
                entry->card->handle_download();
                running.push_back(std::move(entry));
            }
        }
        // Filters the caught boxes down to those whose parent is this card.
        const auto boxes_of = [&boxes](const ToolCard *card) {
            QList<testsupport::CaughtBox> found;
            for (const testsupport::CaughtBox &box : boxes.boxes()) {
                if (box.parent == card)
                    found << box;
            }
            return found;
        };
        wait_until([&] {
            bool all = true;
            for (const auto &entry : running) {
                // A download counts as finished once its card has no download thread and at least
                // one box belongs to it. The time is taken at the first poll that sees this.
                if (entry->elapsed_ms < 0 && !entry->card->download_thread && !boxes_of(entry->card.get()).isEmpty())
                    entry->elapsed_ms = entry->clock.elapsed();
                all = all && entry->elapsed_ms >= 0;
            }
            return all;
        }, DOWNLOAD_BOUND.limit() + 2000);
        for (const auto &entry : running) {
            DownloadRow &row = rows[entry->fault];
            // The two downloads of a fault fold into their row by taking the larger time.
            row.elapsed_ms = std::max(row.elapsed_ms, entry->elapsed_ms < 0 ? qint64(DOWNLOAD_BOUND.limit() * 10) : entry->elapsed_ms);
            const QList<testsupport::CaughtBox> shown = boxes_of(entry->card.get());
            row.boxes += shown;
            const QString path = desktop() + QLatin1Char('/') + entry->name;
            if (entry->fresh) {
                row.fresh_exists = QFileInfo::exists(path);
                row.fresh_after = file_bytes(path);
            } else {
                row.kept_after = file_bytes(path);
                // The next free name beside the kept file, e.g. "fault-3-kept (1).bin", which is
                // where a success must land.
                row.beside_kept = file_bytes(desktop() + QLatin1Char('/') + next_free_name(entry->name));
            }
        }
        // Destroys the cards before waiting on background work, so any thread they started can
        // end.
        running.clear();
        wait_until([] { return background_work::running().load() == 0; }, DOWNLOAD_BOUND.limit());
        // Listed after all cards are gone and background work has drained, including hidden files,
        // sorted by name.
        m_download_folder_after = QDir(desktop()).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
    }

    static QString download_name(Fault fault, bool fresh)
    {
        return QStringLiteral("fault-%1-%2.bin").arg(int(fault)).arg(fresh ? QStringLiteral("fresh") : QStringLiteral("kept"));
    }

    static QString next_free_name(const QString &name)
    {
        // Replaces every ".bin"; names from download_name contain it once, as in
        // "fault-3-kept.bin" → "fault-3-kept (1).bin".
        return QString(name).replace(QStringLiteral(".bin"), QStringLiteral(" (1).bin"));
    }

    static QByteArray earlier_download(const QString &name)
    {
        // Each kept file holds text built from its own name, so one download cannot pass by
        // leaving another file's bytes.
        return "an earlier download of " + name.toUtf8() + " that must survive a failed one";
    }

private slots:
    void initTestCase()
    {
        // Must run before any batch, since the batches depend on the fixture it prepares.
        prepare();
        // Fails early if the compressed picture does not inflate a hundredfold, since the image
        // rows rely on that.
        QVERIFY(inflates_a_hundredfold(inflating_picture(Qt::red)));
    }

    // Writes the table of everything record collected, once all slots have run.
    void cleanupTestCase() { write_table(); }

    // A batch's dialogs and windows go with it.
    void cleanup() { testsupport::verify_no_leaked_windows(); }

    // ---------------------------------------------------------------- the text viewer

    void text_viewer_data()
    {
        QTest::addColumn<Fault>("fault");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<bool>("cut");  // "shown" is the beginning; the client's text follows, cut at 50
        // Called once per fault to append that fault's expected values in column order.
        add_rows([](QTestData &row, Fault fault) {
            const QString failed = QStringLiteral("❌ 文本加载失败: ");
            switch (fault) {
            case Fault::Refused:
            case Fault::StallMidBody:
            case Fault::ResetMidBody:
                row << failed + QStringLiteral("网络连接失败") << false;
                break;
            case Fault::NeverAnswers:
            case Fault::StallBeforeHeaders:
                row << failed + QStringLiteral("请求超时，请检查网络连接") << false;
                break;
            case Fault::ShortBody:
            case Fault::RedirectLoop:
                row << failed + QStringLiteral("错误: ") << true;
                break;
            case Fault::NotFound:
                row << failed + QStringLiteral("HTTP错误: 404") << false;
                break;
            case Fault::ServerError:
                row << failed + QStringLiteral("HTTP错误: 500") << false;
                break;
            case Fault::Garbage:
                row << garbage_words() << false;  // what no decoder reads is dropped
                break;
            case Fault::GzipBomb:
            case Fault::EndlessBody:
                row << failed + QStringLiteral("错误: 回答超过 16 MB 的上限") << false;
                break;
            default:
                // For InflatingGzip, text_viewer swaps this empty expectation for the served text;
                // any other fault that reaches here must leave the view empty.
                row << QString() << false;  // the inflated text, whole
                break;
            }
        });
        // The afterwards row carries no expectations; its slot only checks leftovers.
        add_afterwards_row([](QTestData &row) { row << QString() << false; });
    }

    void text_viewer()
    {
        QFETCH(Fault, fault);
        QFETCH(QString, shown);
        QFETCH(bool, cut);
        // Null means this row has no fault result in the batch, which is the afterwards row's
        // path.
        const ViewerRow *found = m_text.row(fault);
        if (!found)
            return check_leftovers(m_text.leftovers());
        // The expected text is only known after the batch has built its resource, so it is filled
        // in here.
        if (fault == Fault::InflatingGzip)
            shown = QString::fromUtf8(m_text_inflating);
        const ViewerRow &row = *found;
        QString why;
        // wait_fits judges elapsed_ms against the bound and fills why with the reason when it
        // fails.
        QVERIFY2(wait_fits(fault, row.elapsed_ms, VIEWER_BOUND, &why), qPrintable(why));
        // With cut, the shown text must begin with the expected prefix, and the client's text that
        // follows is cut at 50.
        if (cut)
            QVERIFY2(cut_text(row.shown, shown, 50), qPrintable(row.shown));
        else
            QVERIFY2(row.shown == shown, qPrintable(one_line(row.shown, 200)));
        // Only the first 70 characters of the view, on one line, go into the table.
        record("text viewer", fault, QStringLiteral("\"%1\"").arg(one_line(row.shown, 70)), row.elapsed_ms, VIEWER_BOUND);
    }

    // ---------------------------------------------------------------- the image viewer

    void image_viewer_data()
    {
        QTest::addColumn<Fault>("fault");
        QTest::addColumn<QString>("status");
        QTest::addColumn<bool>("cut");  // "status" is the beginning; the client's text follows, cut at 50
        add_rows([](QTestData &row, Fault fault) {
            switch (fault) {
            case Fault::Refused:
            case Fault::StallMidBody:
            case Fault::ResetMidBody:
                row << QStringLiteral("网络连接失败") << false;
                break;
            case Fault::NeverAnswers:
            case Fault::StallBeforeHeaders:
                row << QStringLiteral("请求超时，请检查网络连接") << false;
                break;
            case Fault::ShortBody:
            case Fault::RedirectLoop:
                row << QStringLiteral("错误: ") << true;
                break;
            case Fault::NotFound:
                row << QStringLiteral("HTTP错误: 404") << false;
                break;
            case Fault::ServerError:
                row << QStringLiteral("HTTP错误: 500") << false;
                break;
            case Fault::Garbage:
                row << QStringLiteral("图片加载失败") << false;
                break;
            case Fault::GzipBomb:
            case Fault::EndlessBody:
                row << QStringLiteral("错误: 回答超过 32 MB 的上限") << false;
                break;
            default:
                row << QStringLiteral("图片加载成功") << false;
                break;
            }
        });
        add_afterwards_row([](QTestData &row) { row << QString() << false; });
    }

    void image_viewer()
    {
        QFETCH(Fault, fault);
        QFETCH(QString, status);
        QFETCH(bool, cut);
        const ViewerRow *found = m_image.row(fault);
        if (!found)
            return check_leftovers(m_image.leftovers());
        const ViewerRow &row = *found;
        QString why;
        QVERIFY2(wait_fits(fault, row.elapsed_ms, VIEWER_BOUND, &why), qPrintable(why));
        if (cut)
            QVERIFY2(cut_text(row.shown, status, 50), qPrintable(row.shown));
        else
            QCOMPARE(row.shown, status);
        // Only InflatingGzip should display a picture; every other fault must leave no pixmap and
        // the failure text in the picture area.
        const bool success = fault == Fault::InflatingGzip;
        QCOMPARE(row.picture, success);
        QCOMPARE(row.label, success ? QString() : QStringLiteral("❌ 图片加载失败"));
        record("image viewer", fault,
               QStringLiteral("status \"%1\"%2").arg(one_line(row.shown, 60), success ? QStringLiteral(", picture shown") : QStringLiteral(", \"❌ 图片加载失败\"")),
               row.elapsed_ms, VIEWER_BOUND);
    }

    // ---------------------------------------------------------------- the download

    void download_data()
    {
        QTest::addColumn<Fault>("fault");
        QTest::addColumn<int>("icon");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("cut");  // "text" is the beginning; the client's text follows, cut at 30
        add_rows([](QTestData &row, Fault fault) {
            // Stored as int because the icon column is declared as int.
            const int critical = QMessageBox::Critical;
            const QString failed = QStringLiteral("下载失败");
            switch (fault) {
            case Fault::Refused:
            case Fault::StallMidBody:
            case Fault::ResetMidBody:
                row << critical << failed << QStringLiteral("网络连接失败") << false;
                break;
            case Fault::NeverAnswers:
            case Fault::StallBeforeHeaders:
                row << critical << failed << QStringLiteral("下载超时") << false;
                break;
            case Fault::ShortBody:
            case Fault::RedirectLoop:
                row << critical << failed << QStringLiteral("下载错误: ") << true;
                break;
            case Fault::NotFound:
                // 404 and 500 are prefixes with cut set, so further text after the status code is
                // allowed.
                row << critical << failed << QStringLiteral("下载错误: 404") << true;
                break;
            case Fault::ServerError:
                row << critical << failed << QStringLiteral("下载错误: 500") << true;
                break;
            default:  // the body is the file, whatever it holds
                row << int(QMessageBox::Information) << QStringLiteral("下载成功")
                    << QStringLiteral("✅ 文件已成功下载到桌面！") << false;
                break;
            }
        }, false);
        // Placeholder values for the afterwards row, which reads none of them.
        add_afterwards_row([](QTestData &row) { row << 0 << QString() << QString() << false; });
    }

    void download()
    {
        QFETCH(Fault, fault);
        QFETCH(int, icon);
        QFETCH(QString, title);
        QFETCH(QString, text);
        QFETCH(bool, cut);
        const DownloadRow *found = m_download.row(fault);
        if (!found) {
            // Leftovers are checked first, then the folder listing taken after the batch.
            check_leftovers(m_download.leftovers());
            // Whatever a failure leaves is a partial ".part" file with its note, never a file
            // that pretends to be finished; a success beside an earlier file takes the next name.
            for (const QString &name : m_download_folder_after) {
                // Accepts names like "fault-3-kept (1).bin", "fault-3-fresh.bin.part" and
                // "fault-3-fresh.bin.part.json", and nothing else.
                QVERIFY2(QRegularExpression(QStringLiteral("^fault-\\d+-(kept|fresh)( \\(1\\))?\\.bin(\\.part(\\.json)?)?$"))
                             .match(name).hasMatch(),
                         qPrintable(name));
            }
            return;
        }
        const DownloadRow &row = *found;
        QString why;
        QVERIFY2(wait_fits(fault, row.elapsed_ms, DOWNLOAD_BOUND, &why), qPrintable(why));
        // One box per download, from the kept and the fresh card together.
        QCOMPARE(row.boxes.size(), 2);
        const bool success = icon == QMessageBox::Information;
        QStringList texts;
        for (const testsupport::CaughtBox &box : row.boxes) {
            QCOMPARE(int(box.icon), icon);
            QCOMPARE(box.title, title);
            texts << box.text;
            if (cut)
                QVERIFY2(cut_text(box.text, text, 30) || box.text == text, qPrintable(box.text));
            else if (!success)
                QCOMPARE(box.text, text);
        }
        // An earlier file is never replaced.
        QCOMPARE(row.kept_after, earlier_download(download_name(fault, false)));
        if (success) {
            // A success puts the whole file under the name, or beside an earlier file under
            // the next free name, which the box names.
            texts.sort();
            // After sorting, the plain text comes first because it is a prefix of the saved-as
            // text, which names the next free name of the kept file.
            QCOMPARE(texts, (QStringList{text, text + QStringLiteral("\n已保存为：") + next_free_name(download_name(fault, false))}));
            // The message gives both sizes, since printing the bytes themselves would be
            // unreadable.
            QVERIFY2(row.beside_kept == row.served, qPrintable(QStringLiteral("%1 bytes under the name, %2 served")
                                                                   .arg(row.beside_kept.size()).arg(row.served.size())));
            // The fresh download must create its file under its own name, with exactly the served
            // bytes.
            QVERIFY(row.fresh_exists);
            QVERIFY(row.fresh_after == row.served);
        } else {
            QVERIFY2(!row.fresh_exists, "a failed download left a file under its final name");
            // Checks that a failure wrote nothing under the next free name beside the kept file.
            QVERIFY2(row.beside_kept.isNull(), "a failed download left a file under the next free name");
        }
        // Records the first box's title and text with a summary of what happened to the files.
        record("download", fault,
               QStringLiteral("%1 \"%2\"; %3").arg(row.boxes.first().title, one_line(row.boxes.first().text, 50),
                                                  success ? QStringLiteral("the whole file under its name, or the next free one")
                                                          : QStringLiteral("earlier file untouched, no new file under the name")),
               row.elapsed_ms, DOWNLOAD_BOUND);
    }
};

// Supplies main, which creates the application and runs every private slot in order.
QTEST_MAIN(FaultMatrixCardsTest)
#include "test_fault_matrix_cards.moc"
