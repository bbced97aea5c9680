// The reference service host as a real process on a real socket: the five catalogue actions,
// absolute addresses, media files with byte ranges, refused path escapes, the feedback rule and
// its storage, hostile requests, catalogue mistakes at start, the request log and a clean stop.
#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <memory>
#include <thread>
#include <vector>

#include "support/http_exchange.h"
#include "support/reference_host.h"
#include "support/test_env.h"

namespace {

// Section names in the order the demo catalogue lists them. nav_items must give exactly this list.
// tool_data keys its cards by the first four names, and the last two carry no cards there.
const QStringList kSectionOrder = {QStringLiteral("会员登录区域"), QStringLiteral("跨境工具"),
    QStringLiteral("运营资料"), QStringLiteral("学习视频"), QStringLiteral("播放页"), QStringLiteral("我要提建议")};

// The demo catalogue in the source tree. The shared host serves it, and tests read its files
// directly to compare them with what the host sends.
QString demo_dir()
{
    return testsupport::source_dir() + QStringLiteral("/host/demo");
}

// Gives an empty array when the file cannot be opened, so callers either check for content first
// or compare the result against an answer body.
QByteArray read_file(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Parent folders are made first, so a path such as icons/a.svg or media/texts/notes.txt in a fresh
// temporary folder is written in one call. Success needs both the open and a full-length write, so
// an empty array counts as written.
bool write_file(const QString &path, const QByteArray &data)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(data) == data.size();
}

using HostProcess = testsupport::ReferenceHost;

using testsupport::Answer;
using testsupport::form;
using testsupport::http;
using testsupport::is_json_refusal;
using testsupport::raw_exchange;
using testsupport::raw_get;

// Feedback goes as a form-encoded POST with the three fields the host reads. Contact and content
// pass exactly as given, so tests can send spaces, controls or an empty contact and then see what
// the host keeps.
Answer post_feedback(const HostProcess &host, const QString &contact, const QString &content)
{
    return http(host.base_url() + QStringLiteral("/feedback_api.php"), "POST",
        form({{"action", QStringLiteral("add_feedback")}, {"contact", contact}, {"content", content}}),
        {{"Content-Type", "application/x-www-form-urlencoded"}});
}

// Builds a whole HTTP/1.1 POST to the feedback endpoint as raw bytes, with Connection: close so
// the host ends the connection after its answer. An empty content_type leaves out the Content-Type
// line altogether. Content-Length is the body's byte count: a 30-byte body gives "Content-Length:
// 30", then the blank line, then the body.
QByteArray raw_post(const QByteArray &content_type, const QByteArray &body)
{
    QByteArray request = "POST /feedback_api.php HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n";
    if (!content_type.isEmpty())
        request += "Content-Type: " + content_type + "\r\n";
    return request + "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body;
}

// The process's peak resident memory in KiB, from the kernel's own count.
qint64 peak_memory_kib(qint64 pid)
{
    // Returns -1 when the process is gone or its status file cannot be read, and also when no
    // VmHWM line is found.
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        // A line reads like "VmHWM:   12345 kB". Dropping the six-character label, trimming and
        // taking the first space-separated word gives 12345. The value is a high-water mark, so it
        // never falls, and a difference of two readings measures the worst moment between them.
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

// Sends `head`, then up to `body_bytes` of filler as `framing` frames it, without waiting for the
// answer (as an attacker would), then reads what comes back. Gives the answer's status, or 0 when
// the host closed the connection before answering or taking the whole body.
int flood_upload(quint16 port, const QByteArray &head, qint64 body_bytes, bool chunked)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Neither side may wait forever: a host that stops reading without closing fails the test.
    const timeval wait{30, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait);
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    // A failed connect gives -1, which none of the callers' expected statuses includes, so the
    // test fails visibly.
    if (::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    // Each piece carries 64 KiB of filler. When chunked, it is framed as one chunk whose hex size
    // 10000 is 65536, the filler's length. The loop counts whole 64 KiB steps, so 100,000,000
    // bytes are sent as 1526 pieces.
    const QByteArray filler(64 * 1024, 'a');
    const QByteArray piece = chunked ? "10000\r\n" + filler + "\r\n" : filler;
    // Sending stops at the first short or failed send, which is what happens once the host closes
    // or stops taking the body. MSG_NOSIGNAL turns a write to a closed peer into an error instead
    // of a SIGPIPE that would end the test process.
    bool sent = ::send(fd, head.constData(), size_t(head.size()), MSG_NOSIGNAL) == head.size();
    for (qint64 done = 0; sent && done < body_bytes; done += filler.size())
        sent = ::send(fd, piece.constData(), size_t(piece.size()), MSG_NOSIGNAL) == piece.size();
    QByteArray answer;
    char buffer[4096];
    // got starts at 1 only to enter the loop. Reading stops at the end of the stream, on an error
    // or the 30-second timeout, or once the head's blank line has arrived, since only the status
    // is needed.
    for (ssize_t got = 1; got > 0 && !answer.contains("\r\n\r\n");) {
        got = ::recv(fd, buffer, sizeof buffer, 0);
        if (got > 0)
            answer.append(buffer, int(got));
    }
    ::close(fd);
    // "HTTP/1.1 " is nine bytes, so the next three are the status: "HTTP/1.1 413 Payload..." gives
    // 413. Anything else, including nothing read, gives 0.
    return answer.startsWith("HTTP/1.1 ") ? answer.mid(9, 3).toInt() : 0;
}

// The demo catalogue's description and icons under `root`, with the poster as its only media file
// unless `with_media` is false (the test then makes the media folder itself).
bool copy_demo_catalogue(const QString &root, bool with_media = true)
{
    // Each copy's result is folded into ok, and the && skips later copies once one has failed. A
    // demo file that cannot be read is written empty and still counts as copied.
    bool ok = write_file(root + "/catalogue.json", read_file(demo_dir() + "/catalogue.json"));
    for (const QString &icon : QDir(demo_dir() + "/icons").entryList(QDir::Files))
        ok = ok && write_file(root + "/icons/" + icon, read_file(demo_dir() + "/icons/" + icon));
    // Without media the caller lays out, or links, the media folder itself.
    if (with_media)
        ok = ok && write_file(root + "/media/pictures/poster.png", read_file(demo_dir() + "/media/pictures/poster.png"));
    return ok;
}

// `toolbox_host export`; gives the exit code (-1 when it did not end) and what it wrote on stderr.
int run_export(const QString &catalogue, const QString &out, QByteArray *err = nullptr)
{
    QProcess exporter;
    exporter.start(testsupport::host_exe(), {"export", "--catalogue", catalogue, "--out", out});
    // Sixty seconds bound a hung export. Stderr is read only after the process has ended, so
    // nothing it wrote is missed.
    if (!exporter.waitForFinished(60000))
        return -1;
    if (err != nullptr)
        *err = exporter.readAllStandardError();
    // A crash also gives -1, so an exit code of 1 in the tests means the exporter refused on
    // purpose.
    return exporter.exitStatus() == QProcess::NormalExit ? exporter.exitCode() : -1;
}

// Holds the lock an SQLite writer takes first (its "reserved" byte), as another process in the
// middle of a write would: the host's inserts wait for it. Closing the descriptor lets it go.
int hold_sqlite_write_lock(const QString &database)
{
    // O_CLOEXEC keeps this descriptor, and with it the lock, out of any child process started
    // while the lock is held.
    const int fd = ::open(QFile::encodeName(database).constData(), O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return -1;
    // A write lock on one byte at that offset. fcntl record locks belong to the process, so the
    // host process sees the byte held by the test.
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0x40000001;
    lock.l_len = 1;
    // F_SETLK does not wait. If another process already holds a conflicting lock the call fails,
    // and -1 tells the test it could not hold the store.
    if (::fcntl(fd, F_SETLK, &lock) != 0) {
        ::close(fd);
        return -1;
    }
    // The caller owns the descriptor. Closing it drops the lock, which is how tests let the host's
    // waiting inserts go ahead.
    return fd;
}

// True only when a TCP connection completes within 500 ms. Used to see that a stopping host has
// closed its listening socket.
bool accepts_connections(quint16 port)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    return socket.waitForConnected(500);
}

// Many feedback posts at once, each on a connection of its own and sent whole before any answer is
// read, as a crowd of clients would. The host closes each connection after its answer.
class PostStorm {
public:
    // status and at_ms stay at -1 until the connection ends or its first bytes arrive. success is
    // true only when the collected answer contains "\"success\":true".
    struct Outcome {
        int status = -1;  // -1: no answer yet; 0: closed without an answer
        bool success = false;
        qint64 at_ms = -1;  // when the answer came, from the start of the storm
    };

    // Opens count connections one after another and sends each whole post before opening the next,
    // so all are in flight before any answer is read. The clock starts first, so at_ms and pump's
    // deadlines count from the storm's start. Each content holds the marker and its index, so
    // stored_with can count this storm's rows.
    PostStorm(quint16 port, const QString &marker, int count)
    {
        m_clock.start();
        for (int i = 0; i < count; ++i) {
            const QByteArray body = form({{"action", QStringLiteral("add_feedback")}, {"contact", QString()},
                {"content", QStringLiteral("%1 第%2条建议，足够十个字").arg(marker).arg(i)}});
            const QByteArray request = raw_post("application/x-www-form-urlencoded", body);
            const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_port = htons(port);
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            // connect and send both block. A failed socket call leaves fd at -1, which makes
            // connect fail and the slot count as unsent.
            const bool sent = ::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0
                && ::send(fd, request.constData(), size_t(request.size()), MSG_NOSIGNAL) == request.size();
            m_fds.push_back(fd);
            m_answers.emplace_back();
            // A post that could not be connected or sent is recorded as ended with status 0 at 0
            // ms and closed at once, so pump never polls it.
            outcomes.push_back(Outcome{sent ? -1 : 0, false, sent ? -1 : 0});
            if (!sent)
                finish(outcomes.size() - 1);
        }
    }
    // Closes every connection still open. finish skips those already closed.
    ~PostStorm()
    {
        for (std::size_t i = 0; i < m_fds.size(); ++i)
            finish(i);
    }
    // A copy would hold the same descriptors, and both copies would then close them.
    PostStorm(const PostStorm &) = delete;
    PostStorm &operator=(const PostStorm &) = delete;

    // Reads answers until every connection has ended or `until_ms` from the start has passed.
    void pump(qint64 until_ms)
    {
        // Each round polls only the connections still open, and `which` maps each poll slot back
        // to its connection index.
        for (;;) {
            std::vector<pollfd> open;
            std::vector<std::size_t> which;
            for (std::size_t i = 0; i < m_fds.size(); ++i) {
                if (m_fds[i] >= 0) {
                    open.push_back(pollfd{m_fds[i], POLLIN, 0});
                    which.push_back(i);
                }
            }
            const qint64 left = until_ms - m_clock.elapsed();
            if (open.empty() || left <= 0)
                return;
            // The wait is capped at 100 ms so the deadline is checked again often. A timeout or a
            // poll error simply starts the next round.
            if (::poll(open.data(), open.size(), int(std::min<qint64>(left, 100))) <= 0)
                continue;
            for (std::size_t k = 0; k < open.size(); ++k) {
                // revents also reports hang-ups and errors; those make recv below return 0 or -1.
                if (open[k].revents == 0)
                    continue;
                const std::size_t i = which[k];
                char buffer[4096];
                const ssize_t got = ::recv(m_fds[i], buffer, sizeof buffer, 0);
                if (got > 0) {
                    // at_ms marks the arrival of the answer's first bytes, not its end.
                    if (m_answers[i].isEmpty())
                        outcomes[i].at_ms = m_clock.elapsed();
                    m_answers[i].append(buffer, int(got));
                    continue;
                }
                // recv gave 0 (the host closed) or failed, so the connection has ended and its
                // bytes are judged once. Bytes that never began with "HTTP/1.1 " count as status
                // 0.
                const QByteArray &answer = m_answers[i];
                outcomes[i].status = answer.startsWith("HTTP/1.1 ") ? answer.mid(9, 3).toInt() : 0;
                outcomes[i].success = answer.contains("\"success\":true");
                finish(i);
            }
        }
    }

    // True once every descriptor is closed, either because pump saw its end or because its send
    // failed.
    bool all_ended() const
    {
        for (const int fd : m_fds) {
            if (fd >= 0)
                return false;
        }
        return true;
    }
    // Counts outcomes with the given status. -1 counts connections still waiting, and 0 those that
    // closed without an answer.
    int count(int status) const
    {
        return int(std::count_if(outcomes.begin(), outcomes.end(), [status](const Outcome &o) { return o.status == status; }));
    }

    // Indexes follow the order in which the posts were sent. The field is public so tests can read
    // every outcome after pumping.
    std::vector<Outcome> outcomes;

private:
    // -1 marks a closed slot, so calling this twice, as the destructor may, never closes a
    // descriptor twice.
    void finish(std::size_t i)
    {
        if (m_fds[i] >= 0)
            ::close(m_fds[i]);
        m_fds[i] = -1;
    }

    // Started in the constructor before any connection is made.
    QElapsedTimer m_clock;
    // m_fds and m_answers run parallel to outcomes, one entry per post.
    std::vector<int> m_fds;
    std::vector<QByteArray> m_answers;
};

// The stored entries whose text holds `marker`.
int stored_with(const QString &database, const QString &marker)
{
    // Runs the host's list-feedback command on the database and counts output lines that contain
    // the marker. One entry prints as one line, so the count is the number of stored entries. The
    // wait's result is not checked, so a command that has not finished shows as fewer lines.
    QProcess list;
    list.start(testsupport::host_exe(), {"list-feedback", "--db", database});
    list.waitForFinished(20000);
    return QString::fromUtf8(list.readAllStandardOutput()).split('\n').filter(marker).size();
}

// Fetches the tool_data action and returns its "data" object, which maps section names to their
// card arrays.
QJsonObject tool_data(const HostProcess &host)
{
    return http(host.base_url() + QStringLiteral("/api.php?action=tool_data")).json().value("data").toObject();
}

}  // namespace

// Drives the host as a separate process over real sockets. Most tests share m_host, started once
// with the demo catalogue and a database in m_temp. Tests that need their own catalogue, a held
// store lock, many held connections or a memory baseline start a HostProcess of their own, which
// lives only as long as that test.
class TestReferenceHost : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void answers_each_action_data();
    void answers_each_action();
    void nav_items_follow_the_catalogue();
    void tool_data_carries_every_card_section();
    void relative_addresses_become_absolute();
    void serves_media_files_data();
    void serves_media_files();
    void answers_byte_ranges_data();
    void answers_byte_ranges();
    void answers_several_ranges_in_parts();
    void names_file_versions_for_if_range_data();
    void names_file_versions_for_if_range();
    void refuses_path_escapes_data();
    void refuses_path_escapes();
    void refuses_symlinks_out_of_the_media_folder();
    void media_folder_that_is_a_link_data();
    void media_folder_that_is_a_link();
    void export_keeps_file_modes_data();
    void export_keeps_file_modes();
    void export_refuses_a_folder_inside_its_catalogue_data();
    void export_refuses_a_folder_inside_its_catalogue();
    void feedback_length_rule_data();
    void feedback_length_rule();
    void list_feedback_prints_stored_entries();
    void refuses_malformed_feedback_data();
    void refuses_malformed_feedback();
    void survives_garbage_requests_data();
    void survives_garbage_requests();
    void logs_each_request();
    void honours_expect_100_continue();
    void idle_and_slow_clients_do_not_starve_others();
    void endless_bodies_are_refused_in_bounded_memory_data();
    void endless_bodies_are_refused_in_bounded_memory();
    void refuses_malformed_catalogue_at_start_data();
    void refuses_malformed_catalogue_at_start();
    void refuses_a_port_in_use();
    void stops_cleanly_on_signal_data();
    void stops_cleanly_on_signal();
    void stops_at_once_with_posts_waiting();
    void full_feedback_queue_answers_at_once();
    void bodies_of_many_connections_stay_bounded();
    void protocol_edges_data();
    void protocol_edges();

private:
    // Holds the shared host's feedback database, which list-feedback later reads. Members are
    // destroyed in reverse order, so the folder outlives m_host.
    QTemporaryDir m_temp;
    // The shared host. Its port() and base_url() are what most tests address.
    HostProcess m_host;
};

