// SPDX-License-Identifier: MIT
// polvane's module commands as a separate process: the reboot's pin messages
// and the wait for the supply to come back, the two setup scripts, and the
// MAC lookup on loopback.

#include "clihelpers.h"

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpServer>
#include <QTcpSocket>

using namespace clitest;

namespace {

// Glues the recorded chunks into one stream, so the Setup checks depend on the bytes and their
// order and not on how the socket happened to split them.
QByteArray joined(const QList<QByteArray> &items)
{
    QByteArray bytes;
    for (const QByteArray &item : items)
        bytes += item;
    return bytes;
}

} // namespace

// Each test makes a Store for the address it works with and runs the program as a child process,
// then judges it by exit code, output and, where a supply is simulated, by what that supply
// recorded. Qt Test pairs a slot with the one named after it plus _data and runs it once per row,
// so the two names must change together.
class TestCliModule : public QObject
{
    Q_OBJECT

private slots:
    void rebootWaits();
    void rebootWithoutModule();
    void rebootWaitNeedsTheSupplyToGoAway();
    void protocolSwitch();
    void ipChange();
    void rebootBoundedAgainstAMuteModule();
    void askedOnATerminal_data();
    void askedOnATerminal();
    void ipChangeRefusesABadAddress_data();
    void ipChangeRefusesABadAddress();
    void setupFails_data();
    void setupFails();
    void macOnLoopback();
};

void TestCliModule::rebootWaits()
{
    sim::SupplyOptions options;
    // The supply stays away for 1.5 s, which gives --wait an absence to notice before the return,
    // well inside the 60 s limit of the run.
    options.rebootDowntimeMs = 1500;
    const auto supply = startSupply(options);
    const Store store(supply->address());

    const Run result =
        run(store, {"--host", supply->address(), "--json", "reboot", "--wait", "--yes"}, 60000);
    QVERIFY2(result.exitCode == 0, result.err.constData());
    QCOMPARE(supply->rebootCount(), 1);
    // One result object: the pins sent, and the supply gone and back.
    const QJsonObject object = QJsonDocument::fromJson(result.out).object();
    QCOMPARE(object.value("host").toString(), supply->address());
    QCOMPARE(object.value("sent").toString(), QStringLiteral("pins 3, 7"));
    // The whole object is compared, so an additional key in read_back fails the test as much as a
    // wrong value.
    QCOMPARE(object.value("read_back").toObject(),
             (QJsonObject{{"went_away", true}, {"answers_again", true}}));
    const QList<QByteArray> pins = supply->received(sim::Port::Control);
    // Control traffic is compared as a list and not through joined(): the six messages must arrive
    // as separate items, in this order.
    const QList<QByteArray> expected = {
        QByteArray::fromHex("190700000007000000"), QByteArray::fromHex("1a0700000000000000"),
        QByteArray::fromHex("1b0700000003000000"), QByteArray::fromHex("190700000007000000"),
        QByteArray::fromHex("1a0700000000000000"), QByteArray::fromHex("1b0700000007000000")};
    QCOMPARE(pins, expected);
    // It is back: the wait ended on its answer to the test command.
    QVERIFY(!supply->rebooting());
    QCOMPARE(commands(*supply).last(), QStringLiteral("TEST\r\n"));
}

void TestCliModule::rebootWithoutModule()
{
    const auto supply = startSupply();
    // Only the control port refuses; the supply itself keeps running, so the error has to come
    // from the module's port.
    supply->setPortRefused(sim::Port::Control, true);
    const Store store(supply->address());

    const Run result = run(store, {"--host", supply->address(), "reboot", "--yes"}, 60000);
    QCOMPARE(result.exitCode, 3);
    // Equality with a one-element list also rules out a second line on stderr.
    QCOMPARE(result.errLines(),
             QStringList{"polvane: " + supply->address() + ": Connection to port 30704 refused"});
    QCOMPARE(supply->rebootCount(), 0);
}

void TestCliModule::rebootWaitNeedsTheSupplyToGoAway()
{
    // A module that takes the pin messages while the supply never restarts:
    // the simulated supply's own module listens elsewhere.
    sim::SupplyOptions options;
    // Moving the simulated module to 30705 frees 30704 on the same address; otherwise the listen()
    // below would find the port taken.
    options.controlPort = 30705;
    const auto supply = startSupply(options);
    QTcpServer module;
    QVERIFY(module.listen(QHostAddress(supply->address()), 30704));
    QList<QTcpSocket *> peers;
    // These handlers run in the test's own event loop, so the test must keep processing events
    // while the command talks to the module.
    connect(&module, &QTcpServer::newConnection, this, [&module, &peers]() {
        QTcpSocket *peer = module.nextPendingConnection();
        peers << peer;
        connect(peer, &QTcpSocket::readyRead, peer, [peer]() {
            peer->readAll();
            // The content is ignored and any message gets a reply. Without one the command would
            // end on the control port's time limit with exit code 3, as in
            // rebootBoundedAgainstAMuteModule(), and never reach the wait.
            peer->write("ok");
        });
    });
    const Store store(supply->address());

    QProcess process;
    start(process, store,
          {"--host", supply->address(), "reboot", "--wait", "--wait-timeout", "3", "--yes"});
    // QTRY_VERIFY_WITH_TIMEOUT keeps the event loop turning, which the fake module needs to accept
    // and answer. A blocking waitForFinished() would starve it.
    QTRY_VERIFY_WITH_TIMEOUT(process.state() == QProcess::NotRunning, 30000);
    // Exit code 1 sets a reboot that did not happen apart from the 3 of a module that cannot be
    // reached.
    QCOMPARE(process.exitCode(), 1);
    QVERIFY2(process.readAllStandardError().contains("did not reboot"), "no verdict");
    QCOMPARE(supply->rebootCount(), 0);
}

