// SPDX-License-Identifier: MIT
// The wire trace: how bytes are shown (escaped, runs shortened, long chunks
// cut with a count, the password hidden), and what the exchange machine
// traces: every byte it sends and receives, under the exchange it belongs to.

#include "engine/exchangemachine.h"
#include "engine/wiretrace.h"
#include "protocol/commands.h"

#include <QRegularExpression>
#include <QTest>

using engine::Kind;
using engine::WireDirection;

namespace {

// Keeps every line a link's trace writes.
class Lines : public engine::WireSink
{
public:
    // Read through a flag, so a test can turn the trace off halfway;
    // copiesCountOnAndSinkCanRefuse() does so.
    bool enabled() const override { return on; }
    void write(const QString &line) override { lines << line; }
    bool on = true;
    QStringList lines;
};

// Holds a space and a double quote, both of which the trace may escape, so hiding has to work on
// the raw bytes. The first four characters need no escaping, which lets machineTracesEveryByte()
// search the finished lines for them.
const QByteArray secret = "Zq-9 s3cr\"t";

// The lines without their time stamps.
QStringList withoutTimes(const QStringList &lines)
{
    // The stamp contains no space, so cutting at the first space removes just the stamp and leaves
    // the spaces in the rest alone.
    QStringList bare;
    for (const QString &line : lines)
        bare << line.section(QLatin1Char(' '), 1);
    return bare;
}

// Runs one exchange to its end, answering the command and a keyed check each
// with their own line.
void runExchange(engine::ExchangeMachine &machine, const QByteArray &command, Kind kind,
                 const QByteArray &answer, qint64 &now)
{
    // A failing QVERIFY returns from this helper only; the calling test carries on, with the
    // failure already recorded.
    QVERIFY(machine.begin(command, kind, now));
    // The limit turns a machine that never finishes into a failed check below instead of a hanging
    // test.
    for (int step = 0; step < 100 && !machine.done(); ++step) {
        const QByteArray out = machine.takeSend();
        // Time is simulated: the caller's clock moves 2 ms per step and runs on into the next
        // exchange, as it is passed by reference.
        now += 2;
        // The keyed check gets its own fixed reply; anything else sent is taken to be the command
        // and gets the caller's answer.
        if (out == protocol::get_slewrate)
            machine.bytes("#MRSR:10.0\r", now);
        else if (!out.isEmpty())
            machine.bytes(answer, now);
        else if (machine.deadline() >= 0)
            machine.timeout(now = qMax(now, machine.deadline()));
    }
    QVERIFY(machine.done());
    // The reply is dropped, since the callers judge only the trace.
    machine.takeReply();
}

} // namespace

// Qt Test runs each slot ending in _data first, then calls the slot of the same name once per row.
class TestWireTrace : public QObject
{
    Q_OBJECT

private slots:
    void shown_data();
    void shown();
    void lines_data();
    void lines();
    void machineTracesEveryByte();
    void copiesCountOnAndSinkCanRefuse();
};

void TestWireTrace::shown_data()
{
    // Cell types must match these columns exactly, so byte cells are wrapped in QByteArray; a bare
    // literal is stored as a QString, which suits only the last column.
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QByteArray>("hidden");
    QTest::addColumn<QString>("expected");
    QTest::newRow("command") << QByteArray("MRI\r\n") << QByteArray() << R"("MRI\r\n")";
    QTest::newRow("nothing") << QByteArray() << QByteArray() << R"("")";
    // The length 6 is given because the embedded zero byte would otherwise end the data after "a".
    QTest::newRow("control and high bytes")
        << QByteArray("a\0\t\x01\x7f\xff", 6) << QByteArray() << R"("a\0\t\x01\x7f\xff")";
    QTest::newRow("quotes and backslash")
        << QByteArray(R"(a"b'c\d)") << QByteArray() << R"("a\"b\'c\\d")";
    // A run stands outside the quotes with its count, so the text before and after it becomes two
    // separately quoted pieces.
    QTest::newRow("a run shortened") << QByteArray("#MRI:1." + QByteArray(5000, '0') + "\r")
                                     << QByteArray() << R"("#MRI:1." '0'x5000 "\r")";
    // The run is the whole chunk, so no empty quotes may appear around it.
    QTest::newRow("a run of CRs") << QByteArray(9, '\r') << QByteArray() << R"('\r'x9)";
    // One byte below the threshold, computed from the constant so the row still tests the limit if
    // that changes.
    QTest::newRow("a short run stays")
        << QByteArray("x" + QByteArray(engine::wireRunAtLeast - 1, 'z')) << QByteArray()
        << "\"x" + QString(engine::wireRunAtLeast - 1, QLatin1Char('z')) + '"';
    QTest::newRow("password hidden")
        << QByteArray("PASSWORD:" + secret + "\r\n") << secret << R"("PASSWORD:" (hidden) "\r\n")";
    // Two adjacent secrets give two marks, with no empty quotes between them.
    QTest::newRow("password hidden wherever it stands")
        << QByteArray(secret + "=" + secret + secret) << secret
        << R"((hidden) "=" (hidden) (hidden))";
    // 400 pairs make 800 bytes, of which 150 pairs, or 300 bytes, are shown, leaving 500 to count.
    // Alternating letters keep run shortening out of it.
    QTest::newRow("long chunk cut with a count")
        << QByteArray("ab").repeated(400) << QByteArray()
        << '"' + QString::fromLatin1(QByteArray("ab").repeated(150)) + R"(" (+500 bytes))";
}

