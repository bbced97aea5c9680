#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QtGlobal>

// What a download keeps while it runs and after a failure: the bytes that arrived, under the
// predictable partial name of its final name (download_names::partial), and beside them a small
// note with the address, the validator (a strong ETag or Last-Modified) that a resumed request
// sends in If-Range, and the whole file's size. The note is sealed with this installation's key
// (see set_key_folder), so a note that someone else wrote, or the service host planted as a
// download, is never taken for one of ours. A partial whose note is ours and names the same
// address is resumed; a file under the partial name without our note, or one that is not a
// plain file of our own (a link of either kind, another user's), belongs to someone else and is
// never touched. Used on the download worker's thread only.
class PartialDownload {
public:
    // What the note beside a partial says.
    struct Note {
        QString url;
        QByteArray validator;  // empty: the partial cannot be resumed
        qint64 total = -1;     // the whole file's size, -1 when unknown
    };

    // The folder that keeps the key which seals the notes, so that a later run resumes what an
    // earlier one kept; `main` names the program's data folder. Without one (tests, benchmarks)
    // a key of the process's own seals them, and only this run resumes them. Any thread.
    static void set_key_folder(const QString &folder);

    // Finds the partial for `url`, whose final name is `name`, in `folder`: this address's own
    // partial if there is one, else the first partial name not held by someone else's file.
    PartialDownload(const QString &folder, const QString &name, const QString &url);
    ~PartialDownload();
    Q_DISABLE_COPY_MOVE(PartialDownload)

    // Empty when a partial name was found.
    QString find_error() const { return m_find_error; }
    // The bytes already kept for this address that a resumed request may build on (0: none),
    // and the note they were kept under.
    qint64 resumable_size() const { return m_resumable_size; }
    const Note &note() const { return m_note; }

    // Starts the partial afresh (empty) with a new note; the partial is open for writing after.
    // The bytes kept before are gone before the new note is written, and a failure leaves no
    // note, so the old bytes can never be taken for the new file's.
    bool start_over(const Note &note, QString *error);
    // Opens this address's partial to append after its first `size` bytes.
    bool continue_at(qint64 size, QString *error);

    QFile &file() { return m_file; }
    QString path() const { return m_partial_path; }
    // Whether a partial of this address is on disk (resumable, or opened by this run).
    bool held() const { return m_held; }

    // Removes the partial and its note (a cancel, or nothing worth keeping).
    void discard();
    // Closes the partial, which stays with its note for a later resume.
    void keep();
    // Removes the note once the partial has become the final file.
    void forget_note();

private:
    bool write_note(const Note &note, QString *error);

    QByteArray m_key;  // seals the notes
    QString m_partial_path;
    QString m_note_path;
    QString m_find_error;
    bool m_slot_free = false;  // neither the partial nor its note existed when looked for
    bool m_held = false;
    qint64 m_resumable_size = 0;
    Note m_note;
    QFile m_file;
};

// Gives `from` the name `name` inside `folder`, or the next free name "name (1).ext", "name (2)..."
// when that is taken; never replaces an existing file, also one that appears meanwhile. When
// `folder` is the home folder, the name "Desktop" counts as taken. Returns the name used, or an
// empty text with `*error` set.
QString place_under_free_name(const QString &from, const QString &folder, const QString &name, QString *error);
