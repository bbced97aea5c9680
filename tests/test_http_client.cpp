// The HTTP client against a scripted local server: answers, forms, redirects, content coding,
// every way a request can fail (through the whole-body and the streamed path alike), abort
// from another thread, the limits on a body's size and an exchange's length, a name lookup
// that never returns, and the range answers that media tests rely on.
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QTemporaryFile>
#include <QtTest>

#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <thread>

#include "net/http_client.h"
#include "support/fault_server.h"
#include "support/stuck_resolver.h"

using net::HttpClient;
using net::HttpFailure;
using net::HttpOptions;
using net::HttpResponse;
using net::HttpTransfer;
using testsupport::FaultServer;
using testsupport::Route;

// Registers both types so that failure kinds and scripted routes can be used as data columns.
Q_DECLARE_METATYPE(net::HttpFailure)
Q_DECLARE_METATYPE(testsupport::Route)

namespace {

// One-second connect and read time-outs keep the failure rows quick. The time-out rows set their
// lower bounds against these values.
HttpOptions short_timeouts()
{
    HttpOptions options;
    options.connect_timeout_ms = 1000;
    options.read_timeout_ms = 1000;
    return options;
}

// Bytes that differ from position to position, so that reordered or repeated chunks show.
QByteArray pattern(int size)
{
    // Filled byte by byte below, so no byte is left uninitialised.
    QByteArray data(size, Qt::Uninitialized);
    // A fixed seed makes pattern(n) repeatable, so a test can rebuild it to compare. Two sizes
    // share a common prefix, since both start from the same seed.
    quint32 x = 2463534242u;
    for (int i = 0; i < size; ++i) {
        // Three xorshift steps per byte. Each byte is the low eight bits of the running state.
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        data[i] = static_cast<char>(x);
    }
    return data;
}

// What a streamed run produced: the response passed to the head handler and returned by run(), the
// bytes put together from chunks, and checks on the order of the calls.
struct Streamed {
    HttpResponse response;
    QByteArray body;
    int head_calls = 0;
    int chunks = 0;
    // Set if a chunk arrives before the head handler has run once.
    // streaming_delivers_all_bytes_in_order requires it to stay false.
    bool chunk_before_head = false;
};

Streamed stream(const QString &url, const HttpOptions &options = short_timeouts())
{
    Streamed s;
    HttpTransfer transfer(url, options);
    // Both handlers return true, so the transfer ends only by finishing or by failing, never at
    // the receiver's request.
    s.response = transfer.run(
        [&s](const HttpResponse &) {
            ++s.head_calls;
            return true;
        },
        [&s](const char *data, size_t size) {
            if (s.head_calls == 0)
                s.chunk_before_head = true;
            ++s.chunks;
            // Chunks are appended in order of arrival, so a body that matches pattern() shows that
            // nothing was reordered, repeated or lost.
            s.body.append(data, static_cast<int>(size));
            return true;
        });
    return s;
}

// The same request through either path; the whole-body answer leaves the chunk fields empty.
Streamed fetch(const QString &url, bool streamed, const HttpOptions &options = short_timeouts())
{
    // Lets one row run both paths, so the kind of failure and the body can be checked for each.
    if (streamed)
        return stream(url, options);
    Streamed s;
    s.response = HttpClient::get(url, options);
    return s;
}

// Failures are compared by name, so a mismatch shows readable names instead of enum numbers. A
// value not listed gives an empty name.
QString kind_name(HttpFailure kind)
{
    switch (kind) {
    case HttpFailure::None: return QStringLiteral("None");
    case HttpFailure::Timeout: return QStringLiteral("Timeout");
    case HttpFailure::Connection: return QStringLiteral("Connection");
    case HttpFailure::Other: return QStringLiteral("Other");
    case HttpFailure::Aborted: return QStringLiteral("Aborted");
    }
    return {};
}

}  // namespace

class HttpClientTest : public QObject {
    Q_OBJECT

    std::unique_ptr<FaultServer> m_server;

    QString url(const char *path) const { return m_server->url(QString::fromLatin1(path)); }

private slots:
    // A new server for every case, so routes, request logs and open connections never carry over
    // from one case to the next.
    void init()
    {
        m_server = std::make_unique<FaultServer>();
        QVERIFY(m_server->listening());
    }
    // Destroying the server closes its connections. server_teardown_ends_a_stalled_exchange resets
    // it early on purpose.
    void cleanup() { m_server.reset(); }

