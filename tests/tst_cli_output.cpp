// SPDX-License-Identifier: MIT
// Where polvane's output goes, as a separate process: a full disk and a
// closed pipe for every command that prints, the rows watch appends to a
// log, and its JSON Lines.

#include "clihelpers.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>

#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

using namespace clitest;

class TestCliOutput : public QObject
{
    Q_OBJECT

private slots:
    void fullDisk_data();
    void fullDisk();
    void specialTargets();
    void closedPipe_data();
    void closedPipe();
    void append();
    void jsonLines();
    void rowsWhole();
    void appendStartsOnNewLine();
    void hangUpReopens();
    void blockedOutput_data();
    void blockedOutput();
};

void TestCliOutput::fullDisk_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("file"); // the file the message names; FULL stands for the full one

    QTest::newRow("status") << QStringList{"status"} << "stdout";
    QTest::newRow("status --json") << QStringList{"status", "--json"} << "stdout";
    QTest::newRow("slew-rate") << QStringList{"slew-rate"} << "stdout";
    QTest::newRow("mem read") << QStringList{"mem", "read", "--cells", "13"} << "stdout";
    QTest::newRow("mem read --out")
        << QStringList{"mem", "read", "--cells", "13", "--out", "FULL"} << "FULL";
    QTest::newRow("watch to stdout")
        << QStringList{"watch", "--interval", "100", "--duration", "3"} << "stdout";
    QTest::newRow("watch --json") << QStringList{"watch", "--json",     "--interval",
                                                 "100",   "--duration", "3"}
                                  << "stdout";
    QTest::newRow("watch --csv FILE")
        << QStringList{"watch", "--interval", "100", "--duration", "3", "--csv", "FULL"} << "FULL";
}

void TestCliOutput::fullDisk()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, file);

    const auto supply = startSupply();
    const Store store(supply->address());
    // A full device of the test's own where it may make one (as root);
    // elsewhere a file that may not grow, with the signal of an oversized
    // write ignored, fails every write alike.
    QTemporaryDir dir;
    const QString full = dir.filePath(QStringLiteral("full"));
    const bool device =
        ::mknod(QFile::encodeName(full).constData(), S_IFCHR | 0600, makedev(1, 7)) == 0;
    arguments.replaceInStrings(QStringLiteral("FULL"), full);
    file.replace(QStringLiteral("FULL"), full);
    QProcess process;
    process.setStandardOutputFile(device ? full : dir.filePath(QStringLiteral("stdout")));
    if (device) {
        start(process, store, QStringList{"--host", supply->address()} + arguments);
    } else {
        process.setProcessEnvironment(environment(store));
        process.start(QStringLiteral("/bin/sh"),
                      QStringList{"-c", "trap '' XFSZ; ulimit -f 0; exec \"$@\"", "sh", program(),
                                  "--host", supply->address()} +
                          arguments);
    }
    QVERIFY(process.waitForFinished(20000));
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 1);
    const QString err = QString::fromUtf8(process.readAllStandardError());
    QVERIFY2(err.contains(QStringLiteral("cannot write %1").arg(file)), qPrintable(err));
    // The device is still the device, never replaced by a file.
    if (device)
        QVERIFY(!QFileInfo(full).isFile());
}

void TestCliOutput::specialTargets()
{
    const auto supply = startSupply();
    supply->setCell(13, QStringLiteral("thirteen"));
    const Store store(supply->address());
    QTemporaryDir dir;
    const QStringList read = {"--host", supply->address(), "mem", "read", "--cells", "13"};

    // A FIFO is written into, as by a shell's redirection, and stays a FIFO.
    const QString fifo = dir.filePath(QStringLiteral("fifo"));
    QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const int reader = ::open(QFile::encodeName(fifo).constData(), O_RDONLY | O_NONBLOCK);
    QVERIFY(reader >= 0);
    const Run toFifo = run(store, read + QStringList{"--out", fifo});
    QByteArray received(4096, '\0');
    const ssize_t count = ::read(reader, received.data(), size_t(received.size()));
    ::close(reader);
    QCOMPARE(toFifo.exitCode, 0);
    QVERIFY(count > 0);
    QVERIFY2(received.left(int(count)).contains("thirteen"), received.constData());
    QFileInfo fifoInfo(fifo);
    QVERIFY(!fifoInfo.isFile() && fifoInfo.exists());

    // A link to a file keeps being a link; the file it names gets the cells.
    const QString target = dir.filePath(QStringLiteral("target.txt"));
    const QString link = dir.filePath(QStringLiteral("link.txt"));
    {
        QFile old(target);
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("old\n");
    }
    QVERIFY(QFile::link(target, link));
    QCOMPARE(run(store, read + QStringList{"--out", link}).exitCode, 0);
    QVERIFY(QFileInfo(link).isSymLink());
    QFile written(target);
    QVERIFY(written.open(QIODevice::ReadOnly));
    QVERIFY(written.readAll().contains("thirteen"));

    // "-" is standard output, as for watch --csv, and names no file.
    const QString before = QDir::currentPath();
    QDir::setCurrent(dir.path());
    const Run toStdout = run(store, read + QStringList{"--out", "-"});
    QDir::setCurrent(before);
    QCOMPARE(toStdout.exitCode, 0);
    QVERIFY2(toStdout.out.contains("thirteen"), toStdout.out.constData());
    QVERIFY(!QFileInfo::exists(dir.filePath(QStringLiteral("-"))));
}

