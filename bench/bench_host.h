/*
 * Launches the reference host on port 0 and learns the port it picked by polling its
 * standard-output log for the listening line.
 */
#pragma once

#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QString>

// Starts the reference host on a free port; its request log goes to a file so no pipe fills.
inline bool start_host(QProcess &host, const QString &catalogue_dir, const QString &state_dir, quint16 &port)
{
    const QString log = state_dir + QStringLiteral("/host.log");
    host.setProgram(QStringLiteral(TOOLBOX_HOST_EXE));
    host.setArguments({QStringLiteral("serve"), QStringLiteral("--catalogue"), catalogue_dir, QStringLiteral("--port"),
                       QStringLiteral("0"), QStringLiteral("--db"), state_dir + QStringLiteral("/feedback.sqlite")});
    host.setStandardOutputFile(log);
    host.setStandardErrorFile(state_dir + QStringLiteral("/host.err"));
    host.start();
    if (!host.waitForStarted(10000))
        return false;
    static const QRegularExpression listening(QStringLiteral("listening on http://127\\.0\\.0\\.1:(\\d+)"));
    const QDeadlineTimer deadline(20000);
    // Rereads the whole log on each pass, for up to 20 s or until the host exits; either way the
    // function then returns false.
    while (!deadline.hasExpired() && host.state() == QProcess::Running) {
        QFile file(log);
        if (file.open(QIODevice::ReadOnly)) {
            const QRegularExpressionMatch match = listening.match(QString::fromUtf8(file.readAll()));
            if (match.hasMatch()) {
                port = static_cast<quint16>(match.captured(1).toUInt());
                return true;
            }
        }
        // Waits up to 50 ms and returns early if the host exits, so it serves as the pause between
        // polls.
        host.waitForFinished(50);
    }
    return false;
}
