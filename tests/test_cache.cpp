// The expiring cache: lifetimes at their edges, the events it reports, and values kept apart.
#include <QCborValue>
#include <QJsonValue>
#include <QSignalSpy>
#include <QtTest>

#include "catalogue/cache_manager.h"

// Each test gets a new CacheManager whose clock reads m_now, so lifetimes are checked by moving
// m_now forward instead of waiting.
class CacheTest : public QObject {
    Q_OBJECT

    double m_now = 1000.0;
    CacheManager *m_cache = nullptr;

    // Flattens each recorded cache_updated call into its first two arguments, a key and an event
    // name, so the whole sequence can be compared at once.
    QList<QStringList> events(QSignalSpy &spy)
    {
        QList<QStringList> out;
        for (const QList<QVariant> &args : spy)
            out.append({args.at(0).toString(), args.at(1).toString()});
        return out;
    }

private slots:
    void init()
    {
        m_now = 1000.0;
        m_cache = new CacheManager;
        // The lambda captures this, so each read sees m_now as the test has set it at that moment.
        m_cache->set_clock([this] { return m_now; });
    }
    void cleanup() { delete m_cache; }

    void lifetime_edges_data()
    {
        QTest::addColumn<QVariant>("lifetime");  // invalid: the default
        QTest::addColumn<double>("age");
        QTest::addColumn<bool>("still_there");
        // An entry lives while its age is at most its lifetime. With 900 s it is still there at
        // exactly 900 s and gone at 900.001 s; with lifetime 0 it is readable only at the instant
        // it was stored.
        QTest::newRow("read exactly at the lifetime") << QVariant(900.0) << 900.0 << true;
        QTest::newRow("a moment past the lifetime") << QVariant(900.0) << 900.001 << false;
        QTest::newRow("default lifetime is 300 s") << QVariant() << 300.0 << true;
        QTest::newRow("default lifetime ends after 300 s") << QVariant() << 300.5 << false;
        QTest::newRow("lifetime 0, same reading") << QVariant(0.0) << 0.0 << true;
        QTest::newRow("lifetime 0, any later reading") << QVariant(0.0) << 0.001 << false;
    }
    void lifetime_edges()
    {
        QFETCH(QVariant, lifetime);
        QFETCH(double, age);
        QFETCH(bool, still_there);
        if (lifetime.isValid())
            m_cache->set("k", QStringLiteral("v"), lifetime.toDouble());
        else
            m_cache->set("k", QStringLiteral("v"));
        // Moving the clock is the only thing that ages the entry between the store and the reads.
        m_now += age;
        QCOMPARE(m_cache->get("k").isValid(), still_there);
        QCOMPARE(m_cache->exists("k"), still_there);
    }

    void expiry_is_reported_once()
    {
        m_cache->set("k", 1, 10.0);
        // The spy is made after the store, so the store's own 'updated' event is not recorded.
        QSignalSpy spy(m_cache, &CacheManager::cache_updated);
        m_now += 11;
        QVERIFY(!m_cache->get("k").isValid());
        QVERIFY(!m_cache->exists("k"));
        QVERIFY(!m_cache->get("k").isValid());
        // Three reads of the expired entry must together give exactly one 'expired' event.
        QCOMPARE(events(spy), (QList<QStringList>{{"k", "expired"}}));
    }

    // remove answers true for an entry that is present, even one 90 s past its 10 s lifetime. A
    // repeat removal or an unknown key gives false and no event.
    void delete_ignores_age()
    {
        m_cache->set("stale", 1, 10.0);
        m_now += 100;
        QSignalSpy spy(m_cache, &CacheManager::cache_updated);
        QVERIFY(m_cache->remove("stale"));
        QVERIFY(!m_cache->remove("stale"));
        QVERIFY(!m_cache->remove("never-there"));
        QCOMPARE(events(spy), (QList<QStringList>{{"stale", "deleted"}}));
    }

    // clear reports under the key 'all' even when the cache is already empty, as the first event
    // shows.
    void clear_always_reports()
    {
        QSignalSpy spy(m_cache, &CacheManager::cache_updated);
        m_cache->clear();
        m_cache->set("a", 1);
        m_cache->clear();
        QVERIFY(!m_cache->exists("a"));
        QCOMPARE(events(spy), (QList<QStringList>{{"all", "cleared"}, {"a", "updated"}, {"all", "cleared"}}));
    }

