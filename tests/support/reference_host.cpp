/*
 * Drives one toolbox_host child for a test. It builds the serve command line, waits for the first
 * stdout line to learn the port, and later stops the host with a signal. collect() appends stdout
 * and stderr to m_out and m_err, and each waiting method calls it, so the output stays readable
 * after the process ends. The feedback database defaults to a file in a temporary directory of
 * this instance, unless the options name one.
 */
#include "support/reference_host.h"

#include <signal.h>

#include <QDeadlineTimer>
#include <QRegularExpression>

#include "support/test_env.h"

namespace testsupport {

ReferenceHost::ReferenceHost()
{
    m_process.setProgram(host_exe());
    // The default database path, replaced in serve() when the options carry --db.
    m_db_path = m_state_dir.filePath(QStringLiteral("feedback.sqlite"));
}

ReferenceHost::~ReferenceHost()
{
    stop();
}

bool ReferenceHost::serve(const QStringList &options)
{
    QStringList arguments{QStringLiteral("serve")};
    // --port 0 goes first so the host picks a free port and reports it in the listening line; a
    // --port in options comes later.
    if (!options.contains(QStringLiteral("--port")))
        arguments += {QStringLiteral("--port"), QStringLiteral("0")};
    arguments += options;
    if (!options.contains(QStringLiteral("--db")))
        arguments += {QStringLiteral("--db"), m_db_path};
    else
        m_db_path = options.at(options.indexOf(QStringLiteral("--db")) + 1);
    m_process.setArguments(arguments);
    m_process.start();
    if (!m_process.waitForStarted(10000))
        return false;
    static const QRegularExpression listening(QStringLiteral("^listening on http://127\\.0\\.0\\.1:(\\d+)$"));
    const QDeadlineTimer deadline(20000);
    while (!deadline.hasExpired()) {
        collect();
        const int end = m_out.indexOf('\n');
        if (end >= 0) {
            const QRegularExpressionMatch match = listening.match(QString::fromUtf8(m_out.left(end)));
            if (!match.hasMatch())
                return false;
            m_port = static_cast<quint16>(match.captured(1).toUInt());
            return true;
        }
        // A process that exited before writing a full line is a failed start; whatever it wrote
        // stays in m_out and m_err.
        if (m_process.state() == QProcess::NotRunning)
            return false;
        m_process.waitForReadyRead(100);
    }
    return false;
}

bool ReferenceHost::serve_demo(const QStringList &extra)
{
    return serve(QStringList{QStringLiteral("--catalogue"), source_dir() + QStringLiteral("/host/demo")} + extra);
}

int ReferenceHost::serve_expecting_failure(const QStringList &options)
{
    m_process.setArguments(QStringList{QStringLiteral("serve")} + options);
    m_process.start();
    // Not finishing within 20 s means the host did start. It is left running for stop() or the
    // destructor.
    if (!m_process.waitForFinished(20000))
        return -1;
    collect();
    // A death by signal also gives -1, so it cannot be mistaken for an exit code.
    return m_process.exitStatus() == QProcess::NormalExit ? m_process.exitCode() : -1;
}

void ReferenceHost::collect()
{
    m_out += m_process.readAllStandardOutput();
    m_err += m_process.readAllStandardError();
}

QList<QByteArray> ReferenceHost::stdout_lines()
{
    collect();
    return m_out.split('\n');
}

bool ReferenceHost::stop_with(int signal_number)
{
    if (m_process.state() == QProcess::NotRunning)
        return false;
    ::kill(static_cast<pid_t>(m_process.processId()), signal_number);
    const bool ended = m_process.waitForFinished(20000);
    collect();
    // True only for a normal exit with code 0. A timeout, a death from the signal itself, or a
    // non-zero code all give false.
    return ended && m_process.exitStatus() == QProcess::NormalExit && m_process.exitCode() == 0;
}

bool ReferenceHost::wait_for_exit(int timeout_ms)
{
    // A process that has already ended is not waited for; its earlier exit status still decides
    // the result.
    const bool ended = m_process.state() == QProcess::NotRunning || m_process.waitForFinished(timeout_ms);
    collect();
    return ended && m_process.exitStatus() == QProcess::NormalExit && m_process.exitCode() == 0;
}

void ReferenceHost::stop()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    // SIGTERM first, with 10 s to end, then SIGKILL with 5 s more, and the remaining output is
    // collected last.
    m_process.terminate();
    if (!m_process.waitForFinished(10000)) {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
    collect();
}

}  // namespace testsupport
