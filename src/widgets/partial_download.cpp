#include "widgets/partial_download.h"

#include <cerrno>
#include <cstdio>

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

#include "widgets/download_names.h"

namespace {

// Partial names tried for one final name before giving up; each further one is needed only
// while a file of someone else's holds the one before.
constexpr int PARTIAL_SLOTS = 10;
// Next free names tried ("name (1).ext" ...) before giving up.
constexpr int FREE_NAME_ATTEMPTS = 10000;
// A note is a few hundred bytes; anything much larger is not one of ours.
constexpr qint64 NOTE_SIZE_LIMIT = 64 * 1024;
// The member that marks a note as ours; its value is the address.
const QString NOTE_URL = QStringLiteral("partial_download_of");
const QString NOTE_VALIDATOR = QStringLiteral("validator");
const QString NOTE_TOTAL = QStringLiteral("total");

bool occupied(const QString &path)
{
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();
}

// Our note at `path`, or false when there is none or the file there is not one of ours.
bool read_note(const QString &path, PartialDownload::Note *note)
{
    const QFileInfo info(path);
    if (info.isSymLink() || !info.isFile() || info.size() > NOTE_SIZE_LIMIT)
        return false;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll());
    const QJsonValue url = document.object().value(NOTE_URL);
    if (!url.isString())
        return false;
    note->url = url.toString();
    // Header values are bytes; Latin-1 carries every byte through the JSON text unchanged.
    note->validator = document.object().value(NOTE_VALIDATOR).toString().toLatin1();
    note->total = qint64(document.object().value(NOTE_TOTAL).toDouble(-1));
    return true;
}

enum class Move { Done, Taken, Failed };

// Renames `from` to `to` unless something exists at `to`: decided by the file system in one
// step, so a file that appears at `to` meanwhile is never replaced.
Move move_without_replacing(const QString &from, const QString &to, QString *error)
{
#ifdef Q_OS_WIN
    // Without MOVEFILE_REPLACE_EXISTING the move fails when the target exists.
    if (MoveFileExW(reinterpret_cast<const wchar_t *>(QDir::toNativeSeparators(from).utf16()),
                    reinterpret_cast<const wchar_t *>(QDir::toNativeSeparators(to).utf16()), 0))
        return Move::Done;
    const DWORD code = GetLastError();
    if (code == ERROR_ALREADY_EXISTS || code == ERROR_FILE_EXISTS)
        return Move::Taken;
    *error = qt_error_string(int(code));
    return Move::Failed;
#else
    const QByteArray source = QFile::encodeName(from);
    const QByteArray target = QFile::encodeName(to);
#ifdef Q_OS_LINUX
    if (::renameat2(AT_FDCWD, source.constData(), AT_FDCWD, target.constData(), RENAME_NOREPLACE) == 0)
        return Move::Done;
    if (errno == EEXIST)
        return Move::Taken;
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) {
        *error = qt_error_string(errno);
        return Move::Failed;
    }
#endif
    // A file system without that: a hard link is refused when the name is taken.
    if (::link(source.constData(), target.constData()) == 0) {
        ::unlink(source.constData());
        return Move::Done;
    }
    if (errno == EEXIST)
        return Move::Taken;
    if (errno != EPERM && errno != ENOTSUP && errno != EOPNOTSUPP) {
        *error = qt_error_string(errno);
        return Move::Failed;
    }
    // Nor hard links (FAT): take the name by creating it exclusively, then move over our own
    // placeholder.
    const int placeholder = ::open(target.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (placeholder < 0) {
        if (errno == EEXIST)
            return Move::Taken;
        *error = qt_error_string(errno);
        return Move::Failed;
    }
    ::close(placeholder);
    if (std::rename(source.constData(), target.constData()) == 0)
        return Move::Done;
    *error = qt_error_string(errno);
    ::unlink(target.constData());
    return Move::Failed;
#endif
}

}  // namespace

