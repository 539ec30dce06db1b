// SPDX-License-Identifier: MIT
// The link's pure rules: which reply line is another command's, how a reply is
// gathered and bounded, when a link counts as dead or flooding, what a link's
// exchanges leave on its record, and how a timing field is kept to its range.

#include "protocol/linkrules.h"
#include "protocol/timing.h"

#include <QTest>

class TestLinkRules : public QObject
{
    Q_OBJECT

private slots:
    void staleReply_data();
    void staleReply();
    void collector_data();
    void collector();
    void collectorBound();
    void verdict_data();
    void verdict();
    void health_data();
    void health();
    void timing_data();
    void timing();
};

void TestLinkRules::staleReply_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QByteArray>("command");
    QTest::addColumn<bool>("stale");
    QTest::newRow("status while reading the DC link")
        << QByteArray("#MST:0001\r") << QByteArray("MRP\r\n") << true;
    QTest::newRow("own echo") << QByteArray("#MRP:48.0\r") << QByteArray("MRP\r\n") << false;
    QTest::newRow("own echo with argument")
        << QByteArray("#MRG:27:x\r") << QByteArray("MRG:27\r\n") << false;
    QTest::newRow("MRT is not MRTS") << QByteArray("#MRT:25\r") << QByteArray("MRTS\r\n") << true;
    QTest::newRow("MRTS is not MRT") << QByteArray("#MRTS:25\r") << QByteArray("MRT\r\n") << true;
    QTest::newRow("slew rate while reading a cell")
        << QByteArray("#MRSR:10.0\r") << QByteArray("MRG:3\r\n") << true;
    QTest::newRow("no hash: a supply that does not echo")
        << QByteArray("MST:0001\r") << QByteArray("MRP\r\n") << false;
    QTest::newRow("cell value") << QByteArray("1.5000\r") << QByteArray("MRG:0\r\n") << false;
    QTest::newRow("test reply") << QByteArray("TEST:OK\r") << QByteArray("MRG:27\r\n") << false;
    QTest::newRow("unknown keyword") << QByteArray("#ERR:1\r") << QByteArray("MRP\r\n") << false;
    QTest::newRow("hash alone") << QByteArray("#:1\r") << QByteArray("MRP\r\n") << false;
    QTest::newRow("without colon") << QByteArray("#MON\r") << QByteArray("MOFF\r\n") << true;
    QTest::newRow("nothing") << QByteArray() << QByteArray("MRP\r\n") << false;
}

void TestLinkRules::staleReply()
{
    QFETCH(QByteArray, reply);
    QFETCH(QByteArray, command);
    QTEST(devlink::isStaleReply(reply, command), "stale");
}

void TestLinkRules::collector_data()
{
    QTest::addColumn<QByteArray>("command");
    QTest::addColumn<QList<QByteArray>>("chunks");
    QTest::addColumn<QByteArray>("kept");
    QTest::addColumn<bool>("complete");
    using Chunks = QList<QByteArray>;
    QTest::newRow("one chunk") << QByteArray("MRP\r\n") << Chunks{"#MRP:48.0\r"}
                               << QByteArray("#MRP:48.0\r") << true;
    QTest::newRow("two chunks") << QByteArray("MRP\r\n") << Chunks{"#MRP:4", "8.0\r"}
                                << QByteArray("#MRP:48.0\r") << true;
    QTest::newRow("stale line dropped")
        << QByteArray("MRP\r\n") << Chunks{"#MST:0001\r", "#MRP:48.0\r"}
        << QByteArray("#MRP:48.0\r") << true;
    QTest::newRow("stale line in the same chunk")
        << QByteArray("MRP\r\n") << Chunks{"#MST:0001\r\n#MRP:48.0\r"} << QByteArray("#MRP:48.0\r")
        << true;
    QTest::newRow("stale line alone leaves nothing")
        << QByteArray("MRP\r\n") << Chunks{"#MST:0001\r"} << QByteArray() << false;
    QTest::newRow("stale line still arriving is kept until its CR")
        << QByteArray("MRP\r\n") << Chunks{"#MST:00"} << QByteArray("#MST:00") << false;
    QTest::newRow("bytes after the CR stay") << QByteArray("MRI\r\n") << Chunks{"#MRI:1.5\rjunk"}
                                             << QByteArray("#MRI:1.5\rjunk") << true;
    QTest::newRow("no CR") << QByteArray("MRI\r\n") << Chunks{"1.5"} << QByteArray("1.5") << false;
}

void TestLinkRules::collector()
{
    QFETCH(QByteArray, command);
    QFETCH(QList<QByteArray>, chunks);
    devlink::ReplyCollector reply(command);
    for (const QByteArray &chunk : chunks)
        reply.add(chunk);
    QTEST(reply.bytes(), "kept");
    QTEST(reply.complete(), "complete");
    QVERIFY(!reply.overflowed());
}

