// SPDX-License-Identifier: MIT
// The bytes the panel sends to the Ethernet module and the texts it reads from
// the host's tools, away from any socket, process or widget.

#include "protocol/modulescript.h"

#include <QTest>

// Checks functions of the protocol namespace on literal input: the bytes of pin messages and setup
// scripts, the address rules, and the search for a MAC in the output of ip and arp. Each _data()
// method fills a table of rows, and the method of the same name fetches one row at a time and
// compares. The address checks are tied together: isDottedIpv4() and numericIpv4() must agree on
// each row of the latter, while isToolAddress() admits IPv6 as well. A MAC search that finds
// nothing gives an empty text. The tests share no state, so their order does not matter.
class TestModuleScript : public QObject
{
    Q_OBJECT

private slots:
    void pinMessages_data();
    void pinMessages();
    void gatewayItem_data();
    void gatewayItem();
    void isDottedIpv4_data();
    void isDottedIpv4();
    void isToolAddress_data();
    void isToolAddress();
    void numericIpv4_data();
    void numericIpv4();
    void macInIpNeigh_data();
    void macInIpNeigh();
    void macInArp_data();
    void macInArp();
    void setupScripts_data();
    void setupScripts();
};

void TestModuleScript::pinMessages_data()
{
    QTest::addColumn<int>("value");
    QTest::addColumn<QByteArray>("states");

    QTest::newRow("3") << 3 << QByteArray::fromHex("1b0700000003000000");
    QTest::newRow("7") << 7 << QByteArray::fromHex("1b0700000007000000");
    QTest::newRow("0") << 0 << QByteArray::fromHex("1b0700000000000000");
    // Bits above the low byte must not leak into the message: 0x1203 gives the same bytes as 3.
    QTest::newRow("only the low byte") << 0x1203 << QByteArray::fromHex("1b0700000003000000");
}

void TestModuleScript::pinMessages()
{
    QFETCH(int, value);
    QFETCH(QByteArray, states);

    // The first two messages are the same for all values; the third alone depends on the value.
    // Comparing whole lists fixes their order and number too.
    const QList<QByteArray> expected = {QByteArray::fromHex("190700000007000000"),
                                        QByteArray::fromHex("1a0700000000000000"), states};
    QCOMPARE(protocol::pinMessages(value), expected);
    for (const QByteArray &message : protocol::pinMessages(value))
        QCOMPARE(message.size(), 9);
}

void TestModuleScript::gatewayItem_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<QByteArray>("item");

    QTest::newRow("four fields") << "192.168.10.77" << QByteArray("192.168.10.1\r\n");
    QTest::newRow("loopback") << "127.3.4.200" << QByteArray("127.3.4.1\r\n");
    QTest::newRow("two dots") << "10.0.5" << QByteArray("10.0.5.1\r\n");
    QTest::newRow("more than three dots") << "1.2.3.4.5" << QByteArray("1.2.3.1\r\n");
    QTest::newRow("empty") << "" << QByteArray(".1\r\n");
    QTest::newRow("no dot") << "abc" << QByteArray("abc.1\r\n");
}

void TestModuleScript::gatewayItem()
{
    QFETCH(QString, address);
    QFETCH(QByteArray, item);
    QCOMPARE(protocol::gatewayItem(address), item);
}

void TestModuleScript::isDottedIpv4_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("valid");

    QTest::newRow("usual") << "192.168.0.20" << true;
    QTest::newRow("loopback") << "127.0.0.1" << true;
    QTest::newRow("all zero") << "0.0.0.0" << true;
    QTest::newRow("all 255") << "255.255.255.255" << true;
    QTest::newRow("empty") << "" << false;
    QTest::newRow("three fields") << "10.0.5" << false;
    QTest::newRow("five fields") << "1.2.3.4.5" << false;
    QTest::newRow("field above 255") << "1.2.3.256" << false;
    QTest::newRow("option-like") << "-x" << false;
    QTest::newRow("negative field") << "1.2.-3.4" << false;
    QTest::newRow("empty field") << "1..3.4" << false;
    // The value would fit, but a field may have no more than three digits and no leading zero.
    QTest::newRow("four digits") << "1.2.3.0255" << false;
    QTest::newRow("leading zero, octal to inet_aton") << "127.0.0.010" << false;
    QTest::newRow("surrounding blank") << " 1.2.3.4" << false;
    QTest::newRow("trailing dot") << "1.2.3.4." << false;
    // In many regular expressions $ also matches before a final line feed, so a check anchored
    // that way would accept this text.
    QTest::newRow("trailing line feed") << "1.2.3.4\n" << false;
    QTest::newRow("letters") << "a.b.c.d" << false;
    // QChar::isDigit() accepts these digits as well, so the check has to ask for ASCII digits.
    QTest::newRow("non-ASCII digits") << QString::fromUtf8("١.٢.٣.٤") << false;
}

