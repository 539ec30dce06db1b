// SPDX-License-Identifier: MIT
// polvane watch as a separate process: two supplies sampled side by side, one
// of them going silent mid-run, the rows flushed when it is interrupted, late
// and stale replies kept out of other readings' columns and other samples'
// rows, and a link gone bad opened afresh. The supplies stamp their readings,
// so each value is held against the exchange of its own sample.

#include "clihelpers.h"

#include <QElapsedTimer>
#include <QFile>

#include <atomic>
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
    void repliesStayInTheirColumns_data();
    void repliesStayInTheirColumns();
    void misbehaviourReported_data();
    void misbehaviourReported();
    void deadLinkIsOpenedAfresh_data();
    void deadLinkIsOpenedAfresh();
};

void TestCliWatch::silentSupplyMidRun()
{
    sim::SupplyOptions stamped;
    stamped.stamping = true;
    const auto steady = startSupply(stamped);
    const auto fading = startSupply(stamped);
    steady->setOutput(true);
    const Store store(steady->address());
    QTemporaryDir dir;
    const QString csv = dir.filePath(QStringLiteral("log.csv"));

    QProcess watch;
    // An answer wait of 100 ms lets a silent supply hold each of its samples
    // for 2 s, and the next one 1 s more for the late line; a steady supply
    // held up by it would show the same gaps. The run lasts long enough for a
    // full sample after the silence, whichever sample the silence ends in.
    start(watch, store,
          {"--host", steady->address(), "--host", fading->address(), "--timeout", "100", "watch",
           "--interval", "100", "--duration", "10", "--csv", csv});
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
    // Every value its own sample's answer, every answer of the steady supply in
    // its row, and the fading one's too until it fell silent.
    QFile file(csv);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray written = file.readAll();
    QCOMPARE(wrongInSamples(csvRows(written, steady->address()), *steady, 100, always), QString());
    const qint64 silentFromMs = silentFrom.toMSecsSinceEpoch();
    QCOMPARE(wrongInSamples(csvRows(written, fading->address()), *fading, 100,
                            [silentFromMs](const sim::SentReply &sent) {
                                return sent.receivedAtMs < silentFromMs;
                            }),
             QString());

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
    options.stamping = true;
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
        QVERIFY2(line.contains(",ON,No,0x"), line.constData());
    QCOMPARE(wrongInSamples(csvRows(result.out, supply->address()), *supply, 50, always),
             QString());
    // The readings table's poll order.
    QCOMPARE(commands(*supply).mid(0, 7), (QStringList{"TEST\r\n", "MRI\r\n", "MRV\r\n", "MST\r\n",
                                                       "MRP\r\n", "MRT\r\n", "MRTS\r\n"}));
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

    sim::SupplyOptions stamped;
    stamped.stamping = true;
    const auto supply = startSupply(stamped);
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
            QVERIFY2(line.contains(",OFF,No,0x"), line.constData());
        else
            QVERIFY2(line.endsWith(empty), line.constData());
    }
    // What a row holds is its own sample's answers, each that came whole in time.
    QCOMPARE(
        wrongInSamples(csvRows(result.out, supply->address()), *supply, timeout.toInt(), always),
        QString());
}

void TestCliWatch::repliesStayInTheirColumns_data()
{
    QTest::addColumn<QString>("scenario");
    QTest::addColumn<int>("fullRows"); // at least this many rows with every reading

    QTest::newRow("late reply") << "late" << 1;
    QTest::newRow("stale line ahead of the reply") << "ahead" << 1;
    QTest::newRow("stale line in place of the reply") << "instead" << 0;
}

void TestCliWatch::repliesStayInTheirColumns()
{
    QFETCH(QString, scenario);
    QFETCH(int, fullRows);

    std::atomic<bool> delayed{false};
    sim::SupplyOptions stamped;
    stamped.stamping = true;
    const auto supply = startSupply(stamped);
    supply->setOutput(true);
    const Store store(supply->address());
    if (scenario == QLatin1String("late")) {
        // The first DC-link reply comes after the sample has given up on it,
        // and the answers after it wait behind it, as a real supply's do.
        sim::SimulatedSupply *peer = supply.get();
        supply->setObserver([peer, &delayed](sim::Port port, const QByteArray &item) {
            if (port == sim::Port::Command && item == "MRP\r\n" && !delayed.exchange(true))
                peer->setFault(sim::Fault::DelayedOnce, 1300);
        });
    } else if (scenario == QLatin1String("ahead")) {
        supply->setReply("MRTS", "#MST:0005\r#MRTS:31.20\r");
    } else {
        supply->setReply("MRTS", "#MST:0005\r");
    }

    const Run result = run(store, {"--host", supply->address(), "--timeout", "50", "watch",
                                   "--interval", "100", "--duration", "2.5", "--csv", "-"});
    supply->setObserver({});
    // Each value its own sample's answer (the CSV carries the supply's full
    // precision); only the stale line's own reading may go missing.
    const QList<CsvRow> rows = csvRows(result.out, supply->address());
    QCOMPARE(rows.size(), result.out.trimmed().count('\n'));
    QCOMPARE(wrongInSamples(rows, *supply, 50, always), QString());
    int full = 0;
    int withCurrent = 0;
    for (const CsvRow &row : rows) {
        bool complete = true;
        for (int column = 2; column < 10; ++column)
            complete = complete && !row.fields.at(column).isEmpty();
        full += complete ? 1 : 0;
        withCurrent += row.fields.at(2).isEmpty() ? 0 : 1;
    }
    QVERIFY2(full >= fullRows, result.out.constData());
    QVERIFY2(withCurrent >= 1, result.out.constData());
}

