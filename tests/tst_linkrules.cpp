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
    void overdueLines_data();
    void overdueLines();
    void overdueSettledBetween();
    void givenUpLines_data();
    void givenUpLines();
    void lineTail_data();
    void lineTail();
    void tailThenAnswer_data();
    void tailThenAnswer();
    void ownKeyOnly();
    void unendedLines();
    void verdict_data();
    void verdict();
    void silentByClock_data();
    void silentByClock();
    void health_data();
    void health();
    void lateLine_data();
    void lateLine();
    void trust_data();
    void trust();
    void timing_data();
    void timing();
};

// A line is stale when it starts with "#" and a command keyword other than the one sent.
// "#MST:0001\r" against "MRP\r\n" compares MST with MRP and is stale; anything less certain counts
// as not stale.
void TestLinkRules::staleReply_data()
{
    // Column names and types must match the QFETCH and QTEST uses in the test method. They are
    // looked up at run time, so the compiler does not catch a mismatch.
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QByteArray>("command");
    QTest::addColumn<bool>("stale");
    QTest::newRow("status while reading the DC link")
        << QByteArray("#MST:0001\r") << QByteArray("MRP\r\n") << true;
    QTest::newRow("own echo") << QByteArray("#MRP:48.0\r") << QByteArray("MRP\r\n") << false;
    // The keyword ends at the first colon, so the cell number takes no part: MRG is compared with
    // MRG.
    QTest::newRow("own echo with argument")
        << QByteArray("#MRG:27:x\r") << QByteArray("MRG:27\r\n") << false;
    // This row and the next demand that whole keywords are compared. A prefix comparison would
    // accept one of the two temperatures as the other.
    QTest::newRow("MRT is not MRTS") << QByteArray("#MRT:25\r") << QByteArray("MRTS\r\n") << true;
    QTest::newRow("MRTS is not MRT") << QByteArray("#MRTS:25\r") << QByteArray("MRT\r\n") << true;
    QTest::newRow("slew rate while reading a cell")
        << QByteArray("#MRSR:10.0\r") << QByteArray("MRG:3\r\n") << true;
    // MST differs from MRP, yet without the "#" this function does not call the line stale. The
    // collector applies a stricter rule to unmarked lines when a reading is awaited.
    QTest::newRow("no hash: a supply that does not echo")
        << QByteArray("MST:0001\r") << QByteArray("MRP\r\n") << false;
    QTest::newRow("cell value") << QByteArray("1.5000\r") << QByteArray("MRG:0\r\n") << false;
    QTest::newRow("test reply") << QByteArray("TEST:OK\r") << QByteArray("MRG:27\r\n") << false;
    // ERR is no known command, so the line cannot be put down to another exchange and is left to
    // the caller.
    QTest::newRow("unknown keyword") << QByteArray("#ERR:1\r") << QByteArray("MRP\r\n") << false;
    QTest::newRow("hash alone") << QByteArray("#:1\r") << QByteArray("MRP\r\n") << false;
    // With no colon the keyword runs up to the CR, which gives MON against MOFF.
    QTest::newRow("without colon") << QByteArray("#MON\r") << QByteArray("MOFF\r\n") << true;
    QTest::newRow("nothing") << QByteArray() << QByteArray("MRP\r\n") << false;
    // Line breaks ahead of the "#" must be skipped, or the marker would not be found at the start
    // and the stale line would pass.
    QTest::newRow("after a bare LF")
        << QByteArray("\n#MRV:12.0 V\r") << QByteArray("MRI\r\n") << true;
    QTest::newRow("after CR LF") << QByteArray("\r\n#MST:0001\r") << QByteArray("MRI\r\n") << true;
    QTest::newRow("own echo after a bare LF")
        << QByteArray("\n#MRI:1.5\r") << QByteArray("MRI\r\n") << false;
}

void TestLinkRules::staleReply()
{
    QFETCH(QByteArray, reply);
    QFETCH(QByteArray, command);
    QTEST(protocol::isStaleReply(reply, command), "stale");
}

