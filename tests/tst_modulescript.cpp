// SPDX-License-Identifier: MIT
// The bytes the panel sends to the Ethernet module and the texts it reads from
// the host's tools, away from any socket, process or widget.

#include "protocol/modulescript.h"

#include <QHostAddress>
#include <QTest>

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
    void toolAddressAsResolved_data();
    void toolAddressAsResolved();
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
    QTest::newRow("only the low byte") << 0x1203 << QByteArray::fromHex("1b0700000003000000");
}

void TestModuleScript::pinMessages()
{
    QFETCH(int, value);
    QFETCH(QByteArray, states);

    const QList<QByteArray> expected = {QByteArray::fromHex("190700000007000000"),
                                        QByteArray::fromHex("1a0700000000000000"), states};
    QCOMPARE(netconfig::pinMessages(value), expected);
    for (const QByteArray &message : netconfig::pinMessages(value))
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
    QCOMPARE(netconfig::gatewayItem(address), item);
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
    QTest::newRow("four digits") << "1.2.3.0255" << false;
    QTest::newRow("surrounding blank") << " 1.2.3.4" << false;
    QTest::newRow("trailing dot") << "1.2.3.4." << false;
    QTest::newRow("trailing line feed") << "1.2.3.4\n" << false;
    QTest::newRow("letters") << "a.b.c.d" << false;
    QTest::newRow("non-ASCII digits") << QString::fromUtf8("١.٢.٣.٤") << false;
}

void TestModuleScript::isDottedIpv4()
{
    QFETCH(QString, text);
    QFETCH(bool, valid);
    QCOMPARE(netconfig::isDottedIpv4(text), valid);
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
    QTest::newRow("IPv6") << "::1" << false;
    QTest::newRow("empty") << "" << false;
    QTest::newRow("option") << "-c1" << false;
    QTest::newRow("option with address") << "-x 127.0.0.1" << false;
    QTest::newRow("host name") << "localhost" << false;
}

void TestModuleScript::isToolAddress()
{
    QFETCH(QString, text);
    QFETCH(bool, valid);
    QCOMPARE(netconfig::isToolAddress(text), valid);
}

void TestModuleScript::toolAddressAsResolved_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("dotted");

    QTest::newRow("normal") << "127.0.0.5"
                            << "127.0.0.5";
    QTest::newRow("three fields") << "127.0.5"
                                  << "127.0.0.5";
    QTest::newRow("two fields") << "127.1"
                                << "127.0.0.1";
    QTest::newRow("one number") << "2130706433"
                                << "127.0.0.1";
    QTest::newRow("hexadecimal") << "0x7f.0.0.1"
                                 << "127.0.0.1";
    QTest::newRow("octal") << "0177.0.0.1"
                           << "127.0.0.1";
    QTest::newRow("leading zeros") << "127.000.0.01"
                                   << "127.0.0.1";
    QTest::newRow("largest") << "255.255.255.255"
                             << "255.255.255.255";
}

void TestModuleScript::toolAddressAsResolved()
{
    // The connection reads the address with QHostAddress; the tools get that address.
    QFETCH(QString, typed);
    QFETCH(QString, dotted);
    const QHostAddress resolved(typed);
    QCOMPARE(resolved.protocol(), QAbstractSocket::IPv4Protocol);
    QCOMPARE(netconfig::dottedIpv4(resolved.toIPv4Address()), dotted);
    QCOMPARE(resolved.toString(), dotted);
    QVERIFY(netconfig::isToolAddress(dotted));
}

