#pragma once

#include <QtGlobal>

class QString;

namespace diag {

// Writes one diagnostic line to standard output and flushes it, so lines from several
// threads never interleave and reach a pipe at once. While a log file is open the same line
// also goes there, after its local time, in the same order as on standard output. The text
// is written as escaped() gives it: whatever outside text a line quotes (an address, a
// server's words, a file name), one event stays one line that nobody can forge.
void line(const QString &text);

// Outside text as a part of one line: every control character (C0, DEL and C1, line and
// paragraph separators, line breaks among them) becomes \xNN or \uNNNN, so it can neither
// break the line nor hide. Escaping twice gives what escaping once did.
QString escaped(const QString &text);

// The log file a user can send to support: <folder>/toolbox.log, appended to across runs.
// Once it would grow past max_bytes it becomes toolbox.log.1 (replacing the older one) and a
// new toolbox.log starts, so the two never hold much more than 2 x max_bytes together.
// Returns false, and lines keep going to standard output only, when the folder cannot be
// made or the file cannot be opened for writing.
constexpr qint64 LOG_FILE_MAX_BYTES = 1024 * 1024;
bool open_log_file(const QString &folder, qint64 max_bytes = LOG_FILE_MAX_BYTES);
// Stops writing to the log file; later lines go to standard output only.
void close_log_file();
// The open log file's path, or an empty text.
QString log_file_path();

}  // namespace diag
