#include "widgets/partial_download.h"

#include <array>
#include <cerrno>
#include <cstdio>
#include <mutex>

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMessageAuthenticationCode>
#include <QRandomGenerator>
#include <QSaveFile>

#ifdef Q_OS_WIN
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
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
// A MAC of the partial's name and the note's members under the installation's key.
const QString NOTE_SEAL = QStringLiteral("seal");
const QString KEY_FILE = QStringLiteral("download_notes.key");
constexpr int KEY_WORDS = 8;  // 256 bits
constexpr int KEY_BYTES = KEY_WORDS * 4;

// ---------------------------------------------------------------- the installation's key

struct KeyStore {
    std::mutex mutex;
    QString folder;
    QByteArray folder_key;   // the key kept in `folder`, once read
    QByteArray process_key;  // when no folder keeps one
};

KeyStore &key_store()
{
    static KeyStore store;
    return store;
}

QByteArray random_key()
{
    std::array<quint32, KEY_WORDS> words{};
    QRandomGenerator::system()->fillRange(words.data(), qsizetype(words.size()));
    return QByteArray(reinterpret_cast<const char *>(words.data()), KEY_BYTES);
}

QByteArray read_key(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray hex = file.read(KEY_BYTES * 2 + 2).trimmed().toLower();
    const QByteArray key = QByteArray::fromHex(hex);
    return key.size() == KEY_BYTES && key.toHex() == hex ? key : QByteArray();
}

QByteArray load_or_make_key(const QString &folder)
{
    const QString path = QDir(folder).filePath(KEY_FILE);
    const QByteArray kept = read_key(path);
    if (!kept.isEmpty() || !QDir().mkpath(folder))
        return kept;
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(random_key().toHex()) != KEY_BYTES * 2 || !file.commit())
        return {};
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    // Another instance may have written its own meanwhile; the one in the file is the key.
    return read_key(path);
}

QByteArray installation_key()
{
    KeyStore &store = key_store();
    std::lock_guard<std::mutex> lock(store.mutex);
    if (!store.folder.isEmpty() && store.folder_key.isEmpty())
        store.folder_key = load_or_make_key(store.folder);
    if (!store.folder_key.isEmpty())
        return store.folder_key;
    if (store.process_key.isEmpty())
        store.process_key = random_key();
    return store.process_key;
}

QByteArray seal_of(const QByteArray &key, const QString &partial_name, const PartialDownload::Note &note)
{
    const QByteArray message
        = QJsonDocument(QJsonArray{partial_name, note.url, QString::fromLatin1(note.validator), double(note.total)})
              .toJson(QJsonDocument::Compact);
    return QMessageAuthenticationCode::hash(message, key, QCryptographicHash::Sha256).toHex();
}

bool same_seal(const QByteArray &a, const QByteArray &b)
{
    if (a.size() != b.size())
        return false;
    int difference = 0;
    for (int i = 0; i < a.size(); ++i)
        difference |= a.at(i) ^ b.at(i);
    return difference == 0;
}

// ---------------------------------------------------------------- whose file

enum class Presence {
    Missing,
    Ours,     // a plain file with one name, of this user
    Foreign,  // anything else: a link of either kind, a folder, another user's file
};

#ifdef Q_OS_WIN
const wchar_t *native(const QString &path)
{
    return reinterpret_cast<const wchar_t *>(path.utf16());
}

bool single_name(HANDLE handle)
{
    BY_HANDLE_FILE_INFORMATION about{};
    return handle != INVALID_HANDLE_VALUE && GetFileInformationByHandle(handle, &about) && about.nNumberOfLinks == 1
        && !(about.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY));
}
#else
bool plain_file_of_ours(const struct stat &info)
{
    return S_ISREG(info.st_mode) && info.st_nlink == 1 && info.st_uid == ::geteuid();
}
#endif

// A hard link would be written through (the other file appended to, or emptied), a file of
// another user adopted as ours.
Presence look_at(const QString &path)
{
#ifdef Q_OS_WIN
    const QString native_path = QDir::toNativeSeparators(path);
    if (GetFileAttributesW(native(native_path)) == INVALID_FILE_ATTRIBUTES) {
        const DWORD code = GetLastError();
        return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND ? Presence::Missing : Presence::Foreign;
    }
    const HANDLE handle = CreateFileW(native(native_path), FILE_READ_ATTRIBUTES,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    const bool ours = single_name(handle);
    if (handle != INVALID_HANDLE_VALUE)
        CloseHandle(handle);
    return ours ? Presence::Ours : Presence::Foreign;
#else
    struct stat info = {};
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
        return errno == ENOENT ? Presence::Missing : Presence::Foreign;
    return plain_file_of_ours(info) ? Presence::Ours : Presence::Foreign;
#endif
}

// The same look at a file once it is open, so that what is written is what was looked at.
bool opened_is_ours(const QFile &file)
{
#ifdef Q_OS_WIN
    return single_name(reinterpret_cast<HANDLE>(_get_osfhandle(file.handle())));
#else
    struct stat info = {};
    return ::fstat(file.handle(), &info) == 0 && plain_file_of_ours(info);
#endif
}

bool open_to_append(QFile &file, const QString &path, QString *error)
{
    file.setFileName(path);
#ifdef Q_OS_WIN
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append)) {
        *error = file.errorString();
        return false;
    }