void TestWireTrace::shown()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QByteArray, hidden);
    QFETCH(QString, expected);
    QCOMPARE(engine::wireText(bytes, hidden), expected);
}

void TestWireTrace::lines_data()
{
    QTest::addColumn<QByteArray>("command");
    QTest::addColumn<bool>("between");
    // Carried as an int, which needs no metatype declaration, and cast back in lines().
    QTest::addColumn<int>("direction");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("expected");
    QTest::newRow("sent") << QByteArray("MRG:5\r\n") << false << int(WireDirection::Sent)
                          << QByteArray("MRG:5\r\n") << R"(link #7 MRG:5 > "MRG:5\r\n")";
    QTest::newRow("received") << QByteArray("MRI\r\n") << false << int(WireDirection::Received)
                              << QByteArray("#MRI:116.125\r")
                              << R"(link #7 MRI < "#MRI:116.125\r")";
    // The space is escaped in the label, which stays one word, but not inside the quoted bytes.
    QTest::newRow("a command of several words")
        << QByteArray("MWG:27:A B\r\n") << false << int(WireDirection::Sent)
        << QByteArray("MWG:27:A B\r\n") << R"(link #7 MWG:27:A\x20B > "MWG:27:A B\r\n")";
    QTest::newRow("between exchanges")
        << QByteArray("MRI\r\n") << true << int(WireDirection::Received) << QByteArray("late\r")
        << R"(link after #7 MRI < "late\r")";
    // No secret is handed to wireLine(), so it has to find the password in the command itself,
    // including its space and quote.
    QTest::newRow("password sent")
        << QByteArray("PASSWORD:" + secret + "\r\n") << false << int(WireDirection::Sent)
        << QByteArray("PASSWORD:" + secret + "\r\n")
        << R"(link #7 PASSWORD:(hidden) > "PASSWORD:" (hidden) "\r\n")";
    QTest::newRow("password echoed")
        << QByteArray("PASSWORD:" + secret + "\r\n") << false << int(WireDirection::Received)
        << QByteArray(secret + " OK\r") << R"(link #7 PASSWORD:(hidden) < (hidden) " OK\r")";
    // An empty command is shown as "-", so the line keeps its number of fields.
    QTest::newRow("no exchange yet") << QByteArray() << true << int(WireDirection::Received)
                                     << QByteArray("x") << R"(link after #7 - < "x")";
}

void TestWireTrace::lines()
{
    QFETCH(QByteArray, command);
    QFETCH(bool, between);
    QFETCH(int, direction);
    QFETCH(QByteArray, bytes);
    QFETCH(QString, expected);
    QCOMPARE(engine::wireLine(QStringLiteral("link"), 7, command, between, WireDirection(direction),
                              bytes),
             expected);
}