// The chunks stand for separate arrivals, "kept" is what bytes() holds after the last of them, and
// "complete" says whether a line ended by a CR is among the kept bytes.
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
    // The LF behind the dropped line goes with it: the kept bytes begin at the "#" of the wanted
    // line.
    QTest::newRow("stale line in the same chunk")
        << QByteArray("MRP\r\n") << Chunks{"#MST:0001\r\n#MRP:48.0\r"} << QByteArray("#MRP:48.0\r")
        << true;
    // Dropping the only line puts the collector back to empty and incomplete, so a stale line does
    // not end the exchange.
    QTest::newRow("stale line alone leaves nothing")
        << QByteArray("MRP\r\n") << Chunks{"#MST:0001\r"} << QByteArray() << false;
    // The keyword is readable already, but dropping the head now would let the rest, such as
    // "01\r", pass as a line of its own.
    QTest::newRow("stale line still arriving is kept until its CR")
        << QByteArray("MRP\r\n") << Chunks{"#MST:00"} << QByteArray("#MST:00") << false;
    // The first CR completes the reply without cutting what follows, so a user of bytes() must
    // expect more than one line in it.
    QTest::newRow("bytes after the CR stay") << QByteArray("MRI\r\n") << Chunks{"#MRI:1.5\rjunk"}
                                             << QByteArray("#MRI:1.5\rjunk") << true;
    QTest::newRow("no CR") << QByteArray("MRI\r\n") << Chunks{"1.5"} << QByteArray("1.5") << false;
    QTest::newRow("stale line after a bare LF")
        << QByteArray("MRI\r\n") << Chunks{"\n#MRV:12.0 V\r#MRI:1.5\r"} << QByteArray("#MRI:1.5\r")
        << true;
    // The leading CR must not be taken as an empty reply, or the collector would be complete
    // before the real line was seen.
    QTest::newRow("stale line after a CR")
        << QByteArray("MRI\r\n") << Chunks{"\r#MRV:12.0 V\r#MRI:1.5\r"} << QByteArray("#MRI:1.5\r")
        << true;
    // The CR is dropped because a reading always has a value. "#MRV:1" then stays, although it is
    // another command's, because its own CR has not come.
    QTest::newRow("a lone CR is no reading")
        << QByteArray("MRI\r\n") << Chunks{"\r", "#MRV:1"} << QByteArray("#MRV:1") << false;
    // The same single CR completes a cell read, since a cell may hold no text.
    QTest::newRow("a lone CR is an empty cell")
        << QByteArray("MRG:3\r\n") << Chunks{"\r"} << QByteArray("\r") << true;
    // Here the missing "#" does not save the line: for a reading, a known keyword of another
    // command is enough to drop it.
    QTest::newRow("another command's unmarked answer is no reading")
        << QByteArray("MRI\r\n") << Chunks{"MST:0001\r"} << QByteArray() << false;
    QTest::newRow("another command's unmarked answer ahead of the reading")
        << QByteArray("MRV\r\n") << Chunks{"MRP:47.85\r", "MRV:12.3 V\r"}
        << QByteArray("MRV:12.3 V\r") << true;
    QTest::newRow("a reading without a key stays")
        << QByteArray("MRV\r\n") << Chunks{"12.3 V\r"} << QByteArray("12.3 V\r") << true;
    // A cell holds free text, so an unmarked keyword proves nothing and the line is kept. Dropping
    // it would make such a cell unreadable.
    QTest::newRow("a cell's value that reads like a key stays")
        << QByteArray("MRG:3\r\n") << Chunks{"MST:x\r"} << QByteArray("MST:x\r") << true;
    QTest::newRow("stale line after a bare LF, cell")
        << QByteArray("MRG:3\r\n") << Chunks{"\n#MRI:1.5\r", "5.0\r"} << QByteArray("5.0\r")
        << true;
}

// Every chunk goes in by its own add(), so the lines have to be put together across calls. None of
// the rows comes near the size limit, hence the common check for no overflow.
void TestLinkRules::collector()
{
    QFETCH(QByteArray, command);
    QFETCH(QList<QByteArray>, chunks);
    protocol::ReplyCollector reply(command);
    for (const QByteArray &chunk : chunks)
        reply.add(chunk);
    QTEST(reply.bytes(), "kept");
    QTEST(reply.complete(), "complete");
    QVERIFY(!reply.overflowed());
}

// Feeds 100 times 1000 bytes without a CR, 100000 in all. The buffer must stop at exactly
// replyLimit, and an overflowed reply must not pass as complete.
void TestLinkRules::collectorBound()
{
    protocol::ReplyCollector reply("MRI\r\n");
    for (int i = 0; i < 100; ++i)
        reply.add(QByteArray(1000, 'A'));
    QCOMPARE(reply.bytes().size(), protocol::replyLimit);
    QVERIFY(reply.overflowed());
    QVERIFY(!reply.complete());
}