#else
    // Not through a symbolic link that appeared since the look.
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        *error = qt_error_string(errno);
        return false;
    }
    if (!file.open(fd, QIODevice::WriteOnly | QIODevice::Append, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        *error = file.errorString();
        return false;
    }
#endif
    if (!opened_is_ours(file)) {
        file.close();
        *error = QStringLiteral("临时文件不是本程序的");
        return false;
    }
    return true;
}

// Our note at `path` for the partial named `partial_name`, or false when there is none, or the
// file there is not one of ours (not sealed with this installation's key for this partial).
bool read_note(const QString &path, const QString &partial_name, const QByteArray &key, PartialDownload::Note *note)
{
    if (look_at(path) != Presence::Ours || QFileInfo(path).size() > NOTE_SIZE_LIMIT)
        return false;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QJsonObject object = QJsonDocument::fromJson(file.readAll()).object();
    const QJsonValue url = object.value(NOTE_URL);
    const QJsonValue validator = object.value(NOTE_VALIDATOR);
    const QJsonValue total = object.value(NOTE_TOTAL);
    const QJsonValue seal = object.value(NOTE_SEAL);
    if (!url.isString() || !validator.isString() || !total.isDouble() || !seal.isString())
        return false;
    PartialDownload::Note read;
    read.url = url.toString();
    // Header values are bytes; Latin-1 carries every byte through the JSON text unchanged.
    read.validator = validator.toString().toLatin1();
    read.total = qint64(total.toDouble());
    if (!same_seal(seal.toString().toLatin1(), seal_of(key, partial_name, read)))
        return false;
    *note = read;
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

void PartialDownload::set_key_folder(const QString &folder)
{
    KeyStore &store = key_store();
    std::lock_guard<std::mutex> lock(store.mutex);
    store.folder = folder;
    store.folder_key.clear();
}

PartialDownload::PartialDownload(const QString &folder, const QString &name, const QString &url)
    : m_key(installation_key())
{
    bool chosen = false;
    for (int slot = 0; slot < PARTIAL_SLOTS; ++slot) {
        const QString partial_name = download_names::partial(name, slot);
        const QString partial_path = folder + QLatin1Char('/') + partial_name;
        const QString note_path = download_names::note_for(partial_path);
        const Presence partial = look_at(partial_path);
        const Presence note_file = look_at(note_path);
        Note note;
        const bool ours = partial != Presence::Foreign && read_note(note_path, partial_name, m_key, &note);
        const bool free = partial == Presence::Missing && note_file == Presence::Missing;
        if (!ours && !free)
            continue;  // someone else's file
        if (ours && note.url == url) {
            // This address's own partial; it wins over any slot chosen before.
            m_partial_path = partial_path;
            m_note_path = note_path;
            m_slot_free = false;
            m_held = partial == Presence::Ours;
            m_note = note;
            const qint64 size = m_held ? QFileInfo(partial_path).size() : 0;
            if (size > 0 && !note.validator.isEmpty() && note.total > size)
                m_resumable_size = size;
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

bool PartialDownload::write_note(const Note &note, QString *error)
{
    // Created anew, never written through: a note that appeared in a free slot since the look is
    // someone else's and stays.
    if (!m_slot_free && look_at(m_note_path) != Presence::Missing && !QFile::remove(m_note_path)) {
        *error = QStringLiteral("无法替换临时文件的说明: ") + QFileInfo(m_note_path).fileName();
        return false;
    }
    QFile file(m_note_path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
        *error = file.errorString();
        return false;
    }
    const QJsonObject object{{NOTE_URL, note.url},
                             {NOTE_VALIDATOR, QString::fromLatin1(note.validator)},
                             {NOTE_TOTAL, double(note.total)},
                             {NOTE_SEAL, QString::fromLatin1(seal_of(m_key, QFileInfo(m_partial_path).fileName(), note))}};
    const QByteArray text = QJsonDocument(object).toJson(QJsonDocument::Compact);
    if (file.write(text) != text.size() || !file.flush()) {
        *error = file.errorString();
        file.close();
        QFile::remove(m_note_path);
        return false;
    }
    return true;
}

bool PartialDownload::start_over(const Note &note, QString *error)
{
    m_file.close();
    m_resumable_size = 0;
    // The old bytes go before the note changes: under a new note they would be taken for the
    // head of the new file. Removed rather than emptied, so nothing is written through to a
    // file behind the name, and a partial that cannot go takes its note with it.
    if (!m_slot_free && look_at(m_partial_path) != Presence::Missing && !QFile::remove(m_partial_path)) {
        *error = QStringLiteral("无法清除临时文件: ") + QFileInfo(m_partial_path).fileName();
        QFile::remove(m_note_path);
        m_held = false;
        return false;
    }
    // Taken exclusively: a file that appeared since is left alone.
    m_file.setFileName(m_partial_path);
    if (!m_file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
        *error = m_file.errorString();
        if (!m_slot_free)
            QFile::remove(m_note_path);
        m_held = false;
        return false;
    }
    if (!write_note(note, error)) {
        m_file.close();
        QFile::remove(m_partial_path);
        m_held = false;
        return false;
    }
    m_slot_free = false;
    m_held = true;
    m_note = note;
    return true;
}

bool PartialDownload::continue_at(qint64 size, QString *error)
{
    m_file.close();
    if (!open_to_append(m_file, m_partial_path, error))
        return false;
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