void TestModuleScript::isDottedIpv4()
{
    QFETCH(QString, text);
    QFETCH(bool, valid);
    QCOMPARE(protocol::isDottedIpv4(text), valid);
}

void TestModuleScript::isToolAddress_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("valid");

    QTest::newRow("IPv4") << "127.0.0.1" << true;
    QTest::newRow("zeros") << "0.0.0.0" << true;
    QTest::newRow("largest") << "255.255.255.255" << true;
    QTest::newRow("short form, a prefix to the tools") << "127.0.5" << false;
    QTest::newRow("leading zero, octal to some tools") << "127.000.0.1" << false;
    QTest::newRow("field too large") << "1.2.3.256" << false;
    QTest::newRow("five fields") << "1.2.3.4.5" << false;
    QTest::newRow("trailing dot") << "1.2.3.4." << false;
    QTest::newRow("sign") << "+1.2.3.4" << false;
    QTest::newRow("blank") << " 1.2.3.4" << false;
    QTest::newRow("line feed in a field") << "7.27.27\n.0" << false;
    QTest::newRow("trailing line feed") << "1.2.3.4\n" << false;
    QTest::newRow("IPv6 loopback") << "::1" << true;
    QTest::newRow("IPv6 link-local with zone") << "fe80::1a2b%eth0" << true;
    // A dash is allowed inside the zone, whereas one at the start of the text is refused because a
    // tool would take it for an option.
    QTest::newRow("IPv6 zone with a dash") << "fe80::1%br-lan" << true;
    QTest::newRow("IPv6 in full") << "2001:db8:0:0:0:0:0:1" << true;
    // An IPv4 tail takes the place of the last two groups.
    QTest::newRow("IPv6 with IPv4 tail") << "::ffff:127.0.0.1" << true;
    // Seven groups and a gap that stands for one more make the eight that an address needs.
    QTest::newRow("IPv6 gap at the end") << "1:2:3:4:5:6:7::" << true;
    QTest::newRow("IPv6 with an option after it") << "::1 -c3" << false;
    QTest::newRow("IPv6 behind a dash") << "-::1" << false;
    // What follows the percent sign needs a check of its own, or a blank and an option could ride
    // along in the zone.
    QTest::newRow("IPv6 zone with a blank") << "fe80::1%eth0 -x" << false;
    QTest::newRow("IPv6 empty zone") << "fe80::1%" << false;
    // With two gaps nobody could tell how many zero groups belong to which.
    QTest::newRow("IPv6 two gaps") << "1::2::3" << false;
    QTest::newRow("IPv6 three colons") << "1:::2" << false;
    QTest::newRow("IPv6 lone colon first") << ":1::2" << false;
    QTest::newRow("IPv6 nine groups") << "1:2:3:4:5:6:7:8:9" << false;
    QTest::newRow("IPv6 seven groups, no gap") << "1:2:3:4:5:6:7" << false;
    // All eight groups are written out, so nothing is left for the gap to stand for.
    QTest::newRow("IPv6 eight groups and a gap") << "1:2:3:4::5:6:7:8" << false;
    QTest::newRow("IPv6 group of five digits") << "12345::1" << false;
    // The tail follows the same rule as a plain IPv4 address: no leading zeros.
    QTest::newRow("IPv6 tail with a leading zero") << "::ffff:127.0.0.01" << false;
    QTest::newRow("IPv6 tail not last") << "::127.0.0.1:1" << false;
    QTest::newRow("colons only") << "::::" << false;
    QTest::newRow("dots only") << "..." << false;
    QTest::newRow("empty") << "" << false;
    QTest::newRow("option") << "-c1" << false;
    QTest::newRow("option with address") << "-x 127.0.0.1" << false;
    QTest::newRow("host name") << "localhost" << false;
}