void TestModuleScript::macInIpNeigh_data()
{
    QTest::addColumn<QByteArray>("output");
    QTest::addColumn<QString>("mac");

    QTest::newRow("reachable") << QByteArray(
                                      "192.168.0.10 dev eth0 lladdr 0a:1b:2c:3d:4e:5f REACHABLE\n")
                               << "0A:1B:2C:3D:4E:5F";
    QTest::newRow("hyphens, mixed")
        << QByteArray("10.0.0.1 dev eth0 lladdr 0a-1b:2c-3d:4e-5f\n") << "0A-1B:2C-3D:4E-5F";
    QTest::newRow("IPv6 address before it")
        << QByteArray("fe80::0a1b:2c3d:4e5f:6a7b dev eth0 lladdr 11:22:33:44:55:66 STALE\n")
        << "11:22:33:44:55:66";
    QTest::newRow("IPv6 line without lladdr, then the entry")
        << QByteArray("fe80:0:0:0:0:aa:bb:cc dev eth0 FAILED\n"
                      "10.0.0.1 dev eth0 lladdr de:ad:be:ef:00:01 REACHABLE\n")
        << "DE:AD:BE:EF:00:01";
    QTest::newRow("blanks and tabs")
        << QByteArray("10.0.0.1\tdev eth0  lladdr \t aa:bb:cc:dd:ee:ff") << "AA:BB:CC:DD:EE:FF";
    QTest::newRow("lladdr without a MAC")
        << QByteArray("10.0.0.1 dev eth0 lladdr INCOMPLETE 0a:1b:2c:3d:4e:5f\n") << "";
    QTest::newRow("MAC without lladdr")
        << QByteArray("10.0.0.1 dev eth0 0a:1b:2c:3d:4e:5f\n") << "";
    QTest::newRow("longer than a MAC") << QByteArray("x lladdr 0a:1b:2c:3d:4e:5f:60\n") << "";
    QTest::newRow("NUL after the MAC") << QByteArray("x lladdr 0a:1b:2c:3d:4e:5f\0\0 y", 30) << "";
    QTest::newRow("lladdr last") << QByteArray("10.0.0.1 dev eth0 lladdr") << "";
    QTest::newRow("failed entry") << QByteArray("192.168.0.10 dev eth0 FAILED\n") << "";
    QTest::newRow("empty") << QByteArray() << "";
}

void TestModuleScript::macInIpNeigh()
{
    QFETCH(QByteArray, output);
    QFETCH(QString, mac);
    QCOMPARE(netconfig::macInIpNeigh(output), mac);
}

void TestModuleScript::macInArp_data()
{
    QTest::addColumn<QByteArray>("output");
    QTest::addColumn<QString>("mac");

    const QByteArray header =
        "Address                  HWtype  HWaddress           Flags Mask            Iface\n";
    QTest::newRow("entry") << header + "192.168.0.10             ether   de:ad:be:ef:00:01   C"
                                       "                     eth0\n"
                           << "DE:AD:BE:EF:00:01";
    QTest::newRow("hyphens") << QByteArray("10.0.0.1 ether 00-11-22-aa-bb-cc C eth0")
                             << "00-11-22-AA-BB-CC";
    QTest::newRow("incomplete entry")
        << header +
               "192.168.0.10                     (incomplete)                              eth0\n"
        << "";
    QTest::newRow("no entry") << QByteArray("192.168.0.10 (192.168.0.10) -- no entry\n") << "";
    QTest::newRow("MAC in another column")
        << QByteArray("0a:1b:2c:3d:4e:5f ether x C eth0\n10.0.0.1 0a:1b:2c:3d:4e:5f\n") << "";
    QTest::newRow("header only") << header << "";
    QTest::newRow("empty") << QByteArray() << "";
}

void TestModuleScript::macInArp()
{
    QFETCH(QByteArray, output);
    QFETCH(QString, mac);
    QCOMPARE(netconfig::macInArp(output), mac);
}

void TestModuleScript::setupScripts_data()
{
    QTest::addColumn<int>("script");
    QTest::addColumn<QList<QByteArray>>("items");
    QTest::addColumn<int>("shownBeforeWaiting");

    QList<QByteArray> tcp = {"\r\n", "\r\n", "1\r\n", "\r\n", "\r\n", "\r\n", "\r\n", "c0\r\n"};
    QList<QByteArray> udp = tcp;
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
    const netconfig::SetupScript run = script == 2 ? netconfig::ipChangeScript("10.0.5.77")
                                                   : netconfig::protocolSwitchScript(script == 0);
    QList<QByteArray> items;
    int shown = run.startProgress;
    for (const netconfig::SetupTick &tick : run.ticks) {
        for (const netconfig::SetupAction &action : tick) {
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