void TestCliModule::protocolSwitch()
{
    const auto supply = startSupply();
    const Store store(supply->address());

    const Run result =
        run(store, {"--host", supply->address(), "module", "protocol", "udp", "--yes"}, 60000);
    QVERIFY2(result.exitCode == 0, result.err.constData());
    QCOMPARE(result.out, QByteArray("Protocol set successfully\n"));
    // The expected script is 9 lines here, then 16 empty ones from the loop and a closing "9", 26
    // in all. One empty line more or fewer fails the comparison.
    QByteArray expected = "\r\n\r\n1\r\n\r\n\r\n\r\n\r\ncc\r\n01\r\n";
    for (int i = 0; i < 16; ++i)
        expected += "\r\n";
    expected += "9\r\n";
    QCOMPARE(joined(supply->received(sim::Port::Setup)), expected);
    // Checks the effect as well as the bytes: the simulated module has to have acted on the
    // script.
    QCOMPARE(supply->transport(), sim::Transport::Udp);

    // The next command finds the supply over UDP, as the panel's connection does.
    supply->clearReceived();
    // No option names the transport, so the command has to find UDP by itself.
    const Run on = run(store, {"--host", supply->address(), "on"});
    QVERIFY2(on.exitCode == 0, on.err.constData());
    QVERIFY(supply->outputOn());
}

void TestCliModule::ipChange()
{
    const auto supply = startSupply();
    const Store store(supply->address());
    const QString newAddress = PanelFixture::uniqueAddress();

    const Run result =
        run(store, {"--host", supply->address(), "module", "ip", newAddress, "--yes"}, 60000);
    QVERIFY2(result.exitCode == 0, result.err.constData());
    QCOMPARE(result.out, QByteArray("IP address set successfully\n"));
    const QByteArray gateway = newAddress.section(QLatin1Char('.'), 0, 2).toLatin1() + ".1\r\n";
    // The single letters Y and N go out without a line end, directly followed by the next answer,
    // while the other answers end in \r\n.
    QCOMPARE(joined(supply->received(sim::Port::Setup)),
             "\r\n\r\n0\r\n" + newAddress.toLatin1() + "\r\nY" + gateway + "8\r\nNN9\r\n");
    // From here on address() returns the new address; the store and the command line above were
    // built with the old one.
    QCOMPARE(supply->address(), newAddress);
}

void TestCliModule::rebootBoundedAgainstAMuteModule()
{
    const auto supply = startSupply();
    // Unlike a refused port, which fails at once, a silent one can only be ended by the command's
    // own time limit.
    supply->setPortSilent(sim::Port::Control, true);
    const Store store(supply->address());

    QElapsedTimer clock;
    clock.start();
    // The 60 s allowed here exceed the 30 s checked below, so the time measured is the command's
    // own limit and not that of the helper.
    const Run result = run(store, {"--host", supply->address(), "reboot", "--yes"}, 60000);
    QCOMPARE(result.exitCode, 3);
    // 20 s, and a generous margin for a loaded machine.
    QVERIFY2(clock.elapsed() < 30000, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(result.errLines().size(), 1);
    QVERIFY2(result.err.contains("control port 30704 did not answer within 20 s"),
             result.err.constData());
}

void TestCliModule::askedOnATerminal_data()
{
    QTest::addColumn<QStringList>("arguments");
    // Holds only the start of the question; the test appends a space and the supply's address,
    // which is known only at run time.
    QTest::addColumn<QString>("question");

    QTest::newRow("reboot") << QStringList{"reboot"} << "Reboot the supply at";
    QTest::newRow("module protocol")
        << QStringList{"module", "protocol", "udp"} << "Switch the module at";
}

void TestCliModule::askedOnATerminal()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, question);

    const auto supply = startSupply();
    const Store store(supply->address());
    // script(1) gives the command a terminal; anything but y is a no. Its
    // typescript goes to a file of the test's own.
    QTemporaryDir dir;
    QProcess process;
    process.setProcessEnvironment(environment(store));
    // With -e script passes on the exit code of the command, which the check for 1 relies on. The
    // -c text is parsed by a shell and its words are joined unquoted, so new rows should avoid
    // spaces and shell characters.
    process.start(QStringLiteral("script"),
                  {"-qec",
                   (QStringList{program(), "--host", supply->address()} + arguments).join(' '),
                   dir.filePath(QStringLiteral("typescript"))});
    QVERIFY(process.waitForStarted(5000));
    QByteArray shown;
    QElapsedTimer clock;
    clock.start();
    // The prompt may arrive in pieces, so output is collected until it is complete. If it never
    // comes, the loop gives up after 10 s and the next check prints what was shown.
    while (!shown.contains("[y/N]") && clock.elapsed() < 10000) {
        process.waitForReadyRead(100);
        shown += process.readAll();
    }
    QVERIFY2(shown.contains(question.toUtf8() + ' ' + supply->address().toUtf8()),
             shown.constData());
    process.write("n\n");
    QVERIFY(process.waitForFinished(10000));
    QCOMPARE(process.exitCode(), 1);
    // Neither port may have seen a byte: the question comes before any traffic that changes the
    // module.
    QVERIFY(supply->received(sim::Port::Control).isEmpty());
    QVERIFY(supply->received(sim::Port::Setup).isEmpty());
}

