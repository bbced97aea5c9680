// Characters the interface fonts lack are drawn by the fonts the set-up installs: emoji in
// colour (not by a monochrome symbol font that happens to rank higher), symbols such as the
// G clef with a real glyph of real width in regular and bold, and ordinary text untouched.
#include <QApplication>
#include <QFont>
#include <QGlyphRun>
#include <QRawFont>
#include <QTextLayout>
#include <QtTest>

#include "app/font_fallback.h"

namespace {

struct Run {
    QString family;
    quint32 glyph = 0;
    qreal advance = 0;
};

// How the application font draws `text`: the font and first glyph of each run.
QList<Run> runs_of(const QString &text, bool bold)
{
    QFont font(QStringLiteral("Microsoft YaHei"), 10);
    font.setBold(bold);
    QTextLayout layout(text, font);
    layout.beginLayout();
    layout.createLine();
    layout.endLayout();
    QList<Run> runs;
    for (const QGlyphRun &run : layout.glyphRuns()) {
        const QVector<quint32> glyphs = run.glyphIndexes();
        runs << Run{run.rawFont().familyName(), glyphs.value(0), run.rawFont().advancesForGlyphIndexes(glyphs).value(0).x()};
    }
    return runs;
}

const QStringList FALLBACKS = {QStringLiteral("Noto Color Emoji"), QStringLiteral("Noto Music"),
                               QStringLiteral("Noto Sans Symbols"), QStringLiteral("Noto Sans Symbols2"),
                               QStringLiteral("Noto Sans Math")};

}  // namespace

class FontFallbackTest : public QObject {
    Q_OBJECT

private slots:
    void drawn_by_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("family");  // "" where any real glyph of some width will do
        for (bool bold : {false, true}) {
            const char *weight = bold ? "bold" : "regular";
            QTest::addRow("rocket emoji, %s", weight) << QStringLiteral("\U0001F680") << QStringLiteral("Noto Color Emoji");
            QTest::addRow("package emoji, %s", weight) << QStringLiteral("\U0001F4E6") << QStringLiteral("Noto Color Emoji");
            QTest::addRow("question mark emoji, %s", weight) << QStringLiteral("\u2753") << QStringLiteral("Noto Color Emoji");
            QTest::addRow("G clef, %s", weight) << QStringLiteral("\U0001D11E") << QString();
            QTest::addRow("mathematical bold A, %s", weight) << QStringLiteral("\U0001D400") << QString();
            QTest::addRow("braille, %s", weight) << QStringLiteral("\u283F") << QString();
        }
    }
    void drawn_by()
    {
        QFETCH(QString, text);
        QFETCH(QString, family);
        const bool bold = QString::fromLatin1(QTest::currentDataTag()).endsWith(QLatin1String("bold"));
        const QList<Run> runs = runs_of(text, bold);
        QCOMPARE(runs.size(), 1);
        if (!family.isEmpty())
            QCOMPARE(runs.first().family, family);
        QVERIFY2(runs.first().glyph != 0, qPrintable(runs.first().family + QStringLiteral(" has no glyph")));
        QVERIFY2(runs.first().advance > 0, qPrintable(runs.first().family + QStringLiteral(" draws it without width")));
    }

    // Text the interface fonts cover keeps its fonts: the fallbacks only come after them.
    void ordinary_text_keeps_its_fonts()
    {
        for (const QString &text : {QStringLiteral("Qorvane 2024"), QStringLiteral("跨境工具箱")}) {
            for (const Run &run : runs_of(text, false))
                QVERIFY2(!FALLBACKS.contains(run.family), qPrintable(text + QStringLiteral(": ") + run.family));
        }
    }
};

// The order must be in place before the application object loads any font, as in main().
int main(int argc, char *argv[])
{
    font_fallback::prefer_installed_fallbacks();
    QApplication app(argc, argv);
    FontFallbackTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_font_fallback.moc"
