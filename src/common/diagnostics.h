#pragma once

class QString;

namespace diag {

// Writes one diagnostic line to standard output and flushes it, so lines from several
// threads never interleave and reach a pipe at once.
void line(const QString &text);

}  // namespace diag