void TestReferenceHost::initTestCase()
{
    QVERIFY(m_temp.isValid());
    // Port 0 leaves the choice of port to the host, and the tests then reach it through port() and
    // base_url(). The database file sits in the temporary folder so its entries can be listed
    // later.
    const bool started = m_host.serve({QStringLiteral("--catalogue"), demo_dir(), QStringLiteral("--port"),
        QStringLiteral("0"), QStringLiteral("--db"), m_temp.filePath("feedback.db")});
    // If the start fails, the host's stderr becomes the failure message.
    QVERIFY2(started, m_host.err().constData());
}

void TestReferenceHost::cleanupTestCase()
{
    m_host.stop();
}

// Each row names an action, the field its answer must carry, and that field's JSON type. The type
// is stored as int, because QJsonValue::Type goes into the data table as an integer column.
void TestReferenceHost::answers_each_action_data()
{
    QTest::addColumn<QString>("action");
    QTest::addColumn<QString>("field");
    QTest::addColumn<int>("type");
    QTest::newRow("nav_items") << "nav_items"
                               << "data" << int(QJsonValue::Array);
    QTest::newRow("tool_data") << "tool_data"
                               << "data" << int(QJsonValue::Object);
    QTest::newRow("notice_content") << "notice_content"
                                    << "content" << int(QJsonValue::String);
    QTest::newRow("poster_image") << "poster_image"
                                  << "url" << int(QJsonValue::String);
    QTest::newRow("contact_url") << "contact_url"
                                 << "url" << int(QJsonValue::String);
}

void TestReferenceHost::answers_each_action()
{
    QFETCH(QString, action);
    QFETCH(QString, field);
    QFETCH(int, type);
    const Answer answer = http(m_host.base_url() + QStringLiteral("/api.php?action=") + action);
    // Every action answers 200 with a JSON content type, even though the field checked differs
    // from row to row.
    QCOMPARE(answer.status, 200);
    QVERIFY(answer.header("Content-Type").startsWith("application/json"));
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(answer.body, &error);
    QCOMPARE(error.error, QJsonParseError::NoError);
    QCOMPARE(document.object().value(QStringLiteral("success")), QJsonValue(true));
    // Only the field's type is compared; the content is checked by the tests below.
    QCOMPARE(int(document.object().value(field).type()), type);
}

void TestReferenceHost::nav_items_follow_the_catalogue()
{
    // nav_items answers an array of two-element arrays. Each holds a section's icon as inline SVG
    // with a 24-by-24 viewBox, then the section's name.
    const QJsonArray items
        = http(m_host.base_url() + QStringLiteral("/api.php?action=nav_items")).json().value("data").toArray();
    QStringList names;
    for (const QJsonValue &item : items) {
        const QJsonArray pair = item.toArray();
        QCOMPARE(pair.size(), 2);
        QVERIFY(pair.at(0).toString().startsWith(QStringLiteral("<svg")));
        QVERIFY(pair.at(0).toString().contains(QStringLiteral("viewBox=\"0 0 24 24\"")));
        names << pair.at(1).toString();
    }
    // The names must match kSectionOrder exactly and in order, so a reordered or renamed catalogue
    // section shows here.
    QCOMPARE(names, kSectionOrder);
}

void TestReferenceHost::tool_data_carries_every_card_section()
{
    const QJsonObject data = tool_data(m_host);
    // tool_data holds only the four sections that have cards. The first has exactly six cards, and
    // each of the other three has between four and nine.
    QCOMPARE(data.keys().size(), 4);
    QVERIFY(!data.contains(QStringLiteral("播放页")));
    QVERIFY(!data.contains(QStringLiteral("我要提建议")));
    QCOMPARE(data.value(kSectionOrder[0]).toArray().size(), 6);

    QSet<QString> action_types;
    bool saw_default_action = false;
    for (int s = 0; s < 4; ++s) {
        const QJsonArray cards = data.value(kSectionOrder[s]).toArray();
        if (s > 0)
            QVERIFY2(cards.size() >= 4 && cards.size() <= 9, qPrintable(kSectionOrder[s]));
        for (const QJsonValue &value : cards) {
            const QJsonObject card = value.toObject();
            // Every card needs these four fields as non-empty strings.
            for (const char *field : {"icon_bg_color", "icon_emoji", "title", "description"})
                QVERIFY(!card.value(QLatin1String(field)).toString().isEmpty());
            // A card written without action_type goes out without it, so clients apply their default.
            if (card.contains(QStringLiteral("action_type")))
                action_types << card.value(QStringLiteral("action_type")).toString();
            else
                saw_default_action = true;
        }
    }
    // Across the demo catalogue all five action types appear, and at least one card has none at
    // all.
    QCOMPARE(action_types, (QSet<QString>{"link", "image", "text", "download", "video"}));
    QVERIFY(saw_default_action);
}