void TestLinkRules::overdueLines_data()
{
    // Lines keyed with a command owed a line, with or without "#", are its
    // late answers, in turn, not the reply; and how many lines are owed once
    // the reply is in.
    QTest::addColumn<QByteArray>("command");
    QTest::addColumn<QList<QByteArray>>("overdue");
    QTest::addColumn<QByteArray>("chunk");
    QTest::addColumn<QByteArray>("kept");
    QTest::addColumn<int>("owed");
    using Commands = QList<QByteArray>;
    QTest::newRow("late MON ahead of the current")
        << QByteArray("MRI\r\n") << Commands{"MON\r\n"} << QByteArray("MON:OK\rMRI:1.5\r")
        << QByteArray("MRI:1.5\r") << 0;
    QTest::newRow("two readings overdue, the older one's line")
        << QByteArray("MRP\r\n") << Commands{"MRI\r\n", "MRV\r\n"}
        << QByteArray("MRI:1.5\rMRV:12.0 V\rMRP:48.0\r") << QByteArray("MRP:48.0\r") << 0;
    QTest::newRow("a late line into a cell")
        << QByteArray("MRG:4\r\n") << Commands{"MRI\r\n"} << QByteArray("MRI:1.5\r7\r")
        << QByteArray("7\r") << 0;
    QTest::newRow("the own command owed: its first line is the earlier one's")
        << QByteArray("MRI\r\n") << Commands{"MRI\r\n"} << QByteArray("MRI:1.5\rMRI:1.6\r")
        << QByteArray("MRI:1.6\r") << 0;
    QTest::newRow("the own command owed twice, one line came")
        << QByteArray("MRI\r\n") << Commands{"MRI\r\n", "MRI\r\n"} << QByteArray("#MRI:1.5\r")
        << QByteArray() << 2;
    QTest::newRow("a keyed line gives up the commands owed before it")
        << QByteArray("MRP\r\n") << Commands{"MRG:4\r\n", "MRI\r\n", "MRV\r\n"}
        << QByteArray("MRV:12.0 V\r") << QByteArray() << 1;
    QTest::newRow("an overdue cell's value cannot be told")
        << QByteArray("MRG:5\r\n") << Commands{"MRG:4\r\n"} << QByteArray("7\r")
        << QByteArray("7\r") << 2;
}

void TestLinkRules::overdueLines()
{
    QFETCH(QByteArray, command);
    QFETCH(QList<QByteArray>, overdue);
    QFETCH(QByteArray, chunk);
    protocol::LinkHealth link;
    for (const QByteArray &late : overdue) {
        protocol::ReplyCollector missed(late, link.overdueCommands());
        link.finish(missed);
        link.lateLineMissed();
    }
    QCOMPARE(link.overdueCommands(), overdue);
    protocol::ReplyCollector reply(command, link.overdueCommands());
    reply.add(chunk);
    QTEST(reply.bytes(), "kept");
    QCOMPARE(reply.staleLines(), 0);
    link.finish(reply);
    QTEST(int(link.overdueCommands().size()), "owed");
    QCOMPARE(link.unkeyedTrusted(), link.overdueCommands().isEmpty());
}

void TestLinkRules::overdueSettledBetween()
{
    // A whole line thrown away between exchanges settles the oldest command
    // owed that it can answer; one keyed with a command gives up those owed
    // before it, whose lines would have come first.
    protocol::LinkHealth link;
    for (const char *command : {"MRG:4\r\n", "MRI\r\n", "MST\r\n", "MRV\r\n"}) {
        protocol::ReplyCollector missed(command, link.overdueCommands());
        link.finish(missed);
    }
    using Commands = QList<QByteArray>;
    link.discard("\r\n\r");
    QCOMPARE(link.overdueCommands().size(), 4);
    link.discard("7.5\r");
    QCOMPARE(link.overdueCommands(), (Commands{"MRI\r\n", "MST\r\n", "MRV\r\n"}));
    link.discard("MRP:48.0\r");
    QCOMPARE(link.overdueCommands().size(), 3);
    link.discard("\n#MS");
    link.discard("T:0001\r");
    QCOMPARE(link.overdueCommands(), Commands{"MRV\r\n"});
    link.settleOverdue("MRV:12.0 V");
    QVERIFY(link.overdueCommands().isEmpty());
}

void TestLinkRules::givenUpLines_data()
{
    // Exchanges in turn as "command|reply|after", after being what is thrown
    // away once it ended, or m when the wait for its late line ran out; then
    // the reply to one more command, what of it is kept and how many lines
    // are owed afterwards. A command given up (a later line came first) may
    // still answer late when the supply does not answer in order: a line
    // keyed with it is its answer, never another command's. (A line with
    // the same command's key stays that command's: the count of what is owed
    // decides which exchange it answers.)
    QTest::addColumn<QStringList>("exchanges");
    QTest::addColumn<QByteArray>("command");
    QTest::addColumn<QByteArray>("chunk");
    QTest::addColumn<QByteArray>("kept");
    QTest::addColumn<int>("owed");
    QTest::newRow("a reading given up by a status word, its line into a cell")
        << QStringList{"MRI\r\n||m", "MST\r\n|MST:0001\r|"} << QByteArray("MRG:4\r\n")
        << QByteArray("MRI:1.5\r7\r") << QByteArray("7\r") << 0;
    QTest::newRow("a reset given up, its line into a switch-on's")
        << QStringList{"MRESET\r\n||", "MRP\r\n|MRP:48.0\r|"} << QByteArray("MON\r\n")
        << QByteArray("MRESET:OK\rMON:OK\r") << QByteArray("MON:OK\r") << 0;
    QTest::newRow("a switch-on given up, its line into a cell")
        << QStringList{"MON\r\n||", "MRI\r\n|#MRI:1.5\r|"} << QByteArray("MRG:5\r\n")
        << QByteArray("MON:OK\r8\r") << QByteArray("8\r") << 0;
    QTest::newRow("given up by a later command's line between exchanges")
        << QStringList{"MRI\r\n||m", "MRV\r\n||MRV:12.0 V\r"} << QByteArray("MRG:4\r\n")
        << QByteArray("MRI:1.5\r7\r") << QByteArray("7\r") << 0;
    // One line per command given up: the line that settled it is gone.
    QTest::newRow("its line came between exchanges")
        << QStringList{"MRI\r\n||m", "MST\r\n|MST:0001\r|MRI:1.5\r"} << QByteArray("MRI\r\n")
        << QByteArray("MRI:1.6\r") << QByteArray("MRI:1.6\r") << 0;
}