void TestModuleScript::isToolAddress()
{
    QFETCH(QString, text);
    QFETCH(bool, valid);
    QCOMPARE(protocol::isToolAddress(text), valid);
}

void TestModuleScript::numericIpv4_data()
{
    QTest::addColumn<QString>("text");
    // A 64-bit column holds the whole unsigned 32-bit range and still has room for -1.
    QTest::addColumn<qint64>("address"); // -1 when refused

    QTest::newRow("loopback") << "127.0.0.1" << qint64(0x7f000001);
    // Zero is a valid result, so a caller must ask whether the optional holds a value and not
    // whether the number is nonzero.
    QTest::newRow("all zero") << "0.0.0.0" << qint64(0);
    QTest::newRow("all 255") << "255.255.255.255" << qint64(0xffffffff);
    // The first field becomes the highest byte: 192, 168, 100 and 200 are c0, a8, 64 and c8.
    QTest::newRow("three-digit parts") << "192.168.100.200" << qint64(0xc0a864c8);
    QTest::newRow("ten, not octal") << "127.0.0.10" << qint64(0x7f00000a);

    // Each of these reads as some address to inet_aton or QHostAddress.
    QTest::newRow("octal last part") << "127.0.0.010" << qint64(-1);
    // Read as octal, 0127 is 87, a different network from 127.
    QTest::newRow("octal first part") << "0127.0.0.2" << qint64(-1);
    QTest::newRow("zero padded") << "127.000.0.1" << qint64(-1);
    QTest::newRow("double zero") << "127.0.0.00" << qint64(-1);
    QTest::newRow("two parts") << "127.1" << qint64(-1);
    QTest::newRow("three parts") << "127.0.5" << qint64(-1);
    QTest::newRow("one number") << "2130706433" << qint64(-1);
    QTest::newRow("hexadecimal part") << "0x7f.0.0.1" << qint64(-1);
    QTest::newRow("trailing blank") << "127.0.0.1 " << qint64(-1);
    QTest::newRow("leading blank") << " 127.0.0.1" << qint64(-1);
    QTest::newRow("trailing line feed") << "1.2.3.4\n" << qint64(-1);
    QTest::newRow("part above 255") << "256.0.0.1" << qint64(-1);
    QTest::newRow("four digits") << "1.2.3.1000" << qint64(-1);
    QTest::newRow("plus sign") << "+1.2.3.4" << qint64(-1);
    QTest::newRow("minus sign") << "1.2.-3.4" << qint64(-1);
    QTest::newRow("empty part") << "1..3.4" << qint64(-1);
    QTest::newRow("trailing dot") << "1.2.3.4." << qint64(-1);
    QTest::newRow("five parts") << "1.2.3.4.5" << qint64(-1);
    QTest::newRow("non-ASCII digits") << QString::fromUtf8("١.٢.٣.٤") << qint64(-1);
    QTest::newRow("full-width digits") << QString::fromUtf8("１.2.3.4") << qint64(-1);
    QTest::newRow("IPv6") << "::1" << qint64(-1);
    QTest::newRow("host name") << "localhost" << qint64(-1);
    QTest::newRow("empty") << "" << qint64(-1);
}

void TestModuleScript::numericIpv4()
{
    QFETCH(QString, text);
    QFETCH(qint64, address);
    const std::optional<quint32> read = protocol::numericIpv4(text);
    QCOMPARE(read ? qint64(*read) : qint64(-1), address);
    // Both functions must accept exactly the same texts, or a caller that checks with one and
    // converts with the other would meet an empty optional.
    QCOMPARE(protocol::isDottedIpv4(text), address >= 0);
    // The way back must give the very text that was typed. This can hold because leading zeros and
    // short forms are refused, which leaves one spelling for each address.
    if (read)
        QCOMPARE(protocol::dottedIpv4(*read), text);
    // The message is built for accepted texts too: the function does no checking and repeats the
    // text as it is, blanks and line feeds included.
    QCOMPARE(protocol::notNumericIpv4Message(text), "Not a numeric IPv4 address: " + text);
}