void TestReferenceHost::relative_addresses_become_absolute()
{
    const QString media = m_host.base_url() + QStringLiteral("/media/");
    const QString poster
        = http(m_host.base_url() + QStringLiteral("/api.php?action=poster_image")).json().value("url").toString();
    // A relative media path in the catalogue comes out prefixed with the host's base URL and
    // /media/, while the contact link, already absolute, comes out as written.
    QCOMPARE(poster, media + QStringLiteral("pictures/poster.png"));
    const QString contact
        = http(m_host.base_url() + QStringLiteral("/api.php?action=contact_url")).json().value("url").toString();
    QCOMPARE(contact, QStringLiteral("https://www.example.com/contact"));

    const QJsonObject data = tool_data(m_host);
    int served_here = 0;
    // Every card's action_value is either under this host's media folder or an https link. At
    // least one must be served here, so the rewriting is actually exercised.
    for (const QString &section : data.keys()) {
        for (const QJsonValue &value : data.value(section).toArray()) {
            const QString address = value.toObject().value(QStringLiteral("action_value")).toString();
            QVERIFY2(address.startsWith(media) || address.startsWith(QStringLiteral("https://")), qPrintable(address));
            served_here += address.startsWith(media) ? 1 : 0;
        }
    }
    QVERIFY(served_here > 0);
    // The absolute link of the catalogue passes unchanged.
    bool found_help = false;
    for (const QJsonValue &value : data.value(kSectionOrder[0]).toArray())
        found_help
            |= value.toObject().value("action_value").toString() == QStringLiteral("https://www.example.com/help");
    QVERIFY(found_help);
}

void TestReferenceHost::serves_media_files_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QByteArray>("content_type");
    // Content-Type follows the file's kind.
    QTest::newRow("poster png") << "pictures/poster.png" << QByteArray("image/png");
    QTest::newRow("picture png") << "pictures/sales_board.png" << QByteArray("image/png");
    QTest::newRow("picture jpeg") << "pictures/summer_picks.jpg" << QByteArray("image/jpeg");
    // The two .txt files get different types, so the type does not follow from the extension
    // alone.
    QTest::newRow("utf-8 text") << "texts/listing_guide_utf8.txt" << QByteArray("text/plain; charset=utf-8");
    // A GBK file is not claimed to be UTF-8; the client detects the encoding itself.
    QTest::newRow("gbk text") << "texts/customs_notes_gbk.txt" << QByteArray("text/plain");
    QTest::newRow("zip download") << "downloads/operations_toolkit.zip" << QByteArray("application/zip");
    QTest::newRow("csv download") << "downloads/shipping_rates.csv" << QByteArray("text/csv; charset=utf-8");
    QTest::newRow("video") << "video/demo_30s.mp4" << QByteArray("video/mp4");
}

void TestReferenceHost::serves_media_files()
{
    QFETCH(QString, path);
    QFETCH(QByteArray, content_type);
    const QString local = demo_dir() + QStringLiteral("/media/") + path;
    // The video is optional in the demo tree, so its row is skipped rather than failed when the
    // file is absent.
    if (!QFile::exists(local))
        QSKIP("the demo video is made by scripts/make_demo_media.sh and is not there");
    // The bytes on disk are the reference for both the length and the body.
    const QByteArray expected = read_file(local);
    QVERIFY(!expected.isEmpty());
    const Answer answer = http(m_host.base_url() + QStringLiteral("/media/") + path);
    QCOMPARE(answer.status, 200);
    QCOMPARE(answer.header("Content-Type"), content_type);
    QCOMPARE(answer.header("Content-Length"), QByteArray::number(expected.size()));
    // Every whole-file answer also advertises byte ranges, which lets clients resume downloads.
    QCOMPARE(answer.header("Accept-Ranges"), QByteArray("bytes"));
    QVERIFY(answer.body == expected);
}

void TestReferenceHost::answers_byte_ranges_data()
{
    // Rows are built from the zip's real size, so ends and suffixes can be exact. With a size of
    // 5000, the "suffix" row asks for bytes=-50 and expects first 4950 and length 50. More than
    // 1000 bytes keeps ranges such as 100-199 inside the file.
    const qint64 size = QFileInfo(demo_dir() + QStringLiteral("/media/downloads/operations_toolkit.zip")).size();
    QVERIFY(size > 1000);
    QTest::addColumn<QByteArray>("range");
    QTest::addColumn<int>("status");
    QTest::addColumn<qint64>("first");
    QTest::addColumn<qint64>("length");
    QTest::newRow("first bytes") << QByteArray("bytes=0-9") << 206 << qint64(0) << qint64(10);
    QTest::newRow("middle") << QByteArray("bytes=100-199") << 206 << qint64(100) << qint64(100);
    QTest::newRow("open end") << "bytes=" + QByteArray::number(size - 300) + "-" << 206 << size - 300 << qint64(300);
    QTest::newRow("suffix") << QByteArray("bytes=-50") << 206 << size - 50 << qint64(50);
    QTest::newRow("last byte") << "bytes=" + QByteArray::number(size - 1) + "-" << 206 << size - 1 << qint64(1);
    // An end past the file is clipped to the last byte: size 5000 with 4990-99999999 gives
    // 4990-4999, ten bytes. A suffix longer than the file gives the whole file, still as 206.
    QTest::newRow("end past the file") << "bytes=" + QByteArray::number(size - 10) + "-99999999" << 206 << size - 10
                                       << qint64(10);
    QTest::newRow("suffix longer than the file") << QByteArray("bytes=-99999999") << 206 << qint64(0) << size;
    // A start at or past the size cannot be satisfied, and neither can an empty suffix or a number
    // too large for 64 bits: each gives 416.
    QTest::newRow("start past the end") << "bytes=" + QByteArray::number(size) + "-" << 416 << qint64(0) << qint64(0);
    QTest::newRow("zero suffix") << QByteArray("bytes=-0") << 416 << qint64(0) << qint64(0);
    QTest::newRow("huge numbers") << QByteArray("bytes=99999999999999999999999-") << 416 << qint64(0) << qint64(0);
    // Ranges the host does not cut are ignored, as HTTP allows: the whole file comes back.
    QTest::newRow("malformed") << QByteArray("bytes=abc") << 200 << qint64(0) << size;
    QTest::newRow("other unit") << QByteArray("items=0-5") << 200 << qint64(0) << size;
    QTest::newRow("last before first") << QByteArray("bytes=20-10") << 200 << qint64(0) << size;
    // Several ranges that overlap or touch are sent as one; those past the end are dropped.
    QTest::newRow("overlapping ranges join") << QByteArray("bytes=0-9,5-14") << 206 << qint64(0) << qint64(15);
    // 10-19 and 0-9 meet between bytes 9 and 10, so they join as 0-19: 20 bytes, even though they
    // were asked for out of order.
    QTest::newRow("touching ranges join") << QByteArray("bytes=10-19,0-9") << 206 << qint64(0) << qint64(20);
    QTest::newRow("one of two past the end") << "bytes=0-9, " + QByteArray::number(size) + "-" << 206 << qint64(0)
                                             << qint64(10);
    // Both ranges are unsatisfiable, so nothing is left and the answer is 416.
    QTest::newRow("two past the end") << "bytes=" + QByteArray::number(size) + "-,-0" << 416 << qint64(0) << qint64(0);
    // Builds 0-0 followed by 2-2, 4-4 and so on up to 128-128. That is 65 single-byte ranges, no
    // two touching, one more than the host will cut, so it ignores the header and sends the whole
    // file.
    QByteArray many = "bytes=0-0";
    for (int i = 1; i <= 64; ++i)
        many += "," + QByteArray::number(2 * i) + "-" + QByteArray::number(2 * i);
    QTest::newRow("65 ranges are ignored") << many << 200 << qint64(0) << size;
}

void TestReferenceHost::answers_byte_ranges()
{
    QFETCH(QByteArray, range);
    QFETCH(int, status);
    QFETCH(qint64, first);
    QFETCH(qint64, length);
    const QByteArray file = read_file(demo_dir() + QStringLiteral("/media/downloads/operations_toolkit.zip"));
    // Sent as raw bytes so the Range header reaches the host exactly as written in the row.
    const Answer answer = raw_exchange(m_host.port(),
        "GET /media/downloads/operations_toolkit.zip HTTP/1.1\r\n"
        "Host: 127.0.0.1\r\nConnection: close\r\nRange: "
            + range + "\r\n\r\n");
    QCOMPARE(answer.status, status);
    const QByteArray size = QByteArray::number(file.size());
    if (status == 416) {
        QCOMPARE(answer.header("Content-Range"), "bytes */" + size);
        QVERIFY(is_json_refusal(answer));
        return;
    }
    QCOMPARE(answer.header("Content-Length"), QByteArray::number(length));
    // For 200 rows first is 0 and length is the size, so the same comparison checks the whole
    // file.
    QVERIFY(answer.body == file.mid(first, length));
    // Content-Range's last byte is inclusive: first 100 with length 100 gives "bytes
    // 100-199/<size>".
    if (status == 206)
        QCOMPARE(answer.header("Content-Range"),
            "bytes " + QByteArray::number(first) + "-" + QByteArray::number(first + length - 1) + "/" + size);
    else
        QVERIFY(!answer.has_header("Content-Range"));
}

void TestReferenceHost::names_file_versions_for_if_range_data()
{
    // Other rows are sent exactly as written.
    QTest::addColumn<QByteArray>("if_range");  // "etag" and "date" stand for the file's own
    QTest::addColumn<int>("status");
    QTest::newRow("its entity tag") << QByteArray("etag") << 206;
    QTest::newRow("its date") << QByteArray("date") << 206;
    // Shaped like the host's tags but naming no file version, so the range is not honoured.
    QTest::newRow("another entity tag") << QByteArray("\"0-0-0\"") << 200;
    // Becomes the file's own tag with a W/ prefix. Even the right version in weak form is refused,
    // so the whole file comes back.
    QTest::newRow("a weak tag never matches") << QByteArray("weak") << 200;
    QTest::newRow("another date") << QByteArray("Thu, 01 Jan 1970 00:00:00 GMT") << 200;
}