void TestLinkRules::givenUpLines()
{
    QFETCH(QStringList, exchanges);
    QFETCH(QByteArray, command);
    QFETCH(QByteArray, chunk);
    protocol::LinkHealth link;
    for (const QString &exchange : exchanges) {
        const QStringList parts = exchange.split(QLatin1Char('|'));
        protocol::ReplyCollector collector(parts.at(0).toLatin1(), link.overdueCommands(),
                                           link.lineTailDue(), link.givenUpCommands());
        collector.add(parts.at(1).toLatin1());
        link.finish(collector);
        if (parts.at(2) == QLatin1String("m")) {
            link.lateLineMissed();
            continue;
        }
        link.discard(parts.at(2).toLatin1());
        if (link.lateLineDue() && parts.at(2).contains(QLatin1Char('\r')))
            link.lateLineDone();
    }
    QVERIFY(link.overdueCommands().isEmpty());
    protocol::ReplyCollector reply(command, link.overdueCommands(), link.lineTailDue(),
                                   link.givenUpCommands());
    reply.add(chunk);
    QTEST(reply.bytes(), "kept");
    link.finish(reply);
    QTEST(int(link.overdueCommands().size()), "owed");
    // Nothing given up stays so once its line came.
    QVERIFY(link.givenUpCommands().isEmpty());
}

void TestLinkRules::lineTail_data()
{
    // Bytes thrown away between exchanges, and whether the rest of a line is
    // still to come; the next reply then starts after the first CR.
    QTest::addColumn<QList<QByteArray>>("discarded");
    QTest::addColumn<bool>("tail");
    using Chunks = QList<QByteArray>;
    QTest::newRow("nothing") << Chunks{} << false;
    QTest::newRow("a whole line") << Chunks{"MRI:1.5\r"} << false;
    // The LF belongs to the line just ended. Counting it as the head of a new line would make the
    // next reply lose its first line.
    QTest::newRow("CR LF") << Chunks{"MRI:1.5\r\n"} << false;
    QTest::newRow("the LF of a CR LF alone") << Chunks{"\n"} << false;
    QTest::newRow("the head of a line") << Chunks{"#MRI:"} << true;
    QTest::newRow("a line and the next one's head") << Chunks{"MRI:1.5\r\n#MR"} << true;
    // The state carries over from one discard() to the next: the head sets it and the CR in the
    // second chunk clears it.
    QTest::newRow("a head, then its end") << Chunks{"#MRI:", "1.5\r"} << false;
}

void TestLinkRules::lineTail()
{
    QFETCH(QList<QByteArray>, discarded);
    protocol::LinkHealth link;
    for (const QByteArray &chunk : discarded)
        link.discard(chunk);
    QTEST(link.lineTailDue(), "tail");
    // The third argument tells the collector that its first bytes are the rest of a discarded
    // line.
    protocol::ReplyCollector reply("MRV\r\n", QList<QByteArray>(), link.lineTailDue());
    // "1.5\r\n" can be read either way: with a tail due it is thrown away, without one it is a
    // valid unkeyed reading and stays in front.
    reply.add("1.5\r\nMRV:12.0 V\r");
    QCOMPARE(reply.bytes(),
             link.lineTailDue() ? QByteArray("MRV:12.0 V\r") : QByteArray("1.5\r\nMRV:12.0 V\r"));
}

void TestLinkRules::tailThenAnswer_data()
{
    // The rest of a line thrown away, a flood that never ended, and what
    // comes after it for the command sent with the rest of it still due.
    QTest::addColumn<QByteArray>("command");
    QTest::addColumn<QList<QByteArray>>("owed");
    QTest::addColumn<QList<QByteArray>>("chunks");
    QTest::addColumn<QByteArray>("reply");
    using Chunks = QList<QByteArray>;
    const QByteArray flood(600, 'x');
    QTest::newRow("own key on the flood's line")
        << QByteArray("MRT\r\n") << Chunks{} << Chunks{flood + "MRT:20.001\r"}
        << QByteArray("MRT:20.001\r");
    QTest::newRow("own key split across reads")
        << QByteArray("MRT\r\n") << Chunks{} << Chunks{flood + "M", "RT:20.002\r"}
        << QByteArray("MRT:20.002\r");
    QTest::newRow("own key with #")
        << QByteArray("MRT\r\n") << Chunks{} << Chunks{flood + "#MR", "T:20.003\r"}
        << QByteArray("#MRT:20.003\r");
    QTest::newRow("an owed one's answer first, then its own")
        << QByteArray("MRT\r\n") << Chunks{"MRT\r\n"} << Chunks{flood + "MRT:20.004\rMRT:20.005\r"}
        << QByteArray("MRT:20.005\r");
    QTest::newRow("another command's key ends with the tail")
        << QByteArray("MRT\r\n") << Chunks{} << Chunks{flood + "MRI:1.006\rMRT:20.006\r"}
        << QByteArray("MRT:20.006\r");
    QTest::newRow("a cell's tail runs to its CR")
        << QByteArray("MRG:7\r\n") << Chunks{} << Chunks{flood + "MRG:7\r12.007\r"}
        << QByteArray("12.007\r");
}