void TestWireTrace::machineTracesEveryByte()
{
    auto sink = std::make_shared<Lines>();
    engine::ExchangeMachine machine;
    machine.traceAs(QStringLiteral("127.0.0.9:10001"), sink);
    // The probe is traced as exchange 1, which makes the reading 2 and the password 3 in the lines
    // expected below.
    machine.reset();
    QCOMPARE(machine.probe(), QByteArray(protocol::test));
    machine.probed("TEST:OK\r");
    qint64 now = 0;
    runExchange(machine, protocol::read_c, Kind::Reading, "#MRI:1.5\r", now);
    // A line between exchanges is shown after the exchange it may answer late.
    machine.bytes("#MRI:1.6\r", now += 5);
    const QByteArray password = QByteArray(protocol::set_passw) + secret + protocol::ender;
    // The answer echoes the password, so hiding is tested on received bytes too.
    runExchange(machine, password, Kind::Unkeyed, "PASSWORD:" + secret + " OK\r", now);

    QStringList lines = sink->lines;
    // Each line is stamped with the time, to the millisecond.
    for (const QString &line : lines)
        QVERIFY2(QRegularExpression(QStringLiteral(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z )"))
                     .match(line)
                     .hasMatch(),
                 qPrintable(line));
    // Stripped only after the stamps were checked, because the comparisons below need text that
    // doesn't vary with the time.
    lines = withoutTimes(lines);
    // The password never shows, in what went out nor in what came back.
    for (const QString &line : lines)
        QVERIFY2(!line.contains(QLatin1String(secret.left(4))), qPrintable(line));
    const QStringList start = {
        R"(127.0.0.9:10001 #1 TEST > "TEST\r\n")",
        R"(127.0.0.9:10001 #1 TEST < "TEST:OK\r")",
        R"(127.0.0.9:10001 #2 MRI > "MRI\r\n")",
        R"(127.0.0.9:10001 #2 MRI < "#MRI:1.5\r")",
        R"(127.0.0.9:10001 after #2 MRI < "#MRI:1.6\r")",
    };
    QCOMPARE(lines.mid(0, start.size()), start);
    // The password's exchange, with any keyed check before it, is the third.
    const QStringList rest = lines.mid(start.size());
    // Without this, an empty rest would pass the loop below unexamined.
    QVERIFY(!rest.isEmpty());
    for (const QString &line : rest)
        QVERIFY2(line.startsWith(QLatin1String("127.0.0.9:10001 #3 PASSWORD:(hidden) ")),
                 qPrintable(line));
    // Looked up by content rather than position, as a keyed check may put lines of its own first.
    QVERIFY(rest.contains(R"(127.0.0.9:10001 #3 PASSWORD:(hidden) > "PASSWORD:" (hidden) "\r\n")"));
    QVERIFY(
        rest.contains(R"(127.0.0.9:10001 #3 PASSWORD:(hidden) < "PASSWORD:" (hidden) " OK\r")"));
}

void TestWireTrace::copiesCountOnAndSinkCanRefuse()
{
    auto sink = std::make_shared<Lines>();
    engine::ExchangeMachine machine;
    machine.traceAs(QStringLiteral("a"), sink);
    qint64 now = 0;
    runExchange(machine, protocol::read_volt, Kind::Reading, "#MRV:1.0 V\r", now);
    // A copy (as a server takes over a link) goes on counting; so does the
    // original after it: no number stands for two exchanges.
    engine::ExchangeMachine copy = machine;
    // Copy and original write to the same sink, so its list shows the numbers in order: 1 before
    // the copy, 2 from the copy, 3 from the original. Separate counters would give 2 twice.
    runExchange(copy, protocol::read_volt, Kind::Reading, "#MRV:1.1 V\r", now);
    runExchange(machine, protocol::read_volt, Kind::Reading, "#MRV:1.2 V\r", now);
    // Keeps only sent lines, one for each of these exchanges.
    QCOMPARE(withoutTimes(sink->lines).filter(QStringLiteral(" > ")),
             (QStringList{R"(a #1 MRV > "MRV\r\n")", R"(a #2 MRV > "MRV\r\n")",
                          R"(a #3 MRV > "MRV\r\n")"}));

    // A sink that does not want the trace gets nothing.
    sink->on = false;
    // Emptied so that any line found afterwards must come from the refused exchange.
    sink->lines.clear();
    runExchange(machine, protocol::read_volt, Kind::Reading, "#MRV:1.3 V\r", now);
    QVERIFY(sink->lines.isEmpty());
}

// Runs without a GUI application, so no display is needed.
QTEST_GUILESS_MAIN(TestWireTrace)
#include "tst_wiretrace.moc"