// A client that kept part of a file asks for the rest only while it is the same file.
void TestReferenceHost::names_file_versions_for_if_range()
{
    QFETCH(QByteArray, if_range);
    QFETCH(int, status);
    const QByteArray request = "GET /media/downloads/operations_toolkit.zip HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n";
    // A plain GET first learns the file's current ETag and Last-Modified.
    const Answer plain = raw_exchange(m_host.port(), request + "\r\n");
    const QByteArray etag = plain.header("ETag");
    const QByteArray date = plain.header("Last-Modified");
    // The ETag is three lowercase hex numbers joined by dashes inside quotes. Last-Modified is in
    // the fixed HTTP date form ending in GMT.
    QVERIFY2(QRegularExpression(QStringLiteral("^\"[0-9a-f]+-[0-9a-f]+-[0-9a-f]+\"$")).match(QString::fromLatin1(etag)).hasMatch(), etag.constData());
    QVERIFY2(QRegularExpression(QStringLiteral("^[A-Z][a-z]{2}, \\d{2} [A-Z][a-z]{2} \\d{4} \\d{2}:\\d{2}:\\d{2} GMT$"))
                 .match(QString::fromLatin1(date)).hasMatch(), date.constData());
    // The placeholders in the data table become the values just read.
    if (if_range == "etag")
        if_range = etag;
    else if (if_range == "date")
        if_range = date;
    else if (if_range == "weak")
        if_range = "W/" + etag;
    // The range 10-19 is cut only when If-Range names this version of the file. Otherwise the
    // whole file comes back with 200.
    const Answer answer = raw_exchange(m_host.port(), request + "Range: bytes=10-19\r\nIf-Range: " + if_range + "\r\n\r\n");
    QCOMPARE(answer.status, status);
    // Both kinds of answer carry the same ETag.
    QCOMPARE(answer.header("ETag"), etag);
    // A matching validator gives ten bytes; any other gives the whole file.
    QCOMPARE(answer.body.size(), status == 206 ? 10 : plain.body.size());
}

void TestReferenceHost::answers_several_ranges_in_parts()
{
    const QByteArray file = read_file(demo_dir() + QStringLiteral("/media/downloads/operations_toolkit.zip"));
    // Three ranges out of file order, none touching, so none can merge and the answer must come in
    // parts.
    const Answer answer = raw_exchange(m_host.port(),
        "GET /media/downloads/operations_toolkit.zip HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n"
        "Range: bytes=100-109,-5,0-9\r\n\r\n");
    QCOMPARE(answer.status, 206);
    const QByteArray type = answer.header("Content-Type");
    QVERIFY2(type.startsWith("multipart/byteranges; boundary="), type.constData());
    // The boundary is everything after the first '=' in the Content-Type.
    const QByteArray boundary = type.mid(type.indexOf('=') + 1);
    // Content-Length must count the whole multipart body, part heads and separators included.
    QCOMPARE(answer.header("Content-Length"), QByteArray::number(answer.body.size()));
    QVERIFY(answer.body.startsWith("--" + boundary + "\r\n"));
    QVERIFY(answer.body.endsWith("\r\n--" + boundary + "--\r\n"));

    // The parts come in file order, each with its own type and range.
    const QByteArray inner = answer.body.mid(boundary.size() + 4, answer.body.size() - 2 * boundary.size() - 12);
    // inner has shed the opening "--boundary\r\n" (boundary + 4 bytes) and the closing
    // "\r\n--boundary--\r\n" (boundary + 8). A 20-byte boundary therefore loses 24 bytes in front
    // and 28 at the end. What remains is split on the separator between parts.
    const QByteArray separator = "\r\n--" + boundary + "\r\n";
    QList<QByteArray> parts;
    int from = 0;
    // Each separator ends the part that started at `from`. The text after the last separator is
    // the final part, added after the loop.
    for (int at = inner.indexOf(separator); at >= 0; at = inner.indexOf(separator, from)) {
        parts << inner.mid(from, at - from);
        from = at + separator.size();
    }
    parts << inner.mid(from);
    const qint64 size = file.size();
    // Expected in file order even though 100-109 was asked first. The suffix -5 is the file's last
    // five bytes.
    const QList<QPair<qint64, qint64>> expected = {{0, 10}, {100, 10}, {size - 5, 5}};
    QCOMPARE(parts.size(), expected.size());
    for (int i = 0; i < parts.size(); ++i) {
        // Each part is a short head, a blank line, then exactly the range's bytes.
        const int head_end = parts[i].indexOf("\r\n\r\n");
        QVERIFY(head_end > 0);
        const QByteArray head = parts[i].left(head_end);
        const qint64 first = expected[i].first;
        const qint64 length = expected[i].second;
        QVERIFY2(head.contains("Content-Type: application/zip"), head.constData());
        QVERIFY2(head.contains("Content-Range: bytes " + QByteArray::number(first) + "-"
                     + QByteArray::number(first + length - 1) + "/" + QByteArray::number(size)),
            head.constData());
        QVERIFY(parts[i].mid(head_end + 4) == file.mid(first, length));
    }
}

void TestReferenceHost::refuses_path_escapes_data()
{
    QTest::addColumn<QByteArray>("target");
    QTest::addColumn<int>("status");
    // Every way of stepping above the media folder is refused with 403, whether spelled plainly,
    // percent-encoded or with backslashes.
    QTest::newRow("dot dot") << QByteArray("/media/../catalogue.json") << 403;
    QTest::newRow("encoded dots") << QByteArray("/media/%2e%2e/catalogue.json") << 403;
    QTest::newRow("encoded slash") << QByteArray("/media/..%2Fcatalogue.json") << 403;
    QTest::newRow("all encoded, two up") << QByteArray("/media/%2E%2E%2F%2E%2E%2Fdemo%2Fcatalogue.json") << 403;
    QTest::newRow("deeper then up") << QByteArray("/media/pictures/../../catalogue.json") << 403;
    QTest::newRow("backslashes") << QByteArray("/media/..%5Ccatalogue.json") << 403;
    // A dot-file inside the media folder is refused as well.
    QTest::newRow("hidden file") << QByteArray("/media/.hidden") << 403;
    QTest::newRow("absolute inside") << QByteArray("/media//etc/passwd") << 403;
    // A NUL or a broken escape makes the target malformed, so these give 400 rather than 403.
    QTest::newRow("NUL byte") << QByteArray("/media/pictures/poster.png%00.txt") << 400;
    QTest::newRow("broken escape") << QByteArray("/media/%zz") << 400;
    // Files outside the media folder have no address at all, so they give 404 rather than 403.
    QTest::newRow("catalogue at the root") << QByteArray("/catalogue.json") << 404;
    QTest::newRow("icons are not media") << QByteArray("/icons/member.svg") << 404;
}

void TestReferenceHost::refuses_path_escapes()
{
    QFETCH(QByteArray, target);
    QFETCH(int, status);
    const Answer answer = raw_get(m_host.port(), target);
    QCOMPARE(answer.status, status);
    QVERIFY(is_json_refusal(answer));
    // The refusal must not contain the catalogue's text, which would show catalogue.json had been
    // read out.
    QVERIFY(!answer.body.contains("\"sections\""));
}

void TestReferenceHost::refuses_symlinks_out_of_the_media_folder()
{
    // A copy of the demo catalogue whose media folder has links that lead in and out of it.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString root = dir.filePath(QStringLiteral("catalogue"));
    QVERIFY(copy_demo_catalogue(root));
    QVERIFY(write_file(dir.filePath("secret.txt"), "outside the media folder"));
    // A link from inside media to a file outside the catalogue.
    QVERIFY(QFile::link(dir.filePath("secret.txt"), root + "/media/outside.txt"));
    // A folder link back to the catalogue root, so up/catalogue.json names a file outside media.
    QVERIFY(QFile::link(root, root + "/media/up"));
    // A relative link and an absolute link that both resolve inside media; these are served like
    // the file they name.
    QVERIFY(QFile::link(QStringLiteral("poster.png"), root + "/media/pictures/alias.png"));
    QVERIFY(QFile::link(root + "/media/pictures/poster.png", root + "/media/pictures/absolute.png"));
    // A named pipe is no file to serve, and opening it must not wait for a writer.
    QCOMPARE(::mkfifo(QFile::encodeName(root + "/media/pipe.txt").constData(), 0644), 0);

    HostProcess host;
    // This host serves the temporary copy, not the demo folder.
    QVERIFY2(host.serve({"--catalogue", root, "--port", "0", "--db", ":memory:"}), host.err().constData());
    // The links that lead out are refused even though the link itself lies inside media.
    QCOMPARE(raw_get(host.port(), "/media/outside.txt").status, 403);
    QCOMPARE(raw_get(host.port(), "/media/up/catalogue.json").status, 403);
    for (const QByteArray &link : {QByteArray("/media/pictures/alias.png"), QByteArray("/media/pictures/absolute.png")}) {
        const Answer alias = raw_get(host.port(), link);
        QCOMPARE(alias.status, 200);
        QVERIFY(alias.body == read_file(demo_dir() + "/media/pictures/poster.png"));
    }
    // The FIFO exists but is not a regular file, so it gives 404. The answer must come without
    // waiting for a writer, or raw_get would block.
    QCOMPARE(raw_get(host.port(), "/media/pipe.txt").status, 404);
}

void TestReferenceHost::media_folder_that_is_a_link_data()
{
    QTest::addColumn<bool>("inside");
    // Such as a link to /etc: neither served nor exported, and the start says why.
    QTest::newRow("out of the catalogue") << false;
    QTest::newRow("within the catalogue") << true;
}

