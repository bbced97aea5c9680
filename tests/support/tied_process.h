#pragma once
// A process that a test starts and that must not outlive it: a server, or the program under
// test. A test that ends abruptly (a sanitizer's report aborts it) runs no clean-up, and a child
// left behind would keep every descriptor it inherited, among them ctest's output pipe, so ctest
// would wait on it long after the test has gone.
#include <QProcess>

namespace testsupport {

class TiedProcess : public QProcess {
public:
    using QProcess::QProcess;

protected:
    // In the child, between fork and exec: it is killed when the test's thread that started it
    // ends (a child that changes its user, as squid and PostgreSQL do, loses that), and it keeps
    // only its standard input and outputs.
    void setupChildProcess() override;
};

}  // namespace testsupport