void TestLinkRules::tailThenAnswer()
{
    QFETCH(QByteArray, command);
    QFETCH(QList<QByteArray>, owed);
    QFETCH(QList<QByteArray>, chunks);
    protocol::ReplyCollector reply(command, owed, true);
    for (const QByteArray &chunk : chunks)
        reply.add(chunk);
    QTEST(reply.bytes(), "reply");
    QVERIFY(!reply.droppingTail());
}

void TestLinkRules::ownKeyOnly()
{
    // Once the supply is known to key its replies, a reading takes only a
    // line with its own key: a late cell value or another reading is no reply.
    protocol::LinkHealth link;
    QVERIFY(!link.repliesKeyed());
    protocol::ReplyCollector test("TEST\r\n");
    test.add("TEST:OK\r");
    link.finish(test);
    QVERIFY(link.repliesKeyed());
    protocol::ReplyCollector reply("MRV\r\n");
    reply.requireOwnKey();
    reply.add("C11V177\rMRP:48.0\r#MRV:12.0 V\r");
    QCOMPARE(reply.bytes(), QByteArray("#MRV:12.0 V\r"));
    // The cell value names no command; the DC link's line is its late answer.
    QCOMPARE(reply.staleLines(), 1);
    QCOMPARE(reply.lateLines(), 1);
    // A line naming no command is the reading's own answer, unreadable: the
    // command is not left overdue, so its next reply is not suspected.
    protocol::ReplyCollector garbage("MRI\r\n");
    garbage.requireOwnKey();
    garbage.add("C11V177\r");
    link.finish(garbage);
    QVERIFY(link.overdueCommands().isEmpty());

    // A command's refusal names no command, yet it is that command's answer;
    // a reading's never is.
    protocol::ReplyCollector refused("MON\r\n");
    refused.requireOwnKey();
    refused.add("MRI:1.5\rNAK\r");
    QCOMPARE(refused.bytes(), QByteArray("NAK\r"));
    protocol::ReplyCollector reading("MRI\r\n");
    reading.requireOwnKey();
    reading.add("NAK\r");
    QCOMPARE(reading.bytes(), QByteArray());
    // While a command is owed, such a line is its answer, come late.
    protocol::ReplyCollector missed("MRG:4\r\n", link.overdueCommands());
    link.finish(missed);
    protocol::ReplyCollector current("MRI\r\n", link.overdueCommands());
    current.requireOwnKey();
    current.add("C4V128\rMRI:1.5\r");
    QCOMPARE(current.bytes(), QByteArray("MRI:1.5\r"));
    QCOMPARE(current.owedLinesDropped(), QList<QByteArray>{"C4V128"});
    QVERIFY(!current.unreadableAnswerDropped());
}

void TestLinkRules::unendedLines()
{
    // Lines that begin and never end, not even within the late-line bound.
    protocol::LinkHealth link;
    for (int i = 0; i < protocol::unendedLinkExchanges; ++i) {
        protocol::ReplyCollector reply("MRI\r\n");
        reply.add("MRI:1.5");
        link.finish(reply);
        QCOMPARE(link.unendedExchanges(), i);
        link.lateLineMissed();
    }
    QCOMPARE(link.unendedExchanges(), protocol::unendedLinkExchanges);
    // A late line that comes, or a whole reply, starts the count afresh.
    protocol::ReplyCollector cut("MRI\r\n");
    cut.add("MRI:1.5");
    link.finish(cut);
    link.lateLineDone();
    QCOMPARE(link.unendedExchanges(), 0);
    // Nothing at all is silence, not an unended line.
    protocol::ReplyCollector nothing("MRI\r\n");
    link.finish(nothing);
    link.lateLineMissed();
    QCOMPARE(link.unendedExchanges(), 0);
    // One line that keeps coming without its end, thrown away before each
    // command and dropped from each reply, counts in every exchange it fills.
    protocol::LinkHealth trickled;
    for (int i = 0; i < protocol::unendedLinkExchanges; ++i) {
        trickled.discard("TTT");
        protocol::ReplyCollector tail("MRV\r\n", {}, trickled.lineTailDue());
        tail.add("TTTT");
        QVERIFY(tail.bytes().isEmpty());
        trickled.finish(tail);
        trickled.lateLineMissed();
    }
    QCOMPARE(trickled.unendedExchanges(), protocol::unendedLinkExchanges);
}

