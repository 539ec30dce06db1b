// SPDX-License-Identifier: MIT
// The inventory file: which lines name which supplies, which are refused and why,
// and the edits a tool makes to it keeping everything else.

#include "protocol/inventory.h"

#include <QTest>

using protocol::InventorySupply;
using protocol::InventoryTransport;

// Feeds inventory text to parseInventory and compares what comes back: the supplies for good
// lines, and the line number and wording of a single problem for broken ones. Further slots try
// isSupplyName on its own, write supplies with inventoryLine and parse them again, and edit a text
// with withSupply and withoutSupply. Qt Test runs the _data function of a slot first and then the
// slot once per row, so no state passes between rows. The declaration lets a list of supplies
// serve as a test column.
Q_DECLARE_METATYPE(QList<InventorySupply>)

namespace {

// Builds the supply a line should give. An option left out stays nullopt, which is not the same as
// its value written out: "transport=auto" must come back as InventoryTransport::Auto, no transport
// at all as nullopt.
InventorySupply supply(const char *name, const char *address, std::optional<quint16> port = {},
                       std::optional<InventoryTransport> transport = {},
                       std::optional<int> waitMs = {})
{
    // The braces fill InventorySupply by position, so these five must keep this order.
    return {QLatin1String(name), QLatin1String(address), port, transport, waitMs};
}

} // namespace

class TestProtocolInventory : public QObject
{
    Q_OBJECT

private slots:
    void goodLines_data();
    void goodLines();
    void brokenLines_data();
    void brokenLines();
    void names_data();
    void names();
    void writtenLinesReadBack();
    void edits_data();
    void edits();
};

// Texts that must parse without any problem. A text that names no supply is good too and gives an
// empty list.
void TestProtocolInventory::goodLines_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QList<InventorySupply>>("supplies");
    QTest::addRow("empty") << QString() << QList<InventorySupply>{};
    // A supply behind a # is not read, and a line of only spaces and a tab counts as blank.
    QTest::addRow("comments and blanks")
        << QStringLiteral("# the ring\n\n   \t\n# QF1 127.0.0.5\n") << QList<InventorySupply>{};
    QTest::addRow("two in order") << QStringLiteral("QF1 127.0.0.5\nQD2 127.0.0.6\n")
                                  << QList<InventorySupply>{supply("QF1", "127.0.0.5"),
                                                            supply("QD2", "127.0.0.6")};
    // The options stand in the reverse of the order in which inventoryLine writes them, so the
    // parser must go by key and not by position. The last line counts even without a line end.
    QTest::addRow("every option, any order, tabs, a trailing comment, no final line end")
        << QStringLiteral("B1-QF.3\t127.0.0.7  wait=250 transport=udp port=10002 # spare")
        << QList<InventorySupply>{
               supply("B1-QF.3", "127.0.0.7", 10002, InventoryTransport::Udp, 250)};
    // A carriage return left on the line would turn the last word into "tcp\r", which is no known
    // transport.
    QTest::addRow("CR LF line ends")
        << QStringLiteral("QF1 127.0.0.5 transport=tcp\r\n")
        << QList<InventorySupply>{supply("QF1", "127.0.0.5", {}, InventoryTransport::Tcp)};
    // Both bounds are inclusive: 10 and 1000 pass here, while 9 and 1001 are refused in
    // brokenLines_data.
    QTest::addRow("answer wait bounds")
        << QStringLiteral("A 127.0.0.5 wait=10\nB 127.0.0.6 wait=1000 transport=auto\n")
        << QList<InventorySupply>{supply("A", "127.0.0.5", {}, {}, 10),
                                  supply("B", "127.0.0.6", {}, InventoryTransport::Auto, 1000)};
    // Two supplies may share an address if their ports differ, here none given against 10002. The
    // last row of brokenLines_data shows the clash when neither line gives a port.
    QTest::addRow("one address on two ports")
        << QStringLiteral("A 127.0.0.5\nB 127.0.0.5 port=10002\n")
        << QList<InventorySupply>{supply("A", "127.0.0.5"), supply("B", "127.0.0.5", 10002)};
}

void TestProtocolInventory::goodLines()
{
    QFETCH(QString, text);
    QFETCH(QList<InventorySupply>, supplies);
    const protocol::Inventory inventory = protocol::parseInventory(text);
    // The message may be built even when the check passes, so it uses value(0), which gives a
    // default problem for an empty list where first() would be out of range.
    QVERIFY2(inventory.problems.isEmpty(), qPrintable(inventory.problems.value(0).what));
    QCOMPARE(inventory.supplies, supplies);
}