    void any_status_is_an_answer_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("200 with a body") << 200 << QByteArray("hello");
        QTest::newRow("404 with a body") << 404 << QByteArray("missing");
        QTest::newRow("500 with a body") << 500 << QByteArray("broken");
        QTest::newRow("200 with an empty body") << 200 << QByteArray();
    }
    // A 404 or 500 is still an answer: the failure is None, the error text is empty and the body
    // is kept, even when it is empty.
    void any_status_is_an_answer()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        m_server->set_route("/r", Route::respond(status, body));
        const HttpResponse r = HttpClient::get(url("/r"), short_timeouts());
        QCOMPARE(kind_name(r.failure), kind_name(HttpFailure::None));
        QVERIFY(r.error_text.isEmpty());
        QCOMPARE(r.status, status);
        QCOMPARE(r.body, body);
    }

    void headers_are_looked_up_without_case()
    {
        // The same header name appears twice with different case, so the lookup must ignore case
        // and keep the later value.
        m_server->set_route("/h", Route::respond(200, "x", {{"X-Tool-Mark", "first"},
                                                            {"x-tool-mark", "second"},
                                                            {"Content-Type", "text/plain; charset=utf-8"}}));
        const HttpResponse r = HttpClient::get(url("/h"), short_timeouts());
        QVERIFY(r.ok());
        QCOMPARE(r.header("content-type"), QByteArray("text/plain; charset=utf-8"));
        // The server sets Content-Length itself: 1 for the one-byte body "x".
        QCOMPARE(r.header("CONTENT-LENGTH"), QByteArray("1"));
        QCOMPARE(r.header("X-TOOL-MARK"), QByteArray("second"));  // the last one wins
        QVERIFY(r.has_header("x-Tool-mark"));
        QVERIFY(!r.has_header("X-Absent"));
        QVERIFY(r.header("X-Absent").isEmpty());
    }

    void encode_form_data()
    {
        QTest::addColumn<net::FormFields>("fields");
        QTest::addColumn<QByteArray>("encoded");
        QTest::newRow("plain") << net::FormFields{{"action", "add_feedback"}} << QByteArray("action=add_feedback");
        // Shows the escaping rules: a space becomes "+"; "&", "=" and "+" are percent-escaped;
        // "*", "-", "." and "_" stay as they are; "~" and "/" are escaped.
        QTest::newRow("space, separators and kept marks")
            << net::FormFields{{"a b", "x&y=z+1"}, {"k", "*-._~/"}}
            << QByteArray("a+b=x%26y%3Dz%2B1&k=*-._%7E%2F");
        QTest::newRow("UTF-8 text") << net::FormFields{{"content", QStringLiteral("建议")}}
                                    << QByteArray("content=%E5%BB%BA%E8%AE%AE");
        QTest::newRow("empty value kept") << net::FormFields{{"contact", ""}, {"n", "1"}}
                                          << QByteArray("contact=&n=1");
        // No fields gives an empty body, with no stray separators.
        QTest::newRow("no fields") << net::FormFields{} << QByteArray();
    }
    void encode_form()
    {
        QFETCH(net::FormFields, fields);
        QFETCH(QByteArray, encoded);
        QCOMPARE(net::encode_form(fields), encoded);
    }

    void post_form_reaches_the_server()
    {
        m_server->set_route("/feedback_api.php", Route::respond(200, "{\"success\":true}"));
        // Long enough that a client asking for "100-continue" would wait for it.
        const QString content = QString(3000, QChar(0x5efa));
        const net::FormFields fields = {{"action", "add_feedback"}, {"contact", ""}, {"content", content}};
        const HttpResponse r = HttpClient::post_form(url("/feedback_api.php"), fields, short_timeouts());
        QVERIFY2(r.ok(), qPrintable(r.error_text));
        QCOMPARE(r.body, QByteArray("{\"success\":true}"));
        const auto requests = m_server->requests();
        QCOMPARE(requests.size(), 1);
        QCOMPARE(requests[0].method, QByteArray("POST"));
        QCOMPARE(requests[0].header("content-type"), QByteArray("application/x-www-form-urlencoded"));
        QCOMPARE(requests[0].body, net::encode_form(fields));
        // Confirms the client sent no Expect header, so the body went out at once.
        QVERIFY(requests[0].header("Expect").isEmpty());
    }

    void extra_header_is_sent_data()
    {
        QTest::addColumn<bool>("streamed");
        QTest::newRow("whole body") << false;
        QTest::newRow("streamed") << true;
    }
    // The one extra header in the options must reach the server on both the whole-body and the
    // streamed path.
    void extra_header_is_sent()
    {
        QFETCH(bool, streamed);
        m_server->set_route("/ua", Route::respond(200, "ok"));
        HttpOptions options = short_timeouts();
        options.header_name = "User-Agent";
        options.header_value = "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36";
        const HttpResponse r = streamed ? stream(url("/ua"), options).response
                                        : HttpClient::get(url("/ua"), options);
        QVERIFY2(r.ok(), qPrintable(r.error_text));
        QCOMPARE(m_server->requests().size(), 1);
        QCOMPARE(m_server->requests()[0].header("user-agent"), options.header_value);
    }

    void content_coding_is_undone_data()
    {
        QTest::addColumn<bool>("streamed");
        QTest::addColumn<bool>("close_delimited");
        QTest::newRow("whole body") << false << false;
        QTest::newRow("streamed") << true << false;
        QTest::newRow("whole body, ended by close") << false << true;
    }
    void content_coding_is_undone()
    {
        QFETCH(bool, streamed);
        QFETCH(bool, close_delimited);
        // 34 bytes repeated 20000 times makes 680000 bytes, which gzip shrinks greatly. The sizes
        // are compared before the contents, so a failure shows the lengths.
        const QByteArray text = QByteArray("line of text that compresses well\n").repeated(20000);
        Route route = Route::respond(200, text);
        route.gzip = true;
        // Without Content-Length, only the server closing the connection ends the compressed body.
        route.omit_content_length = close_delimited;
        m_server->set_route("/z", route);
        const QByteArray body = streamed ? stream(url("/z")).body : HttpClient::get(url("/z"), short_timeouts()).body;
        QCOMPARE(body.size(), text.size());
        QVERIFY(body == text);
        // The client must have advertised that it accepts content coding.
        QVERIFY(!m_server->requests()[0].header("Accept-Encoding").isEmpty());
    }

    void redirect_is_followed_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("absolute");
        QTest::newRow("301, relative") << 301 << false;
        QTest::newRow("302, absolute") << 302 << true;
        QTest::newRow("303, relative") << 303 << false;
        QTest::newRow("307, absolute") << 307 << true;
        QTest::newRow("308, relative") << 308 << false;
    }
    void redirect_is_followed()
    {
        QFETCH(int, status);
        QFETCH(bool, absolute);
        // Absolute rows give the full URL of the same server. Relative rows give only the path,
        // which the client resolves against the first request.
        const QByteArray target = absolute ? url("/final?x=1").toLatin1() : QByteArray("/final?x=1");
        Route hop = Route::redirect(status, target);
        // An extra header on the hop, so the test can check that no header from the redirect leaks
        // into the final response.
        hop.headers.append(qMakePair(QByteArray("X-Hop"), QByteArray("1")));
        m_server->set_route("/start", hop);
        m_server->set_route("/final", Route::respond(200, "arrived", {{"X-Final", "1"}}));
        // Each path follows the hop once, which is why the final path is asked for twice in all.
        for (const bool streamed : {false, true}) {
            const HttpResponse r = streamed ? stream(url("/start")).response
                                            : HttpClient::get(url("/start"), short_timeouts());
            QVERIFY2(r.ok(), qPrintable(r.error_text));
            QCOMPARE(r.status, 200);
            // A streamed response keeps its body out of HttpResponse, so only the whole-body path
            // has a body to compare.
            if (!streamed)
                QCOMPARE(r.body, QByteArray("arrived"));
            // Headers are those of the final answer only.
            QVERIFY(r.has_header("X-Final"));
            QVERIFY(!r.has_header("X-Hop"));
            QVERIFY(!r.has_header("Location"));
        }
        QCOMPARE(m_server->request_count("/final?x=1"), 2);
    }

    void redirect_loop_is_bounded_data()
    {
        QTest::addColumn<int>("max_redirects");
        QTest::newRow("limit 3") << 3;
        QTest::newRow("default limit") << HttpOptions().max_redirects;
        QTest::newRow("no redirects allowed") << 0;
    }
    // The loop route redirects every time. Requests equal max_redirects + 1: limit 3 gives 4
    // requests, and limit 0 fails at the first redirect after a single request.
    void redirect_loop_is_bounded()
    {
        QFETCH(int, max_redirects);
        Route loop;
        loop.kind = Route::RedirectLoop;
        m_server->set_route("/loop", loop);
        HttpOptions options = short_timeouts();
        options.max_redirects = max_redirects;
        QElapsedTimer clock;
        clock.start();
        const HttpResponse r = HttpClient::get(url("/loop?a=b"), options);
        QCOMPARE(kind_name(r.failure), kind_name(HttpFailure::Other));
        QVERIFY(!r.error_text.isEmpty());
        QCOMPARE(m_server->request_count("/loop?a=b"), max_redirects + 1);
        // Hitting the limit must end the request quickly, not wait for a time-out.
        QVERIFY(clock.elapsed() < 5000);
    }

    void only_http_is_spoken_data()
    {
        // Rows with a Location test a redirect from the local server to a non-HTTP scheme. Rows
        // without one hand the address to the client directly.
        QTest::addColumn<QByteArray>("location");  // empty: ask for the address directly
        QTest::addColumn<QString>("address");
        QTest::newRow("redirect to file:") << QByteArray("file:///etc/hostname") << QString();
        QTest::newRow("redirect to ftp:") << QByteArray("ftp://127.0.0.1/") << QString();
        QTest::newRow("redirect to dict:") << QByteArray("dict://127.0.0.1/x") << QString();
        QTest::newRow("file: directly") << QByteArray() << QStringLiteral("file:///etc/hostname");
        QTest::newRow("ftp: directly") << QByteArray() << QStringLiteral("ftp://127.0.0.1/");
        QTest::newRow("not an address") << QByteArray() << QStringLiteral("just words");
    }
    void only_http_is_spoken()
    {
        QFETCH(QByteArray, location);
        QFETCH(QString, address);
        if (!location.isEmpty()) {
            m_server->set_route("/away", Route::redirect(302, location));
            address = url("/away");
        }
        // Both paths must refuse with Other and deliver nothing, with no chunk reaching the
        // receiver.
        for (const bool streamed : {false, true}) {
            const Streamed s = fetch(address, streamed);
            QCOMPARE(kind_name(s.response.failure), kind_name(HttpFailure::Other));
            QVERIFY(!s.response.error_text.isEmpty());
            QVERIFY(s.response.body.isEmpty());
            QCOMPARE(s.chunks, 0);
        }
    }

    // Each way a request can end, with the kind that callers turn into their messages.
    void failure_kinds_data()
    {
        QTest::addColumn<Route>("route");  // ignored for the rows that name their own address
        QTest::addColumn<QString>("address");
        QTest::addColumn<HttpFailure>("expected");
        // The smallest time a row may take. Time-out rows need at least 500 ms, half the 1 s read
        // time-out, so a time-out firing early is caught.
        QTest::addColumn<int>("at_least_ms");  // the time-out must not fire early

        const QByteArray body(64 * 1024, 'b');
        // A port with nothing listening, so the connection is refused at once.
        const QString refused = QStringLiteral("http://127.0.0.1:%1/x").arg(FaultServer::closed_port());
        QTest::newRow("refused, nothing listens") << Route() << refused << HttpFailure::Connection << 0;
        // The .invalid top-level domain never resolves, so the lookup fails and is reported as a
        // connection failure.
        QTest::newRow("name not resolved") << Route() << QStringLiteral("http://no-such-host.invalid/x")
                                           << HttpFailure::Connection << 0;
        QTest::newRow("accepts, never answers")
            << Route::fault(Route::NeverAnswer) << QString() << HttpFailure::Timeout << 500;
        QTest::newRow("stall before headers")
            << Route::fault(Route::StallBeforeHeaders, body) << QString() << HttpFailure::Timeout << 500;
        QTest::newRow("closed before the answer")
            << Route::fault(Route::CloseBeforeHeaders) << QString() << HttpFailure::Connection << 0;
        QTest::newRow("reset before the answer")
            << Route::fault(Route::ResetBeforeHeaders) << QString() << HttpFailure::Connection << 0;
        // Silence after part of the body counts as a lost connection, not a time-out, yet it must
        // still last at least 500 ms.
        QTest::newRow("stall mid-body")
            << Route::fault(Route::StallMidBody, body) << QString() << HttpFailure::Connection << 500;
        // A reset is the peer breaking the connection (curl: CURLE_RECV_ERROR), which callers
        // report as a lost connection; a clean close short of the length is a cut-off body.
        QTest::newRow("reset mid-body")
            << Route::fault(Route::ResetMidBody, body) << QString() << HttpFailure::Connection << 0;
        // A clean close before the declared length is Other, unlike the reset row above it.
        QTest::newRow("body shorter than its length, then close")
            << Route::fault(Route::Truncate, body) << QString() << HttpFailure::Other << 0;
        QTest::newRow("content coding that does not decode")
            << Route::respond(200, "this is not gzip at all", {{"Content-Encoding", "gzip"}})
            << QString() << HttpFailure::Other << 0;

        // Waits shorter than the time-out, and a whole exchange far longer than it, succeed.
        QTest::newRow("short stall before headers")
            << Route::fault(Route::StallBeforeHeaders, body, 300) << QString() << HttpFailure::None << 0;
        QTest::newRow("short stall mid-body")
            << Route::fault(Route::StallMidBody, body, 300) << QString() << HttpFailure::None << 0;
        // Eight 1000-byte chunks, 350 ms apart, take more than 2 s in all, longer than the read
        // time-out. Since no single gap reaches it, the request succeeds, and the 2000 ms lower
        // bound shows that the pacing really happened.
        Route slow = Route::respond(200, pattern(8 * 1000));
        slow.chunk_size = 1000;
        slow.chunk_delay_ms = 350;
        QTest::newRow("slow body, longer in all than the time-out")
            << slow << QString() << HttpFailure::None << 2000;
        Route close_delimited = Route::respond(200, body);
        close_delimited.omit_content_length = true;
        QTest::newRow("body ended by close") << close_delimited << QString() << HttpFailure::None << 0;
    }
    void failure_kinds()
    {
        QFETCH(Route, route);
        QFETCH(QString, address);
        QFETCH(HttpFailure, expected);
        QFETCH(int, at_least_ms);
        // Rows that name their own address skip the server route.
        if (address.isEmpty()) {
            m_server->set_route("/f", route);
            address = url("/f");
        }
        // Every row runs through both paths, and each run is timed separately.
        for (const bool streamed : {false, true}) {
            QElapsedTimer clock;
            clock.start();
            const Streamed s = fetch(address, streamed);
            const qint64 elapsed = clock.elapsed();
            const HttpResponse &r = s.response;
            QCOMPARE(kind_name(r.failure), kind_name(expected));
            // No row may take 5 s, so a hang fails the test instead of stalling it.
            QVERIFY2(elapsed < 5000, qPrintable(QString::number(elapsed)));
            QVERIFY2(elapsed >= at_least_ms, qPrintable(QString::number(elapsed)));
            // On success the body, whether put together from chunks or whole, must match the
            // route's bytes exactly.
            if (expected == HttpFailure::None) {
                QVERIFY(r.error_text.isEmpty());
                const QByteArray got = streamed ? s.body : r.body;
                QCOMPARE(got.size(), route.body.size());
                QVERIFY(got == route.body);
            } else {
                QVERIFY(!r.error_text.isEmpty());
                // Failure texts must be a single line, since callers put them into one-line
                // messages.
                QVERIFY(!r.error_text.contains(QLatin1Char('\n')));
                QVERIFY(r.body.isEmpty());
            }
        }
    }

    void abort_from_another_thread_data()
    {
        QTest::addColumn<Route>("route");
        QTest::addColumn<bool>("wait_for_head");
        QTest::newRow("waiting for the answer") << Route::fault(Route::NeverAnswer) << false;
        QTest::newRow("during a mid-body stall") << Route::fault(Route::StallMidBody) << true;
    }
    void abort_from_another_thread()
    {
        QFETCH(Route, route);
        QFETCH(bool, wait_for_head);
        m_server->set_route("/stall", route);
        // Default options with a 60 s read time-out, so within the test only abort() can end the
        // run.
        HttpOptions options;  // long time-outs: only the abort may end the run
        options.read_timeout_ms = 60000;
        HttpTransfer transfer(url("/stall"), options);
        std::atomic<bool> head_seen{false};
        std::atomic<bool> done{false};
        HttpResponse result;
        std::chrono::steady_clock::time_point returned;
        std::thread runner([&] {
            // The head handler returns the value of the assignment, true, so the transfer goes on
            // into the body.
            result = transfer.run([&](const HttpResponse &) { return head_seen = true; },
                                  [](const char *, size_t) { return true; });
            returned = std::chrono::steady_clock::now();
            done = true;
        });
        // Waits until the server has the request, so that the abort comes during the exchange and
        // not before it starts.
        QTRY_COMPARE(m_server->request_count("/stall"), 1);
        // The mid-body row also waits for the head, so that the abort lands while the body is
        // stalled.
        if (wait_for_head)
            QTRY_VERIFY(head_seen.load());
        // The run must still be going, or the latency measured below would mean nothing.
        QVERIFY(!done.load());
        const auto aborted_at = std::chrono::steady_clock::now();
        transfer.abort();
        runner.join();
        // Measured from just before abort() to the moment run() returned on the other thread. It
        // must stay under a second.
        const auto latency = std::chrono::duration_cast<std::chrono::milliseconds>(returned - aborted_at);
        QCOMPARE(kind_name(result.failure), kind_name(HttpFailure::Aborted));
        QVERIFY2(latency.count() < 1000, qPrintable(QString::number(latency.count())));
        QVERIFY(transfer.aborted());
    }

    void abort_before_run_sends_nothing()
    {
        m_server->set_route("/x", Route::respond(200, "x"));
        HttpTransfer transfer(url("/x"), short_timeouts());
        // An abort before run() is remembered: run() returns Aborted without connecting, and empty
        // handlers are allowed.
        transfer.abort();
        const HttpResponse r = transfer.run({}, {});
        QCOMPARE(kind_name(r.failure), kind_name(HttpFailure::Aborted));
        QCOMPARE(m_server->requests().size(), 0);
    }

    void handlers_can_stop_data()
    {
        QTest::addColumn<bool>("refuse_head");
        QTest::newRow("head handler refuses") << true;
        QTest::newRow("chunk handler refuses") << false;
    }
    void handlers_can_stop()
    {
        QFETCH(bool, refuse_head);
        // 64 chunks of 1 KiB, 20 ms apart, so the transfer is still going when a handler refuses.
        Route slow = Route::respond(200, pattern(64 * 1024));
        slow.chunk_size = 1024;
        slow.chunk_delay_ms = 20;
        m_server->set_route("/s", slow);
        HttpTransfer transfer(url("/s"), short_timeouts());
        int chunks = 0;
        int status_seen = 0;
        // Refusing the head means no chunk is ever delivered. A chunk handler that returns false
        // stops after its first chunk. Either way the result is Aborted, and the status is still
        // recorded.
        const HttpResponse r = transfer.run(
            [&](const HttpResponse &head) {
                status_seen = head.status;
                return !refuse_head;
            },
            [&](const char *, size_t) {
                ++chunks;
                return false;
            });
        QCOMPARE(kind_name(r.failure), kind_name(HttpFailure::Aborted));
        QCOMPARE(status_seen, 200);
        QCOMPARE(r.status, 200);
        QCOMPARE(chunks, refuse_head ? 0 : 1);
        // A handler stopping the transfer is also reported as Aborted, but aborted() stays false,
        // telling it apart from a call to abort().
        QVERIFY(!transfer.aborted());  // stopped by the receiver, not by abort()
    }

    void slow_receiver_is_no_stall()
    {
        // The receiver (a download writing to a slow disk) holds the first chunk longer than
        // the read time-out; the peer was not silent, so the transfer goes on.
        m_server->set_route("/r", Route::respond(200, pattern(512 * 1024)));
        HttpTransfer transfer(url("/r"), short_timeouts());
        QByteArray got;
        const HttpResponse r = transfer.run({}, [&got](const char *data, size_t size) {
            if (got.isEmpty())
                std::this_thread::sleep_for(std::chrono::milliseconds(1500));
            got.append(data, static_cast<int>(size));
            return true;
        });
        QVERIFY2(r.ok(), qPrintable(r.error_text));
        QVERIFY(got == pattern(512 * 1024));
    }

    void handler_exception_leaves_run()
    {
        m_server->set_route("/r", Route::respond(200, "body"));
        HttpTransfer transfer(url("/r"), short_timeouts());
        // The receiver's exception passes out of run() unchanged, as the same type.
        QVERIFY_EXCEPTION_THROWN(transfer.run({}, [](const char *, size_t) -> bool {
                                     throw std::runtime_error("disk full");
                                 }),
                                 std::runtime_error);
    }

    void streaming_delivers_all_bytes_in_order_data()
    {
        QTest::addColumn<bool>("from_file");
        QTest::addColumn<int>("chunk_size");
        QTest::newRow("from memory") << false << 0;
        QTest::newRow("from a file") << true << 0;
        QTest::newRow("from a file, in small paced pieces") << true << 3000;
    }
    void streaming_delivers_all_bytes_in_order()
    {
        QFETCH(bool, from_file);
        QFETCH(int, chunk_size);
        // Unpaced rows send 5 MiB + 7 bytes, so the size does not line up with any chunk boundary.
        // The paced row sends 300000 bytes as 100 pieces of 3000 bytes, 1 ms apart.
        const QByteArray data = pattern(chunk_size ? 300 * 1000 : 5 * 1024 * 1024 + 7);
        QTemporaryFile file;
        Route route = Route::respond(200, data);
        if (from_file) {
            QVERIFY(file.open());
            QCOMPARE(file.write(data), qint64(data.size()));
            file.flush();
            route = Route::file(file.fileName());
        }
        route.chunk_size = chunk_size;
        route.chunk_delay_ms = chunk_size ? 1 : 0;
        m_server->set_route("/big.bin", route);
        const Streamed s = stream(url("/big.bin"));
        QVERIFY2(s.response.ok(), qPrintable(s.response.error_text));
        QCOMPARE(s.response.status, 200);
        // The declared length must match the data. The response body stays empty because every
        // byte went to the chunk handler, and the head handler runs exactly once, before any
        // chunk.
        QCOMPARE(s.response.header("content-length"), QByteArray::number(data.size()));
        QVERIFY(s.response.body.isEmpty());
        QCOMPARE(s.head_calls, 1);
        QVERIFY(!s.chunk_before_head);
        QCOMPARE(s.body.size(), data.size());
        QVERIFY(s.body == data);
    }

    // The server answers ranges as media players ask for them when they seek.
    void file_ranges_data()
    {
        QTest::addColumn<QByteArray>("range");
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("first");
        QTest::addColumn<int>("length");
        QTest::addColumn<QByteArray>("content_range");
        // All rows use the same 1000-byte file. For example, "bytes=-4" asks for the last four
        // bytes, 996-999, and "bytes=995-5000" is cut to 995-999, five bytes.
        QTest::newRow("no range") << QByteArray() << 200 << 0 << 1000 << QByteArray();
        QTest::newRow("a-b") << QByteArray("bytes=10-19") << 206 << 10 << 10 << QByteArray("bytes 10-19/1000");
        QTest::newRow("a-") << QByteArray("bytes=990-") << 206 << 990 << 10 << QByteArray("bytes 990-999/1000");
        QTest::newRow("b past the end") << QByteArray("bytes=995-5000") << 206 << 995 << 5 << QByteArray("bytes 995-999/1000");
        QTest::newRow("suffix") << QByteArray("bytes=-4") << 206 << 996 << 4 << QByteArray("bytes 996-999/1000");
        QTest::newRow("start past the end") << QByteArray("bytes=1000-") << 416 << 0 << 0 << QByteArray("bytes */1000");
    }
    void file_ranges()
    {
        QFETCH(QByteArray, range);
        QFETCH(int, status);
        QFETCH(int, first);
        QFETCH(int, length);
        QFETCH(QByteArray, content_range);
        const QByteArray data = pattern(1000);
        QTemporaryFile file;
        QVERIFY(file.open());
        file.write(data);
        file.flush();
        m_server->set_route("/clip.mp4", Route::file(file.fileName()));
        HttpOptions options = short_timeouts();
        // An empty header name means no extra header is sent, so the first row gets the whole file
        // with status 200.
        options.header_name = range.isEmpty() ? QByteArray() : QByteArray("Range");
        options.header_value = range;
        const HttpResponse r = HttpClient::get(url("/clip.mp4"), options);
        QVERIFY2(r.ok(), qPrintable(r.error_text));
        QCOMPARE(r.status, status);
        QCOMPARE(r.body, data.mid(first, length));
        QCOMPARE(r.header("Content-Range"), content_range);
    }

    void concurrent_requests_stay_apart()
    {
        // Four routes with four distinct sizes, so a body that went to the wrong thread fails at
        // least the length check.
        for (int i = 0; i < 4; ++i)
            m_server->set_route("/c" + QByteArray::number(i), Route::respond(200, pattern(10000 + i)));
        std::atomic<int> good{0};
        std::vector<std::thread> threads;
        for (int i = 0; i < 4; ++i) {
            // Four threads each make five requests at the same time, 20 in all. Each counts only
            // its own correct answers.
            threads.emplace_back([&, i] {
                for (int round = 0; round < 5; ++round) {
                    const HttpResponse r = HttpClient::get(url("/c") + QString::number(i), short_timeouts());
                    if (r.ok() && r.body == pattern(10000 + i))
                        ++good;
                }
            });
        }
        for (auto &t : threads)
            t.join();
        // Every one of the 20 requests must have come back whole and matched its own route.
        QCOMPARE(good.load(), 20);
    }

    // A small answer that unfolds to gigabytes, or one that never ends, stops at the cap,
    // counted after every layer of content coding is undone, and leaves no connection open.
    void body_cap_counts_decoded_bytes_data()
    {
        QTest::addColumn<Route>("route");
        QTest::addColumn<bool>("too_large");
        // A cap of 1 MiB, matching max_body_bytes in the test below.
        constexpr qint64 CAP = 1 << 20;
        constexpr qint64 GB = qint64(1) << 30;
        QTest::newRow("plain body one byte over") << Route::respond(200, pattern(CAP + 1)) << true;
        QTest::newRow("plain body at the cap") << Route::respond(200, pattern(CAP)) << false;
        QTest::newRow("gzip, 1 GB once decoded")
            << Route::respond(200, testsupport::gzip_of_zeros(GB), {{"Content-Encoding", "gzip"}}) << true;
        // Two gzip layers that unfold to 3 GiB in all. The cap applies after both layers are
        // undone.
        QTest::newRow("gzip, gzip: 3 GB once decoded")
            << Route::respond(200, testsupport::gzip_of_zeros(3 * GB, 2), {{"Content-Encoding", "gzip, gzip"}})
            << true;
        QTest::newRow("deflate, 1 GB once decoded")
            << Route::respond(200, testsupport::zlib_of_zeros(GB), {{"Content-Encoding", "deflate"}}) << true;
        // Exactly CAP bytes once decoded, which is allowed, like the plain row at the cap.
        QTest::newRow("gzip within the cap once decoded")
            << Route::respond(200, testsupport::gzip_of_zeros(CAP), {{"Content-Encoding", "gzip"}}) << false;
        QTest::newRow("a body without end") << Route::fault(Route::Endless, pattern(64 * 1024)) << true;
    }
    void body_cap_counts_decoded_bytes()
    {
        QFETCH(Route, route);
        QFETCH(bool, too_large);
        m_server->set_route("/big", route);
        HttpOptions options = short_timeouts();
        // Set explicitly to the 1 MiB of the rows, and the same limit named in the expected error
        // text.
        options.max_body_bytes = 1 << 20;
        const HttpResponse r = HttpClient::get(url("/big"), options);
        QCOMPARE(r.too_large, too_large);
        if (too_large) {
            QCOMPARE(kind_name(r.failure), kind_name(HttpFailure::Other));
            QCOMPARE(r.error_text, QStringLiteral("回答超过 1 MB 的上限"));
            QVERIFY(r.body.isEmpty());
        } else {
            QVERIFY2(r.ok(), qPrintable(r.error_text));
            // Both rows under the cap hold exactly 1 MiB, the most the cap allows.
            QCOMPARE(r.body.size(), 1 << 20);
        }
        // The server must see the connection closed, even when the client gave up partway through
        // the body.
        QTRY_COMPARE(m_server->open_connections(), 0);
    }

    // Every wait is short, yet the whole exchange is not: the total limit ends it. A streamed
    // transfer has no total limit, since its receiver sees every piece and can stop it.
    void total_limit_ends_a_trickle()
    {
        // 40 bytes, one every 100 ms: 4 s in all, yet never silent long enough for the 1 s read
        // time-out to fire.
        Route trickle = Route::respond(200, pattern(40));
        trickle.chunk_size = 1;
        trickle.chunk_delay_ms = 100;  // 4 s in all, never quiet for the 1 s read time-out
        m_server->set_route("/trickle", trickle);
        HttpOptions options = short_timeouts();
        // The total limit ends the whole-body request at 1.5 s. timed_out and the Timeout kind are
        // both set.
        options.total_timeout_ms = 1500;
        QElapsedTimer clock;
        clock.start();
        const HttpResponse r = HttpClient::get(url("/trickle"), options);
        const qint64 elapsed = clock.elapsed();
        QCOMPARE(kind_name(r.failure), kind_name(HttpFailure::Timeout));
        QVERIFY(r.timed_out);
        QCOMPARE(r.error_text, QStringLiteral("整个请求超过 1500 毫秒的总时限"));
        // No earlier than the limit, and well before the 4 s trickle would have finished.
        QVERIFY2(elapsed >= 1500 && elapsed < 3500, qPrintable(QString::number(elapsed)));
        QTRY_COMPARE(m_server->open_connections(), 0);

        // With the same options the streamed path has no total limit and receives all 40 bytes.
        const Streamed s = stream(url("/trickle"), options);
        QVERIFY2(s.response.ok(), qPrintable(s.response.error_text));
        QVERIFY(s.body == pattern(40));
    }

    // The receiver's exception leaves run() only after the transfer is gone, connection and all.
    void handler_exception_leaves_no_connection()
    {
        // A body that never ends, so the connection is sure to be open when the receiver throws.
        m_server->set_route("/endless", Route::fault(Route::Endless, pattern(64 * 1024)));
        HttpTransfer transfer(url("/endless"), short_timeouts());
        QVERIFY_EXCEPTION_THROWN(transfer.run({}, [](const char *, size_t) -> bool {
                                     throw std::runtime_error("disk full");
                                 }),
                                 std::runtime_error);
        // Once run() has thrown, the server must see the connection closed.
        QTRY_COMPARE(m_server->open_connections(), 0);
    }

    // A name lookup that never returns: giving up on it (abort, or the connect time-out, which
    // covers the lookup) returns at once instead of waiting for the lookup.
    void a_lookup_that_never_returns_holds_nothing_up_data()
    {
        QTest::addColumn<bool>("streamed");
        QTest::newRow("abort of a streamed transfer") << true;
        QTest::newRow("connect time-out of a whole-body request") << false;
    }
    void a_lookup_that_never_returns_holds_nothing_up()
    {
        QFETCH(bool, streamed);
        namespace stuck = testsupport::stuck_resolver;
        // An address whose name lookup, through the stuck resolver, blocks until release_all().
        const QString address = stuck::url(QStringLiteral("never"), QStringLiteral("/file.bin"));
        HttpTransfer transfer(address, short_timeouts());
        std::atomic<bool> done{false};
        HttpResponse result;
        std::chrono::steady_clock::time_point returned;
        std::thread runner([&] {
            // The whole-body row calls HttpClient::get, so the transfer object is used only by the
            // streamed row.
            result = streamed ? transfer.run({}, [](const char *, size_t) { return true; })
                              : HttpClient::get(address, short_timeouts());
            returned = std::chrono::steady_clock::now();
            done = true;
        });
        // Waits until the lookup is really blocked before giving up on it.
        QTRY_VERIFY(stuck::waiting() >= 1);
        const auto gave_up_at = std::chrono::steady_clock::now();
        // The streamed row gives up by aborting. The whole-body row has nothing to abort and
        // relies on its 1 s connect time-out.
        if (streamed)
            transfer.abort();
        // Should the client wait for the lookup after all, the lookup is let go after a while so
        // that the test ends with a failure instead of hanging.
        QDeadlineTimer deadline(5000);
        // Polls for up to 5 s. The result is read before the lookups are released, so a return
        // caused only by the release does not count.
        while (!done.load() && !deadline.hasExpired())
            QTest::qWait(10);
        const bool returned_by_itself = done.load();
        // Lets the lookup go before join(), which would otherwise hang if the request were still
        // waiting.
        stuck::release_all();
        runner.join();
        QVERIFY2(returned_by_itself, "the request waited for the name lookup");
        const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(returned - gave_up_at);
        if (streamed) {
            QCOMPARE(kind_name(result.failure), kind_name(HttpFailure::Aborted));
            // Only the abort has a latency bound. The time-out row checks only the kind of failure
            // and the timed_out flag.
            QVERIFY2(waited.count() < 1000, qPrintable(QString::number(waited.count())));
        } else {
            QCOMPARE(kind_name(result.failure), kind_name(HttpFailure::Timeout));
            QVERIFY(result.timed_out);
        }
    }

    void server_teardown_ends_a_stalled_exchange()
    {
        m_server->set_route("/hang", Route::fault(Route::NeverAnswer));
        HttpOptions options;
        // A 60 s read time-out, so only the server closing the connection can end the request
        // within the 2 s limit.
        options.read_timeout_ms = 60000;
        HttpResponse result;
        std::thread client([&] { result = HttpClient::get(url("/hang"), options); });
        QTRY_COMPARE(m_server->request_count("/hang"), 1);
        QElapsedTimer clock;
        clock.start();
        // Destroying the server closes the connection on which it never answered.
        m_server.reset();
        client.join();
        QVERIFY2(clock.elapsed() < 2000, qPrintable(QString::number(clock.elapsed())));
        // The connection closed without an answer.
        QCOMPARE(kind_name(result.failure), kind_name(HttpFailure::Connection));
    }
};

QTEST_GUILESS_MAIN(HttpClientTest)
#include "test_http_client.moc"