void TestLinkRules::collectorBound()
{
    devlink::ReplyCollector reply("MRI\r\n");
    for (int i = 0; i < 100; ++i)
        reply.add(QByteArray(1000, 'A'));
    QCOMPARE(reply.bytes().size(), devlink::replyLimit);
    QVERIFY(reply.overflowed());
    QVERIFY(!reply.complete());
}

void TestLinkRules::verdict_data()
{
    QTest::addColumn<qint64>("quietMs");
    QTest::addColumn<int>("quietExchanges");
    QTest::addColumn<int>("flooded");
    QTest::addColumn<int>("verdict");
    const int healthy = int(devlink::LinkVerdict::Healthy);
    const int silent = int(devlink::LinkVerdict::Silent);
    const int flooding = int(devlink::LinkVerdict::Flooding);
    QTest::newRow("fresh") << qint64(0) << 0 << 0 << healthy;
    QTest::newRow("3 s over 4 exchanges") << qint64(3000) << 4 << 0 << silent;
    QTest::newRow("3 s over 3 exchanges") << qint64(9000) << 3 << 0 << healthy;
    QTest::newRow("many exchanges within 3 s") << qint64(2999) << 40 << 0 << healthy;
    QTest::newRow("two flooded") << qint64(0) << 0 << 2 << healthy;
    QTest::newRow("three flooded") << qint64(0) << 0 << 3 << flooding;
}

void TestLinkRules::verdict()
{
    QFETCH(qint64, quietMs);
    QFETCH(int, quietExchanges);
    QFETCH(int, flooded);
    QTEST(int(devlink::linkVerdict(quietMs, quietExchanges, flooded)), "verdict");
}

void TestLinkRules::health_data()
{
    // Each exchange as letters: h bytes came, f flooded, c its reply line came.
    QTest::addColumn<QStringList>("exchanges");
    QTest::addColumn<qint64>("quietMs");
    QTest::addColumn<int>("verdict");
    QTest::addColumn<bool>("lateLine");
    const int healthy = int(devlink::LinkVerdict::Healthy);
    const int silent = int(devlink::LinkVerdict::Silent);
    const int flooding = int(devlink::LinkVerdict::Flooding);
    QTest::newRow("fresh") << QStringList() << qint64(0) << healthy << false;
    QTest::newRow("answered") << QStringList{"hc"} << qint64(0) << healthy << false;
    QTest::newRow("reply without its CR") << QStringList{"h"} << qint64(0) << healthy << true;
    QTest::newRow("four silent") << QStringList{"", "", "", ""} << qint64(3000) << silent << true;
    QTest::newRow("three silent") << QStringList{"", "", ""} << qint64(9000) << healthy << true;
    QTest::newRow("a byte restarts the count")
        << QStringList{"", "", "", "h", "", "", ""} << qint64(3000) << healthy << true;
    QTest::newRow("three flooded")
        << QStringList{"hf", "hf", "hfc"} << qint64(0) << flooding << false;
    QTest::newRow("a clean exchange between floods")
        << QStringList{"hf", "hf", "hc", "hfc"} << qint64(0) << healthy << false;
}

void TestLinkRules::health()
{
    QFETCH(QStringList, exchanges);
    QFETCH(qint64, quietMs);
    QFETCH(bool, lateLine);
    devlink::LinkHealth link;
    for (const QString &exchange : exchanges) {
        if (exchange.contains(QLatin1Char('h')))
            link.hear();
        if (exchange.contains(QLatin1Char('f')))
            link.flood();
        link.finish(exchange.contains(QLatin1Char('c')));
    }
    QTEST(int(link.verdict(quietMs)), "verdict");
    QCOMPARE(link.lateLineDue(), lateLine);
    link.lateLineDone();
    QVERIFY(!link.lateLineDue());
}

void TestLinkRules::timing_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("value");
    QTest::addColumn<bool>("corrected");
    QTest::newRow("in range") << "50" << 50 << false;
    QTest::newRow("low edge") << "20" << 20 << false;
    QTest::newRow("high edge") << "10000" << 10000 << false;
    QTest::newRow("below") << "5" << 20 << true;
    QTest::newRow("above") << "20000" << 10000 << true;
    QTest::newRow("too large for an int") << "99999999999" << 10000 << true;
    QTest::newRow("too small for an int") << "-99999999999" << 20 << true;
    QTest::newRow("not a number") << "abc" << 20 << true;
    QTest::newRow("empty") << "" << 20 << true;
    QTest::newRow("decimal") << "50.5" << 20 << true;
}

void TestLinkRules::timing()
{
    QFETCH(QString, text);
    const appshell::TimingValue timing = appshell::clampedTiming(text, 20, 10000);
    QTEST(timing.value, "value");
    QTEST(timing.corrected, "corrected");
}

QTEST_APPLESS_MAIN(TestLinkRules)
#include "tst_linkrules.moc"