void TestReferenceHost::media_folder_that_is_a_link()
{
    QFETCH(bool, inside);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString root = dir.filePath(QStringLiteral("catalogue"));
    QVERIFY(copy_demo_catalogue(root, false));
    // The media folder itself becomes a link, either to a folder inside the catalogue or to one
    // beside it.
    const QString target = inside ? root + "/files" : dir.filePath("elsewhere");
    QVERIFY(write_file(target + "/secret.txt", "what the link names"));
    QVERIFY(QFile::link(target, root + "/media"));

    HostProcess host;
    QByteArray err;
    const QString out = dir.filePath("export");
    // Pointing out: the start fails with a nonzero exit and gives the reason, the export exits 1
    // with the same reason, and nothing behind the link is copied.
    if (!inside) {
        QVERIFY(host.serve_expecting_failure({"--catalogue", root, "--port", "0", "--db", ":memory:"}) > 0);
        QVERIFY2(host.err().contains("leads out of the catalogue folder"), host.err().constData());
        QCOMPARE(run_export(root, out, &err), 1);
        QVERIFY2(err.contains("leads out of the catalogue folder"), err.constData());
        QVERIFY(!QFile::exists(out + "/media/secret.txt"));
        return;
    }
    // Pointing within: the link is followed, and the same file is both served and exported.
    QVERIFY2(host.serve({"--catalogue", root, "--port", "0", "--db", ":memory:"}), host.err().constData());
    QCOMPARE(raw_get(host.port(), "/media/secret.txt").body, QByteArray("what the link names"));
    QCOMPARE(run_export(root, out, &err), 0);
    QCOMPARE(read_file(out + "/media/secret.txt"), QByteArray("what the link names"));
}

void TestReferenceHost::export_keeps_file_modes_data()
{
    QTest::addColumn<int>("mode");
    QTest::newRow("private") << 0600;
    QTest::newRow("group may read") << 0640;
    QTest::newRow("everyone may read") << 0644;
    QTest::newRow("read-only for its owner") << 0400;
}

void TestReferenceHost::export_keeps_file_modes()
{
    QFETCH(int, mode);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString root = dir.filePath(QStringLiteral("catalogue"));
    QVERIFY(copy_demo_catalogue(root));
    const QString file = root + "/media/texts/notes.txt";
    QVERIFY(write_file(file, "kept as its owner keeps it"));
    // chmod runs after the write, so the mode is exactly the row's value whatever the umask is.
    QCOMPARE(::chmod(QFile::encodeName(file).constData(), mode_t(mode)), 0);
    const QString out = dir.filePath("export");
    QCOMPARE(run_export(root, out), 0);
    struct stat info {};
    QCOMPARE(::stat(QFile::encodeName(out + "/media/texts/notes.txt").constData(), &info), 0);
    // Only the permission bits are compared; the file-type bits of st_mode are masked off.
    QCOMPARE(int(info.st_mode & 0777), mode);
}

void TestReferenceHost::export_refuses_a_folder_inside_its_catalogue_data()
{
    QTest::addColumn<QString>("out");
    QTest::newRow("in the media folder") << QStringLiteral("catalogue/media/export");
    QTest::newRow("beside the media folder") << QStringLiteral("catalogue/export");
    // "link" is made below as a symlink to the catalogue, so this path looks outside but resolves
    // inside.
    QTest::newRow("through a link") << QStringLiteral("link/media/export");
}

void TestReferenceHost::export_refuses_a_folder_inside_its_catalogue()
{
    // Once the export is among the media files, it would copy itself into itself without end.
    QFETCH(QString, out);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(copy_demo_catalogue(dir.filePath("catalogue")));
    // Resolves to the catalogue folder itself.
    QVERIFY(QFile::link(dir.filePath("catalogue"), dir.filePath("link")));
    QByteArray err;
    // Exits 1 with the reason, and the output folder is never created.
    QCOMPARE(run_export(dir.filePath("catalogue"), dir.filePath(out), &err), 1);
    QVERIFY2(err.contains("lies inside the catalogue folder"), err.constData());
    QVERIFY(!QFile::exists(dir.filePath(out)));
}

void TestReferenceHost::feedback_length_rule_data()
{
    QTest::addColumn<QString>("content");
    QTest::addColumn<QString>("refusal");
    // The exact refusal texts the client shows to the user.
    const QString too_short = QStringLiteral("建议内容至少需要10个字");
    const QString too_long = QStringLiteral("建议内容不能超过10000个字");
    QTest::newRow("nine characters") << QStringLiteral("一二三四五六七八九") << too_short;
    QTest::newRow("ten characters") << QStringLiteral("一二三四五六七八九十") << QString();
    // Whitespace is trimmed at both ends, tabs and line breaks included, before counting.
    QTest::newRow("nine after trimming") << QStringLiteral("  \n\t一二三四五六七八九 \r\n") << too_short;
    // U+3000 at either end is trimmed as well.
    QTest::newRow("ideographic spaces trimmed") << QStringLiteral("\u3000一二三四五六七八九\u3000") << too_short;
    // Inner spaces count as characters: five characters with four spaces make nine.
    QTest::newRow("inner spaces count") << QStringLiteral("一 二 三 四 五") << too_short;
    QTest::newRow("inner spaces make ten") << QStringLiteral("一 二 三 四 五六") << QString();
    // Emoji outside the basic plane are one character each, as the client counts them.
    QTest::newRow("ten astral emoji") << QStringLiteral("😀😀😀😀😀😀😀😀😀😀") << QString();
    QTest::newRow("nine astral emoji") << QStringLiteral("😀😀😀😀😀😀😀😀😀") << too_short;
    QTest::newRow("empty") << QString() << too_short;
    // 10,000 Chinese characters make a form body of 90 KB: the form limit must let it through.
    QTest::newRow("10,000 characters") << QString(10000, QChar(0x4E2D)) << QString();
    // One character over the upper bound.
    QTest::newRow("10,001 characters") << QString(10001, QChar(0x4E2D)) << too_long;
    // No store can keep a NUL, so none is given one.
    QTest::newRow("NUL inside") << QStringLiteral("一二三四五") + QChar(0) + QStringLiteral("六七八九十")
                                << QStringLiteral("建议内容包含不支持的字符");
}

void TestReferenceHost::feedback_length_rule()
{
    QFETCH(QString, content);
    QFETCH(QString, refusal);
    // Each row's contact carries its data tag, so a stored entry can be traced back to its row.
    const Answer answer = post_feedback(m_host, QStringLiteral("row %1").arg(QTest::currentDataTag()), content);
    // The client only reads the outcome of a 200 answer; a refusal must come as one to be shown.
    QCOMPARE(answer.status, 200);
    const QJsonObject object = answer.json();
    // success is true exactly when the row expects no refusal.
    QCOMPARE(object.value(QStringLiteral("success")).toBool(), refusal.isEmpty());
    if (!refusal.isEmpty())
        QCOMPARE(object.value(QStringLiteral("message")).toString(), refusal);
}

void TestReferenceHost::list_feedback_prints_stored_entries()
{
    // The current time in milliseconds makes the marker unique, which separates this run's entries
    // from others in the shared database.
    const QString marker = QStringLiteral("列表检查 %1").arg(QDateTime::currentMSecsSinceEpoch());
    QVERIFY(post_feedback(m_host, QStringLiteral(" 微信 qv-123 "), marker + QStringLiteral(" 第一行\n第二行\t制表"))
                .json()
                .value("success")
                .toBool());
    QVERIFY(
        post_feedback(m_host, QString(), marker + QStringLiteral(" 没有联系方式")).json().value("success").toBool());
    // A content that is too short is refused, and the listing below must not show it.
    QVERIFY(!post_feedback(m_host, QStringLiteral("x"), QStringLiteral("太短")).json().value("success").toBool());
    // Terminal controls, C1 controls and a mark that reverses the line are shown, never obeyed.
    QVERIFY(post_feedback(m_host, QStringLiteral("\\x1b"),
        marker + QStringLiteral(" \x1b[2J\u009b31m\u202e反转\x7f\x01 \\ 结束"))
                .json()
                .value("success")
                .toBool());

    QProcess list;
    list.start(testsupport::host_exe(),
        {QStringLiteral("list-feedback"), QStringLiteral("--db"), m_temp.filePath("feedback.db")});
    QVERIFY(list.waitForFinished(20000));
    QCOMPARE(list.exitCode(), 0);
    // The listing is read from the shared host's database file while the host still runs.
    const QStringList lines = QString::fromUtf8(list.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
    QStringList mine;
    for (const QString &line : lines) {
        if (line.contains(marker))
            mine << line;
        QVERIFY2(!line.contains(QStringLiteral("太短")), qPrintable(line));
    }
    // Exactly three entries carry the marker, listed in the order they were posted.
    QCOMPARE(mine.size(), 3);
    // Each line holds an id, a UTC time in ISO form and then the text. captured(3) holds the
    // content, followed after a tab by the contact when one was given.
    static const QRegularExpression row(
        QStringLiteral("^(\\d+)\\t(\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ)\\t(.*)$"));
    const QRegularExpressionMatch first = row.match(mine[0]);
    QVERIFY2(first.hasMatch(), qPrintable(mine[0]));
    // Trimmed like the client trims, and line breaks escaped so one entry stays one line.
    QCOMPARE(first.captured(3), marker + QStringLiteral(" 第一行\\n第二行\\t制表\t微信 qv-123"));
    const QRegularExpressionMatch second = row.match(mine[1]);
    QVERIFY(second.hasMatch());
    // With an empty contact, no tab follows the content.
    QCOMPARE(second.captured(3), marker + QStringLiteral(" 没有联系方式"));
    // Ids grow in the order the entries were posted.
    QVERIFY(second.captured(1).toLongLong() > first.captured(1).toLongLong());
    const QRegularExpressionMatch third = row.match(mine[2]);
    QVERIFY(third.hasMatch());
    QCOMPARE(third.captured(3),
        marker + QStringLiteral(" \\x1B[2J\\u009B31m\\u202E反转\\x7F\\x01 \\\\ 结束\t\\\\x1b"));
}

void TestReferenceHost::refuses_malformed_feedback_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<int>("status");
    const QByteArray form_type = "application/x-www-form-urlencoded";
    // Ten valid characters, so each row fails only for the fault it names.
    const QByteArray ten = QUrl::toPercentEncoding(QStringLiteral("一二三四五六七八九十"));
    // The endpoint accepts only POST.
    QTest::newRow("GET") << QByteArray("GET /feedback_api.php HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n") << 405;
    QTest::newRow("no action") << raw_post(form_type, "contact=&content=" + ten) << 400;
    QTest::newRow("other action") << raw_post(form_type, "action=delete_all&content=" + ten) << 400;
    QTest::newRow("no content") << raw_post(form_type, "action=add_feedback&contact=x") << 400;
    // Only form bodies are taken; JSON gives 415.
    QTest::newRow("JSON body") << raw_post("application/json", "{\"action\":\"add_feedback\"}") << 415;
    QTest::newRow("broken escape") << raw_post(form_type, "action=add_feedback&content=%zz" + ten) << 400;
    // The escapes decode to bytes that are not valid UTF-8.
    QTest::newRow("not UTF-8") << raw_post(form_type, "action=add_feedback&content=%FF%FE" + ten) << 400;
    // 2 << 20 bytes is 2 MiB, twice the 1 MiB body limit.
    QTest::newRow("body over 1 MiB") << raw_post(form_type, "action=add_feedback&content=" + QByteArray(2 << 20, 'a'))
                                     << 413;
    // Framing that two readers could take differently is refused.
    const QByteArray head = "POST /feedback_api.php HTTP/1.1\r\nHost: x\r\nContent-Type: " + form_type + "\r\n";
    const QByteArray body = "action=add_feedback&content=" + ten;
    const QByteArray length = QByteArray::number(body.size());
    // The body is 28 bytes of field names plus 90 bytes for the ten encoded characters, 118 in
    // all, so its chunk size reads 76 in hex. The zero chunk ends the body.
    const QByteArray chunked = QByteArray::number(body.size(), 16) + "\r\n" + body + "\r\n0\r\n\r\n";
    QTest::newRow("two different lengths") << head + "Content-Length: " + length + "\r\nContent-Length: 5\r\n\r\n" + body
                                           << 400;
    // One Content-Length field holding a list of two values.
    QTest::newRow("length list") << head + "Content-Length: " + length + ", 5\r\n\r\n" + body << 400;
    QTest::newRow("length and chunked")
        << head + "Content-Length: " + length + "\r\nTransfer-Encoding: chunked\r\n\r\n" + chunked << 400;
    QTest::newRow("chunked and length")
        << head + "Transfer-Encoding: chunked\r\nContent-Length: " + length + "\r\n\r\n" + chunked << 400;
    // gzip alone leaves no way to find the body's end, unlike protocol_edges where gzip sits under
    // chunked.
    QTest::newRow("coding not ending in chunked") << head + "Transfer-Encoding: gzip\r\n\r\n" + body << 400;
    QTest::newRow("chunked twice") << head + "Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n\r\n"
            + chunked
                                   << 400;
    // HTTP/1.0 has no chunked framing, so it is refused there.
    QTest::newRow("chunked in HTTP/1.0")
        << "POST /feedback_api.php HTTP/1.0\r\nContent-Type: " + form_type + "\r\nTransfer-Encoding: chunked\r\n\r\n"
            + chunked
        << 400;
    // "zz" is not a hex chunk size.
    QTest::newRow("broken chunk size") << head + "Transfer-Encoding: chunked\r\n\r\nzz\r\n" + body + "\r\n0\r\n\r\n"
                                       << 400;
    // Three chunks of 0x100000 bytes each make 3 MiB, so the limit applies to decoded chunk data
    // too.
    QByteArray big_chunks;
    for (int i = 0; i < 3; ++i)
        big_chunks += "100000\r\n" + QByteArray(0x100000, 'a') + "\r\n";
    QTest::newRow("chunked body over 1 MiB") << head + "Transfer-Encoding: chunked\r\n\r\n" + big_chunks + "0\r\n\r\n"
                                             << 413;
}

