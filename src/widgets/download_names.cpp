#include "widgets/download_names.h"

#include <algorithm>

#include <QCryptographicHash>
#include <QFile>
#include <QVector>

namespace download_names {

namespace {

// Zero-width non-joiner and joiner are format characters too, but Persian and Indic words and
// emoji sequences need them, and they can neither reorder a name nor hide its extension.
constexpr uint ZERO_WIDTH_NON_JOINER = 0x200C;
constexpr uint ZERO_WIDTH_JOINER = 0x200D;
// Besides the path separators, which never reach a name, and the control characters.
const QString WINDOWS_FORBIDDEN = QStringLiteral("<>:\"|?*");
// Longer "extensions" are more likely part of the name ("Notes. Final draft"); such a name is
// numbered and cut as a whole.
constexpr int EXTENSION_LIMIT = 32;
// Partial slots are numbered below this; see partial().
constexpr int SLOT_NUMBERS_BELOW = 100;
const QString PARTIAL_SUFFIX = QStringLiteral(".part");
const QString NOTE_SUFFIX = QStringLiteral(".json");

// The names a download keeps its partial file and note under end so (Windows compares names
// without regard to case). A file the program saves must never take one of them: the service
// host could otherwise plant a partial, or a note, that a later download of another card resumes.
bool in_partial_namespace(const QString &name)
{
    return name.endsWith(PARTIAL_SUFFIX, Qt::CaseInsensitive)
        || name.endsWith(PARTIAL_SUFFIX + NOTE_SUFFIX, Qt::CaseInsensitive);
}

// "X.part" becomes "X_part", "X.part.json" "X_part.json": the dot before "part" goes.
QString out_of_partial_namespace(QString name)
{
    const int suffix = name.endsWith(NOTE_SUFFIX, Qt::CaseInsensitive)
        ? name.size() - PARTIAL_SUFFIX.size() - NOTE_SUFFIX.size()
        : name.size() - PARTIAL_SUFFIX.size();
    name[suffix] = QLatin1Char('_');
    return name;
}

bool is_reserved_device(const QString &name)
{
    // "CON", "con.txt" and "Con .tar.gz" all open the console on Windows.
    QString stem = name.left(name.indexOf(QLatin1Char('.'))).toUpper();
    while (stem.endsWith(QLatin1Char(' ')))
        stem.chop(1);
    static const QVector<QString> devices = {QStringLiteral("CON"), QStringLiteral("PRN"), QStringLiteral("AUX"),
                                             QStringLiteral("NUL"), QStringLiteral("CONIN$"),
                                             QStringLiteral("CONOUT$")};
    if (devices.contains(stem))
        return true;
    if (stem.size() != 4 || !(stem.startsWith(QLatin1String("COM")) || stem.startsWith(QLatin1String("LPT"))))
        return false;
    const QChar digit = stem.at(3);
    // The superscript digits ¹ ² ³ count as well.
    return (digit >= QLatin1Char('0') && digit <= QLatin1Char('9')) || digit == QChar(0x00B9)
        || digit == QChar(0x00B2) || digit == QChar(0x00B3);
}

void drop_last_code_point(QString &text)
{
    const bool pair = text.size() >= 2 && text.at(text.size() - 1).isLowSurrogate()
        && text.at(text.size() - 2).isHighSurrogate();
    text.chop(pair ? 2 : 1);
}

void drop_trailing_dots_and_spaces(QString &name)
{
    while (name.endsWith(QLatin1Char('.')) || name.endsWith(QLatin1Char(' ')))
        name.chop(1);
}

// `stem` cut at its end, a character at a time, until `stem + tail` fits.
QString cut_to_fit(QString stem, const QString &tail)
{
    while (!stem.isEmpty() && !fits(stem + tail))
        drop_last_code_point(stem);
    return stem;
}

}  // namespace

QString as_given(const QString &url)
{
    const int separator = std::max(url.lastIndexOf(QLatin1Char('/')), url.lastIndexOf(QLatin1Char('\\')));
    return url.mid(separator + 1);
}

bool fits(const QString &name)
{
    return name.size() <= NAME_LIMIT && QFile::encodeName(name).size() <= NAME_LIMIT;
}

QString from_address(const QString &url)
{
    // Whatever the address says, the name stays one plain name inside the target folder.
    const QString raw = as_given(url);
    if (raw.contains(QChar(0)))
        return {};

    QString name;
    for (int i = 0; i < raw.size(); ++i) {
        uint code = raw.at(i).unicode();
        if (raw.at(i).isHighSurrogate() && i + 1 < raw.size() && raw.at(i + 1).isLowSurrogate()) {
            code = QChar::surrogateToUcs4(raw.at(i), raw.at(i + 1));
            ++i;
        }
        const QChar::Category category = QChar::category(code);
        // Invisible: "invoice\u202Efdp.exe" would show as "invoiceexe.pdf".
        if (category == QChar::Other_Format && code != ZERO_WIDTH_NON_JOINER && code != ZERO_WIDTH_JOINER)
            continue;
        if (category == QChar::Other_Control || category == QChar::Other_Surrogate
            || (code < 0x80 && WINDOWS_FORBIDDEN.contains(QChar(code)))) {
            name += QLatin1Char('_');
            continue;
        }
        name += QString::fromUcs4(&code, 1);
    }
    // Windows drops them, so "a.exe." would become "a.exe".
    drop_trailing_dots_and_spaces(name);
    if (name.isEmpty())
        return {};
    // No hidden files: without a Desktop folder the target is the home folder, where a catalogue
    // could otherwise plant a shell start-up file.
    if (name.startsWith(QLatin1Char('.')))
        name[0] = QLatin1Char('_');
    if (is_reserved_device(name))
        name.prepend(QLatin1Char('_'));
    // After the cut, which may leave a long name ending in ".part".
    const QString fitting = numbered(name, 0);
    return in_partial_namespace(fitting) ? out_of_partial_namespace(fitting) : fitting;
}

QString numbered(const QString &name, int number)
{
    if (number == 0 && fits(name))
        return name;
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    const bool has_extension = dot > 0 && name.size() - dot <= EXTENSION_LIMIT;
    const QString extension = has_extension ? name.mid(dot) : QString();
    const QString tail = (number > 0 ? QStringLiteral(" (%1)").arg(number) : QString()) + extension;
    QString stem = cut_to_fit(has_extension ? name.left(dot) : name, tail);
    if (tail.isEmpty())
        drop_trailing_dots_and_spaces(stem);
    return stem + tail;
}

QString partial(const QString &name, int slot)
{
    const QString suffix = (slot > 0 ? QStringLiteral(" (%1)").arg(slot) : QString()) + PARTIAL_SUFFIX;
    // Every slot and its note must fit, so the longest of them decides.
    const QString longest = QStringLiteral(" (%1)").arg(SLOT_NUMBERS_BELOW - 1) + PARTIAL_SUFFIX + NOTE_SUFFIX;
    if (fits(name + longest))
        return name + suffix;
    // Cut names that differ only past the cut would share a partial; a digest of the whole name
    // keeps them apart.
    const QString tag = QLatin1Char('~')
        + QString::fromLatin1(QCryptographicHash::hash(name.toUtf8(), QCryptographicHash::Sha1).toHex().left(8));
    return cut_to_fit(name, tag + longest) + tag + suffix;
}

QString note_for(const QString &partial_name)
{
    return partial_name + NOTE_SUFFIX;
}

bool is_desktop(const QString &name)
{
    return name.compare(QLatin1String("Desktop"), Qt::CaseInsensitive) == 0;
}

}  // namespace download_names