// The verdicts travel as int, which spares a metatype for LinkVerdict; a failed comparison
// therefore prints numbers.
void TestLinkRules::verdict_data()
{
    QTest::addColumn<qint64>("quietWaitMs");
    QTest::addColumn<int>("flooded");
    QTest::addColumn<int>("verdict");
    const int healthy = int(protocol::LinkVerdict::Healthy);
    const int silent = int(protocol::LinkVerdict::Silent);
    const int flooding = int(protocol::LinkVerdict::Flooding);
    QTest::newRow("fresh") << qint64(0) << 0 << healthy;
    // The limit is inclusive: 3000 ms is silent, while 2999 ms in the next row is still healthy.
    QTest::newRow("3 s waited without a byte") << qint64(3000) << 0 << silent;
    QTest::newRow("just under 3 s") << qint64(2999) << 0 << healthy;
    QTest::newRow("two flooded") << qint64(0) << 2 << healthy;
    QTest::newRow("three flooded") << qint64(0) << 3 << flooding;
    // Both limits are passed at once, and the order of the two checks decides which verdict is
    // given.
    QTest::newRow("flooding wins") << qint64(5000) << 3 << flooding;
}

void TestLinkRules::verdict()
{
    QFETCH(qint64, quietWaitMs);
    QFETCH(int, flooded);
    QTEST(int(protocol::linkVerdict(quietWaitMs, flooded)), "verdict");
}

// Unlike the verdict table, these rows test how LinkHealth adds up its counts over several
// exchanges and when it clears them.
void TestLinkRules::health_data()
{
    // Each reading exchange as letters: h bytes came, f flooded, c its reply
    // line came, w it waited 1 s without a byte.
    QTest::addColumn<QStringList>("exchanges");
    QTest::addColumn<int>("verdict");
    QTest::addColumn<bool>("lateLine");
    const int healthy = int(protocol::LinkVerdict::Healthy);
    const int silent = int(protocol::LinkVerdict::Silent);
    const int flooding = int(protocol::LinkVerdict::Flooding);
    QTest::newRow("fresh") << QStringList() << healthy << false;
    QTest::newRow("answered") << QStringList{"hc"} << healthy << false;
    // Bytes came but no line ended, so the link is healthy and yet the rest of the line has to be
    // waited for.
    QTest::newRow("reply without its CR") << QStringList{"h"} << healthy << true;
    QTest::newRow("3 s waited") << QStringList{"w", "w", "w"} << silent << true;
    QTest::newRow("3 s waited in one exchange") << QStringList{"www"} << silent << true;
    QTest::newRow("2 s waited") << QStringList{"w", "w"} << healthy << true;
    // The silent time runs 1000, 2000, 0, 1000 ms. Without the reset it would reach 3000 and the
    // link would be called silent.
    QTest::newRow("a byte restarts the count")
        << QStringList{"w", "w", "h", "w"} << healthy << true;
    // The third exchange has its reply line and still counts as flooded, so completing a reply
    // does not clear the flood count.
    QTest::newRow("three flooded") << QStringList{"hf", "hf", "hfc"} << flooding << false;
    // The flood count runs 1, 2, 0, 1: one exchange without a flood starts it afresh.
    QTest::newRow("a clean exchange between floods")
        << QStringList{"hf", "hf", "hc", "hfc"} << healthy << false;
}

void TestLinkRules::health()
{
    QFETCH(QStringList, exchanges);
    QFETCH(bool, lateLine);
    protocol::LinkHealth link;
    for (const QString &exchange : exchanges) {
        if (exchange.contains(QLatin1Char('h')))
            link.hear();
        if (exchange.contains(QLatin1Char('f')))
            link.flood();
        // Each w adds 1000 ms, so "www" is a single wait of 3000 ms. An exchange without w passes
        // 0.
        link.waited(1000 * exchange.count(QLatin1Char('w')));
        // This form of finish() takes only whether the reply line came, so no collector or command
        // is needed.
        link.finish(exchange.contains(QLatin1Char('c')));
    }
    QTEST(int(link.verdict()), "verdict");
    QCOMPARE(link.lateLineDue(), lateLine);
    // Must clear the wait in every row, including those where none was due.
    link.lateLineDone();
    QVERIFY(!link.lateLineDue());
}

