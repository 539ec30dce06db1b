// The bytes the panel sends to the Ethernet module and the texts it reads from
// the host's tools, away from any socket, process or widget.

#include "netconfig/tooladdress.h"
#include "protocol/modulescript.h"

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
    void macInToolOutput_data();
    void macInToolOutput();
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
    QTest::newRow("IPv6") << "::1" << true;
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

void TestModuleScript::macInToolOutput_data()
{
    QTest::addColumn<QByteArray>("output");
    QTest::addColumn<QString>("mac");

    QTest::newRow("ip neigh") << QByteArray(
                                     "192.168.0.10 dev eth0 lladdr 0a:1b:2c:3d:4e:5f REACHABLE\n")
                              << "0A:1B:2C:3D:4E:5F";
    QTest::newRow("hyphens") << QByteArray("192.168.0.10  00-11-22-aa-bb-cc  dynamic\n")
                             << "00-11-22-AA-BB-CC";
    QTest::newRow("mixed separators") << QByteArray("x 0a:1b-2c:3d-4e:5f y") << "0A:1B-2C:3D-4E:5F";
    QTest::newRow("first of two") << QByteArray("aa:bb:cc:dd:ee:ff 11:22:33:44:55:66")
                                  << "AA:BB:CC:DD:EE:FF";
    QTest::newRow("arp table")
        << QByteArray("Address                  HWtype  HWaddress           Flags Mask  Iface\n"
                      "192.168.0.10             ether   de:ad:be:ef:00:01   C           eth0\n")
        << "DE:AD:BE:EF:00:01";
    QTest::newRow("failed entry") << QByteArray("192.168.0.10 dev eth0 FAILED\n") << "";
    QTest::newRow("five pairs only") << QByteArray("0a:1b:2c:3d:4e") << "";
    QTest::newRow("empty") << QByteArray() << "";
}

void TestModuleScript::macInToolOutput()
{
    QFETCH(QByteArray, output);
    QFETCH(QString, mac);
    QCOMPARE(netconfig::macInToolOutput(output), mac);
}

QTEST_MAIN(TestModuleScript)
#include "tst_modulescript.moc"