void TestModuleScript::macInIpNeigh_data()
{
    QTest::addColumn<QByteArray>("output");
    QTest::addColumn<QString>("mac");

    QTest::newRow("reachable") << QByteArray(
                                      "192.168.0.10 dev eth0 lladdr 0a:1b:2c:3d:4e:5f REACHABLE\n")
                               << "0A:1B:2C:3D:4E:5F";
    // Either separator is accepted at each place and kept in the result; just the letters are
    // upper-cased.
    QTest::newRow("hyphens, mixed")
        << QByteArray("10.0.0.1 dev eth0 lladdr 0a-1b:2c-3d:4e-5f\n") << "0A-1B:2C-3D:4E-5F";
    QTest::newRow("IPv6 address before it")
        << QByteArray("fe80::0a1b:2c3d:4e5f:6a7b dev eth0 lladdr 11:22:33:44:55:66 STALE\n")
        << "11:22:33:44:55:66";
    // The first line has no lladdr, so the search must go on to the next line and not give up or
    // take part of the address.
    QTest::newRow("IPv6 line without lladdr, then the entry")
        << QByteArray("fe80:0:0:0:0:aa:bb:cc dev eth0 FAILED\n"
                      "10.0.0.1 dev eth0 lladdr de:ad:be:ef:00:01 REACHABLE\n")
        << "DE:AD:BE:EF:00:01";
    QTest::newRow("blanks and tabs")
        << QByteArray("10.0.0.1\tdev eth0  lladdr \t aa:bb:cc:dd:ee:ff") << "AA:BB:CC:DD:EE:FF";
    // Only the field directly after lladdr is considered, so the MAC further on does not count.
    QTest::newRow("lladdr without a MAC")
        << QByteArray("10.0.0.1 dev eth0 lladdr INCOMPLETE 0a:1b:2c:3d:4e:5f\n") << "";
    QTest::newRow("MAC without lladdr")
        << QByteArray("10.0.0.1 dev eth0 0a:1b:2c:3d:4e:5f\n") << "";
    // The whole field must be a MAC. Taking its first 17 characters would wrongly accept seven
    // pairs.
    QTest::newRow("longer than a MAC") << QByteArray("x lladdr 0a:1b:2c:3d:4e:5f:60\n") << "";
    // The length is given because the array would otherwise end at the first NUL: 9 characters
    // before the MAC, 17 in it, two NULs and " y" make 30. A NUL does not end a field, so this one
    // is too long to be a MAC.
    QTest::newRow("NUL after the MAC") << QByteArray("x lladdr 0a:1b:2c:3d:4e:5f\0\0 y", 30) << "";
    // No field follows the keyword, so the search must not reach past the end of the list.
    QTest::newRow("lladdr last") << QByteArray("10.0.0.1 dev eth0 lladdr") << "";
    QTest::newRow("failed entry") << QByteArray("192.168.0.10 dev eth0 FAILED\n") << "";
    QTest::newRow("empty") << QByteArray() << "";
}

void TestModuleScript::macInIpNeigh()
{
    QFETCH(QByteArray, output);
    QFETCH(QString, mac);
    QCOMPARE(protocol::macInIpNeigh(output), mac);
}