// Each text holds one broken line. The line number counts from 1 and includes comments and blank
// lines; kept names the supplies that must survive beside the broken line.
void TestProtocolInventory::brokenLines_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("line");
    QTest::addColumn<QString>("what");
    QTest::addColumn<QStringList>("kept");
    const QString good = QStringLiteral("QF1 127.0.0.5\n");
    const QStringList qf1 = {QStringLiteral("QF1")};
    QTest::addRow("no address") << good + QStringLiteral("QD2\n") << 2
                                << QStringLiteral("QD2 has no address") << qf1;
    QTest::addRow("leading zero address")
        << good + QStringLiteral("QD2 127.0.0.010\n") << 2
        << QStringLiteral("Not a numeric IPv4 address: 127.0.0.010") << qf1;
    QTest::addRow("short address")
        << QStringLiteral("QD2 127.1\n") << 1 << QStringLiteral("Not a numeric IPv4 address: 127.1")
        << QStringList{};
    QTest::addRow("host name") << QStringLiteral("# x\nQD2 localhost\n") << 2
                               << QStringLiteral("Not a numeric IPv4 address: localhost")
                               << QStringList{};
    QTest::addRow("name with a quote") << QStringLiteral("Q\"F 127.0.0.5\n") << 1
                                       << QStringLiteral("\"Q\"F\" is not a supply name (1 to 32 "
                                                         "letters, digits and _.:+-, starting "
                                                         "with a letter)")
                                       << QStringList{};
    // The second word is a good address, but the first fails as a name, and that is the problem
    // reported.
    QTest::addRow("an address for a name")
        << QStringLiteral("127.0.0.5 127.0.0.6\n") << 1
        << QStringLiteral("\"127.0.0.5\" is not a supply name (1 to 32 letters, digits and "
                          "_.:+-, starting with a letter)")
        << QStringList{};
    QTest::addRow("port zero") << good + QStringLiteral("QD2 127.0.0.6 port=0\n") << 2
                               << QStringLiteral("port=0 is not a port from 1 to 65535") << qf1;
    // One above the 16-bit range: narrowed to quint16 before the check, 65536 would wrap to 0.
    QTest::addRow("port too big") << QStringLiteral("QD2 127.0.0.6 port=65536\n") << 1
                                  << QStringLiteral("port=65536 is not a port from 1 to 65535")
                                  << QStringList{};
    // QString's number conversion accepts a plus sign and leading zeros, so a range check alone
    // would let this row and the next one through.
    QTest::addRow("port with a sign")
        << QStringLiteral("QD2 127.0.0.6 port=+10001\n") << 1
        << QStringLiteral("port=+10001 is not a port from 1 to 65535") << QStringList{};
    QTest::addRow("port with a leading zero")
        << QStringLiteral("QD2 127.0.0.6 port=010001\n") << 1
        << QStringLiteral("port=010001 is not a port from 1 to 65535") << QStringList{};
    QTest::addRow("empty port") << QStringLiteral("QD2 127.0.0.6 port=\n") << 1
                                << QStringLiteral("port= is not a port from 1 to 65535")
                                << QStringList{};
    // Option values are case-sensitive: tcp is known, TCP is not.
    QTest::addRow("transport") << QStringLiteral("QD2 127.0.0.6 transport=TCP\n") << 1
                               << QStringLiteral("transport=TCP is not tcp, udp or auto")
                               << QStringList{};
    QTest::addRow("wait below") << QStringLiteral("QD2 127.0.0.6 wait=9\n") << 1
                                << QStringLiteral(
                                       "wait=9 is not an answer wait of 10 to 1000 milliseconds")
                                << QStringList{};
    QTest::addRow("wait above") << QStringLiteral("QD2 127.0.0.6 wait=1001\n") << 1
                                << QStringLiteral(
                                       "wait=1001 is not an answer wait of 10 to 1000 milliseconds")
                                << QStringList{};
    // A bare number is not taken for a port, since each option needs its key.
    QTest::addRow("positional port")
        << QStringLiteral("QD2 127.0.0.6 10001\n") << 1
        << QStringLiteral("\"10001\" is not port=, transport= or wait=") << QStringList{};
    QTest::addRow("option twice") << QStringLiteral("QD2 127.0.0.6 port=1 port=2\n") << 1
                                  << QStringLiteral("port is given twice") << QStringList{};
    QTest::addRow("name twice") << good + QStringLiteral("\nQF1 127.0.0.9\n") << 3
                                << QStringLiteral("QF1 is already named on line 1") << qf1;
    QTest::addRow("address and port twice")
        << QStringLiteral("# x\n") + good + QStringLiteral("QD2 127.0.0.5\n") << 3
        << QStringLiteral("127.0.0.5 is already the address of QF1 on line 2") << qf1;
}

void TestProtocolInventory::brokenLines()
{
    QFETCH(QString, text);
    QFETCH(int, line);
    QFETCH(QString, what);
    QFETCH(QStringList, kept);
    const protocol::Inventory inventory = protocol::parseInventory(text);
    // Exactly one problem is allowed, so a broken line must not set off a second complaint. This
    // also makes the calls to first() below valid.
    QCOMPARE(inventory.problems.size(), 1);
    QCOMPARE(inventory.problems.first().line, line);
    QCOMPARE(inventory.problems.first().what, what);
    // Collects the names still listed, which shows that a broken line adds no supply and does not
    // discard its good neighbours.
    QStringList names;
    for (const InventorySupply &s : inventory.supplies)
        names << s.name;
    QCOMPARE(names, kept);
}

