#include "catalogue/offline_copies.h"

#include <algorithm>
#include <mutex>
#include <set>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>

#include "common/diagnostics.h"

namespace offline_copies {
namespace {

// A file starts with this line, then one line of JSON that names the entry, its time, the
// payload's size and its SHA-256, then the payload itself.
const QByteArray MAGIC = QByteArrayLiteral("QORVANE-TOOLBOX-COPY 1\n");
constexpr qint64 MAX_HEADER_BYTES = 1024 * 1024;
const QString SUFFIX = QStringLiteral(".copy");
// QSaveFile's temporary files are "<name>.copy.XXXXXX"; one left by a program that ended
// mid-write (where the system has no unnamed temporary files) is swept once it is this old.
constexpr qint64 LEFTOVER_AGE_SECS = 3600;

struct State {
    std::mutex mutex;
    QString folder;                   // guarded by mutex; set before use, read by every call
    std::set<QString> reported;       // guarded by mutex; files (or folders) already reported
};

// Never destroyed: a detached thread may save a copy while the process exits.
State &state()
{
    static State *const instance = new State;
    return *instance;
}

QString current_folder()
{
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.folder;
}

// Writes `text` unless `what` was reported before in this run.
void report_once(const QString &what, const QString &text)
{
    {
        State &s = state();
        std::lock_guard<std::mutex> lock(s.mutex);
        if (!s.reported.insert(what).second)
            return;
    }
    diag::line(text);
}

QByteArray sha256_hex(const QByteArray &bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
}

// What a file holds, judged apart from reporting it.
struct Reading {
    enum class State { Missing, Damaged, Foreign, Good } state = State::Missing;
    Copy copy;
    QString why;  // for Damaged
};

Reading damaged(const QString &why)
{
    Reading reading;
    reading.state = Reading::State::Damaged;
    reading.why = why;
    return reading;
}

Reading read_file(const QString &path, const QString &key)
{
    QFile file(path);
    if (!file.exists())
        return {};
    if (!file.open(QIODevice::ReadOnly))
        return damaged(QStringLiteral("无法读取: ") + file.errorString());
    if (file.size() > MAX_FILE_BYTES + MAX_HEADER_BYTES + MAGIC.size())
        return damaged(QStringLiteral("文件过大"));
    const QByteArray bytes = file.readAll();
    if (!bytes.startsWith(MAGIC))
        return damaged(QStringLiteral("文件头不对"));
    const int header_end = bytes.indexOf('\n', MAGIC.size());
    if (header_end < 0)
        return damaged(QStringLiteral("文件头不完整"));
    const QJsonObject header = QJsonDocument::fromJson(bytes.mid(MAGIC.size(), header_end - MAGIC.size())).object();
    const QByteArray payload = bytes.mid(header_end + 1);
    const qint64 saved_ms = qint64(header.value(QLatin1String("saved_at")).toDouble(-1));
    if (header.isEmpty() || saved_ms < 0 || !header.value(QLatin1String("key")).isString())
        return damaged(QStringLiteral("文件头不完整"));
    if (header.value(QLatin1String("size")).toDouble(-1) != double(payload.size()))
        return damaged(QStringLiteral("长度不符"));
    if (header.value(QLatin1String("sha256")).toString().toLatin1() != sha256_hex(payload))
        return damaged(QStringLiteral("校验和不符"));
    Reading reading;
    // Another entry whose name came out the same: not ours, and not damaged either.
    if (header.value(QLatin1String("key")).toString() != key) {
        reading.state = Reading::State::Foreign;
        return reading;
    }
    reading.state = Reading::State::Good;
    reading.copy.payload = payload;
    reading.copy.saved_at = QDateTime::fromMSecsSinceEpoch(saved_ms, Qt::UTC);
    return reading;
}

// Makes room for `incoming` bytes under the folder's bound by removing the oldest copies of other
// entries; false when even that is not enough. Sweeps temporary files left by an ended program.
bool make_room(const QDir &dir, const QString &own_name, qint64 incoming)
{
    const QFileInfoList files = dir.entryInfoList(QDir::Files | QDir::Hidden, QDir::Time | QDir::Reversed);
    const QDateTime now = QDateTime::currentDateTimeUtc();
    qint64 total = incoming;
    QFileInfoList others;
    for (const QFileInfo &info : files) {
        if (!info.fileName().endsWith(SUFFIX)) {
            if (info.fileName().contains(SUFFIX + QLatin1Char('.'))
                && info.lastModified().secsTo(now) > LEFTOVER_AGE_SECS)
                QFile::remove(info.filePath());
            continue;
        }
        if (info.fileName() == own_name)
            continue;
        total += info.size();
        others << info;  // oldest first
    }
    for (const QFileInfo &info : qAsConst(others)) {
        if (total <= MAX_TOTAL_BYTES)
            break;
        if (QFile::remove(info.filePath()))
            total -= info.size();
    }
    return total <= MAX_TOTAL_BYTES;
}

}  // namespace

void set_folder(const QString &folder)
{
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.folder = folder;
}

QString folder()
{
    return current_folder();
}

QString poster_key(const QUrl &url)
{
    return QStringLiteral("poster\n") + url.toString(QUrl::FullyEncoded);
}

QString file_of(const QString &key)
{
    const QString dir = current_folder();
    if (dir.isEmpty())
        return {};
    // The key holds any text a section may be called; the name is its digest.
    return QDir(dir).filePath(QString::fromLatin1(sha256_hex(key.toUtf8()).left(32)) + SUFFIX);
}

bool save(const QString &key, const QByteArray &payload, const QDateTime &saved_at)
{
    const QString path = file_of(key);
    if (path.isEmpty() || payload.size() > MAX_FILE_BYTES)
        return false;
    const QFileInfo target(path);
    QDir dir = target.dir();
    if (!dir.mkpath(QStringLiteral("."))) {
        report_once(dir.path(), QStringLiteral("无法保存离线内容: 无法创建文件夹 ") + QDir::toNativeSeparators(dir.path()));
        return false;
    }
    if (!make_room(dir, target.fileName(), payload.size()))
        return false;
    const QJsonObject header{{QStringLiteral("key"), key},
                             {QStringLiteral("saved_at"), double(saved_at.toMSecsSinceEpoch())},
                             {QStringLiteral("size"), double(payload.size())},
                             {QStringLiteral("sha256"), QString::fromLatin1(sha256_hex(payload))}};
    QSaveFile file(path);
    const bool written = file.open(QIODevice::WriteOnly) && file.write(MAGIC) == MAGIC.size()
        && file.write(QJsonDocument(header).toJson(QJsonDocument::Compact) + '\n') > 0
        && file.write(payload) == payload.size() && file.commit();
    // A file left open is discarded by QSaveFile, and the copy before stays.
    if (!written)
        report_once(path, QStringLiteral("无法保存离线内容: ") + QDir::toNativeSeparators(path) + QStringLiteral(": ")
                              + file.errorString());
    return written;
}

std::optional<Copy> load(const QString &key, const QDateTime &now)
{
    const QString path = file_of(key);
    if (path.isEmpty())
        return std::nullopt;
    const Reading reading = read_file(path, key);
    switch (reading.state) {
    case Reading::State::Missing:
    case Reading::State::Foreign:
        return std::nullopt;
    case Reading::State::Damaged:
        report_once(path, QStringLiteral("离线内容已损坏，已忽略: ") + QDir::toNativeSeparators(path) + QStringLiteral(" (")
                              + reading.why + QLatin1Char(')'));
        return std::nullopt;
    case Reading::State::Good:
        break;
    }
    if (reading.copy.saved_at.secsTo(now) > MAX_AGE_DAYS * 24 * 3600)
        return std::nullopt;
    return reading.copy;
}

}  // namespace offline_copies