// Readings, cell reads and the password are owed a line even after silence, and wait
// lateLineBoundMs. The other commands here may go unanswered: for them only a line that has begun
// is waited for, and no longer than the 50 ms passed in.
void TestLinkRules::lateLine_data()
{
    // The reply collected for a command, and what is waited for after it.
    QTest::addColumn<QByteArray>("command");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<bool>("due");
    QTest::addColumn<int>("waitMs");
    QTest::newRow("reading without its line")
        << QByteArray("MRI\r\n") << QByteArray() << true << protocol::lateLineBoundMs;
    QTest::newRow("reading cut short")
        << QByteArray("MRI\r\n") << QByteArray("MRI:1.") << true << protocol::lateLineBoundMs;
    QTest::newRow("reading whole")
        << QByteArray("MRI\r\n") << QByteArray("MRI:1.5\r") << false << protocol::lateLineBoundMs;
    QTest::newRow("cell without its line")
        << QByteArray("MRG:4\r\n") << QByteArray() << true << protocol::lateLineBoundMs;
    QTest::newRow("password without its line")
        << QByteArray("PASSWORD:x\r\n") << QByteArray() << true << protocol::lateLineBoundMs;
    QTest::newRow("MON unanswered") << QByteArray("MON\r\n") << QByteArray() << false << 50;
    QTest::newRow("MON cut short") << QByteArray("MON\r\n") << QByteArray("MON:O") << true << 50;
    QTest::newRow("setpoint unanswered")
        << QByteArray("MWI:1.5\r\n") << QByteArray() << false << 50;
    // MRM begins with "MR" like the readings but is a command, so the kind cannot be told from the
    // first two letters.
    QTest::newRow("ramp stop cut short")
        << QByteArray("MRM:STOP\r\n") << QByteArray("MR") << true << 50;
    // MWSR writes the slew rate and MRSR in the next row reads it; the two must fall on different
    // sides of the rule.
    QTest::newRow("slew rate write cut short")
        << QByteArray("MWSR:1\r\n") << QByteArray("MW") << true << 50;
    QTest::newRow("slew rate read cut short")
        << QByteArray("MRSR\r\n") << QByteArray("#MRSR:1") << true << protocol::lateLineBoundMs;
}

void TestLinkRules::lateLine()
{
    QFETCH(QByteArray, command);
    QFETCH(QByteArray, reply);
    protocol::ReplyCollector collector(command);
    collector.add(reply);
    protocol::LinkHealth link;
    link.finish(collector);
    QTEST(link.lateLineDue(), "due");
    // The wait is compared only when a line is due, so the waitMs of the other rows has no effect.
    if (link.lateLineDue())
        QTEST(link.lateLineWaitMs(50), "waitMs");
}

void TestLinkRules::trust_data()
{
    // Exchanges in turn as "command|reply|late", late being the late line
    // thrown away after it, or m when its wait ran out; whether an unkeyed
    // reply is trusted afterwards, and what a cell read is preceded by then
    // (a reading never is).
    QTest::addColumn<QStringList>("exchanges");
    QTest::addColumn<bool>("trusted");
    QTest::addColumn<QByteArray>("check");
    QStringList nineCells;
    for (int cell = 1; cell <= protocol::LinkHealth::overdueKept + 1; ++cell)
        nineCells << QStringLiteral("MRG:%1\r\n||m").arg(cell);
    QTest::newRow("fresh") << QStringList() << true << QByteArray();
    QTest::newRow("a cell missed, its line came late")
        << QStringList{"MRG:4\r\n||7\r"} << true << QByteArray();
    QTest::newRow("a cell missed beyond the bound")
        << QStringList{"MRG:4\r\n||m"} << false << QByteArray("MRSR\r\n");
    QTest::newRow("a write missed beyond the bound")
        << QStringList{"MWG:4:1\r\n||m"} << false << QByteArray("MRSR\r\n");
    QTest::newRow("a reading missed beyond the bound")
        << QStringList{"MRI\r\n||m"} << false << QByteArray("MRSR\r\n");
    QTest::newRow("a command without any answer")
        << QStringList{"MON\r\n||"} << false << QByteArray("MRSR\r\n");
    QTest::newRow("a command answered") << QStringList{"MON\r\n|MON:OK\r|"} << true << QByteArray();
    QTest::newRow("a command cut short, its line came")
        << QStringList{"MON\r\n|MON:O|K\r"} << true << QByteArray();
    QTest::newRow("restored by a keyed reply")
        << QStringList{"MRG:4\r\n||m", "MRI\r\n|MRI:1.5\r|"} << true << QByteArray();
    QTest::newRow("restored by a #-keyed reply")
        << QStringList{"MRG:4\r\n||m", "MRSR\r\n|#MRSR:10.0\r|"} << true << QByteArray();
    // While a slew-rate read is owed, the next check is another keyed read.
    QTest::newRow("not by an earlier check's late line")
        << QStringList{"MRG:4\r\n||m", "MRSR\r\n||m", "MRSR\r\n|#MRSR:10.1\r|"} << false
        << QByteArray("MVER\r\n");
    QTest::newRow("a check one behind stays behind")
        << QStringList{"MRG:4\r\n||m", "MRSR\r\n||m", "MRSR\r\n|#MRSR:10.1\r|",
                       "MRSR\r\n|#MRSR:10.2\r|"}
        << false << QByteArray("MVER\r\n");
    QTest::newRow("restored by a check's own line after the earlier check's")
        << QStringList{"MRG:4\r\n||m", "MRSR\r\n||m", "MRSR\r\n|#MRSR:10.1\r#MRSR:10.2\r|"} << true
        << QByteArray();
    QTest::newRow("both checks owed") << QStringList{"MRG:4\r\n||m", "MRSR\r\n||m", "MVER\r\n||m"}
                                      << false << QByteArray("MRSR\r\n");
    QTest::newRow("restored by a status word")
        << QStringList{"MRG:4\r\n||m", "MST\r\n|MST:0001\r|"} << true << QByteArray();
    QTest::newRow("not by another command's line")
        << QStringList{"MRG:4\r\n||m", "MRI\r\n|MST:0001\r|"} << false << QByteArray("MRSR\r\n");
    QTest::newRow("not by an unkeyed reply")
        << QStringList{"MRG:4\r\n||m", "MRG:5\r\n|1.0\r|"} << false << QByteArray("MRSR\r\n");
    QTest::newRow("not by a reply cut short")
        << QStringList{"MRG:4\r\n||m", "MRI\r\n|MRI:1.|"} << false << QByteArray("MRSR\r\n");
    QTest::newRow("nine cells missed: the record is full for good")
        << (QStringList(nineCells) << "MRI\r\n|MRI:1.5\r|") << false << QByteArray("MRSR\r\n");
}