PartialDownload::PartialDownload(const QString &folder, const QString &name, const QString &url)
{
    bool chosen = false;
    for (int slot = 0; slot < PARTIAL_SLOTS; ++slot) {
        const QString partial_path = folder + QLatin1Char('/') + download_names::partial(name, slot);
        const QString note_path = download_names::note_for(partial_path);
        const QFileInfo partial(partial_path);
        const bool partial_usable = !partial.isSymLink() && (!partial.exists() || partial.isFile());
        Note note;
        const bool ours = partial_usable && read_note(note_path, &note);
        const bool free = !occupied(partial_path) && !occupied(note_path);
        if (!ours && !free)
            continue;  // someone else's file
        if (ours && note.url == url) {
            // This address's own partial; it wins over any slot chosen before.
            m_partial_path = partial_path;
            m_note_path = note_path;
            m_slot_free = false;
            m_held = partial.exists();
            m_note = note;
            if (m_held && partial.size() > 0 && !note.validator.isEmpty())
                m_resumable_size = partial.size();
            return;
        }
        if (!chosen) {
            // Free, or another address's partial of the same name, which starts over here.
            chosen = true;
            m_partial_path = partial_path;
            m_note_path = note_path;
            m_slot_free = free;
        }
    }
    if (!chosen)
        m_find_error = QStringLiteral("临时文件名都已被占用: ") + download_names::partial(name, 0);
}

PartialDownload::~PartialDownload() = default;

bool PartialDownload::write_note(const Note &note, bool create_new, QString *error)
{
    QFile file(m_note_path);
    if (!file.open(QIODevice::WriteOnly | (create_new ? QIODevice::NewOnly : QIODevice::Truncate))) {
        *error = file.errorString();
        return false;
    }
    const QJsonObject object{{NOTE_URL, note.url},
                             {NOTE_VALIDATOR, QString::fromLatin1(note.validator)},
                             {NOTE_TOTAL, double(note.total)}};
    const QByteArray text = QJsonDocument(object).toJson(QJsonDocument::Compact);
    if (file.write(text) != text.size() || !file.flush()) {
        *error = file.errorString();
        return false;
    }
    return true;
}

bool PartialDownload::start_over(const Note &note, QString *error)
{
    m_file.close();
    m_resumable_size = 0;
    if (m_slot_free) {
        // Both names are taken exclusively: a file that appeared since the look-up is left alone.
        if (!write_note(note, true, error))
            return false;
        m_file.setFileName(m_partial_path);
        if (!m_file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
            *error = m_file.errorString();
            QFile::remove(m_note_path);
            return false;
        }
        m_slot_free = false;
    } else {
        if (!write_note(note, false, error))
            return false;
        m_file.setFileName(m_partial_path);
        if (!m_file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            *error = m_file.errorString();
            return false;
        }
    }
    m_held = true;
    m_note = note;
    return true;
}

bool PartialDownload::continue_at(qint64 size, QString *error)
{
    m_file.close();
    m_file.setFileName(m_partial_path);
    if (!m_file.open(QIODevice::WriteOnly | QIODevice::Append)) {
        *error = m_file.errorString();
        return false;
    }
    if (m_file.size() != size) {
        *error = QStringLiteral("临时文件已被改动");
        m_file.close();
        return false;
    }
    return true;
}

void PartialDownload::discard()
{
    m_file.close();
    if (!m_held)
        return;
    QFile::remove(m_partial_path);
    QFile::remove(m_note_path);
    m_held = false;
}

void PartialDownload::keep()
{
    m_file.close();
}

void PartialDownload::forget_note()
{
    QFile::remove(m_note_path);
    m_held = false;
}

QString place_under_free_name(const QString &from, const QString &folder, const QString &name, QString *error)
{
    const bool home = QDir(folder).canonicalPath() == QDir(QDir::homePath()).canonicalPath();
    for (int number = 0; number < FREE_NAME_ATTEMPTS; ++number) {
        const QString candidate = download_names::numbered(name, number);
        // The home folder's "Desktop" is where the Desktop folder belongs; a file there would
        // stand in its way for good.
        if (home && download_names::is_desktop(candidate))
            continue;
        switch (move_without_replacing(from, folder + QLatin1Char('/') + candidate, error)) {
        case Move::Done:
            return candidate;
        case Move::Taken:
            break;
        case Move::Failed:
            return {};
        }
    }
    *error = QStringLiteral("没有可用的文件名: ") + name;
    return {};
}
