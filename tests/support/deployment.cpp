/*
 * Brings up the service side in a fixed order: the database, then the catalogue export carrying
 * nginx's public URL, then host_count reference hosts sharing the database, then nginx serving the
 * export in front of the hosts. Each failing step sets m_error and returns false, leaving the
 * parts already started for stop() to shut down. stop() and logs() walk the same parts for
 * teardown and for artifacts.
 */
#include "support/deployment.h"

#include <QProcess>

#include "support/test_env.h"

namespace testsupport {

bool Deployment::export_catalogue(const QString &public_url)
{
    QProcess exporter;
    // The host program exports the demo catalogue into export_dir() with the public URL written
    // into it; it has 60 s to finish.
    exporter.start(host_exe(),
        {QStringLiteral("export"), QStringLiteral("--catalogue"), source_dir() + QStringLiteral("/host/demo"),
            QStringLiteral("--out"), export_dir(), QStringLiteral("--public-url"), public_url});
    if (!exporter.waitForFinished(60000) || exporter.exitStatus() != QProcess::NormalExit || exporter.exitCode() != 0) {
        // Only the exporter's stderr goes into the message.
        m_error = QStringLiteral("the export failed: ") + QString::fromUtf8(exporter.readAllStandardError());
        return false;
    }
    // nginx's workers may run as another account than the test.
    return open_for_reading(m_dir.path());
}

bool Deployment::start(quint16 port, int host_count)
{
    // The temporary folder holds the export, so nothing can start without it.
    if (!m_dir.isValid()) {
        m_error = QStringLiteral("no temporary folder");
        return false;
    }
    if (!m_database.start()) {
        m_error = m_database.error();
        return false;
    }
    // The answers name nginx's address, so it is chosen before anything is exported.
    const quint16 public_port = port != 0 ? port : free_port();
    const QString public_url = QStringLiteral("http://127.0.0.1:%1").arg(public_port);
    if (!export_catalogue(public_url))
        return false;
    QStringList upstream;
    // Each host is added to m_hosts before it starts, so a host that fails is still stopped and
    // logged later.
    for (int i = 0; i < host_count; ++i) {
        m_hosts.push_back(std::make_unique<ReferenceHost>());
        if (!m_hosts.back()->serve_demo(
                {QStringLiteral("--db"), m_database.url(), QStringLiteral("--public-url"), public_url})) {
            m_error = QStringLiteral("a host did not start: ") + QString::fromUtf8(m_hosts.back()->err());
            return false;
        }
        upstream << QStringLiteral("127.0.0.1:%1").arg(m_hosts.back()->port());
    }
    if (!m_nginx.start(public_port, export_dir(), upstream)) {
        m_error = m_nginx.error();
        return false;
    }
    return true;
}

void Deployment::stop()
{
    // Parts shut down in the reverse of start()'s order, with the database last.
    m_nginx.stop();
    for (auto &host : m_hosts)
        host->stop();
    m_database.stop();
}

QString Deployment::list_feedback() const
{
    QProcess list;
    list.start(host_exe(), {QStringLiteral("list-feedback"), QStringLiteral("--db"), database_url()});
    // The result of the wait is not checked, so on a timeout the output read so far is returned.
    list.waitForFinished(20000);
    return QString::fromUtf8(list.readAllStandardOutput());
}

QByteArray Deployment::logs()
{
    QByteArray all = "--- nginx access log ---\n" + m_nginx.access_log().join(QLatin1Char('\n')).toUtf8()
        + "\n--- nginx error log ---\n" + m_nginx.error_log();
    for (std::size_t i = 0; i < m_hosts.size(); ++i) {
        // collect() runs before out() and err() so that each host's section holds its latest
        // output.
        m_hosts[i]->collect();
        all += "\n--- host " + QByteArray::number(qulonglong(i)) + " ---\n" + m_hosts[i]->out() + "\n--- stderr ---\n"
            + m_hosts[i]->err();
    }
    return all;
}

}  // namespace testsupport