void TestCliOutput::closedPipe_data()
{
    QTest::addColumn<QStringList>("arguments");

    QTest::newRow("watch at 1 s") << QStringList{"watch"};
    QTest::newRow("watch back to back") << QStringList{"watch", "--interval", "0"};
    QTest::newRow("watch --json") << QStringList{"watch", "--json", "--interval", "100"};
}

void TestCliOutput::closedPipe()
{
    QFETCH(QStringList, arguments);

    const auto supply = startSupply();
    const Store store(supply->address());
    // polvane ... | head -n 2
    QProcess head;
    QProcess polvane;
    polvane.setStandardOutputProcess(&head);
    head.start(QStringLiteral("head"), {"-n", "2"});
    start(polvane, store, QStringList{"--host", supply->address()} + arguments);
    QVERIFY(head.waitForFinished(10000));
    QCOMPARE(head.readAllStandardOutput().count('\n'), 2);
    QElapsedTimer clock;
    clock.start();
    // Within 1 s; a loaded machine gets a margin.
    QVERIFY(polvane.waitForFinished(5000));
    QVERIFY2(clock.elapsed() < 3000, qPrintable(QString::number(clock.elapsed())));
    // Quietly, as git log | head: by SIGPIPE, with no message on stderr.
    QCOMPARE(polvane.exitStatus(), QProcess::CrashExit);
    QCOMPARE(polvane.readAllStandardError(), QByteArray());
}

void TestCliOutput::append()
{
    const auto supply = startSupply();
    const Store store(supply->address());
    QTemporaryDir dir;
    const QString csv = dir.filePath(QStringLiteral("log.csv"));
    const QStringList arguments = {"--host", supply->address(), "watch", "--interval",
                                   "100",    "--duration",      "0.5",   "--csv",
                                   csv,      "--append"};

    QCOMPARE(run(store, arguments).exitCode, 0);
    QFile file(csv);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const int first = file.readAll().count('\n');
    file.close();
    QCOMPARE(run(store, arguments).exitCode, 0);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = file.readAll().trimmed().split('\n');
    QVERIFY(lines.size() > first);
    // The header only in the empty file, the rows of both runs after it.
    QVERIFY(lines.first().startsWith("time,host,"));
    QCOMPARE(std::count_if(lines.cbegin(), lines.cend(),
                           [](const QByteArray &line) { return line.startsWith("time,host,"); }),
             1);

    // Without a file there is nothing to append to.
    const Run stdoutAppend = run(
        store, {"--host", supply->address(), "watch", "--csv", "-", "--append", "--duration", "1"});
    QCOMPARE(stdoutAppend.exitCode, 2);
}

void TestCliOutput::jsonLines()
{
    const auto first = startSupply();
    const auto second = startSupply();
    first->setOutput(true);
    const Store store(first->address());

    // The global option after the command, as the other commands take it.
    const Run result = run(store, {"watch", "--json", "--host", first->address(), "--host",
                                   second->address(), "--interval", "200", "--duration", "1.1"});
    QCOMPARE(result.exitCode, 0);
    const QList<QByteArray> lines = result.out.trimmed().split('\n');
    QVERIFY2(lines.size() >= 6, result.out.constData());
    QStringList hosts;
    for (const QByteArray &line : lines) {
        QJsonParseError error;
        const QJsonObject object = QJsonDocument::fromJson(line, &error).object();
        QCOMPARE(error.error, QJsonParseError::NoError);
        hosts << object.value("host").toString();
        QVERIFY(object.value("current").isDouble());
        QVERIFY(object.value("fault").isNull());
        QCOMPARE(object.value("output").toString(),
                 hosts.last() == first->address() ? QStringLiteral("ON") : QStringLiteral("OFF"));
    }
    // The hosts of one sample in the order given.
    for (int i = 0; i + 1 < hosts.size(); i += 2)
        QCOMPARE(hosts.mid(i, 2), (QStringList{first->address(), second->address()}));
}

// The lines of a file, each with its line end; the last one may lack it.
static QList<QByteArray> fileLines(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QList<QByteArray> lines;
    while (!file.atEnd())
        lines << file.readLine();
    return lines;
}

