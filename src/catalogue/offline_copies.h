#pragma once

#include <optional>

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QUrl>
#include <QtGlobal>

// The last good answer of each catalogue entry, and the poster's bytes, kept on disk so that a
// start without the service host shows what the host showed last. Each entry is one file, written
// whole under a temporary name and renamed into place (QSaveFile), with a SHA-256 of its payload:
// a reader sees the old file or the new one, never a mix, also while another program writes.
// Callable from any thread at once; every call does file I/O, so the GUI thread leaves it to a
// worker.
namespace offline_copies {

// A copy older than this never stands in for the host.
constexpr qint64 MAX_AGE_DAYS = 30;
// A payload larger than this is not kept (the catalogue's and the poster's own caps).
constexpr qint64 MAX_FILE_BYTES = 32 * 1024 * 1024;
// The folder's files together; the oldest copies of other entries make room for a new one.
constexpr qint64 MAX_TOTAL_BYTES = 96 * 1024 * 1024;

struct Copy {
    QByteArray payload;
    QDateTime saved_at;  // UTC
};

// Where the copies live. Empty, the default, keeps none: nothing is read or written. Set once
// before any thread uses the copies.
void set_folder(const QString &folder);
QString folder();

// Keeps `payload` as the copy of `key`, stamped `saved_at`, replacing the one before. False when
// nothing was written: no folder, a payload over the cap, or a write that failed (reported once
// a run in the diagnostic lines; the old copy then stays as it was).
bool save(const QString &key, const QByteArray &payload,
          const QDateTime &saved_at = QDateTime::currentDateTimeUtc());

// The copy of `key`, if there is a sound one no older than MAX_AGE_DAYS at `now`. A damaged file
// is ignored and reported once a run in the diagnostic lines; it stays until a good answer
// replaces it.
std::optional<Copy> load(const QString &key, const QDateTime &now = QDateTime::currentDateTimeUtc());

// The key of the poster's copy: its address, as a request spells it.
QString poster_key(const QUrl &url);

// The file that holds the copy of `key` (whether it exists or not); empty without a folder.
QString file_of(const QString &key);

}  // namespace offline_copies