void TestModuleScript::macInArp_data()
{
    QTest::addColumn<QByteArray>("output");
    QTest::addColumn<QString>("mac");

    const QByteArray header =
        "Address                  HWtype  HWaddress           Flags Mask            Iface\n";
    // In this layout the MAC is the third field, after the address and the hardware type.
    QTest::newRow("entry") << header + "192.168.0.10             ether   de:ad:be:ef:00:01   C"
                                       "                     eth0\n"
                           << "DE:AD:BE:EF:00:01";
    QTest::newRow("hyphens") << QByteArray("10.0.0.1 ether 00-11-22-aa-bb-cc C eth0")
                             << "00-11-22-AA-BB-CC";
    // The hardware type is blank here, so splitting at blanks moves the fields up and makes eth0
    // the third one.
    QTest::newRow("incomplete entry")
        << header +
               "192.168.0.10                     (incomplete)                              eth0\n"
        << "";
    QTest::newRow("no entry") << QByteArray("192.168.0.10 (192.168.0.10) -- no entry\n") << "";
    // The MAC is the first field of one line and the second of the other, and neither place
    // counts.
    QTest::newRow("MAC in another column")
        << QByteArray("0a:1b:2c:3d:4e:5f ether x C eth0\n10.0.0.1 0a:1b:2c:3d:4e:5f\n") << "";
    // In this layout the MAC is the field after "at", whatever name stands in front of the
    // address.
    QTest::newRow("BSD form") << QByteArray("? (10.0.0.1) at 0a:1b:2c:3d:4e:5f [ether] on eth0\n")
                              << "0A:1B:2C:3D:4E:5F";
    QTest::newRow("BSD form with a name")
        << QByteArray("supply.lab (10.0.0.1) at de:ad:be:ef:00:01 [ether] PERM on eth0")
        << "DE:AD:BE:EF:00:01";
    QTest::newRow("BSD form, incomplete")
        << QByteArray("? (10.0.0.1) at <incomplete> on eth0\n") << "";
    QTest::newRow("BSD form, no entry") << QByteArray("No match found in 1 ARP entries\n") << "";
    // The field after "at" is [ether], so the MAC one place later is left alone.
    QTest::newRow("at, but the MAC elsewhere")
        << QByteArray("? (10.0.0.1) at [ether] 0a:1b:2c:3d:4e:5f on eth0\n") << "";
    QTest::newRow("header only") << header << "";
    QTest::newRow("empty") << QByteArray() << "";
}

void TestModuleScript::macInArp()
{
    QFETCH(QByteArray, output);
    QFETCH(QString, mac);
    QCOMPARE(protocol::macInArp(output), mac);
}

void TestModuleScript::setupScripts_data()
{
    QTest::addColumn<int>("script");
    QTest::addColumn<QList<QByteArray>>("items");
    // The progress value reached once all ticks of the script have run.
    QTest::addColumn<int>("shownBeforeWaiting");

    QList<QByteArray> tcp = {"\r\n", "\r\n", "1\r\n", "\r\n", "\r\n", "\r\n", "\r\n", "c0\r\n"};
    QList<QByteArray> udp = tcp;
    // The UDP script parts from the TCP one here: a different eighth item and one item more. Both
    // then go on with the same 16 empty lines and the closing "9", which makes 25 items for TCP
    // and 26 for UDP.
    udp.last() = "cc\r\n";
    udp << "01\r\n";
    for (int i = 0; i < 16; ++i) {
        tcp << "\r\n";
        udp << "\r\n";
    }
    tcp << "9\r\n";
    udp << "9\r\n";
    QTest::newRow("TCP") << 0 << tcp << 28;
    QTest::newRow("UDP") << 1 << udp << 29;
    QTest::newRow("IP change") << 2
                               << QList<QByteArray>{"\r\n", "\r\n", "0\r\n",        "10.0.5.77",
                                                    "\r\n", "Y",    "10.0.5.1\r\n", "8\r\n",
                                                    "N",    "N",    "9\r\n"}
                               << 35;
}

void TestModuleScript::setupScripts()
{
    QFETCH(int, script);
    // Script 2 is the address change; for the others the flag is true for 0, the TCP row, and
    // false for 1, the UDP row.
    const protocol::SetupScript run = script == 2 ? protocol::ipChangeScript("10.0.5.77")
                                                  : protocol::protocolSwitchScript(script == 0);
    QList<QByteArray> items;
    // Starts from the script's own first value, since the expected total includes it and not just
    // the steps.
    int shown = run.startProgress;
    for (const protocol::SetupTick &tick : run.ticks) {
        for (const protocol::SetupAction &action : tick) {
            // An action may move the bar without sending anything, so its advance is added outside
            // this condition.
            if (action.sends)
                items << action.item;
            shown += action.advance;
        }
    }
    QTEST(items, "items");
    QTEST(shown, "shownBeforeWaiting");
}

QTEST_MAIN(TestModuleScript)
#include "tst_modulescript.moc"