void TestCliOutput::rowsWhole()
{
    const auto supply = startSupply();
    const Store store(supply->address());
    QTemporaryDir dir;
    const QString csv = dir.filePath(QStringLiteral("log.csv"));
    // A file that may not grow past two blocks fills up in the middle of a
    // row, as a full disk does.
    QProcess process;
    process.setProcessEnvironment(environment(store));
    process.start(QStringLiteral("/bin/sh"),
                  QStringList{"-c", "trap '' XFSZ; ulimit -f 2; exec \"$@\"", "sh", program(),
                              "--host", supply->address(), "watch", "--interval", "0", "--duration",
                              "5", "--csv", csv});
    QVERIFY(process.waitForFinished(20000));
    QCOMPARE(process.exitCode(), 1);
    const QString err = QString::fromUtf8(process.readAllStandardError());
    QVERIFY2(err.contains(QStringLiteral("cannot write %1").arg(csv)), qPrintable(err));
    // Every row that is there is whole: the cut one was taken back.
    const QList<QByteArray> lines = fileLines(csv);
    QVERIFY(lines.size() > 2);
    const int fields = int(lines.first().count(','));
    for (const QByteArray &line : lines) {
        QVERIFY2(line.endsWith('\n'), line.constData());
        QCOMPARE(int(line.count(',')), fields);
    }
}

void TestCliOutput::appendStartsOnNewLine()
{
    const auto supply = startSupply();
    const Store store(supply->address());
    QTemporaryDir dir;
    const QString csv = dir.filePath(QStringLiteral("log.csv"));
    {
        QFile file(csv);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("time,host\n2027-01-01T00:00:00.000Z,127.0.0.1,1.0");
    }
    const Run result = run(store, {"--host", supply->address(), "watch", "--interval", "100",
                                   "--duration", "0.5", "--csv", csv, "--append"});
    QCOMPARE(result.exitCode, 0);
    const QList<QByteArray> lines = fileLines(csv);
    QVERIFY(lines.size() > 2);
    // The cut line is left as it was; the new rows begin on lines of their own.
    QCOMPARE(lines.at(1), QByteArray("2027-01-01T00:00:00.000Z,127.0.0.1,1.0\n"));
    QVERIFY2(lines.at(2).contains("," + supply->address().toUtf8() + ","), lines.at(2).constData());
    QVERIFY2(lines.at(2).startsWith("20"), lines.at(2).constData());
}

void TestCliOutput::hangUpReopens()
{
    const auto supply = startSupply();
    const Store store(supply->address());
    QTemporaryDir dir;
    const QString csv = dir.filePath(QStringLiteral("log.csv"));
    const QString rotated = dir.filePath(QStringLiteral("log.csv.1"));
    QProcess watch;
    start(watch, store,
          {"--host", supply->address(), "watch", "--interval", "100", "--duration", "15", "--csv",
           csv});
    QTRY_VERIFY_WITH_TIMEOUT(fileLines(csv).size() >= 3, 10000);
    // As log rotation does: move the file away, then SIGHUP.
    QVERIFY(QFile::rename(csv, rotated));
    ::kill(pid_t(watch.processId()), SIGHUP);
    QTRY_VERIFY_WITH_TIMEOUT(fileLines(csv).size() >= 3, 10000);
    ::kill(pid_t(watch.processId()), SIGINT);
    QVERIFY(watch.waitForFinished(5000));
    QCOMPARE(watch.exitStatus(), QProcess::NormalExit);
    QCOMPARE(watch.exitCode(), 0);
    QCOMPARE(watch.readAllStandardError(), QByteArray());
    // The new file starts with its header; both hold whole rows only.
    const QList<QByteArray> before = fileLines(rotated);
    const QList<QByteArray> after = fileLines(csv);
    QVERIFY(after.first().startsWith("time,host,"));
    QCOMPARE(std::count_if(after.cbegin(), after.cend(),
                           [](const QByteArray &line) { return line.startsWith("time,"); }),
             1);
    for (const QByteArray &line : before + after)
        QVERIFY2(line.endsWith('\n'), line.constData());
}

void TestCliOutput::blockedOutput_data()
{
    QTest::addColumn<bool>("reader"); // a reader that opens the FIFO but reads nothing

    QTest::newRow("FIFO without a reader") << false;
    QTest::newRow("reader that reads nothing") << true;
}

void TestCliOutput::blockedOutput()
{
    QFETCH(bool, reader);

    const auto supply = startSupply();
    const Store store(supply->address());
    QTemporaryDir dir;
    const QString fifo = dir.filePath(QStringLiteral("fifo"));
    QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const int held =
        reader ? ::open(QFile::encodeName(fifo).constData(), O_RDONLY | O_NONBLOCK) : -1;
    QVERIFY(!reader || held >= 0);
    // Back to back, so the rows fill the pipe well within the run.
    QElapsedTimer clock;
    clock.start();
    const Run result = run(
        store,
        {"--host", supply->address(), "watch", "--interval", "0", "--duration", "2", "--csv", fifo},
        15000);
    const qint64 took = clock.elapsed();
    if (held >= 0)
        ::close(held);
    // The run ends with its duration, and says the rows did not all go out.
    QVERIFY2(took < 8000, qPrintable(QString::number(took)));
    QCOMPARE(result.exitCode, 1);
    QVERIFY2(result.err.contains("cannot write " + fifo.toUtf8()), result.err.constData());
}

QTEST_GUILESS_MAIN(TestCliOutput)
#include "tst_cli_output.moc"