void TestProtocolInventory::names_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("good");
    QTest::addRow("plain") << QStringLiteral("QF1") << true;
    QTest::addRow("punctuated") << QStringLiteral("ring:B1_QD-2.a+") << true;
    QTest::addRow("a digit first") << QStringLiteral("1QF") << false;
    // Digits and dots are allowed inside a name, so it is the rule about the first letter that
    // keeps an address from passing as one.
    QTest::addRow("an address") << QStringLiteral("127.0.0.5") << false;
    // The longest name that passes; the next row is one character over.
    QTest::addRow("32 characters") << QString(32, QLatin1Char('Q')) << true;
    QTest::addRow("33 characters") << QString(33, QLatin1Char('Q')) << false;
    QTest::addRow("empty") << QString() << false;
    QTest::addRow("a dash first") << QStringLiteral("-QF1") << false;
    QTest::addRow("a blank") << QStringLiteral("Q F1") << false;
    // An equals sign would make a name look like an option.
    QTest::addRow("an equals sign") << QStringLiteral("port=1") << false;
    QTest::addRow("a comma") << QStringLiteral("QF1,QD2") << false;
    QTest::addRow("a control character") << QStringLiteral("QF\x1b") << false;
    QTest::addRow("a non-ASCII letter") << QStringLiteral("QF\u00e91") << false;
}

void TestProtocolInventory::names()
{
    QFETCH(QString, name);
    QFETCH(bool, good);
    QCOMPARE(protocol::isSupplyName(name), good);
}

// Covers no option, the port alone, the transport alone and all three together, so an option that
// is written wrongly or lost shows up as a difference after parsing.
void TestProtocolInventory::writtenLinesReadBack()
{
    const QList<InventorySupply> supplies = {
        supply("QF1", "127.0.0.5"), supply("QD2", "127.0.0.6", 10002),
        supply("B3", "127.0.0.7", {}, InventoryTransport::Udp),
        supply("C4", "127.0.0.8", 1, InventoryTransport::Auto, 1000)};
    QString text;
    for (const InventorySupply &s : supplies)
        text += protocol::inventoryLine(s) + QLatin1Char('\n');
    // Fixes the written order as port, transport, wait, which the comparison after parsing could
    // not show because the parser takes any order.
    QCOMPARE(protocol::inventoryLine(supplies.at(3)),
             QStringLiteral("C4 127.0.0.8 port=1 transport=auto wait=1000"));
    const protocol::Inventory inventory = protocol::parseInventory(text);
    QVERIFY(inventory.problems.isEmpty());
    QCOMPARE(inventory.supplies, supplies);
    QCOMPARE(inventory.find(QStringLiteral("B3")), supplies.at(2));
    // Lookup is case-sensitive, and a name that is not listed gives nullopt.
    QCOMPARE(inventory.find(QStringLiteral("b3")), std::nullopt);
}

// Each row gives a text, the text after B3 is put in and the text after B3 is taken out. Both
// edits start from the first text, so removed is not the undoing of added.
void TestProtocolInventory::edits_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("added");
    QTest::addColumn<QString>("removed");
    const QString ring = QStringLiteral("# ring\nQF1 127.0.0.5 # left\n\nQD2 127.0.0.6\n");
    // The ring has no B3, so removing it must leave the comments, the blank line and the order as
    // they are.
    QTest::addRow("a new supply goes last")
        << ring << ring + QStringLiteral("B3 127.0.0.7 port=10002\n") << ring;
    QTest::addRow("the same name is replaced in place")
        << QStringLiteral("# ring\nB3 127.0.0.9\nQD2 127.0.0.6\n")
        << QStringLiteral("# ring\nB3 127.0.0.7 port=10002\nQD2 127.0.0.6\n")
        << QStringLiteral("# ring\nQD2 127.0.0.6\n");
    QTest::addRow("a broken line of that name is replaced too")
        << QStringLiteral("B3 127.0.0.09\n# end")
        << QStringLiteral("B3 127.0.0.7 port=10002\n# end\n") << QStringLiteral("# end\n");
    // The missing line end is added before the new line, which would otherwise run on from QF1. It
    // is added even when there is nothing to remove.
    QTest::addRow("no final line end") << QStringLiteral("QF1 127.0.0.5")
                                       << QStringLiteral("QF1 127.0.0.5\nB3 127.0.0.7 port=10002\n")
                                       << QStringLiteral("QF1 127.0.0.5\n");
    // Nothing to end here, so removal must not leave a lone line break.
    QTest::addRow("empty") << QString() << QStringLiteral("B3 127.0.0.7 port=10002\n") << QString();
}

void TestProtocolInventory::edits()
{
    QFETCH(QString, text);
    QFETCH(QString, added);
    QFETCH(QString, removed);
    const InventorySupply b3 = supply("B3", "127.0.0.7", 10002);
    QCOMPARE(protocol::withSupply(text, b3), added);
    QCOMPARE(protocol::withoutSupply(text, QStringLiteral("B3")), removed);
    // The edited text must also parse to the same supply, not just match letter by letter.
    QCOMPARE(protocol::parseInventory(added).find(QStringLiteral("B3")), b3);
}

QTEST_APPLESS_MAIN(TestProtocolInventory)

#include "tst_protocol_inventory.moc"
