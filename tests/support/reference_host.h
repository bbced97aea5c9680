#pragma once

#include <QByteArray>
#include <QList>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include "support/tied_process.h"

namespace testsupport {

// One toolbox_host process for a test. Its stdout (the listening line, then the request log)
// is collected as it comes, so the pipe never fills while a test waits on the network.
class ReferenceHost {
public:
    ReferenceHost();
    ~ReferenceHost();
    ReferenceHost(const ReferenceHost &) = delete;
    ReferenceHost &operator=(const ReferenceHost &) = delete;

    // Starts `serve` (on a free port unless --port is given) with the given options and waits for the listening
    // line. Without a --db option the feedback store goes into a temporary directory.
    bool serve(const QStringList &options);
    // Serves the committed demo catalogue.
    bool serve_demo(const QStringList &extra = {});
    // Runs `serve` expecting it to refuse to start; gives the exit code, or -1 if it kept running.
    int serve_expecting_failure(const QStringList &options);

    void collect();
    QList<QByteArray> stdout_lines();
    // Sends a signal and waits; true when the host ended by itself with exit code 0.
    bool stop_with(int signal_number);
    // Waits for a host that was told to stop; true when it ended by itself with exit code 0.
    bool wait_for_exit(int timeout_ms);
    void stop();

    quint16 port() const { return m_port; }
    qint64 pid() const { return m_process.processId(); }
    QString base_url() const { return QStringLiteral("http://127.0.0.1:%1").arg(m_port); }
    QString api_url() const { return base_url() + QStringLiteral("/api.php"); }
    QString feedback_url() const { return base_url() + QStringLiteral("/feedback_api.php"); }
    QString db_path() const { return m_db_path; }
    QByteArray err() const { return m_err; }
    QByteArray out() const { return m_out; }

private:
    TiedProcess m_process;
    QTemporaryDir m_state_dir;
    QString m_db_path;
    QByteArray m_out;
    QByteArray m_err;
    quint16 m_port = 0;
};

}  // namespace testsupport