void TestCliModule::ipChangeRefusesABadAddress_data()
{
    QTest::addColumn<QString>("address");
    // A fragment is enough, since the test looks for it anywhere in stderr.
    QTest::addColumn<QString>("message");

    QTest::newRow("three parts") << "10.0.5"
                                 << "Not a numeric IPv4 address: 10.0.5";
    QTest::newRow("empty") << ""
                           << "Not a numeric IPv4 address: ";
    QTest::newRow("any address") << "0.0.0.0"
                                 << "not a host address";
    QTest::newRow("broadcast") << "255.255.255.255"
                               << "broadcast";
    QTest::newRow("multicast") << "224.0.0.1"
                               << "multicast";
    // The simulated module answers on loopback; a real network address would
    // leave it where no one reaches it.
    QTest::newRow("off loopback") << "192.168.0.20"
                                  << "not a loopback";
}

void TestCliModule::ipChangeRefusesABadAddress()
{
    QFETCH(QString, address);
    QFETCH(QString, message);

    const auto supply = startSupply();
    const Store store(supply->address());

    // --yes takes the confirmation out of play, so the refusal must come from the address check.
    const Run result = run(store, {"--host", supply->address(), "module", "ip", address, "--yes"});
    QCOMPARE(result.exitCode, 2);
    QVERIFY2(result.err.contains("Invalid new IP address"), result.err.constData());
    QVERIFY2(result.err.contains(message.toUtf8()), result.err.constData());
    // The address is judged before the setup script starts, so a bad one leaves the module
    // untouched.
    QVERIFY(supply->received(sim::Port::Setup).isEmpty());
}

void TestCliModule::setupFails_data()
{
    // True makes the setup port refuse connections, false leaves it silent; each must give its own
    // message with the same exit code.
    QTest::addColumn<bool>("refused");
    QTest::addColumn<QString>("message");

    QTest::newRow("port refused") << true << "Connection to port 9999 refused";
    QTest::newRow("module silent") << false << "No answer from the module on port 9999";
}

void TestCliModule::setupFails()
{
    QFETCH(bool, refused);
    QFETCH(QString, message);

    const auto supply = startSupply();
    if (refused)
        supply->setPortRefused(sim::Port::Setup, true);
    else
        supply->setPortSilent(sim::Port::Setup, true);
    const Store store(supply->address());

    const Run result =
        run(store, {"--host", supply->address(), "module", "protocol", "tcp", "--yes"}, 60000);
    QCOMPARE(result.exitCode, 3);
    // Nothing on stdout, so a script reading it cannot mistake the failure for a result.
    QCOMPARE(result.out, QByteArray());
    QCOMPARE(result.errLines(), QStringList{"polvane: " + supply->address() + ": " + message});
}

void TestCliModule::macOnLoopback()
{
    // Loopback has no neighbour entry, so the lookup ends in "unknown"; it
    // never leaves the host.
    const Store store(QStringLiteral("127.0.0.1"));
    // No supply is started at this address: the lookup has to end without one.
    const QString address = PanelFixture::uniqueAddress();
    const Run result = run(store, {"--host", address, "mac"}, 20000);
    QCOMPARE(result.exitCode, 3);
    QCOMPARE(result.errLines().size(), 1);
    QVERIFY(result.errLines().first().startsWith("polvane: " + address + ": MAC address unknown"));
}

// Runs the tests under a QCoreApplication, which needs no display but still provides the event
// loop.
QTEST_GUILESS_MAIN(TestCliModule)
#include "tst_cli_module.moc"
