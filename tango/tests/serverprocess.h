// SPDX-License-Identifier: MIT
#ifndef SERVERPROCESS_H
#define SERVERPROCESS_H

// polvane-tango as the Tango suites start it: a child process on a file
// database and a loopback endpoint of its own, reached without a database.

#include <QElapsedTimer>
#include <QFile>
#include <QHostAddress>
#include <QProcess>
#include <QString>
#include <QTcpServer>

#include <string>

namespace tangotest {

class ServerProcess
{
public:
    /// Writes database (a Tango file database's text) to path, starts the
    /// server's instance on it and waits until it accepts requests; false,
    /// with error() saying why, when it does not.
    bool start(const QString &instance, const QString &database, const QString &path)
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(database.toLatin1()) <= 0) {
            problem = QStringLiteral("cannot write %1").arg(path);
            return false;
        }
        file.close();
        // A free loopback port for the server's endpoint.
        QTcpServer probe;
        if (!probe.listen(QHostAddress::LocalHost, 0)) {
            problem = probe.errorString();
            return false;
        }
        port = probe.serverPort();
        probe.close();
        server.setProcessChannelMode(QProcess::MergedChannels);
        server.start(QStringLiteral(POLVANE_TANGO),
                     {instance, QStringLiteral("-file=") + path, QStringLiteral("-ORBendPoint"),
                      QStringLiteral("giop:tcp:127.0.0.1:%1").arg(port)});
        if (!server.waitForStarted(10000)) {
            problem = server.errorString();
            return false;
        }
        QElapsedTimer started;
        started.start();
        while (!printed.contains("Ready to accept request") && started.elapsed() < 30000 &&
               server.state() == QProcess::Running) {
            server.waitForReadyRead(200);
            printed += server.readAll();
        }
        if (!printed.contains("Ready to accept request")) {
            problem = QString::fromLocal8Bit(printed);
            return false;
        }
        return true;
    }

    /// The name a client gives a device of this server.
    std::string proxyName(const QString &device) const
    {
        return QStringLiteral("tango://127.0.0.1:%1/%2#dbase=no")
            .arg(port)
            .arg(device)
            .toStdString();
    }

    /// Ends the server; true when it ended by itself, normally and with status 0.
    bool stop()
    {
        bool stopped = true;
        if (server.state() != QProcess::NotRunning) {
            server.terminate();
            stopped = server.waitForFinished(5000);
            if (!stopped) {
                server.kill();
                server.waitForFinished(3000);
            }
        }
        printed += server.readAll();
        return stopped && server.exitStatus() == QProcess::NormalExit && server.exitCode() == 0;
    }

    /// True while the server process runs; also on a thread without an event
    /// loop, where the process's end is only noticed by a wait.
    bool running() { return !server.waitForFinished(0) && server.state() == QProcess::Running; }
    /// How the server ended: crashed, or its exit status.
    QString howItEnded() const
    {
        if (server.state() != QProcess::NotRunning)
            return QStringLiteral("still running");
        return server.exitStatus() == QProcess::CrashExit
                   ? QStringLiteral("crashed")
                   : QStringLiteral("exited with status %1").arg(server.exitCode());
    }
    /// The server's process id, for a look at its memory.
    qint64 pid() const { return server.processId(); }
    /// Everything the server printed so far.
    QByteArray output()
    {
        printed += server.readAll();
        return printed;
    }
    /// Why start() failed.
    QString error() const { return problem; }

private:
    QProcess server;
    QByteArray printed;
    QString problem;
    quint16 port = 0;
};

} // namespace tangotest

#endif
