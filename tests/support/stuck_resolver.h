#pragma once

#include <QString>

// A name resolver that never answers, for the one thing no real server can show on demand: a
// lookup that does not return. Linked into a test executable, it stands in for the C library's
// getaddrinfo() in the whole process (libcurl's resolver threads and Qt's alike): names under
// DOMAIN wait until release_all(), every other name is looked up as usual.
namespace testsupport::stuck_resolver {

inline constexpr char DOMAIN[] = "stuck-resolver.invalid";

// "http://{label}.stuck-resolver.invalid{path}"
QString url(const QString &label, const QString &path);

// Lookups of DOMAIN waiting right now.
int waiting();
// Lets every waiting lookup fail as an unknown name and waits until they have all returned;
// later lookups wait again.
void release_all();

}  // namespace testsupport::stuck_resolver