void TestReferenceHost::refuses_malformed_feedback()
{
    QFETCH(QByteArray, request);
    QFETCH(int, status);
    const Answer answer = raw_exchange(m_host.port(), request);
    QCOMPARE(answer.status, status);
    // Every refusal carries a JSON body as well as its status.
    QVERIFY(is_json_refusal(answer));
}

void TestReferenceHost::survives_garbage_requests_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<int>("status");
    QTest::newRow("not HTTP") << QByteArray("GARBAGE\r\n\r\n") << 400;
    // The explicit length keeps the leading NUL in the array.
    QTest::newRow("binary noise") << QByteArray("\x00\x01\x02\xff\xfe\r\n\r\n", 9) << 400;
    // An unknown method is malformed: 400, not 405.
    QTest::newRow("unknown method") << QByteArray("BREW /api.php HTTP/1.1\r\nHost: x\r\n\r\n") << 400;
    QTest::newRow("target without slash")
        << QByteArray("GET api.php HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n") << 400;
    QTest::newRow("no action") << QByteArray("GET /api.php HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n") << 400;
    QTest::newRow("unknown action") << QByteArray("GET /api.php?action=drop HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")
                                    << 400;
    QTest::newRow("action not UTF-8") << QByteArray("GET /api.php?action=%ff HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")
                                      << 400;
    QTest::newRow("broken escape in query")
        << QByteArray("GET /api.php?action=%z HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n") << 400;
    QTest::newRow("POST to the catalogue") << QByteArray("POST /api.php?action=nav_items HTTP/1.1\r\nHost: x\r\n"
                                                         "Connection: close\r\nContent-Length: 0\r\n\r\n")
                                           << 405;
    QTest::newRow("unknown path") << QByteArray("GET /admin HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n") << 404;
    // A 20,000-byte target gives 414 and a 20,000-byte header gives 431, each before the rest is
    // read.
    QTest::newRow("overlong target") << "GET /" + QByteArray(20000, 'a') + " HTTP/1.1\r\nConnection: close\r\n\r\n"
                                     << 414;
    QTest::newRow("overlong head") << "GET /api.php?action=nav_items HTTP/1.1\r\nX-Padding: " + QByteArray(20000, 'a')
            + "\r\nConnection: close\r\n\r\n"
                                   << 431;
    // A bare CR inside a field name is refused.
    QTest::newRow("line break inside a field name")
        << QByteArray("GET /api.php?action=nav_items HTTP/1.1\r\nX-A\rB: 1\r\nHost: x\r\nConnection: close\r\n\r\n") << 400;
}

void TestReferenceHost::survives_garbage_requests()
{
    QFETCH(QByteArray, request);
    QFETCH(int, status);
    const Answer answer = raw_exchange(m_host.port(), request);
    QCOMPARE(answer.status, status);
    QVERIFY2(is_json_refusal(answer), answer.body.constData());
    // After each bad request a normal one still succeeds, showing the host survived it.
    QCOMPARE(raw_get(m_host.port(), "/api.php?action=contact_url").status, 200);
}

void TestReferenceHost::logs_each_request()
{
    // The first stdout line announces the address the host listens on.
    QCOMPARE(m_host.stdout_lines().value(0), "listening on " + m_host.base_url().toUtf8());
    QCOMPARE(raw_get(m_host.port(), "/api.php?action=notice_content&log=1").status, 200);
    QCOMPARE(raw_get(m_host.port(), "/missing?log=2").status, 404);
    // The content "x" is too short, yet the refusal still comes with status 200.
    QCOMPARE(raw_exchange(m_host.port(), raw_post("application/x-www-form-urlencoded", "action=add_feedback&content=x"))
                 .status,
        200);
    // Bytes outside ASCII are escaped, so a request cannot write a line of its own; a target with
    // control bytes is no request at all, and its line names neither method nor target.
    QCOMPARE(raw_get(m_host.port(), "/missing\xe4\xb8\xad\x85?log=3").status, 404);
    // ESC and LF inside the target make the request unparseable.
    QCOMPARE(raw_get(m_host.port(), "/missing\x1b[2J\n?log=4").status, 400);
    // Log lines may arrive after the answers, hence the retries. Each line holds method, target
    // and status, and a POST line shows only the path.
    QTRY_VERIFY_WITH_TIMEOUT(m_host.stdout_lines().contains("GET /api.php?action=notice_content&log=1 200"), 20000);
    QTRY_VERIFY_WITH_TIMEOUT(m_host.stdout_lines().contains("GET /missing?log=2 404"), 20000);
    QTRY_VERIFY_WITH_TIMEOUT(m_host.stdout_lines().contains("POST /feedback_api.php 200"), 20000);
    QTRY_VERIFY_WITH_TIMEOUT(m_host.stdout_lines().contains("GET /missing%E4%B8%AD%85?log=3 404"), 20000);
    // An unparseable request logs placeholders for method and target.
    QTRY_VERIFY_WITH_TIMEOUT(m_host.stdout_lines().contains("- - 400"), 20000);
    // No line holds an ESC or the fourth request's query, so that target never reached the log.
    for (const QByteArray &line : m_host.stdout_lines())
        QVERIFY2(!line.contains('\x1b') && !line.contains("log=4"), line.constData());
}

void TestReferenceHost::honours_expect_100_continue()
{
    // A client that asks first sends its body only once the host says so.
    const QByteArray body = form({{"action", QStringLiteral("add_feedback")}, {"contact", QString()},
        {"content", QStringLiteral("先问后发的建议，共十几个字")}});
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, m_host.port());
    QVERIFY(socket.waitForConnected(10000));
    // The head announces the body and asks first; the body is held back.
    socket.write("POST /feedback_api.php HTTP/1.1\r\nHost: x\r\nContent-Type: application/x-www-form-urlencoded\r\n"
                 "Content-Length: "
        + QByteArray::number(body.size()) + "\r\nExpect: 100-continue\r\nConnection: close\r\n\r\n");
    QByteArray got;
    // got collects inside the retried condition, so each try appends whatever has arrived until
    // the blank line comes.
    QTRY_VERIFY_WITH_TIMEOUT((got += socket.readAll()).contains("\r\n\r\n"), 20000);
    // The interim answer must come before any body is sent.
    QVERIFY2(got.startsWith("HTTP/1.1 100 Continue\r\n\r\n"), got.constData());
    socket.write(body);
    QTRY_VERIFY_WITH_TIMEOUT((got += socket.readAll()).contains("\"success\":true"), 20000);
    // "HTTP/1.1 100 Continue\r\n\r\n" is 25 bytes, so the final answer starts at offset 25.
    QVERIFY2(got.mid(25).startsWith("HTTP/1.1 200 OK\r\n"), got.constData());
}

