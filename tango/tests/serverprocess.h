// SPDX-License-Identifier: MIT
#ifndef SERVERPROCESS_H
#define SERVERPROCESS_H

// polvane-tango as the Tango suites start it: a child process with a loopback
// endpoint of its own, on a database the caller names (a real one through
// TANGO_HOST, or a file database), its output in a file.

#include <QElapsedTimer>
#include <QFile>
#include <QHostAddress>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTcpServer>
#include <QThread>

#include <string>

namespace tangotest {

class ServerProcess
{
public:
    /// Starts the server with arguments (its instance and database options),
    /// its output into logPath, and waits until it accepts requests; false,
    /// with error() saying why, when it does not. The output goes into a file,
    /// never a pipe: a full pipe would stop the server while a client waits on
    /// it in a synchronous call.
    bool start(const QStringList &arguments, const QString &logPath)
    {
        // The free port is only free when it is probed: another server, or a
        // client's connection, may take it before this server binds it; then
        // the server ends at once, and another port is tried.
        for (int attempt = 1;; ++attempt) {
            if (startOnFreePort(arguments, logPath))
                return true;
            if (attempt == 3 || !output().contains("Unable to create an endpoint"))
                return false;
            waitForEnd(5000);
        }
    }

    /// Writes database (a Tango file database's text) to path and starts the
    /// server's instance on it, its output beside it.
    bool startOnFileDatabase(const QString &instance, const QString &database, const QString &path)
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(database.toLatin1()) <= 0) {
            problem = QStringLiteral("cannot write %1").arg(path);
            return false;
        }
        file.close();
        return start({instance, QStringLiteral("-file=") + path}, path + QStringLiteral(".log"));
    }

    /// The name a client gives a device of this server, reached without a database.
    std::string proxyName(const QString &device) const
    {
        return QStringLiteral("tango://127.0.0.1:%1/%2#dbase=no")
            .arg(port)
            .arg(device)
            .toStdString();
    }

    /// Waits up to ms for the server to end by itself; true when it has.
    bool waitForEnd(int ms)
    {
        return server.state() == QProcess::NotRunning || server.waitForFinished(ms);
    }

    /// Ends the server, unless it has ended already; true when it ended by
    /// itself, normally and with status 0.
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
        if (log.isOpen())
            printed += log.readAll();
        return printed;
    }
    /// Why start() failed.
    QString error() const { return problem; }

private:
    bool startOnFreePort(QStringList arguments, const QString &logPath)
    {
        // A free loopback port for the server's endpoint.
        QTcpServer probe;
        if (!probe.listen(QHostAddress::LocalHost, 0)) {
            problem = probe.errorString();
            return false;
        }
        port = probe.serverPort();
        probe.close();
        arguments << QStringLiteral("-ORBendPoint")
                  << QStringLiteral("giop:tcp:127.0.0.1:%1").arg(port);
        server.setProcessChannelMode(QProcess::MergedChannels);
        log.close();
        printed.clear();
        log.setFileName(logPath);
        server.setStandardOutputFile(logPath);
        server.start(QStringLiteral(POLVANE_TANGO), arguments);
        if (!server.waitForStarted(10000)) {
            problem = server.errorString();
            return false;
        }
        if (!log.open(QIODevice::ReadOnly)) {
            problem = QStringLiteral("cannot read %1").arg(logPath);
            return false;
        }
        QElapsedTimer started;
        started.start();
        while (!output().contains("Ready to accept request") && started.elapsed() < 30000 &&
               running())
            QThread::msleep(100);
        if (!output().contains("Ready to accept request")) {
            problem = QString::fromLocal8Bit(output());
            return false;
        }
        return true;
    }

    QProcess server;
    QFile log;
    QByteArray printed;
    QString problem;
    quint16 port = 0;
};

} // namespace tangotest

#endif