void TestLinkRules::trust()
{
    QFETCH(QStringList, exchanges);
    protocol::LinkHealth link;
    for (const QString &exchange : exchanges) {
        const QStringList parts = exchange.split(QLatin1Char('|'));
        protocol::ReplyCollector collector(parts.at(0).toLatin1(), link.overdueCommands(),
                                           link.lineTailDue());
        collector.add(parts.at(1).toLatin1());
        link.finish(collector);
        if (!link.lateLineDue())
            continue;
        if (parts.at(2) == QLatin1String("m")) {
            link.lateLineMissed();
        } else {
            link.discard(parts.at(2).toLatin1());
            link.lateLineDone();
        }
    }
    QTEST(link.unkeyedTrusted(), "trusted");
    QCOMPARE(link.owedOverflow(), exchanges.size() > protocol::LinkHealth::overdueKept);
    QTEST(link.trustCheckBefore("MRG:7\r\n"), "check");
    QCOMPARE(link.trustCheckBefore("MRI\r\n"), QByteArray());
}

// Both ends of the range 20 to 10000 are allowed values. Text that is no whole number becomes the
// lower end.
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
    // The value exceeds the largest int, 2147483647, yet must give 10000. Treating a failed int
    // conversion as unreadable text would give 20 instead.
    QTest::newRow("too large for an int") << "99999999999" << 10000 << true;
    QTest::newRow("too small for an int") << "-99999999999" << 20 << true;
    QTest::newRow("not a number") << "abc" << 20 << true;
    QTest::newRow("empty") << "" << 20 << true;
    // A fraction is not rounded to 50 but handled like text that is no number.
    QTest::newRow("decimal") << "50.5" << 20 << true;
}

void TestLinkRules::timing()
{
    QFETCH(QString, text);
    const protocol::TimingValue timing = protocol::clampedTiming(text, 20, 10000);
    QTEST(timing.value, "value");
    // Tells whether the result differs from what was typed, so 20 typed as "20" is not corrected
    // while 20 made from "5" is.
    QTEST(timing.corrected, "corrected");
}

void TestLinkRules::silentByClock_data()
{
    QTest::addColumn<qint64>("lastByteAt");
    QTest::addColumn<qint64>("askedAt");
    QTest::addColumn<int>("answerWaitMs");
    QTest::addColumn<qint64>("silentAt");
    QTest::newRow("nothing asked") << qint64(1000) << qint64(-1) << 50 << qint64(-1);
    // Asked at once: 3 s after the last byte.
    QTest::newRow("asked at once") << qint64(1000) << qint64(1000) << 50 << qint64(4000);
    // Asked 5 s later, at a long refresh: a reading's 20 waits of 50 ms after the command.
    QTest::newRow("asked late") << qint64(1000) << qint64(6000) << 50 << qint64(7000);
    // A long answer wait still ends within 3 s of the command.
    QTest::newRow("long answer wait") << qint64(1000) << qint64(6000) << 1000 << qint64(9000);
}

void TestLinkRules::silentByClock()
{
    QFETCH(qint64, lastByteAt);
    QFETCH(qint64, askedAt);
    QFETCH(int, answerWaitMs);
    QFETCH(qint64, silentAt);
    QCOMPARE(protocol::silentLinkAt(lastByteAt, askedAt, answerWaitMs), silentAt);
}

// Runs the tests without an application object, so code that needs an event loop cannot be tested
// here.
QTEST_APPLESS_MAIN(TestLinkRules)
#include "tst_linkrules.moc"