void TestReferenceHost::idle_and_slow_clients_do_not_starve_others()
{
    // Its own host, so the held connections do not touch the other tests.
    HostProcess host;
    QVERIFY2(host.serve({"--catalogue", demo_dir(), "--port", "0", "--db", ":memory:"}), host.err().constData());
    std::vector<std::unique_ptr<QTcpSocket>> idle;
    // 500 connections that never send a byte.
    for (int i = 0; i < 500; ++i) {
        idle.push_back(std::make_unique<QTcpSocket>());
        idle.back()->connectToHost(QHostAddress::LocalHost, host.port());
        QVERIFY(idle.back()->waitForConnected(10000));
    }
    // Slow clients send their request head one byte a second.
    const QByteArray head = "GET /api.php?action=nav_items HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    std::vector<std::unique_ptr<QTcpSocket>> slow;
    for (int i = 0; i < 8; ++i) {
        slow.push_back(std::make_unique<QTcpSocket>());
        slow.back()->connectToHost(QHostAddress::LocalHost, host.port());
        QVERIFY(slow.back()->waitForConnected(10000));
    }
    // sent is the index of the next head byte every slow client sends, one byte per tick.
    int sent = 0;
    QTimer drip;
    QObject::connect(&drip, &QTimer::timeout, [&] {
        for (auto &socket : slow) {
            if (socket->state() == QAbstractSocket::ConnectedState)
                socket->write(head.mid(sent, 1));
        }
        ++sent;
    });
    drip.start(1000);
    // After 2.5 s each slow client has sent two or three bytes.
    QTest::qWait(2500);

    // Every one of them is held, and a normal request is still answered.
    QCOMPARE(raw_get(host.port(), "/api.php?action=nav_items").status, 200);
    QCOMPARE(post_feedback(host, QString(), QStringLiteral("有人占着连接时也能提交建议")).status, 200);

    // None may hold its connection past the deadline for a request head.
    const auto all_closed = [](const std::vector<std::unique_ptr<QTcpSocket>> &sockets) {
        for (const auto &socket : sockets) {
            if (socket->state() == QAbstractSocket::ConnectedState)
                return false;
        }
        return true;
    };
    // Allows up to 30 s more for the host to close all 508 connections.
    QTRY_VERIFY_WITH_TIMEOUT(all_closed(slow) && all_closed(idle), 30000);
    // The head is 59 bytes, about 59 s of dripping. Finishing with sent below that shows the host
    // closed the slow clients on its own deadline, not after a complete head.
    QVERIFY(sent < head.size());
    // The host still serves once they are gone.
    QCOMPARE(raw_get(host.port(), "/api.php?action=contact_url").status, 200);
}

void TestReferenceHost::endless_bodies_are_refused_in_bounded_memory_data()
{
    QTest::addColumn<QByteArray>("head");
    QTest::addColumn<bool>("chunked");
    QTest::newRow("chunked") << QByteArray("POST /feedback_api.php HTTP/1.1\r\nHost: x\r\nContent-Type: "
                                           "application/x-www-form-urlencoded\r\nTransfer-Encoding: chunked\r\n\r\n")
                             << true;
    // A request without a length has no body; what follows is read as the next request.
    QTest::newRow("until close") << QByteArray("POST /feedback_api.php HTTP/1.1\r\nHost: x\r\nContent-Type: "
                                               "application/x-www-form-urlencoded\r\n\r\n")
                                 << false;
}

void TestReferenceHost::endless_bodies_are_refused_in_bounded_memory()
{
    QFETCH(QByteArray, head);
    QFETCH(bool, chunked);
    HostProcess host;
    QVERIFY2(host.serve({"--catalogue", demo_dir(), "--port", "0", "--db", ":memory:"}), host.err().constData());
    // One tool_data request first, so the baseline already includes the memory that serving the
    // catalogue needs.
    QCOMPARE(raw_get(host.port(), "/api.php?action=tool_data").status, 200);
    const qint64 before = peak_memory_kib(host.pid());
    QVERIFY(before > 0);

    // Four uploads of 100 MB at once: each is refused, and none is kept.
    constexpr qint64 kBodyBytes = 100 * 1000 * 1000;
    // Each thread writes only its own slot, and the joins come before any slot is read.
    std::vector<int> statuses(4, -1);
    std::vector<std::thread> uploads;
    for (std::size_t i = 0; i < statuses.size(); ++i)
        uploads.emplace_back([&, i] { statuses[i] = flood_upload(host.port(), head, kBodyBytes, chunked); });
    for (auto &upload : uploads)
        upload.join();
    // Each upload ends as a refusal (400 or 413) or as a connection closed before the whole body
    // was taken (0).
    for (const int status : statuses)
        QVERIFY2(status == 0 || status == 400 || status == 413, qPrintable(QString::number(status)));

    // Far below the 400 MB the uploads carry (a plain build grows by a few MB; the benchmark holds
    // one upload to 10 MB). A sanitizer build keeps freed memory in quarantine, hence the room.
    const qint64 growth_kib = peak_memory_kib(host.pid()) - before;
    // 64 × 1024 KiB is 64 MiB.
    QVERIFY2(growth_kib < 64 * 1024, qPrintable(QStringLiteral("peak memory grew by %1 KiB").arg(growth_kib)));
    QCOMPARE(raw_get(host.port(), "/api.php?action=contact_url").status, 200);
}

void TestReferenceHost::refuses_malformed_catalogue_at_start_data()
{
    QTest::addColumn<QByteArray>("catalogue");
    QTest::addColumn<QString>("message");
    // The start shared by the card rows; each row then adds its faulty cards.
    const QByteArray section_head
        = "{\n  \"sections\": [\n    {\n      \"name\": \"A\",\n      \"icon\": \"icons/a.svg\",\n";
    // Each message names the file and the line where the fault lies.
    QTest::newRow("syntax error") << QByteArray("{\n  \"notice\": \"x\",\n  \"poster\": ,\n  \"sections\": []\n}\n")
                                  << "catalogue.json:3: expected a JSON value";
    QTest::newRow("trailing comma") << QByteArray(
        "{\n  \"sections\": [\n    {\"name\": \"A\", \"icon\": \"icons/a.svg\",}\n"
        "  ]\n}\n") << "catalogue.json:3: expected a field name";
    QTest::newRow("not an object") << QByteArray("[]\n")
                                   << "catalogue.json:1: the top level must be an object, not an array";
    QTest::newRow("misspelt field") << QByteArray("{\n  \"sections\": [],\n  \"noticee\": \"x\"\n}\n")
                                    << "catalogue.json:3: unknown field 'noticee' in the top level";
    QTest::newRow("no sections") << QByteArray("{\n  \"notice\": \"x\"\n}\n")
                                 << "catalogue.json:1: missing field 'sections' at the top level";
    QTest::newRow("missing title") << section_head
            + "      \"cards\": [\n        {\"icon_bg_color\": \"#fff\", \"icon_emoji\": "
              "\"x\", \"description\": \"d\"}\n      ]\n    }\n  ]\n}\n"
                                   << "catalogue.json:7: missing field 'title' in card 1 of section 'A'";
    QTest::newRow("title not text")
        << section_head
            + "      \"cards\": [{\"icon_bg_color\": \"#fff\", \"icon_emoji\": \"x\",\n"
              "        \"title\": 5, \"description\": \"d\"}]\n    }\n  ]\n}\n"
        << "catalogue.json:7: 'title' in card 1 of section 'A' must be a string, not a number";
    QTest::newRow("unknown action type") << section_head
            + "      \"cards\": [{\"icon_bg_color\": \"#fff\", \"icon_emoji\": \"x\", \"title\": \"t\",\n"
              "        \"description\": \"d\", \"action_type\": \"Link\"}]\n    }\n  ]\n}\n"
                                         << "catalogue.json:7: unknown action_type 'Link' in card 1 of section 'A'";
    QTest::newRow("missing icon file") << QByteArray(
        "{\n  \"sections\": [\n    {\"name\": \"A\",\n     \"icon\": \"icons/none.svg\"}\n  ]\n}\n")
                                       << "catalogue.json:4: icon 'icons/none.svg' of section 'A': no such file";
    QTest::newRow("icon outside the folder")
        << QByteArray("{\n  \"sections\": [\n    {\"name\": \"A\", \"icon\": \"../a.svg\"}\n  ]\n}\n")
        << "catalogue.json:3: icon '../a.svg' of section 'A' is not a plain relative path";
    QTest::newRow("section twice") << QByteArray(
        "{\n  \"sections\": [\n    {\"name\": \"A\", \"icon\": \"icons/a.svg\"},\n"
        "    {\"name\": \"A\", \"icon\": \"icons/a.svg\"}\n  ]\n}\n")
                                   << "catalogue.json:4: section 'A' appears twice";
    QTest::newRow("not UTF-8") << QByteArray("{\n  \"notice\": \"\xC4\xE3\xBA\xC3\",\n  \"sections\": []\n}\n")
                               << "catalogue.json:2: the text is not valid UTF-8";
    // A null array means the catalogue file is not written at all.
    QTest::newRow("no catalogue file") << QByteArray() << "catalogue.json: no such file";
}

void TestReferenceHost::refuses_malformed_catalogue_at_start()
{
    QFETCH(QByteArray, catalogue);
    QFETCH(QString, message);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // The icon the rows name exists, so only the catalogue's own fault can make the start fail.
    QVERIFY(
        write_file(dir.filePath("icons/a.svg"), "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 24 24\"/>"));
    // isNull picks out the "no catalogue file" row; every other row's array is non-null.
    if (!catalogue.isNull())
        QVERIFY(write_file(dir.filePath("catalogue.json"), catalogue));
    HostProcess host;
    const int code = host.serve_expecting_failure({"--catalogue", dir.path(), "--port", "0", "--db", ":memory:"});
    // A nonzero exit, the expected line on stderr, and never a listening announcement.
    QVERIFY(code > 0);
    QVERIFY2(QString::fromUtf8(host.err()).contains(message), host.err().constData());
    QVERIFY(!host.out().contains("listening on"));
}

void TestReferenceHost::refuses_a_port_in_use()
{
    HostProcess second;
    // Asks for the port the shared host already holds.
    const int code = second.serve_expecting_failure(
        {"--catalogue", demo_dir(), "--port", QString::number(m_host.port()), "--db", ":memory:"});
    QVERIFY(code > 0);
    QVERIFY2(second.err().contains("cannot listen"), second.err().constData());
    // The failed start leaves the shared host answering.
    QCOMPARE(raw_get(m_host.port(), "/api.php?action=contact_url").status, 200);
}

void TestReferenceHost::stops_cleanly_on_signal_data()
{
    QTest::addColumn<int>("signal_number");
    QTest::newRow("SIGTERM") << int(SIGTERM);
    QTest::newRow("SIGINT") << int(SIGINT);
}

