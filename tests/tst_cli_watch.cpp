// SPDX-License-Identifier: MIT
// polvane watch as a separate process: two supplies sampled side by side, one
// of them going silent mid-run, and the rows flushed when it is interrupted.

#include "clihelpers.h"

#include <QElapsedTimer>
#include <QFile>

#include <csignal>

using namespace clitest;

namespace {

struct Row {
    QDateTime time;
    QString host;
    QStringList fields;
};

QList<Row> readRows(const QString &path, QString *header)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return {};
    *header = QString::fromUtf8(file.readLine()).trimmed();
    QList<Row> rows;
    while (!file.atEnd()) {
        const QStringList fields = QString::fromUtf8(file.readLine()).trimmed().split(',');
        rows.append(
            {QDateTime::fromString(fields.value(0), Qt::ISODateWithMs), fields.value(1), fields});
    }
    return rows;
}

// Waits, handling events, until the child has written at least this many lines to path.
bool waitForLines(const QString &path, int lines, int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < timeoutMs) {
        QFile file(path);
        if (file.open(QIODevice::ReadOnly) && file.readAll().count('\n') >= lines)
            return true;
        QTest::qWait(20);
    }
    return false;
}

} // namespace

class TestCliWatch : public QObject
{
    Q_OBJECT

private slots:
    void silentSupplyMidRun();
    void interruptFlushes();
    void overUdp();
    void misbehavingSupply_data();
    void misbehavingSupply();
};

void TestCliWatch::silentSupplyMidRun()
{
    const auto steady = startSupply();
    const auto fading = startSupply();
    steady->setOutput(true);
    const Store store(steady->address());
    QTemporaryDir dir;
    const QString csv = dir.filePath(QStringLiteral("log.csv"));

    QProcess watch;
    // An answer wait of 100 ms lets a silent supply hold each of its samples
    // for 2 s; a steady supply held up by it would show the same gaps.
    start(watch, store,
          {"--host", steady->address(), "--host", fading->address(), "--timeout", "100", "watch",
           "--interval", "100", "--duration", "7", "--csv", csv});
    QVERIFY(waitForLines(csv, 10, 10000));
    QTest::qWait(1000);
    fading->setFault(sim::Fault::Silent);
    const QDateTime silentFrom = QDateTime::currentDateTimeUtc();
    QTest::qWait(3000);
    fading->setFault(sim::Fault::None);
    const QDateTime silentTo = QDateTime::currentDateTimeUtc();
    QVERIFY(watch.waitForFinished(20000));
    QCOMPARE(watch.exitCode(), 0);

    const QStringList errors =
        QString::fromUtf8(watch.readAllStandardError()).split('\n', Qt::SkipEmptyParts);
    QCOMPARE(errors,
             (QStringList{QStringLiteral("polvane: %1: not answering").arg(fading->address()),
                          QStringLiteral("polvane: %1: answering again").arg(fading->address())}));

    QString header;
    const QList<Row> rows = readRows(csv, &header);
    QCOMPARE(header, QStringLiteral("time,host,current,voltage,dc_link,temp_shunt,temp_mosfet,"
                                    "output,fault,status_word"));
    QList<QDateTime> steadyTimes;
    int emptyRows = 0;
    int fullFadingRowsAfter = 0;
    for (const Row &row : rows) {
        QCOMPARE(row.fields.size(), 10);
        QVERIFY(row.time.isValid());
        if (row.host == steady->address()) {
            steadyTimes << row.time;
            QCOMPARE(row.fields.at(7), QStringLiteral("ON"));
            QVERIFY2(!row.fields.at(2).isEmpty(), "the steady supply missed a reading");
            continue;
        }
        QCOMPARE(row.host, fading->address());
        const bool empty = row.fields.mid(2).join(QString()).isEmpty();
        if (empty) {
            ++emptyRows;
            // Only a sample taken while it was silent misses its readings.
            QVERIFY(row.time >= silentFrom.addMSecs(-2500) && row.time <= silentTo);
        } else if (row.time > silentTo) {
            ++fullFadingRowsAfter;
            QCOMPARE(row.fields.at(7), QStringLiteral("OFF"));
        }
    }
    QVERIFY(emptyRows >= 1);
    QVERIFY(fullFadingRowsAfter >= 1);

    // The steady supply's rows keep coming through the silence of the other:
    // no gap near the 2 s a silent sample takes.
    QVERIFY(steadyTimes.size() >= 20);
    for (int i = 1; i < steadyTimes.size(); ++i)
        QVERIFY2(steadyTimes.at(i - 1).msecsTo(steadyTimes.at(i)) < 1000,
                 qPrintable(steadyTimes.at(i).toString(Qt::ISODateWithMs)));
    int duringSilence = 0;
    for (const QDateTime &time : steadyTimes)
        duringSilence += time > silentFrom && time < silentTo ? 1 : 0;
    QVERIFY2(duringSilence >= 10, qPrintable(QString::number(duringSilence)));
}