    // With a 10 s lifetime the first store would be gone at 16 s. Reading 2 at that time shows
    // that the second store replaced both the value and the start of its lifetime.
    void replacing_renews_value_and_lifetime()
    {
        m_cache->set("k", 1, 10.0);
        m_now += 8;
        m_cache->set("k", 2, 10.0);
        m_now += 8;  // 16 s after the first store, 8 s after the second
        QCOMPARE(m_cache->get("k"), QVariant(2));
    }

    // Nulls count as a miss whether bare, wrapped in a JSON value or wrapped in a CBOR value. JSON
    // false and an empty JSON string are kept as real values.
    void stored_null_reads_as_a_miss_data()
    {
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<bool>("miss");
        QTest::newRow("null") << QVariant::fromValue(nullptr) << true;
        QTest::newRow("no value at all") << QVariant() << true;
        QTest::newRow("a JSON null inside a value") << QVariant(QJsonValue(QJsonValue::Null)) << true;
        QTest::newRow("an undefined JSON value") << QVariant(QJsonValue(QJsonValue::Undefined)) << true;
        QTest::newRow("a CBOR null inside a value") << QVariant::fromValue(QCborValue(nullptr)) << true;
        QTest::newRow("a JSON false is a value") << QVariant(QJsonValue(false)) << false;
        QTest::newRow("an empty JSON text is a value") << QVariant(QJsonValue(QString())) << false;
    }
    void stored_null_reads_as_a_miss()
    {
        QFETCH(QVariant, stored);
        QFETCH(bool, miss);
        m_cache->set("k", stored);
        QCOMPARE(!m_cache->get("k").isValid(), miss);
        QCOMPARE(!m_cache->exists("k"), miss);
    }

    void empty_text_is_a_value()
    {
        // An empty poster address is an answer to keep, not a miss.
        m_cache->set_poster_url(QString());
        // An empty string inside the optional is a hit, distinct from std::nullopt, which would
        // mean nothing is cached.
        QCOMPARE(m_cache->get_poster_url(), std::optional<QString>(QString()));
    }

    void typed_accessors_use_their_keys_and_lifetimes()
    {
        const ToolCardList cards{{"#fff", "🎵", "t", "d", "link", "u"}};
        m_cache->set_tool_data(QStringLiteral("会员登录区域"), cards);
        // The typed setter stores under 'tool_data_' followed by the section name, so exists()
        // finds the entry under that key.
        QVERIFY(m_cache->exists(QStringLiteral("tool_data_会员登录区域")));
        QCOMPARE(*m_cache->get_tool_data(QStringLiteral("会员登录区域")), cards);

        m_cache->set_notice(QStringLiteral("n"));
        m_cache->set_nav_items({{"<svg/>", "x"}});
        m_cache->set_contact_url(QStringLiteral("c"));
        // Every entry was stored at 1000. The notice is still there at 1900 and gone at 1900.5, so
        // it lasts 900 s. Nav items, the contact URL and the tool data are still there at 1000 +
        // 86400 and gone one second later, so they last a day.
        m_now += 900;
        QVERIFY(m_cache->get_notice().has_value());
        m_now += 0.5;
        QVERIFY(!m_cache->get_notice().has_value());
        m_now = 1000 + 86400;
        QVERIFY(m_cache->get_nav_items().has_value());
        QVERIFY(m_cache->get_contact_url().has_value());
        m_now += 1;
        QVERIFY(!m_cache->get_nav_items().has_value());
        QVERIFY(!m_cache->get_tool_data(QStringLiteral("会员登录区域")).has_value());
    }

    void concurrent_use_is_safe()
    {
        // The four threads must not read m_now, so the fixture's clock is replaced by an empty
        // function first.
        m_cache->set_clock({});
        QVector<QThread *> threads;
        // Four threads each make 2000 passes over 17 keys with lifetime 0, and every hundredth
        // pass also removes the key. The test passes when each thread ends within 30 s.
        for (int t = 0; t < 4; ++t) {
            threads.append(QThread::create([this, t] {
                for (int i = 0; i < 2000; ++i) {
                    const QString key = QStringLiteral("k%1").arg(i % 17);
                    m_cache->set(key, i + t, 0.0);
                    m_cache->get(key);
                    if (i % 100 == 0)
                        m_cache->remove(key);
                }
            }));
            threads.last()->start();
        }
        for (QThread *thread : threads) {
            QVERIFY(thread->wait(30000));
            delete thread;
        }
    }
};

// Runs the tests without a GUI application; only timers, signals and threads are needed.
QTEST_GUILESS_MAIN(CacheTest)
#include "test_cache.moc"