void TestReferenceHost::stops_cleanly_on_signal()
{
    QFETCH(int, signal_number);
    HostProcess host;
    QVERIFY2(host.serve({"--catalogue", demo_dir(), "--port", "0", "--db", ":memory:"}), host.err().constData());
    // A connection left open must not hold the stop up.
    QTcpSocket idle;
    idle.connectToHost(QHostAddress::LocalHost, host.port());
    QVERIFY(idle.waitForConnected(10000));
    QCOMPARE(raw_get(host.port(), "/api.php?action=nav_items").status, 200);
    // If the stop fails, the host's stderr becomes the message.
    QVERIFY2(host.stop_with(signal_number), host.err().constData());
}

void TestReferenceHost::stops_at_once_with_posts_waiting()
{
    // The store is held, so posts wait: the stop lets the port go at once, answers every post it
    // will not store, and ends within its grace, however many are waiting.
    HostProcess host;
    // No --db, so the host uses its own database, whose path db_path() gives.
    QVERIFY2(host.serve({"--catalogue", demo_dir(), "--port", "0"}), host.err().constData());
    // With the store locked, the host's inserts wait.
    const int lock = hold_sqlite_write_lock(host.db_path());
    QVERIFY(lock >= 0);
    const QString marker = QStringLiteral("停止时排队 %1").arg(QDateTime::currentMSecsSinceEpoch());
    // 100 posts. The test expects at least 36 of them, all beyond a queue of 64, to be answered
    // 503 at once.
    PostStorm storm(host.port(), marker, 100);
    // Every post has been taken in: the ones beyond the queue are already answered.
    QTRY_VERIFY_WITH_TIMEOUT(host.stdout_lines().count("POST /feedback_api.php 503") >= 100 - 64, 20000);
    QElapsedTimer clock;
    // Times the stop from the signal.
    clock.start();
    ::kill(pid_t(host.pid()), SIGTERM);
    // The listening socket must close within 5 s.
    QTRY_VERIFY_WITH_TIMEOUT(!accepts_connections(host.port()), 5000);
    // A new host binding the same port proves the old one released it.
    HostProcess next;
    QVERIFY2(next.serve({"--catalogue", demo_dir(), "--port", QString::number(host.port()), "--db", ":memory:"}),
        next.err().constData());
    // The storm's clock started before `clock`, so this deadline lands somewhat under 20 s from
    // now.
    storm.pump(clock.elapsed() + 20000);
    QVERIFY(host.wait_for_exit(20000));
    // Under 14 s from the signal to the exit.
    QVERIFY2(clock.elapsed() < 14000, qPrintable(QStringLiteral("stopped after %1 ms").arg(clock.elapsed())));
    QVERIFY(storm.all_ended());
    for (const auto &outcome : storm.outcomes)
        QVERIFY2(outcome.status == 503 || outcome.status == 0, qPrintable(QString::number(outcome.status)));
    ::close(lock);
    QCOMPARE(stored_with(host.db_path(), marker), 0);
}

void TestReferenceHost::full_feedback_queue_answers_at_once()
{
    // While the store is held, the posts beyond the queue's bound are refused at once; the others
    // are stored when it is let go, and what the clients were told matches what is stored.
    HostProcess host;
    QVERIFY2(host.serve({"--catalogue", demo_dir(), "--port", "0"}), host.err().constData());
    int lock = hold_sqlite_write_lock(host.db_path());
    QVERIFY(lock >= 0);
    const QString marker = QStringLiteral("满队列 %1").arg(QDateTime::currentMSecsSinceEpoch());
    // 200 posts; at least 136 must be refused while the store is held.
    constexpr int kPosts = 200;
    PostStorm storm(host.port(), marker, kPosts);
    // Reads answers for 4 s from the storm's start while the store is locked.
    storm.pump(4000);
    ::close(lock);
    // Counted right after the lock is let go.
    const int refused_while_held = storm.count(503);
    // Runs on until 40 s from the storm's start.
    storm.pump(40000);
    QVERIFY(storm.all_ended());
    QVERIFY2(refused_while_held >= kPosts - 64, qPrintable(QString::number(refused_while_held)));
    int told_stored = 0;
    for (const auto &outcome : storm.outcomes) {
        QVERIFY2(outcome.status == 200 || outcome.status == 503, qPrintable(QString::number(outcome.status)));
        // Only a 200 answer with success true counts as told stored.
        told_stored += outcome.status == 200 && outcome.success ? 1 : 0;
    }
    QVERIFY(told_stored > 0);
    // The stored count must equal what clients were told.
    QCOMPARE(stored_with(host.db_path(), marker), told_stored);
}

void TestReferenceHost::bodies_of_many_connections_stay_bounded()
{
    // Each connection holds a body just under the 1 MiB limit and never finishes it.
    HostProcess host;
    QVERIFY2(host.serve({"--catalogue", demo_dir(), "--port", "0", "--db", ":memory:"}), host.err().constData());
    QCOMPARE(raw_get(host.port(), "/api.php?action=tool_data").status, 200);
    const qint64 before = peak_memory_kib(host.pid());
    QVERIFY(before > 0);
    constexpr int kConnections = 250;
    // Content-Length 1048000 is just under 1 MiB (1048576). The filler's 1040000 bytes leave 8000
    // owed, so no body ever completes.
    const QByteArray head = "POST /feedback_api.php HTTP/1.1\r\nHost: x\r\nContent-Type: "
                            "application/x-www-form-urlencoded\r\nContent-Length: 1048000\r\n\r\n";
    const QByteArray filler(1040000, 'a');
    std::vector<int> fds;
    for (int i = 0; i < kConnections; ++i) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // A 10 s send timeout stops a host that no longer reads from hanging the loop.
        const timeval wait{10, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(host.port());
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        QVERIFY(::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0);
        ::send(fd, head.constData(), size_t(head.size()), MSG_NOSIGNAL);
        ::send(fd, filler.constData(), size_t(filler.size()), MSG_NOSIGNAL);
        fds.push_back(fd);
    }
    // The host reads what the sockets hold for a while after the last send returned.
    qint64 peak = peak_memory_kib(host.pid());
    for (int steady = 0; steady < 5;) {
        QTest::qWait(200);
        const qint64 now = peak_memory_kib(host.pid());
        steady = now == peak ? steady + 1 : 0;
        peak = now;
    }
    const qint64 growth_kib = peak - before;
    int busy = 0;
    for (const int fd : fds) {
        char buffer[64] = {};
        // Reads up to 63 bytes without waiting; the zeroed buffer ends the string. Only
        // connections already refused with 503 are counted.
        busy += ::recv(fd, buffer, sizeof buffer - 1, MSG_DONTWAIT) > 0 && QByteArray(buffer).startsWith("HTTP/1.1 503");
        ::close(fd);
    }
    // 250 such bodies are 250 MB; the host holds 64 MiB of bodies at most, plus each connection's
    // read buffer: about 80 MiB in a plain build, 135 MiB under AddressSanitizer.
    QVERIFY2(growth_kib < 180 * 1024, qPrintable(QStringLiteral("peak memory grew by %1 KiB").arg(growth_kib)));
    // At least one connection was refused with 503, so the host turned bodies away rather than
    // holding them all.
    QVERIFY2(busy > 0, qPrintable(QStringLiteral("peak memory grew by %1 KiB").arg(growth_kib)));
    QCOMPARE(raw_get(host.port(), "/api.php?action=contact_url").status, 200);
}

void TestReferenceHost::protocol_edges_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<int>("status");
    const QByteArray get = "GET /api.php?action=nav_items HTTP/1.1\r\n";
    // end.left(19) below is "Connection: close\r\n" without the closing blank line, because chunks
    // starts with that line.
    const QByteArray end = "Connection: close\r\n\r\n";
    // nginx refuses a field folded onto the line before; so does the host, or the two would read
    // two different requests.
    QTest::newRow("folded header line") << get + "Host: x\r\nX-Note: a\r\n b\r\n" + end << 400;
    QTest::newRow("folded with a tab") << get + "Host: x\r\nX-Note: a\r\n\tb\r\n" + end << 400;
    // Two Host fields, or none in HTTP/1.1, give 400.
    QTest::newRow("two Host headers") << get + "Host: a\r\nHost: b\r\n" + end << 400;
    QTest::newRow("no Host header") << get + end << 400;
    // HTTP/1.0 needs no Host.
    QTest::newRow("HTTP/1.0 without Host") << QByteArray("GET /api.php?action=nav_items HTTP/1.0\r\n\r\n") << 200;
    // An absolute-form target maps to its path, whatever the host name and port in it.
    QTest::newRow("absolute-form target")
        << "GET http://127.0.0.1/api.php?action=nav_items HTTP/1.1\r\nHost: 127.0.0.1\r\n" + end << 200;
    // Scheme letters in capitals are accepted too.
    QTest::newRow("absolute-form media file")
        << "GET HTTP://example.com:8080/media/pictures/poster.png HTTP/1.1\r\nHost: example.com\r\n" + end << 200;
    const QByteArray post = "POST /feedback_api.php HTTP/1.1\r\nHost: x\r\nContent-Type: "
                            "application/x-www-form-urlencoded\r\n";
    // The chunk size 1e is 30, exactly the length of "action=add_feedback&content=ab".
    const QByteArray chunks = "\r\n1e\r\naction=add_feedback&content=ab\r\n0\r\n\r\n";
    // gzip under chunked is framed readably but the coding is not supported, so the answer is 501.
    QTest::newRow("gzip under the chunks") << post + "Transfer-Encoding: gzip, chunked\r\n" + end.left(19) + chunks
                                           << 501;
    QTest::newRow("gzip and chunked in two fields")
        << post + "Transfer-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n" + end.left(19) + chunks << 501;
    // Chunked may be applied once only; twice is no framing anyone can read.
    QTest::newRow("chunked twice") << post + "Transfer-Encoding: chunked, chunked\r\n" + end.left(19) + chunks << 400;
    // The content "ab" is too short, so the refusal comes in a 200 answer.
    QTest::newRow("chunked alone") << post + "Transfer-Encoding: chunked\r\n" + end.left(19) + chunks << 200;
}

void TestReferenceHost::protocol_edges()
{
    QFETCH(QByteArray, request);
    QFETCH(int, status);
    const Answer answer = raw_exchange(m_host.port(), request);
    QCOMPARE(answer.status, status);
    if (status != 200)
        QVERIFY2(is_json_refusal(answer), answer.body.constData());
    // Each row is followed by a normal request to show the host still serves.
    QCOMPARE(raw_get(m_host.port(), "/api.php?action=contact_url").status, 200);
}

QTEST_GUILESS_MAIN(TestReferenceHost)
#include "test_reference_host.moc"
