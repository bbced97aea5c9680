#pragma once

#include <QString>

// A name server that never answers, for the host names below, in this test process only.
//
// FFmpeg resolves a host with the C library's getaddrinfo(), which no interrupt reaches, so a
// name server that does not reply holds the calling thread for as long as it likes. The machine's
// resolver cannot be pointed at a silent server from inside a test, so a test executable that
// uses this header gets a getaddrinfo() of its own: it holds every call for HANGING_HOST until
// release() and passes every other name on to the C library. SILENT_LATER_HOST answers 127.0.0.1
// until fall_silent() and hangs from then on, as for a stream whose later connections (a seek
// over HTTP opens one) meet a name server that has stopped answering.
namespace testsupport::hanging_resolver {

inline const QString HANGING_HOST = QStringLiteral("never-answers.invalid");
inline const QString SILENT_LATER_HOST = QStringLiteral("falls-silent.invalid");

// Calls that are being held now.
int held();
// From now on SILENT_LATER_HOST hangs as well.
void fall_silent();
// Lets every held call, and every later one for these names, fail at once as unresolvable.
void release();
// Makes HANGING_HOST hang again and SILENT_LATER_HOST answer again; for the next test case.
void rearm();

}  // namespace testsupport::hanging_resolver