void TestCliWatch::interruptFlushes()
{
    const auto supply = startSupply();
    const Store store(supply->address());
    QTemporaryDir dir;
    const QString csv = dir.filePath(QStringLiteral("log.csv"));

    QProcess watch;
    start(watch, store, {"--host", supply->address(), "watch", "--interval", "50", "--csv", csv});
    QVERIFY(waitForLines(csv, 5, 10000));
    ::kill(pid_t(watch.processId()), SIGINT);
    QVERIFY(watch.waitForFinished(5000));
    QCOMPARE(watch.exitStatus(), QProcess::NormalExit);
    QCOMPARE(watch.exitCode(), 0);

    QFile file(csv);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray contents = file.readAll();
    QVERIFY(contents.endsWith('\n'));
    const QList<QByteArray> lines = contents.trimmed().split('\n');
    QVERIFY(lines.size() >= 5);
    for (const QByteArray &line : lines.mid(1))
        QVERIFY(line.startsWith("20") && line.count(',') == 9);
}

void TestCliWatch::overUdp()
{
    // TCP is refused, so the link falls back to UDP, as the panel's does.
    sim::SupplyOptions options;
    options.transport = sim::Transport::Udp;
    const auto supply = startSupply(options);
    supply->setOutput(true);
    const Store store(supply->address());

    const Run result = run(store, {"--host", supply->address(), "watch", "--interval", "100",
                                   "--duration", "1", "--csv", "-"});
    QCOMPARE(result.exitCode, 0);
    QCOMPARE(result.err, QByteArray());
    const QList<QByteArray> lines = result.out.trimmed().split('\n');
    QVERIFY(lines.size() >= 4);
    for (const QByteArray &line : lines.mid(1))
        QVERIFY2(line.endsWith(",ON,No,0x0001"), line.constData());
    QCOMPARE(commands(*supply).mid(0, 7), (QStringList{"TEST\r\n", "MRI\r\n", "MRV\r\n", "MRP\r\n",
                                                       "MRTS\r\n", "MRT\r\n", "MST\r\n"}));
}

Q_DECLARE_METATYPE(sim::Fault)

void TestCliWatch::misbehavingSupply_data()
{
    QTest::addColumn<sim::Fault>("fault");
    QTest::addColumn<bool>("readings");
    QTest::addColumn<QString>("timeout"); // the answer wait, in ms

    // A loaded machine may hold the second portion back: the wait is generous.
    QTest::newRow("reply in two portions") << sim::Fault::Split << true << "1000";
    QTest::newRow("CR LF endings") << sim::Fault::CrLf << true << "50";
    QTest::newRow("garbage") << sim::Fault::Garbage << false << "50";
    QTest::newRow("NUL in the reply") << sim::Fault::NulBytes << false << "50";
    QTest::newRow("no CR") << sim::Fault::NoTerminator << false << "50";
    QTest::newRow("flood without CR") << sim::Fault::Flood << false << "50";
    QTest::newRow("drop mid-reply") << sim::Fault::Drop << false << "50";
}

void TestCliWatch::misbehavingSupply()
{
    QFETCH(sim::Fault, fault);
    QFETCH(bool, readings);
    QFETCH(QString, timeout);

    const auto supply = startSupply();
    const Store store(supply->address());
    // The test command is answered as it should be, so the link opens.
    supply->setFault(fault);
    supply->setReply("TEST", "TEST:OK\r");

    const Run result = run(store, {"--host", supply->address(), "--timeout", timeout, "watch",
                                   "--interval", "100", "--duration", "1.5", "--csv", "-"});
    QCOMPARE(result.exitCode, readings ? 0 : 3);
    const QList<QByteArray> lines = result.out.trimmed().split('\n');
    QVERIFY2(lines.size() >= 2, result.out.constData());
    const QByteArray empty = "," + supply->address().toLatin1() + ",,,,,,,,";
    for (const QByteArray &line : lines.mid(1)) {
        QCOMPARE(line.count(','), 9);
        if (readings)
            QVERIFY2(line.endsWith(",OFF,No,0x0000"), line.constData());
        else
            QVERIFY2(line.endsWith(empty), line.constData());
    }
}

QTEST_GUILESS_MAIN(TestCliWatch)
#include "tst_cli_watch.moc"
