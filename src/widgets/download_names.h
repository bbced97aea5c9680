#pragma once

#include <QString>

// The names a download may give to files in the user's folders. The program targets Windows, so
// Windows' rules for names hold on every platform; the length limit is counted both ways (UTF-8
// bytes for Linux file systems, UTF-16 units for Windows).
namespace download_names {

// Longest file name, in UTF-8 bytes and in UTF-16 units alike.
constexpr int NAME_LIMIT = 255;

// The text after the last "/" or "\" of the address, as it stands: the name the address itself
// gives the file.
QString as_given(const QString &url);

// The plain file name that an address gives, made safe to save under: the text after the last
// "/" or "\", with invisible format characters (bidirectional controls and the like) removed,
// the characters Windows forbids turned into "_", trailing dots and spaces dropped, a leading dot
// turned into "_", a reserved device name (CON, NUL, COM1 ...) prefixed with "_", and cut to
// the length limit, keeping the extension, and kept out of the names of partial files and their
// notes ("X.part" becomes "X_part", "X.part.json" "X_part.json"). Empty when the address names
// no usable file.
QString from_address(const QString &url);

// Whether `name` is within the length limit.
bool fits(const QString &name);

// `name` when `number` is 0, otherwise the browsers' next name "stem (number).ext"; the stem is
// cut so that the result fits.
QString numbered(const QString &name, int number);

// The predictable name of the partial file kept for `name` while it downloads; `slot` 0 is the
// usual one, and higher slots are used only while a file of someone else's holds the lower
// ones. Fits even when `name` is at the limit, and stays distinct for distinct names.
QString partial(const QString &name, int slot);

// The name of the small note kept beside a partial file (its address and validator).
QString note_for(const QString &partial_name);

// Whether `name` would be the home folder's "Desktop", which must stay free for the folder
// (Windows compares names without regard to case).
bool is_desktop(const QString &name);

}  // namespace download_names