void TestCliWatch::misbehaviourReported_data()
{
    QTest::addColumn<sim::Fault>("fault");
    QTest::addColumn<QString>("words");

    QTest::newRow("NUL bytes") << sim::Fault::NulBytes << "NUL bytes";
    QTest::newRow("another command's key") << sim::Fault::None << "another command's key";
}

void TestCliWatch::misbehaviourReported()
{
    QFETCH(sim::Fault, fault);
    QFETCH(QString, words);

    const auto supply = startSupply();
    const Store store(supply->address());
    QTemporaryDir dir;
    const QString csv = dir.filePath(QStringLiteral("log.csv"));
    QProcess watch;
    start(watch, store,
          {"--host", supply->address(), "watch", "--interval", "100", "--duration", "15", "--csv",
           csv});
    QVERIFY(waitForLines(csv, 3, 10000));
    if (fault == sim::Fault::None)
        supply->setReply("MRV", "#MRI:1.0\r");
    else
        supply->setFault(fault);
    QTest::qWait(1500);
    supply->setFault(sim::Fault::None);
    supply->clearReplies();
    QTest::qWait(1500);
    ::kill(pid_t(watch.processId()), SIGINT);
    QVERIFY(watch.waitForFinished(5000));
    // One line when it starts, one when it stops, as for silence.
    const QStringList errors =
        QString::fromUtf8(watch.readAllStandardError()).split('\n', Qt::SkipEmptyParts);
    QCOMPARE(errors.size(), 2);
    QVERIFY2(errors.first().startsWith("polvane: " + supply->address() + ": "),
             qPrintable(errors.first()));
    QVERIFY2(errors.first().contains(words), qPrintable(errors.first()));
    QCOMPARE(errors.last(),
             QStringLiteral("polvane: %1: replies readable again").arg(supply->address()));
}

void TestCliWatch::deadLinkIsOpenedAfresh_data()
{
    QTest::addColumn<sim::Fault>("fault");
    QTest::addColumn<QString>("timeout"); // the answer wait, in ms

    // Three flooded exchanges in a row close the link.
    QTest::newRow("streaming peer") << sim::Fault::Stream << "50";
    // So do 3 s without a byte over four exchanges: a short answer wait makes
    // the four exchanges come within the run.
    QTest::newRow("silent supply") << sim::Fault::Silent << "10";
}

void TestCliWatch::deadLinkIsOpenedAfresh()
{
    QFETCH(sim::Fault, fault);
    QFETCH(QString, timeout);

    const auto supply = startSupply();
    const Store store(supply->address());
    QTemporaryDir dir;
    const QString csv = dir.filePath(QStringLiteral("log.csv"));
    QProcess watch;
    // Ended by Ctrl-C once the new link is seen; the duration only bounds a failing run.
    start(watch, store,
          {"--host", supply->address(), "--timeout", timeout, "watch", "--interval", "100",
           "--duration", "15", "--csv", csv});
    QVERIFY(waitForLines(csv, 3, 10000));
    supply->setFault(fault);
    supply->clearReceived();
    // A new link starts with the test command, as the first one did; a second
    // one shows that the first new link, as bad, was given up in turn.
    QTRY_VERIFY_WITH_TIMEOUT(commands(*supply).count(QStringLiteral("TEST\r\n")) >= 2, 10000);
    ::kill(pid_t(watch.processId()), SIGINT);
    QVERIFY(watch.waitForFinished(5000));
    QCOMPARE(watch.exitCode(), 0);
    if (fault == sim::Fault::Silent) {
        // Opening the link afresh does not report the supply again.
        QCOMPARE(QString::fromUtf8(watch.readAllStandardError()).trimmed(),
                 QStringLiteral("polvane: %1: not answering").arg(supply->address()));
    }
}

QTEST_GUILESS_MAIN(TestCliWatch)
#include "tst_cli_watch.moc"
