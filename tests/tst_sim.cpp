// SPDX-License-Identifier: MIT
// The simulated supply and its Ethernet module: the pure reply, physics, pin
// and setup logic, then every port driven by plain sockets over loopback.

#include "expected.h"
#include "modulepeer.h"
#include "panelfixture.h"
#include "simulatedsupply.h"
#include "supplymodel.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QMutex>
#include <QNetworkDatagram>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTest>
#include <QThread>
#include <QUdpSocket>

#include <memory>

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using sim::Fault;
using sim::Port;
using sim::SimulatedSupply;
using sim::SupplyOptions;
using sim::Transport;

// Checks the simulator on two levels: direct calls compare the exact bytes and values of the
// model, while the wire tests compare what Client, sendScript and sendPins receive with what the
// supply recorded. Each wire test makes its own supply or tool process, so no test depends on the
// state another left. The helpers' waits block without running an event loop, so the supply has to
// serve its sockets from another thread. Rows from a _data slot reach the slot of the same base
// name one at a time, and the metatype declarations let the sim enums travel in those rows.
Q_DECLARE_METATYPE(sim::Fault)
Q_DECLARE_METATYPE(sim::Transport)
Q_DECLARE_METATYPE(sim::Port)

namespace {

// Upper bound in milliseconds for things that must happen; a passing test goes on as soon as they
// do. Proving that nothing arrives uses much shorter waits, because such a wait runs to its end
// each time.
constexpr int longWait = 5000;

// Builds one control message: the command byte, then mask and value as four bytes each, lowest
// byte first. For example pinMessage(0x1B, 7, 3) gives 1B 07 00 00 00 03 00 00 00. The highest
// index written is 8, so sim::pinMessageSize must be at least 9.
QByteArray pinMessage(quint8 command, quint32 mask, quint32 value)
{
    QByteArray message(sim::pinMessageSize, '\0');
    message[0] = char(command);
    for (int i = 0; i < 4; ++i) {
        message[1 + i] = char((mask >> (8 * i)) & 0xff);
        message[5 + i] = char((value >> (8 * i)) & 0xff);
    }
    return message;
}

// Starts a supply for one test. A failed start is only logged and the supply is returned all the
// same, so a test that depends on the start notices it through errorString() or a failing connect.
std::unique_ptr<SimulatedSupply> startedSupply(SupplyOptions options = SupplyOptions())
{
    // An address left at its default is swapped for a unique one, since the control and setup
    // ports have fixed numbers and two supplies on one address would collide. A caller that sets
    // another address keeps it.
    if (options.address == SupplyOptions().address)
        options.address = PanelFixture::uniqueAddress();
    auto supply = std::make_unique<SimulatedSupply>(options);
    if (!supply->start())
        qWarning("simulated supply did not start: %s", qPrintable(supply->errorString()));
    return supply;
}

QList<QByteArray> repeated(int times, const QByteArray &item)
{
    QList<QByteArray> items;
    for (int i = 0; i < times; ++i)
        items << item;
    return items;
}

// True when a TCP connect succeeds within longWait. It tells only that something accepts on the
// port, not that it answers; a refused connect on loopback returns at once instead of using up the
// wait.
bool connectsTo(const QString &address, quint16 port)
{
    QTcpSocket socket;
    socket.connectToHost(address, port);
    const bool connected = socket.waitForConnected(longWait);
    socket.abort();
    return connected;
}

// A command-port client over either transport, with blocking waits.
class Client
{
public:
    // Only stores the target. Nothing is opened until open(), so a test can set faults or refuse a
    // port between construction and the first traffic.
    Client(Transport kind, const QString &host, quint16 number)
        : transport(kind), address(host), port(number)
    {
    }

    // Over TCP this proves that the port accepts. Over UDP it only binds a free local port for the
    // replies to come back to, so it succeeds even when no supply is listening; refusedCommandPort
    // relies on that.
    bool open()
    {
        if (transport == Transport::Udp)
            return udp.bind(QHostAddress(QStringLiteral("127.0.0.1")), 0);
        tcp.connectToHost(address, port);
        return tcp.waitForConnected(longWait);
    }

    // Adds no line end, so a test can send several commands in one write. Over TCP the bytes are
    // only buffered here; the next wait on the socket, or the next event loop pass, writes them
    // out.
    void send(const QByteArray &bytes)
    {
        if (transport == Transport::Udp)
            udp.writeDatagram(bytes, QHostAddress(address), port);
        else
            tcp.write(bytes);
    }

    /// Sends a command with its CR LF and returns what came up to and with the first CR.
    QByteArray ask(const QByteArray &command)
    {
        // The supply needs the command's line end to tell where an item stops on a TCP stream, so
        // it is added here and not left to each caller.
        send(command + "\r\n");
        return untilCarriageReturn(longWait);
    }

    // Collects portions until a CR shows up, the time is over or the TCP peer has closed. The
    // result may hold more than one line when several arrive together, and it holds what came so
    // far, possibly nothing, when no CR arrived; callers compare the bytes to tell these cases
    // apart.
    QByteArray untilCarriageReturn(int timeoutMs)
    {
        QByteArray got;
        QElapsedTimer clock;
        clock.start();
        // The time limit covers the whole line, not each portion: every pass hands next() only
        // what is left of timeoutMs.
        while (!got.contains('\r') && clock.elapsed() < timeoutMs) {
            const QByteArray more = next(int(timeoutMs - clock.elapsed()));
            // A closed TCP socket makes waitForReadyRead return at once, so without this check the
            // loop would spin until the time is over. UDP has no connection to lose and leaves
            // only through the clock.
            if (more.isEmpty() && !alive())
                break;
            got += more;
        }
        return got;
    }

    /// Everything that arrives until nothing more has come for quietMs.
    QByteArray untilQuiet(int quietMs)
    {
        // The quiet time starts anew with each portion and there is no overall limit. It therefore
        // suits replies that end by themselves; for a fault that streams without end, the tests
        // lift the fault first and then drain.
        QByteArray got;
        for (;;) {
            const QByteArray more = next(quietMs);
            if (more.isEmpty())
                return got;
            got += more;
        }
    }

    /// The next portion: one datagram, or what TCP has at hand.
    QByteArray next(int timeoutMs)
    {
        // Hands out one datagram per call, which keeps the boundaries between the supply's
        // portions visible to the faults test. An empty result means the wait ran out.
        if (transport == Transport::Udp) {
            if (!udp.hasPendingDatagrams() && !udp.waitForReadyRead(timeoutMs))
                return {};
            return udp.hasPendingDatagrams() ? udp.receiveDatagram().data() : QByteArray();
        }
        // Bytes already buffered are handed out without waiting. This also delivers what arrived
        // before a close, because the buffer is looked at before the socket is waited on.
        if (tcp.bytesAvailable() == 0 && !tcp.waitForReadyRead(timeoutMs))
            return {};
        return tcp.readAll();
    }

    // UDP counts as alive at all times, as there is no connection state to ask.
    bool alive() const
    {
        return transport == Transport::Udp || tcp.state() == QAbstractSocket::ConnectedState;
    }

    // Public because some tests look at the connection state themselves, for example to see
    // whether a fault dropped it.
    QTcpSocket tcp;
    QUdpSocket udp;

private:
    Transport transport;
    QString address;
    quint16 port;
};

// Sends the items to the setup port one by one; false when one could not be sent.
bool sendScript(const QString &address, const QList<QByteArray> &items)
{
    // The whole script goes over one connection. The setup port number comes from the default
    // options, so this works only for a supply whose setup port was not changed.
    QTcpSocket socket;
    socket.connectToHost(address, SupplyOptions().setupPort);
    if (!socket.waitForConnected(longWait))
        return false;
    for (const QByteArray &item : items) {
        // Throws away the greeting and earlier answers. Only the arrival of an answer paces the
        // script, its text is not checked here.
        socket.readAll();
        socket.write(item);
        if (!socket.waitForBytesWritten(longWait))
            return false;
        // Paced like the panel: a short wait for the module's answer.
        socket.waitForReadyRead(50);
    }
    // Closes in order, after pending bytes are written, so the last item, which is the save in a
    // full script, is not cut off.
    socket.disconnectFromHost();
    // The peer may have closed already, and Qt does not allow waiting for a disconnect on an
    // unconnected socket.
    if (socket.state() != QAbstractSocket::UnconnectedState)
        socket.waitForDisconnected(longWait);
    return true;
}

// Sends the three messages for a pin value to the control port; true when the
// module echoed each of them.
bool sendPins(const QString &address, quint8 value)
{
    // Opens a connection of its own for each value. rebootThroughPins calls this twice, for 3 and
    // then 7, and so also shows that the module keeps its pin state from one connection to the
    // next.
    QTcpSocket socket;
    socket.connectToHost(address, SupplyOptions().controlPort);
    if (!socket.waitForConnected(longWait))
        return false;
    // Each message waits for its own echo before the next is sent, so the echoes cannot merge and
    // each can be compared with exactly the bytes that caused it.
    for (const QByteArray &message : expected::pinMessages(value)) {
        socket.write(message);
        if (!socket.waitForReadyRead(longWait) || socket.read(sim::pinMessageSize) != message)
            return false;
    }
    socket.close();
    return true;
}

} // namespace

// Qt Test finds the private slots through the meta object and runs them in the order of
// declaration, calling a slot once per row when a matching _data slot exists. The class has no
// fields, so anything a test needs is built inside its slot. A new test needs its slot declared
// here, or it will not run.
class TestSim : public QObject
{
    Q_OBJECT

private slots:
    // Pure logic
    void modelReplies_data();
    void modelReplies();
    void readingsFollowTheOutput_data();
    void readingsFollowTheOutput();
    void statusWord_data();
    void statusWord();
    void stampedReplies_data();
    void stampedReplies();
    void stampRangesApart();
    void cellsAndPassword();
    void ramp_data();
    void ramp();
    void restartForgetsState();
    void lineEndsAndKeywords_data();
    void lineEndsAndKeywords();
    void loopbackAddresses_data();
    void loopbackAddresses();
    void delivery_data();
    void delivery();
    void staleReplies_data();
    void staleReplies();
    void garbageIsNoProtocol();
    void garbageReplays();
    void pins_data();
    void pins();
    void setupDialogue_data();
    void setupDialogue();

    // Over the wire
    void replies_data();
    void replies();
    void recordsEveryCommand_data();
    void recordsEveryCommand();
    void recordsWhatWasSent();
    void cellsAndPasswordOverTheWire();
    void faults_data();
    void faults();
    void splitAndDelayTakeTheirTime_data();
    void splitAndDelayTakeTheirTime();
    void replyOverrides();
    void staleLinesOverTheWire_data();
    void staleLinesOverTheWire();
    void closesAroundAReply_data();
    void closesAroundAReply();
    void streamOnlyNeverAnswers();
    void trickleNeverEndsItsLine();
    void longLine();
    void randomUpToKeepsOrder();
    void unansweredMon();
    void refusedCommandPort_data();
    void refusedCommandPort();
    void refusedModulePorts_data();
    void refusedModulePorts();
    void silentPorts();
    void rampOverTheWire();
    void controlPortAcknowledges();
    void rebootThroughPins_data();
    void rebootThroughPins();
    void setupSwitchesProtocol_data();
    void setupSwitchesProtocol();
    void setupMovesToNewAddress();
    void setupKeepsNonLoopbackAway();
    void setupWithoutSaveChangesNothing();
    void startRefusesNonLoopback();
    void startFailsOnTakenPort();
    void stopAndStartAgain();
    void observerSeesItems();
    void replyDelayedOnce();
    void lateAnswersStayInOrder();
    void commandLineTool();
};

// The exact answer of a fresh model to one command. The rows fix two kinds of refusal: a known
// keyword with an unusable argument or a locked cell gives NAK, while a line whose keyword is
// unknown gives ERR.
void TestSim::modelReplies_data()
{
    QTest::addColumn<QByteArray>("command");
    QTest::addColumn<QByteArray>("reply");

    QTest::newRow("test") << QByteArray("TEST\r\n") << QByteArray("TEST:OK\r");
    QTest::newRow("current") << QByteArray("MRI\r\n") << QByteArray("MRI:0.0000\r");
    // The voltage is the one reading here that carries its unit after the number, so a client has
    // to strip it before converting.
    QTest::newRow("voltage") << QByteArray("MRV\r\n") << QByteArray("MRV:0.000 V\r");
    QTest::newRow("mosfet") << QByteArray("MRT\r\n") << QByteArray("MRT:25.00\r");
    QTest::newRow("shunt") << QByteArray("MRTS\r\n") << QByteArray("MRTS:25.00\r");
    QTest::newRow("dc link") << QByteArray("MRP\r\n") << QByteArray("MRP:48.00\r");
    QTest::newRow("version") << QByteArray("MVER\r\n")
                             << QByteArray("MVER:K71:POLVANE-SIM 20-10:2.3:\r");
    QTest::newRow("status") << QByteArray("MST\r\n") << QByteArray("MST:0000\r");
    QTest::newRow("on") << QByteArray("MON\r\n") << QByteArray("MON:OK\r");
    QTest::newRow("off") << QByteArray("MOFF\r\n") << QByteArray("MOFF:OK\r");
    QTest::newRow("reset") << QByteArray("MRESET\r\n") << QByteArray("MRESET:OK\r");
    QTest::newRow("set current") << QByteArray("MWI:1.5000000000\r\n") << QByteArray("MWI:OK\r");
    QTest::newRow("set negative") << QByteArray("MWI:-2.25\r\n") << QByteArray("MWI:OK\r");
    QTest::newRow("set current text") << QByteArray("MWI:abc\r\n") << QByteArray("NAK\r");
    // Numbers take a decimal point only, whatever the locale of the machine.
    QTest::newRow("set current comma") << QByteArray("MWI:1,5\r\n") << QByteArray("NAK\r");
    QTest::newRow("set current empty") << QByteArray("MWI:\r\n") << QByteArray("NAK\r");
    // A missing argument is refused like an empty one; it must not be taken as a setpoint of zero.
    QTest::newRow("set current bare") << QByteArray("MWI\r\n") << QByteArray("NAK\r");
    QTest::newRow("ramp") << QByteArray("MRM:2.0\r\n") << QByteArray("MRM:OK\r");
    QTest::newRow("ramp stop") << QByteArray("MRM:STOP\r\n") << QByteArray("MRM:OK\r");
    QTest::newRow("ramp text") << QByteArray("MRM:up\r\n") << QByteArray("NAK\r");
    QTest::newRow("slew set") << QByteArray("MWSR:2.5\r\n") << QByteArray("MWSR:OK\r");
    QTest::newRow("slew negative") << QByteArray("MWSR:-1\r\n") << QByteArray("NAK\r");
    // The slew rate reply starts with a "#" even in normal operation, unlike the other readings in
    // this table.
    QTest::newRow("slew read") << QByteArray("MRSR\r\n") << QByteArray("#MRSR:10.0\r");
    // Cell replies are the bare text without the keyword, so a client must remember which cell it
    // asked for. Cells 0 to 30 exist; the rows for 31 and -1 check both edges.
    QTest::newRow("cell 0") << QByteArray("MRG:0\r\n") << QByteArray("0.0\r");
    QTest::newRow("cell 13") << QByteArray("MRG:13\r\n") << QByteArray("0.8\r");
    QTest::newRow("cell 22") << QByteArray("MRG:22\r\n") << QByteArray("PV2026-0042\r");
    QTest::newRow("cell 27") << QByteArray("MRG:27\r\n") << QByteArray("POLVANE-SIM 20-10\r");
    QTest::newRow("cell 30") << QByteArray("MRG:30\r\n") << QByteArray("10.0\r");
    QTest::newRow("cell 31") << QByteArray("MRG:31\r\n") << QByteArray("NAK\r");
    QTest::newRow("cell -1") << QByteArray("MRG:-1\r\n") << QByteArray("NAK\r");
    QTest::newRow("cell text") << QByteArray("MRG:x\r\n") << QByteArray("NAK\r");
    // A locked model lets cell 13 be written but refuses cell 0. Which cells need the password is
    // a property of the cell, not of the value.
    QTest::newRow("write free") << QByteArray("MWG:13:0.9\r\n") << QByteArray("MWG:OK\r");
    QTest::newRow("write locked") << QByteArray("MWG:0:1.5\r\n") << QByteArray("NAK\r");
    QTest::newRow("write 31") << QByteArray("MWG:31:1\r\n") << QByteArray("NAK\r");
    QTest::newRow("write no value") << QByteArray("MWG:13\r\n") << QByteArray("NAK\r");
    QTest::newRow("password") << QByteArray("PASSWORD:polvane\r\n") << QByteArray("PASSWORD:OK\r");
    QTest::newRow("wrong password") << QByteArray("PASSWORD:guess\r\n") << QByteArray("NAK\r");
    QTest::newRow("empty password") << QByteArray("PASSWORD:\r\n") << QByteArray("NAK\r");
    QTest::newRow("dummy password") << QByteArray("PASSWORD:Wuxol\r\n") << QByteArray("NAK\r");
    QTest::newRow("unknown") << QByteArray("HELLO\r\n") << QByteArray("ERR\r");
    // Keywords are case sensitive: the lower-case form is an unknown command, not a current
    // reading.
    QTest::newRow("lower case") << QByteArray("mri\r\n") << QByteArray("ERR\r");
    QTest::newRow("empty line") << QByteArray("\r\n") << QByteArray("ERR\r");
    // A line without CR LF is answered as well, since splitting a stream into lines is not the
    // model's work.
    QTest::newRow("no line end") << QByteArray("TEST") << QByteArray("TEST:OK\r");
}

void TestSim::modelReplies()
{
    QFETCH(QByteArray, command);
    QFETCH(QByteArray, reply);
    // A new model for each row, so an "on" or a password from one row cannot change the answer of
    // another.
    sim::SupplyModel model;
    QCOMPARE(model.answer(command), reply);
}

// Setpoint and measured value are separate: with the output off, a setpoint of 2 A still reads 0.
// With it on, 2 A reads 0.530 V, which is 0.265 V per ampere, and the sign follows the current.
void TestSim::readingsFollowTheOutput_data()
{
    QTest::addColumn<QList<QByteArray>>("commands");
    QTest::addColumn<QByteArray>("current");
    QTest::addColumn<QByteArray>("voltage");
    QTest::addColumn<QByteArray>("status");

    QTest::newRow("off") << QList<QByteArray>{"MWI:2"} << QByteArray("MRI:0.0000\r")
                         << QByteArray("MRV:0.000 V\r") << QByteArray("MST:0000\r");
    QTest::newRow("on") << QList<QByteArray>{"MON", "MWI:2"} << QByteArray("MRI:2.0000\r")
                        << QByteArray("MRV:0.530 V\r") << QByteArray("MST:0001\r");
    QTest::newRow("negative") << QList<QByteArray>{"MON", "MWI:-2"} << QByteArray("MRI:-2.0000\r")
                              << QByteArray("MRV:-0.530 V\r") << QByteArray("MST:0001\r");
    // Switching off brings the readings to zero at once, although the setpoint was not changed.
    QTest::newRow("on then off") << QList<QByteArray>{"MON", "MWI:2", "MOFF"}
                                 << QByteArray("MRI:0.0000\r") << QByteArray("MRV:0.000 V\r")
                                 << QByteArray("MST:0000\r");
}

void TestSim::readingsFollowTheOutput()
{
    QFETCH(QList<QByteArray>, commands);
    QFETCH(QByteArray, current);
    QFETCH(QByteArray, voltage);
    QFETCH(QByteArray, status);
    sim::SupplyModel model;
    for (const QByteArray &command : commands)
        model.answer(command + "\r\n");
    QCOMPARE(model.answer("MRI\r\n"), current);
    QCOMPARE(model.answer("MRV\r\n"), voltage);
    QCOMPARE(model.answer("MST\r\n"), status);
    // The DC link sags a little under load but stays near its nominal 48 V.
    QVERIFY(qAbs(model.dcLinkVoltage() - 48.0) < 0.5);
}

// The word is the injected fault bits joined with bit 0 for the output, written as four upper-case
// hex digits. For example 0x84 with the output on gives 0x85, and 0xFE gives 0xFF.
void TestSim::statusWord_data()
{
    QTest::addColumn<bool>("on");
    QTest::addColumn<int>("injected");
    QTest::addColumn<bool>("reset");
    QTest::addColumn<QByteArray>("status");

    QTest::newRow("dc link fault") << false << 0x04 << false << QByteArray("MST:0004\r");
    QTest::newRow("on with crowbar") << true << 0x84 << false << QByteArray("MST:0085\r");
    QTest::newRow("high bits") << false << 0x108 << false << QByteArray("MST:0108\r");
    QTest::newRow("all faults") << true << 0xFE << false << QByteArray("MST:00FF\r");
    // The reset clears the injected bits but not bit 0: the output stays on, so 0001 is left.
    QTest::newRow("reset clears") << true << 0xFE << true << QByteArray("MST:0001\r");
}

void TestSim::statusWord()
{
    QFETCH(bool, on);
    QFETCH(int, injected);
    QFETCH(bool, reset);
    QFETCH(QByteArray, status);
    sim::SupplyModel model;
    model.setOutput(on);
    model.setStatusFaults(injected);
    // The reset is sent after the faults are set; the other way round it would have nothing to
    // clear and the row would prove nothing.
    if (reset)
        QCOMPARE(model.answer("MRESET\r\n"), QByteArray("MRESET:OK\r"));
    QCOMPARE(model.answer("MST\r\n"), status);
}

// With stamping on, a reading carries the number of its exchange instead of a measured value, so a
// test can tell which request an answer belongs to. The count starts at 0 and is kept per keyword.
void TestSim::stampedReplies_data()
{
    QTest::addColumn<QList<QByteArray>>("before");
    QTest::addColumn<QByteArray>("command");
    QTest::addColumn<QByteArray>("reply");

    const QList<QByteArray> none;
    QTest::newRow("first current") << none << QByteArray("MRI") << QByteArray("MRI:3.0000\r");
    // Two earlier reads make this exchange number 2: 3.0 + 2 x 0.001 = 3.002.
    QTest::newRow("third current")
        << QList<QByteArray>{"MRI", "MRI"} << QByteArray("MRI") << QByteArray("MRI:3.0020\r");
    // Reads of other keywords do not move the count of MRI, so the first current is still 3.0000.
    QTest::newRow("counted per command") << QList<QByteArray>{"MRV", "MRV", "MRT"}
                                         << QByteArray("MRI") << QByteArray("MRI:3.0000\r");
    QTest::newRow("voltage") << QList<QByteArray>{"MRV"} << QByteArray("MRV")
                             << QByteArray("MRV:12.001 V\r");
    QTest::newRow("MOSFET temperature")
        << QList<QByteArray>{"MRT", "MRT", "MRT"} << QByteArray("MRT") << QByteArray("MRT:20.30\r");
    QTest::newRow("shunt temperature")
        << QList<QByteArray>{"MRTS"} << QByteArray("MRTS") << QByteArray("MRTS:30.10\r");
    QTest::newRow("DC link") << none << QByteArray("MRP") << QByteArray("MRP:40.00\r");
    // Exchange 1000 comes back to the base value. A test that tells answers apart by their stamps
    // must therefore stay below 1000 current readings.
    QTest::newRow("wraps round") << repeated(1000, "MRI") << QByteArray("MRI")
                                 << QByteArray("MRI:3.0000\r");
    // After 51 reads the value is one step above the base, 20.0 + 0.1, which fits a period of 50.
    // Temperatures wrap much sooner than the current does.
    QTest::newRow("temperature wraps round")
        << repeated(51, "MRT") << QByteArray("MRT") << QByteArray("MRT:20.10\r");
    // The supply's own bits stay, the exchange is counted above them.
    QTest::newRow("status word") << QList<QByteArray>{"MON", "MST"} << QByteArray("MST")
                                 << QByteArray("MST:0201\r");
    // The count sits in the upper byte and starts at 1, so the second read shows 02. After 255
    // reads it is back at 01 and not at 00, which keeps a stamped word apart from a plain one.
    QTest::newRow("status word wraps round")
        << repeated(255, "MST") << QByteArray("MST") << QByteArray("MST:0100\r");
    // Both cells share the keyword MRG and so one count: reading cell 4 first makes the read of
    // cell 5 number 1.
    QTest::newRow("cell") << QList<QByteArray>{"MRG:4"} << QByteArray("MRG:5")
                          << QByteArray("cell 5 read 1\r");
    QTest::newRow("no such cell") << none << QByteArray("MRG:31") << QByteArray("NAK\r");
    // The whole keyword is compared, so MRIX does not count as an MRI.
    QTest::newRow("unknown commands uncounted")
        << QList<QByteArray>{"HELLO", "MRIX"} << QByteArray("MRI") << QByteArray("MRI:3.0000\r");
    // The output is on at 2 A, yet the reply shows the stamp. The end of stampedReplies checks
    // that the setpoint really took effect underneath.
    QTest::newRow("commands still act")
        << QList<QByteArray>{"MON", "MWI:2"} << QByteArray("MRI") << QByteArray("MRI:3.0000\r");
}

void TestSim::stampedReplies()
{
    QFETCH(QList<QByteArray>, before);
    QFETCH(QByteArray, command);
    QFETCH(QByteArray, reply);
    sim::SupplyModel model;
    model.setStamping(true);
    for (const QByteArray &item : before)
        model.answer(item + "\r\n");
    // Starts at -1, a value no exchange has, so a model that forgot to write the sequence would
    // fail the comparison.
    qint64 sequence = -1;
    QCOMPARE(model.answer(command + "\r\n", &sequence), reply);
    // The expected sequence is counted independently of the model, as the number of earlier
    // commands with the same keyword. This covers MON, MST and MRG as well as the stamped
    // readings.
    qint64 same = 0;
    for (const QByteArray &item : before)
        same += sim::commandKeyword(item) == sim::commandKeyword(command) ? 1 : 0;
    QCOMPARE(sequence, same);
    // Applies to the "commands still act" row only. Stamping changes the text of the reply and not
    // the physics, so the real current is there at once when stamping is switched off.
    if (before.contains("MWI:2")) {
        QCOMPARE(model.measuredCurrent(), 2.0);
        model.setStamping(false);
        QCOMPARE(model.answer("MRI\r\n"), QByteArray("MRI:2.0000\r"));
    }
}

void TestSim::stampRangesApart()
{
    // Every value of one stamp stays apart from every other stamp's even at
    // tenths, and consecutive values differ at the shown precision of a reading.
    const QList<sim::Stamp> &stamps = sim::stamps();
    QCOMPARE(stamps.size(), 5);
    for (const sim::Stamp &a : stamps) {
        // The last value before the wrap. The base itself is the first of the period, hence period
        // - 1: for the current that is 3.0 + 0.001 x 999 = 3.999.
        const double high = a.base + a.step * (a.period - 1);
        for (const sim::Stamp &b : stamps) {
            // Compares addresses, as both loops walk the same list by reference; a copy in either
            // loop would make each stamp collide with itself.
            if (&a == &b)
                continue;
            const double otherHigh = b.base + b.step * (b.period - 1);
            // One range has to lie wholly below the other with more than 0.1 between them.
            // Rounding to tenths moves each side by at most 0.05, so rounded values of two ranges
            // still cannot meet.
            QVERIFY2(high + 0.1 < b.base || otherHigh + 0.1 < a.base, a.keyword);
        }
        // The finest step a reader can be expected to see: thousandths for the fine stamps, tenths
        // for the temperatures and the DC link. The tiny tolerance below absorbs the binary
        // rounding of such steps.
        const double shown = a.step < 0.01 ? 0.001 : 0.1;
        QVERIFY2(a.step >= shown - 1e-12, a.keyword);
        QCOMPARE(sim::stampedValue(a, a.period), a.base);
        QVERIFY(sim::stampOf(a.keyword) == &a);
    }
    // Status and cells have no number range: the status counts in its upper byte and a cell names
    // its number and count as text.
    QVERIFY(!sim::stampOf("MST"));
    QVERIFY(!sim::stampOf("MRG"));
}

void TestSim::cellsAndPassword()
{
    // One model goes through the whole story, so the order of the steps matters: locked, unlocked,
    // then locked again by a wrong password. The value written while unlocked stays when the lock
    // returns.
    sim::SupplyModel model;
    QVERIFY(!model.unlocked());
    QCOMPARE(model.answer("MWG:29:0\r\n"), QByteArray("MWG:OK\r"));
    QCOMPARE(model.answer("MWG:4:15.0\r\n"), QByteArray("NAK\r"));
    QCOMPARE(model.cell(4), QStringLiteral("20.0"));

    QCOMPARE(model.answer("PASSWORD:polvane\r\n"), QByteArray("PASSWORD:OK\r"));
    QVERIFY(model.unlocked());
    QCOMPARE(model.answer("MWG:4:15.0\r\n"), QByteArray("MWG:OK\r"));
    QCOMPARE(model.answer("MRG:4\r\n"), QByteArray("15.0\r"));
    // A value keeps every ":" after the cell number.
    QCOMPARE(model.answer("MWG:26:2027-01-01 12:30:00\r\n"), QByteArray("MWG:OK\r"));
    QCOMPARE(model.cell(26), QStringLiteral("2027-01-01 12:30:00"));

    // A wrong password does more than fail, it also takes an earlier unlock away. A client can use
    // this to lock the cells again.
    QCOMPARE(model.answer("PASSWORD:Wuxol\r\n"), QByteArray("NAK\r"));
    QVERIFY(!model.unlocked());
    QCOMPARE(model.answer("MWG:4:12.0\r\n"), QByteArray("NAK\r"));
    QCOMPARE(model.cell(4), QStringLiteral("15.0"));

    // Cell 30 is the slew rate, whichever way it is written.
    QCOMPARE(model.answer("MWG:30:4.5\r\n"), QByteArray("MWG:OK\r"));
    // The rate and the cell are two views of one value. The rest goes both ways: a write to the
    // cell shows in MRSR, and MWSR shows in the cell. The cell is writable here although the model
    // is locked.
    QCOMPARE(model.slewRate(), 4.5);
    QCOMPARE(model.answer("MRSR\r\n"), QByteArray("#MRSR:4.5\r"));
    QCOMPARE(model.answer("MWSR:7.0\r\n"), QByteArray("MWSR:OK\r"));
    QCOMPARE(model.cell(30), QStringLiteral("7.0"));
}

// The setpoint moves by slew x time towards the target and stops there. Down from 3 at 5 A/s for
// 0.5 s gives 3 - 2.5 = 0.5; up at 2 A/s for 3 s would give 6 but is held at the target of 4.
void TestSim::ramp_data()
{
    QTest::addColumn<double>("slew");
    QTest::addColumn<double>("from");
    QTest::addColumn<double>("to");
    QTest::addColumn<double>("seconds");
    QTest::addColumn<double>("expected");

    QTest::newRow("halfway up") << 2.0 << 0.0 << 4.0 << 1.0 << 2.0;
    QTest::newRow("arrives") << 2.0 << 0.0 << 4.0 << 3.0 << 4.0;
    QTest::newRow("down") << 5.0 << 3.0 << -3.0 << 0.5 << 0.5;
    // A slew rate of zero is accepted and means that the ramp stands still, not that it jumps to
    // the target.
    QTest::newRow("no move at 0 A/s") << 0.0 << 1.0 << 5.0 << 10.0 << 1.0;
}

void TestSim::ramp()
{
    QFETCH(double, slew);
    QFETCH(double, from);
    QFETCH(double, to);
    QFETCH(double, seconds);
    QFETCH(double, expected);
    sim::SupplyModel model;
    // The order counts: the rate has to be in place before the ramp starts, and MWI puts the
    // setpoint at its starting value directly, without a ramp.
    model.answer("MWSR:" + QByteArray::number(slew) + "\r\n");
    model.answer("MWI:" + QByteArray::number(from) + "\r\n");
    QCOMPARE(model.answer("MRM:" + QByteArray::number(to) + "\r\n"), QByteArray("MRM:OK\r"));
    // Small steps, as the simulator's clock takes them.
    for (int i = 0; i < int(seconds * 50); ++i)
        model.step(0.02);
    // Many steps of 0.02 s add up small rounding errors, so the result is compared with a
    // tolerance and not for equality.
    QVERIFY2(qAbs(model.setpoint() - expected) < 1e-6,
             qPrintable(QString::number(model.setpoint())));
    QCOMPARE(model.answer("MRM:STOP\r\n"), QByteArray("MRM:OK\r"));
    const double stopped = model.setpoint();
    // A full second would move a running ramp clearly in the rows with a rate, so an unchanged
    // setpoint shows that STOP ended it. Stopping a ramp that has already arrived is answered with
    // OK as well.
    model.step(1.0);
    QCOMPARE(model.setpoint(), stopped);
    QVERIFY(!model.ramping());
}

// Each piece of state is first moved away from its starting value: output on, setpoint 3, a ramp
// towards 8 under way, unlocked. A restart that missed one of them would show.
void TestSim::restartForgetsState()
{
    sim::SupplyModel model;
    model.answer("MON\r\n");
    model.answer("MWI:3\r\n");
    model.answer("MRM:8\r\n");
    model.answer("PASSWORD:polvane\r\n");
    model.restart();
    QVERIFY(!model.outputOn());
    QCOMPARE(model.setpoint(), 0.0);
    QVERIFY(!model.ramping());
    QVERIFY(!model.unlocked());
}

// CR LF, a lone LF and a lone CR all end a line. The keyword ends at the first colon, so later
// colons belong to the argument, and an empty line gives an empty keyword.
void TestSim::lineEndsAndKeywords_data()
{
    QTest::addColumn<QByteArray>("item");
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QByteArray>("keyword");

    QTest::newRow("crlf") << QByteArray("MRI\r\n") << QByteArray("MRI") << QByteArray("MRI");
    QTest::newRow("lf") << QByteArray("MRI\n") << QByteArray("MRI") << QByteArray("MRI");
    QTest::newRow("cr") << QByteArray("MRI\r") << QByteArray("MRI") << QByteArray("MRI");
    QTest::newRow("argument") << QByteArray("MRG:12\r\n") << QByteArray("MRG:12")
                              << QByteArray("MRG");
    QTest::newRow("two colons") << QByteArray("MWG:3:a:b\r\n") << QByteArray("MWG:3:a:b")
                                << QByteArray("MWG");
    QTest::newRow("empty") << QByteArray("\r\n") << QByteArray() << QByteArray();
}

void TestSim::lineEndsAndKeywords()
{
    QFETCH(QByteArray, item);
    QFETCH(QByteArray, line);
    QFETCH(QByteArray, keyword);
    QCOMPARE(sim::stripLineEnd(item), line);
    QCOMPARE(sim::commandKeyword(item), keyword);
}

// Only a full dotted quad that begins with 127 counts. This keeps the simulator on the local
// machine, so the check is strict and refuses in doubt.
void TestSim::loopbackAddresses_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<bool>("loopback");

    QTest::newRow("localhost") << "127.0.0.1" << true;
    QTest::newRow("other loopback") << "127.12.34.56" << true;
    QTest::newRow("private") << "192.168.0.10" << false;
    QTest::newRow("ten") << "10.0.0.5" << false;
    QTest::newRow("public") << "8.8.8.8" << false;
    // Looser parsers such as inet_aton read this as 127.0.0.1. It is refused here, as are the
    // three-part and signed forms, so text that parsers read differently cannot pass.
    QTest::newRow("short form") << "127.1" << false;
    QTest::newRow("three parts") << "127.0.5" << false;
    QTest::newRow("out of range") << "127.0.0.256" << false;
    QTest::newRow("signed") << "127.0.0.+1" << false;
    // Names are refused even when they usually mean loopback, as what a name resolves to depends
    // on the machine.
    QTest::newRow("name") << "localhost" << false;
    QTest::newRow("ipv6") << "::1" << false;
    QTest::newRow("empty") << "" << false;
}

void TestSim::loopbackAddresses()
{
    QFETCH(QString, address);
    QFETCH(bool, loopback);
    QCOMPARE(sim::isLoopbackAddress(address), loopback);
}

// Shows how planDelivery turns one reply and a fault into portions with their delays, plus whether
// the connection is dropped at the end. The parameter means something else for each fault:
// milliseconds for a delay, a byte count for a flood or a long line.
void TestSim::delivery_data()
{
    QTest::addColumn<Fault>("fault");
    QTest::addColumn<int>("parameter");
    QTest::addColumn<QList<QByteArray>>("portions");
    QTest::addColumn<QList<int>>("delays");
    QTest::addColumn<bool>("drop");

    const QList<QByteArray> whole = {"TEST:OK\r"};
    QTest::newRow("none") << Fault::None << 0 << whole << QList<int>{0} << false;
    // Silent and stream only give no portions and no drop, while the two "before" faults give no
    // portions but do drop. For a client the difference is between a timeout and a closed
    // connection.
    QTest::newRow("silent") << Fault::Silent << 0 << QList<QByteArray>() << QList<int>() << false;
    QTest::newRow("delayed") << Fault::Delayed << 250 << whole << QList<int>{250} << false;
    // The reply is cut after its third byte and the parameter is the delay of the second piece;
    // with 0 it falls back to 30 ms, as the next row shows.
    QTest::newRow("split") << Fault::Split << 80 << QList<QByteArray>{"TES", "T:OK\r"}
                           << QList<int>{0, 80} << false;
    QTest::newRow("split default")
        << Fault::Split << 0 << QList<QByteArray>{"TES", "T:OK\r"} << QList<int>{0, 30} << false;
    QTest::newRow("crlf") << Fault::CrLf << 0 << QList<QByteArray>{"TEST:OK\r\n"} << QList<int>{0}
                          << false;
    // The length has to be given, because the NUL in the middle would otherwise end the string
    // after "TES".
    QTest::newRow("nul") << Fault::NulBytes << 0 << QList<QByteArray>{QByteArray("TES\0T:OK\r", 9)}
                         << QList<int>{0} << false;
    // Half of the eight bytes go out, then the connection drops. "Reset inside" sends the same
    // half and differs only in how the connection ends, which closesAroundAReply checks on a real
    // socket.
    QTest::newRow("drop") << Fault::Drop << 0 << QList<QByteArray>{"TEST"} << QList<int>{0} << true;
    QTest::newRow("no terminator")
        << Fault::NoTerminator << 0 << QList<QByteArray>{"TEST:OK"} << QList<int>{0} << false;
    // The alphabet repeats up to the wanted length: 26 letters and then four more make 30. There
    // is no CR, so a client that waits for one never finds the end of the line.
    QTest::newRow("flood") << Fault::Flood << 30
                           << QList<QByteArray>{"ABCDEFGHIJKLMNOPQRSTUVWXYZABCD"} << QList<int>{0}
                           << false;
    QTest::newRow("close before") << Fault::CloseBefore << 0 << QList<QByteArray>() << QList<int>()
                                  << true;
    QTest::newRow("reset before") << Fault::ResetBefore << 0 << QList<QByteArray>() << QList<int>()
                                  << true;
    QTest::newRow("reset inside") << Fault::ResetInside << 0 << QList<QByteArray>{"TEST"}
                                  << QList<int>{0} << true;
    QTest::newRow("close after") << Fault::CloseAfter << 0 << whole << QList<int>{0} << true;
    QTest::newRow("reset after") << Fault::ResetAfter << 0 << whole << QList<int>{0} << true;
    QTest::newRow("stream only") << Fault::StreamOnly << 0 << QList<QByteArray>() << QList<int>()
                                 << false;
    // Nothing is planned for a trickle, as its bytes do not come from the reply;
    // trickleNeverEndsItsLine sees them on the wire.
    QTest::newRow("trickle") << Fault::Trickle << 10 << QList<QByteArray>() << QList<int>()
                             << false;
    // The parameter counts the digits, and the CR comes on top: 12 gives 13 bytes. This line does
    // end, it is only longer than expected.
    QTest::newRow("long line") << Fault::LongLine << 12 << QList<QByteArray>{"999999999999\r"}
                               << QList<int>{0} << false;
    // Without a generator passed in, the plan holds the full 70 ms, which is the upper bound.
    QTest::newRow("random up to") << Fault::RandomUpTo << 70 << whole << QList<int>{70} << false;
}

void TestSim::delivery()
{
    QFETCH(Fault, fault);
    QFETCH(int, parameter);
    QFETCH(QList<QByteArray>, portions);
    QFETCH(QList<int>, delays);
    QFETCH(bool, drop);
    const sim::Delivery delivery = sim::planDelivery("TEST:OK\r", fault, parameter);
    // The portions are split into two lists so that a wrong text and a wrong delay fail in
    // separate comparisons.
    QList<QByteArray> bytes;
    QList<int> waits;
    for (const sim::Portion &portion : delivery.portions) {
        bytes << portion.bytes;
        waits << portion.delayMs;
    }
    QCOMPARE(bytes, portions);
    QCOMPARE(waits, delays);
    QCOMPARE(delivery.dropAfter, drop);
    // An empty answer stays empty under every fault.
    QVERIFY(sim::planDelivery(QByteArray(), fault, parameter).portions.isEmpty());
}

// A stale line is another reading's reply with a "#" in front. StaleAfterLf puts an LF and that
// line ahead of the true reply, and StaleInstead sends it in place of the true reply.
void TestSim::staleReplies_data()
{
    QTest::addColumn<QByteArray>("keyword");
    QTest::addColumn<Fault>("fault");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QByteArray>("other");
    QTest::addColumn<QByteArray>("sent");

    QTest::newRow("current, stale ahead")
        << QByteArray("MRI") << Fault::StaleAfterLf << QByteArray("MRI:1.5\r")
        << QByteArray("MRV:12.0 V\r") << QByteArray("\n#MRV:12.0 V\rMRI:1.5\r");
    QTest::newRow("status, stale instead")
        << QByteArray("MST") << Fault::StaleInstead << QByteArray("MST:0001\r")
        << QByteArray("MRI:1.5\r") << QByteArray("#MRI:1.5\r");
    // A line that already starts with "#" does not get a second one, and the true reply keeps its
    // own.
    QTest::newRow("marked already")
        << QByteArray("MRSR") << Fault::StaleAfterLf << QByteArray("#MRSR:10.0\r")
        << QByteArray("#MRV:0.1 V\r") << QByteArray("\n#MRV:0.1 V\r#MRSR:10.0\r");
    // Where the command has no answer, no stale line is made up either, although one is at hand.
    QTest::newRow("no answer stays none")
        << QByteArray("MON") << Fault::StaleAfterLf << QByteArray() << QByteArray("MRV:0.1 V\r")
        << QByteArray();
}

void TestSim::staleReplies()
{
    QFETCH(QByteArray, keyword);
    QFETCH(Fault, fault);
    QFETCH(QByteArray, reply);
    QFETCH(QByteArray, other);
    QFETCH(QByteArray, sent);
    // The stale line always names another reading than the one asked.
    QVERIFY(sim::otherReading(keyword) != keyword);
    QCOMPARE(sim::staleReply(reply, other, fault), sent);
}

void TestSim::garbageIsNoProtocol()
{
    // The bytes are random, so one round could pass by luck; the rules are checked on twenty
    // draws.
    for (int round = 0; round < 20; ++round) {
        const sim::Delivery delivery = sim::planDelivery("MRI:1.0000\r", Fault::Garbage, 0);
        QCOMPARE(delivery.portions.size(), 1);
        const QByteArray bytes = delivery.portions.first().bytes;
        QVERIFY(bytes.endsWith('\r'));
        QVERIFY(bytes.size() > 1);
        // All bytes before the closing CR lie at 0x80 or above. They are outside ASCII, so garbage
        // can never look like a keyword, a digit or an early line end.
        for (int i = 0; i < bytes.size() - 1; ++i)
            QVERIFY2(uchar(bytes.at(i)) >= 0x80, bytes.toHex().constData());
    }
    const int flood =
        sim::planDelivery("MRI:1.0000\r", Fault::Flood, 0).portions.first().bytes.size();
    QCOMPARE(flood, 64 * 1024);
}

void TestSim::garbageReplays()
{
    // The same seed gives the same bytes, from the pure plan and on the wire.
    QRandomGenerator first(7), second(7);
    // Two generators with the same seed are drawn in step. With a shared one the second call would
    // continue the sequence and give other bytes.
    for (int round = 0; round < 5; ++round)
        QCOMPARE(
            sim::planDelivery("MRI:1.0000\r", Fault::Garbage, 0, &first).portions.first().bytes,
            sim::planDelivery("MRI:1.0000\r", Fault::Garbage, 0, &second).portions.first().bytes);

    SupplyOptions options;
    options.garbageSeed = 7;
    const auto supply = startedSupply(options);
    Client client(Transport::Tcp, supply->address(), supply->commandPort());
    QVERIFY(client.open());
    QList<QByteArray> runs[2];
    // Setting the fault again makes the supply begin its seeded sequence anew, which is why the
    // second run must match the first byte for byte.
    for (QList<QByteArray> &run : runs) {
        supply->setFault(Fault::Garbage);
        for (int i = 0; i < 3; ++i)
            run << client.ask("MRI");
    }
    QCOMPARE(runs[0], runs[1]);
    QCOMPARE(runs[0].size(), 3);
    // Within a run the sequence moves on. Without this check a supply that repeated one fixed
    // answer would pass the comparison above.
    QVERIFY(runs[0].at(0) != runs[0].at(1));
}

// The module restarts when the pins go from 3 directly to 7. Each row lists, message by message,
// whether apply() reports a restart, and the pin states that remain at the end.
void TestSim::pins_data()
{
    QTest::addColumn<QList<QByteArray>>("messages");
    QTest::addColumn<QList<bool>>("restarts");
    QTest::addColumn<quint32>("states");

    // Each value takes three messages, so the sequence has six, and only the last one reports the
    // restart.
    QList<QByteArray> threeThenSeven = expected::pinMessages(3) + expected::pinMessages(7);
    QTest::newRow("3 then 7") << threeThenSeven
                              << QList<bool>{false, false, false, false, false, true} << 7u;
    // Reaching 7 without having been at 3 is no restart, so pins that are merely set high do no
    // harm.
    QTest::newRow("7 alone") << expected::pinMessages(7) << QList<bool>{false, false, false} << 7u;
    QTest::newRow("3 alone") << expected::pinMessages(3) << QList<bool>{false, false, false} << 3u;
    // A value in between breaks the sequence, while repeating 3, as in the next row, keeps it
    // alive.
    QTest::newRow("3, 0, 7") << QList<QByteArray>{pinMessage(0x1B, 7, 3), pinMessage(0x1B, 7, 0),
                                                  pinMessage(0x1B, 7, 7)}
                             << QList<bool>{false, false, false} << 7u;
    QTest::newRow("3, 3, 7") << QList<QByteArray>{pinMessage(0x1B, 7, 3), pinMessage(0x1B, 7, 3),
                                                  pinMessage(0x1B, 7, 7)}
                             << QList<bool>{false, false, true} << 7u;
    // Only the pins in the mask change. Mask 3 sets the pins to 3; mask 4 with value 0xff then
    // adds only bit 2, and 3 | 4 = 7 completes the sequence.
    QTest::newRow("masked pins") << QList<QByteArray>{pinMessage(0x1B, 3, 3),
                                                      pinMessage(0x1B, 4, 0xff)}
                                 << QList<bool>{false, true} << 7u;
    // A message one byte short is ignored: no restart is reported and the pins stay at 3.
    QTest::newRow("short message")
        << QList<QByteArray>{pinMessage(0x1B, 7, 3), pinMessage(0x1B, 7, 7).left(8)}
        << QList<bool>{false, false} << 3u;
}

void TestSim::pins()
{
    QFETCH(QList<QByteArray>, messages);
    QFETCH(QList<bool>, restarts);
    QFETCH(quint32, states);
    sim::ModulePins pins;
    QList<bool> seen;
    for (const QByteArray &message : messages)
        seen << pins.apply(message);
    QCOMPARE(seen, restarts);
    QCOMPARE(pins.states(), states);
}

void TestSim::setupDialogue_data()
{
    QTest::addColumn<QList<QByteArray>>("chunks");
    QTest::addColumn<bool>("saved");
    QTest::addColumn<int>("transport");
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("gateway");

    // Joins a script into one block of bytes; together with bytewise it feeds the same script in
    // the largest and the smallest chunks. TCP may cut the stream anywhere, so the dialogue must
    // come to the same result each time.
    const auto merged = [](const QList<QByteArray> &items) {
        QByteArray all;
        for (const QByteArray &item : items)
            all += item;
        return all;
    };
    const auto bytewise = [&merged](const QList<QByteArray> &items) {
        QList<QByteArray> bytes;
        for (const char byte : merged(items))
            bytes << QByteArray(1, byte);
        return bytes;
    };
    // Stands for "protocol not changed"; setupDialogue maps a change without a transport to the
    // same -1.
    const int none = -1;
    const int tcp = int(Transport::Tcp);
    const int udp = int(Transport::Udp);
    const QList<QByteArray> toUdp = expected::protocolScript(false);
    const QList<QByteArray> toTcp = expected::protocolScript(true);
    const QList<QByteArray> moveAddress = expected::addressScript("127.9.8.7");

    QTest::newRow("to udp") << toUdp << true << udp << QString() << QString();
    QTest::newRow("to tcp") << toTcp << true << tcp << QString() << QString();
    QTest::newRow("to udp, merged")
        << QList<QByteArray>{merged(toUdp)} << true << udp << QString() << QString();
    QTest::newRow("to udp, bytewise") << bytewise(toUdp) << true << udp << QString() << QString();
    QTest::newRow("address") << moveAddress << true << none << "127.9.8.7"
                             << "127.9.8.1";
    QTest::newRow("address, merged")
        << QList<QByteArray>{merged(moveAddress)} << true << none << "127.9.8.7"
        << "127.9.8.1";
    QTest::newRow("address, bytewise") << bytewise(moveAddress) << true << none << "127.9.8.7"
                                       << "127.9.8.1";
    // The last item of a script is the one that saves. Without it, nothing entered before may be
    // reported as a change.
    QTest::newRow("address, not saved")
        << moveAddress.mid(0, moveAddress.size() - 1) << false << none << QString() << QString();
    QTest::newRow("protocol, not saved")
        << toUdp.mid(0, toUdp.size() - 1) << false << none << QString() << QString();
    // Walking through the menus with empty entries and leaving without saving reports no change
    // either.
    QTest::newRow("only enter") << QList<QByteArray>{"\r\n", "\r\n", "8\r\n", "N"} << false << none
                                << QString() << QString();
}

void TestSim::setupDialogue()
{
    QFETCH(QList<QByteArray>, chunks);
    QFETCH(bool, saved);
    QFETCH(int, transport);
    QFETCH(QString, address);
    QFETCH(QString, gateway);
    sim::SetupDialogue dialogue;
    QVERIFY(!sim::SetupDialogue::greeting().isEmpty());
    // Holds the last saved change. A later chunk that saves nothing must not erase it, so it is
    // only written when takeSaved() returns something.
    std::optional<sim::SetupChange> change;
    for (const QByteArray &chunk : chunks) {
        const QByteArray answer = dialogue.feed(chunk);
        // Every line is answered, so the panel's pacing wait ends early.
        if (chunk.contains('\n'))
            QVERIFY(!answer.isEmpty());
        if (auto now = dialogue.takeSaved())
            change = now;
    }
    // Rows without a save end here, as there is no change whose fields could be compared.
    QCOMPARE(change.has_value(), saved);
    if (!change)
        return;
    QCOMPARE(change->transport ? int(*change->transport) : -1, transport);
    QCOMPARE(change->address, address);
    QCOMPARE(change->gateway, gateway);
}

// Most answers are given as patterns, so that digits that depend on the physics may vary while
// keyword, number of decimals, unit and line end may not. The DC link pattern asks for
// forty-something volts because the link can sag below 48.
void TestSim::replies_data()
{
    QTest::addColumn<Transport>("transport");
    QTest::addColumn<QByteArray>("command");
    QTest::addColumn<QString>("pattern");

    const QList<QPair<QByteArray, QString>> rows = {
        {"TEST", "^TEST:OK\\r$"},
        {"MRI", "^MRI:-?\\d+\\.\\d{4}\\r$"},
        {"MRV", "^MRV:-?\\d+\\.\\d{3} V\\r$"},
        {"MRT", "^MRT:\\d+\\.\\d{2}\\r$"},
        {"MRTS", "^MRTS:\\d+\\.\\d{2}\\r$"},
        {"MRP", "^MRP:4\\d\\.\\d{2}\\r$"},
        {"MVER", "^MVER:K71:POLVANE-SIM 20-10:2\\.3:\\r$"},
        {"MST", "^MST:[0-9A-F]{4}\\r$"},
        {"MON", "^MON:OK\\r$"},
        {"MOFF", "^MOFF:OK\\r$"},
        {"MRESET", "^MRESET:OK\\r$"},
        {"MWI:0.5000000000", "^MWI:OK\\r$"},
        {"MRM:1.0", "^MRM:OK\\r$"},
        {"MRM:STOP", "^MRM:OK\\r$"},
        {"MRM:fast", "^NAK\\r$"},
        {"MWSR:10.0", "^MWSR:OK\\r$"},
        {"MRSR", "^#MRSR:10\\.0\\r$"},
        {"MRG:27", "^POLVANE-SIM 20-10\\r$"},
        {"MRG:40", "^NAK\\r$"},
        {"MWG:14:0.06", "^MWG:OK\\r$"},
        {"MWG:5:2.0", "^NAK\\r$"},
        {"PASSWORD:polvane", "^PASSWORD:OK\\r$"},
        {"PASSWORD:Wuxol", "^NAK\\r$"},
        {"BOGUS", "^ERR\\r$"},
    };
    // Each command runs over both transports, so TCP and UDP cannot drift apart in what they
    // answer.
    for (const Transport transport : {Transport::Tcp, Transport::Udp}) {
        const char *name = transport == Transport::Tcp ? "tcp" : "udp";
        for (const auto &row : rows)
            QTest::addRow("%s %s", name, row.first.constData())
                << transport << row.first << row.second;
    }
}

void TestSim::replies()
{
    QFETCH(Transport, transport);
    QFETCH(QByteArray, command);
    QFETCH(QString, pattern);
    SupplyOptions options;
    options.transport = transport;
    auto supply = startedSupply(options);
    // startedSupply returns a supply even after a failed start; checking here gives a clear
    // failure instead of a timeout in the client.
    QVERIFY(supply->errorString().isEmpty());
    QCOMPARE(supply->transport(), transport);
    Client client(transport, supply->address(), supply->commandPort());
    QVERIFY(client.open());
    const QByteArray reply = client.ask(command);
    QVERIFY2(QRegularExpression(pattern).match(QString::fromLatin1(reply)).hasMatch(),
             reply.constData());
    // Nothing follows the CR.
    QCOMPARE(client.untilQuiet(100), QByteArray());
}

void TestSim::recordsEveryCommand_data()
{
    QTest::addColumn<Transport>("transport");
    QTest::newRow("tcp") << Transport::Tcp;
    QTest::newRow("udp") << Transport::Udp;
}

void TestSim::recordsEveryCommand()
{
    QFETCH(Transport, transport);
    SupplyOptions options;
    options.transport = transport;
    auto supply = startedSupply(options);
    Client client(transport, supply->address(), supply->commandPort());
    QVERIFY(client.open());
    QCOMPARE(client.ask("MON"), QByteArray("MON:OK\r"));
    QTRY_VERIFY_WITH_TIMEOUT(supply->outputOn(), longWait);
    // TCP is a stream, so the supply must find the line ends itself. Over UDP each datagram
    // carries one command, and the same commands are sent one by one so that both paths share the
    // expected record.
    if (transport == Transport::Tcp) {
        // Two commands in one segment are two items, each answered.
        client.send("MST\r\nTEST\r\n");
        QByteArray both;
        QElapsedTimer clock;
        clock.start();
        while (both.count('\r') < 2 && clock.elapsed() < longWait)
            both += client.next(longWait);
        QCOMPARE(both, QByteArray("MST:0001\rTEST:OK\r"));
    } else {
        QCOMPARE(client.ask("MST"), QByteArray("MST:0001\r"));
        QCOMPARE(client.ask("TEST"), QByteArray("TEST:OK\r"));
    }
    // The record keeps the items as received, with their line ends and in their order.
    const QList<QByteArray> expected = {"MON\r\n", "MST\r\n", "TEST\r\n"};
    QCOMPARE(supply->received(Port::Command), expected);
    supply->clearReceived();
    QVERIFY(supply->received(Port::Command).isEmpty());
}

// Every exchange leaves a record with the composed reply, the bytes that really went out and the
// delay. The MRI exchanges here are numbers 0 to 3: sent plainly, split, replaced by a stale line,
// and kept silent.
void TestSim::recordsWhatWasSent()
{
    SupplyOptions options;
    options.stamping = true;
    auto supply = startedSupply(options);
    Client client(Transport::Tcp, supply->address(), supply->commandPort());
    QVERIFY(client.open());
    const qint64 before = QDateTime::currentMSecsSinceEpoch();
    QCOMPARE(client.ask("MRI"), QByteArray("MRI:3.0000\r"));
    QCOMPARE(client.ask("MRG:7"), QByteArray("cell 7 read 0\r"));
    // The override is keyed by the keyword, so it covers every cell. The exchange still counts:
    // the read of cell 8 is recorded with sequence 1 and the replaced text.
    supply->setReply("MRG", "other\r");
    QCOMPARE(client.ask("MRG:8"), QByteArray("other\r"));
    supply->clearReplies();
    supply->setFault(Fault::Split, 40);
    QCOMPARE(client.ask("MRI"), QByteArray("MRI:3.0010\r"));
    // A stale line is another reading's stamp, and costs that reading no exchange.
    supply->setFault(Fault::StaleInstead);
    QCOMPARE(client.ask("MRI"), QByteArray("#MRV:12.000 V\r"));
    supply->setFault(Fault::None);
    // This MRV is still number 0, at 12.000. Had the stale line been counted as a reading, it
    // would be 12.001.
    QCOMPARE(client.ask("MRV"), QByteArray("MRV:12.000 V\r"));
    supply->setFault(Fault::Silent);
    // Sent without ask(), which would wait the full five seconds for a CR that never comes. The
    // loop after it waits for the record instead.
    client.send("MRI\r\n");
    QTRY_COMPARE_WITH_TIMEOUT(supply->sent("MRI").size(), 4, longWait);

    const QList<sim::SentReply> currents = supply->sent("MRI");
    QCOMPARE(currents.at(0).sequence, 0);
    QCOMPARE(currents.at(0).command, QByteArray("MRI\r\n"));
    QCOMPARE(currents.at(0).wire, QByteArray("MRI:3.0000\r"));
    QCOMPARE(currents.at(0).delayMs, 0);
    QVERIFY(currents.at(0).receivedAtMs >= before);
    QVERIFY(currents.at(0).receivedAtMs <= QDateTime::currentMSecsSinceEpoch());
    QCOMPARE(currents.at(1).reply, QByteArray("MRI:3.0010\r"));
    QCOMPARE(currents.at(1).wire, currents.at(1).reply);
    // The split pauses 40 ms before its second piece, and the record shows that delay although the
    // first piece left at once.
    QCOMPARE(currents.at(1).delayMs, 40);
    QCOMPARE(currents.at(2).reply, QByteArray("MRI:3.0020\r"));
    // The reply field holds what the supply composed for MRI, 3.0020, and the wire field what the
    // client got; only a fault that changes the bytes makes the two differ.
    QCOMPARE(currents.at(2).wire, QByteArray("#MRV:12.000 V\r"));
    // Composed and counted, but nothing of it went out.
    QCOMPARE(currents.at(3).sequence, 3);
    QCOMPARE(currents.at(3).reply, QByteArray("MRI:3.0030\r"));
    QCOMPARE(currents.at(3).wire, QByteArray());

    const QList<sim::SentReply> cells = supply->sent("MRG");
    QCOMPARE(cells.size(), 2);
    QCOMPARE(cells.at(1).sequence, 1);
    QCOMPARE(cells.at(1).command, QByteArray("MRG:8\r\n"));
    QCOMPARE(cells.at(1).reply, QByteArray("other\r"));
    // Clearing the received items also clears the sent records, so the two never describe
    // different stretches of a test.
    supply->clearReceived();
    QVERIFY(supply->sent("MRI").isEmpty());
}

void TestSim::cellsAndPasswordOverTheWire()
{
    // The same lock rules as in cellsAndPassword, now through the socket. After each step the
    // supply's own accessors are compared with the replies, so a command that answers OK without
    // acting would show.
    auto supply = startedSupply();
    Client client(Transport::Tcp, supply->address(), supply->commandPort());
    QVERIFY(client.open());
    QCOMPARE(client.ask("MWG:15:0.1"), QByteArray("MWG:OK\r"));
    QCOMPARE(supply->cell(15), QStringLiteral("0.1"));
    QCOMPARE(client.ask("MWG:23:45.0"), QByteArray("NAK\r"));
    QCOMPARE(supply->cell(23), QStringLiteral("40.0"));
    QCOMPARE(client.ask("PASSWORD:polvane"), QByteArray("PASSWORD:OK\r"));
    QVERIFY(supply->unlocked());
    QCOMPARE(client.ask("MWG:23:45.0"), QByteArray("MWG:OK\r"));
    QCOMPARE(client.ask("MRG:23"), QByteArray("45.0\r"));
    QCOMPARE(client.ask("PASSWORD:Wuxol"), QByteArray("NAK\r"));
    QVERIFY(!supply->unlocked());
    QCOMPARE(client.ask("MWG:23:50.0"), QByteArray("NAK\r"));

    // The test's side of the memory reaches the wire, and the slew rate follows cell 30.
    supply->setCell(30, QStringLiteral("3.5"));
    QCOMPARE(supply->slewRate(), 3.5);
    QCOMPARE(client.ask("MRSR"), QByteArray("#MRSR:3.5\r"));
    QCOMPARE(client.ask("MWSR:6.0"), QByteArray("MWSR:OK\r"));
    QCOMPARE(supply->cell(30), QStringLiteral("6.0"));
}

// Lists the portions a client sees for each fault. A datagram is never merged with another, so the
// UDP rows hold the exact pieces; faults joins the pieces for the TCP rows before it compares.
void TestSim::faults_data()
{
    QTest::addColumn<Transport>("transport");
    QTest::addColumn<Fault>("fault");
    QTest::addColumn<int>("parameter");
    QTest::addColumn<QList<QByteArray>>("portions");
    QTest::addColumn<bool>("dropped");

    // Over UDP every portion is a datagram of its own, so the pieces show exactly.
    const QList<QByteArray> whole = {"TEST:OK\r"};
    QTest::newRow("udp none") << Transport::Udp << Fault::None << 0 << whole << false;
    QTest::newRow("udp silent") << Transport::Udp << Fault::Silent << 0 << QList<QByteArray>()
                                << false;
    QTest::newRow("udp delayed") << Transport::Udp << Fault::Delayed << 150 << whole << false;
    QTest::newRow("udp split") << Transport::Udp << Fault::Split << 0
                               << QList<QByteArray>{"TES", "T:OK\r"} << false;
    QTest::newRow("udp crlf") << Transport::Udp << Fault::CrLf << 0
                              << QList<QByteArray>{"TEST:OK\r\n"} << false;
    QTest::newRow("udp nul") << Transport::Udp << Fault::NulBytes << 0
                             << QList<QByteArray>{QByteArray("TES\0T:OK\r", 9)} << false;
    // UDP has no connection to drop, so the reply is cut in half as usual but dropped stays false.
    // The TCP row for the same fault expects true.
    QTest::newRow("udp drop") << Transport::Udp << Fault::Drop << 0 << QList<QByteArray>{"TEST"}
                              << false;
    QTest::newRow("udp no terminator")
        << Transport::Udp << Fault::NoTerminator << 0 << QList<QByteArray>{"TEST:OK"} << false;
    // The question marks stand only for a length; faults compares just the size of a flood and
    // checks that it has no CR.
    QTest::newRow("udp flood") << Transport::Udp << Fault::Flood << 100
                               << QList<QByteArray>{QByteArray(100, '?')} << false;

    // Over TCP the stream may merge the pieces; the bytes and the drop show.
    QTest::newRow("tcp none") << Transport::Tcp << Fault::None << 0 << whole << false;
    QTest::newRow("tcp silent") << Transport::Tcp << Fault::Silent << 0 << QList<QByteArray>()
                                << false;
    QTest::newRow("tcp delayed") << Transport::Tcp << Fault::Delayed << 150 << whole << false;
    QTest::newRow("tcp split") << Transport::Tcp << Fault::Split << 0 << whole << false;
    QTest::newRow("tcp crlf") << Transport::Tcp << Fault::CrLf << 0
                              << QList<QByteArray>{"TEST:OK\r\n"} << false;
    QTest::newRow("tcp nul") << Transport::Tcp << Fault::NulBytes << 0
                             << QList<QByteArray>{QByteArray("TES\0T:OK\r", 9)} << false;
    QTest::newRow("tcp drop") << Transport::Tcp << Fault::Drop << 0 << QList<QByteArray>{"TEST"}
                              << true;
    QTest::newRow("tcp no terminator")
        << Transport::Tcp << Fault::NoTerminator << 0 << QList<QByteArray>{"TEST:OK"} << false;
    QTest::newRow("tcp flood") << Transport::Tcp << Fault::Flood << 0
                               << QList<QByteArray>{QByteArray(64 * 1024, '?')} << false;
}

void TestSim::faults()
{
    QFETCH(Transport, transport);
    QFETCH(Fault, fault);
    QFETCH(int, parameter);
    QFETCH(QList<QByteArray>, portions);
    QFETCH(bool, dropped);
    SupplyOptions options;
    options.transport = transport;
    auto supply = startedSupply(options);
    supply->setFault(fault, parameter);
    Client client(transport, supply->address(), supply->commandPort());
    QVERIFY(client.open());
    client.send("TEST\r\n");

    QList<QByteArray> got;
    if (transport == Transport::Udp) {
        // The first datagram gets a longer wait, which covers the 150 ms delay. The 400 ms after
        // each later one is well above the 30 ms pause of a split.
        for (QByteArray datagram = client.next(1000); !datagram.isEmpty();
             datagram = client.next(400))
            got << datagram;
    } else {
        const QByteArray stream = client.untilQuiet(400);
        if (!stream.isEmpty())
            got << stream;
        // Joins the expected pieces into one block to match the one block read from the stream. An
        // empty block is left out, so a silent supply compares as an empty list on both sides.
        QList<QByteArray> merged;
        QByteArray all;
        for (const QByteArray &portion : portions)
            all += portion;
        if (!all.isEmpty())
            merged << all;
        portions = merged;
    }
    if (fault == Fault::Flood) {
        QByteArray all;
        for (const QByteArray &portion : got)
            all += portion;
        QCOMPARE(all.size(), portions.first().size());
        QVERIFY(!all.contains('\r'));
    } else if (fault != Fault::Garbage) {
        QCOMPARE(got, portions);
    }
    if (transport == Transport::Tcp) {
        // The close may come a moment after the last byte, so it is waited for, but only if it has
        // not been seen already.
        if (dropped && client.tcp.state() != QAbstractSocket::UnconnectedState)
            client.tcp.waitForDisconnected(longWait);
        // Checks both directions: a drop must end the connection, and the faults without one must
        // leave it open for the next command.
        QCOMPARE(client.tcp.state() == QAbstractSocket::UnconnectedState, dropped);
    }
    // The command counts, whatever became of its answer.
    QCOMPARE(supply->received(Port::Command), QList<QByteArray>{"TEST\r\n"});
}

void TestSim::splitAndDelayTakeTheirTime_data()
{
    QTest::addColumn<Fault>("fault");
    QTest::addColumn<int>("parameter");
    QTest::newRow("delayed") << Fault::Delayed << 300;
    QTest::newRow("split") << Fault::Split << 300;
}

void TestSim::splitAndDelayTakeTheirTime()
{
    QFETCH(Fault, fault);
    QFETCH(int, parameter);
    auto supply = startedSupply();
    supply->setFault(fault, parameter);
    Client client(Transport::Tcp, supply->address(), supply->commandPort());
    QVERIFY(client.open());
    // Started after the connection is up, so the time of connecting cannot pass for the delay that
    // is being checked.
    QElapsedTimer clock;
    clock.start();
    // For both faults the CR is in the last piece, so ask() returns only after the whole pause.
    QCOMPARE(client.ask("MRSR"), QByteArray("#MRSR:10.0\r"));
    // The CR cannot come before the pause; how much later it comes is not the point.
    QVERIFY(clock.elapsed() >= parameter - 20);
}

void TestSim::replyOverrides()
{
    auto supply = startedSupply();
    Client client(Transport::Tcp, supply->address(), supply->commandPort());
    QVERIFY(client.open());
    supply->setReply("MRI", "MRI:1.5 A\r");
    QCOMPARE(client.ask("MRI"), QByteArray("MRI:1.5 A\r"));
    supply->setReply("MRG", "MRG:7\r");
    QCOMPARE(client.ask("MRG:3"), QByteArray("MRG:7\r"));

    // An empty reply answers nothing, though the command still acts.
    supply->setReply("MON", QByteArray());
    // Sent without ask(), as no CR will come. Reading until quiet proves that nothing at all is
    // sent.
    client.send("MON\r\n");
    QCOMPARE(client.untilQuiet(300), QByteArray());
    QVERIFY(supply->outputOn());

    // A fault applies to a replaced answer as well.
    supply->setFault(Fault::CrLf);
    client.untilQuiet(50);
    // ask() could return at the CR and leave the LF behind for the next read; reading until quiet
    // takes in the whole CR LF.
    client.send("MRI\r\n");
    QCOMPARE(client.untilQuiet(300), QByteArray("MRI:1.5 A\r\n"));
    supply->setFault(Fault::None);

    // Takes back all overrides at once, those for MRI and MON included; the next answers come from
    // the supply itself again.
    supply->clearReplies();
    QCOMPARE(client.ask("MRG:3"), QByteArray("0.0\r"));
    QCOMPARE(client.ask("MON"), QByteArray("MON:OK\r"));
}

void TestSim::staleLinesOverTheWire_data()
{
    QTest::addColumn<Transport>("transport");
    QTest::addColumn<Fault>("fault");
    QTest::addColumn<QByteArray>("command");
    QTest::addColumn<QByteArray>("sent");

    // The other reading's reply is the supply's own, or the one a test set for it.
    QTest::newRow("tcp current after LF")
        << Transport::Tcp << Fault::StaleAfterLf << QByteArray("MRI")
        << QByteArray("\n#MRV:12.345 V\rMRI:0.0000\r");
    QTest::newRow("udp current after LF")
        << Transport::Udp << Fault::StaleAfterLf << QByteArray("MRI")
        << QByteArray("\n#MRV:12.345 V\rMRI:0.0000\r");
    // For the status the other reading is the current, which has no override, so the line shows
    // the supply's own 0.0000. For the current, and for a command that is no reading, it is the
    // voltage.
    QTest::newRow("tcp status instead") << Transport::Tcp << Fault::StaleInstead
                                        << QByteArray("MST") << QByteArray("#MRI:0.0000\r");
    QTest::newRow("tcp test after LF")
        << Transport::Tcp << Fault::StaleAfterLf << QByteArray("TEST")
        << QByteArray("\n#MRV:12.345 V\rTEST:OK\r");
}

void TestSim::staleLinesOverTheWire()
{
    QFETCH(Transport, transport);
    QFETCH(Fault, fault);
    QFETCH(QByteArray, command);
    QFETCH(QByteArray, sent);
    SupplyOptions options;
    options.transport = transport;
    auto supply = startedSupply(options);
    // Only the voltage is replaced. The number 12.345 can come from nowhere else, so it shows that
    // stale lines use a reply set by the test.
    supply->setReply("MRV", "MRV:12.345 V\r");
    supply->setFault(fault);
    Client client(transport, supply->address(), supply->commandPort());
    QVERIFY(client.open());
    client.send(command + "\r\n");
    QCOMPARE(client.untilQuiet(300), sent);
}

// Each of the three places to close, before, inside and after the reply, is tried with an orderly
// close and with a reset.
void TestSim::closesAroundAReply_data()
{
    QTest::addColumn<Fault>("fault");
    QTest::addColumn<QByteArray>("sent");
    QTest::addColumn<bool>("reset"); // else an orderly close

    QTest::newRow("FIN before") << Fault::CloseBefore << QByteArray() << false;
    QTest::newRow("RST before") << Fault::ResetBefore << QByteArray() << true;
    QTest::newRow("FIN inside") << Fault::Drop << QByteArray("TEST") << false;
    QTest::newRow("RST inside") << Fault::ResetInside << QByteArray("TEST") << true;
    QTest::newRow("FIN after") << Fault::CloseAfter << QByteArray("TEST:OK\r") << false;
    QTest::newRow("RST after") << Fault::ResetAfter << QByteArray("TEST:OK\r") << true;
}

void TestSim::closesAroundAReply()
{
    QFETCH(Fault, fault);
    QFETCH(QByteArray, sent);
    QFETCH(bool, reset);
    auto supply = startedSupply();
    supply->setFault(fault);
    // A plain socket, since Qt reports a reset and an orderly close alike.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    QVERIFY(fd >= 0);
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(supply->commandPort());
    // toIPv4Address gives the number in host byte order, while the socket address needs network
    // order.
    peer.sin_addr.s_addr = htonl(QHostAddress(supply->address()).toIPv4Address());
    // Keeps a supply that neither sends nor closes from blocking the test for good. Such a timeout
    // sets an errno that matches neither expected result, so the row fails.
    const timeval bound{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof(bound));
    QVERIFY(::connect(fd, reinterpret_cast<const sockaddr *>(&peer), sizeof(peer)) == 0);
    QVERIFY(::send(fd, "TEST\r\n", 6, 0) == 6);
    QByteArray got;
    int error = 0;
    // Reads on to the end of the connection, since the bytes and the kind of close are both
    // checked: recv returns 0 for an orderly close and -1 with ECONNRESET for a reset.
    for (;;) {
        char buffer[256];
        const ssize_t n = ::recv(fd, buffer, sizeof(buffer), 0);
        if (n > 0) {
            got.append(buffer, int(n));
            continue;
        }
        // errno is saved here, before ::close() can overwrite it.
        error = n < 0 ? errno : 0;
        break;
    }
    ::close(fd);
    QCOMPARE(got, sent);
    QCOMPARE(error, reset ? ECONNRESET : 0);
}

void TestSim::streamOnlyNeverAnswers()
{
    auto supply = startedSupply();
    Client client(Transport::Tcp, supply->address(), supply->commandPort());
    QVERIFY(client.open());
    QCOMPARE(client.ask("TEST"), QByteArray("TEST:OK\r"));
    supply->setFault(Fault::StreamOnly);
    // Sent without ask(): the stream has no CR, so ask() would only collect until its time is
    // over.
    client.send("MRI\r\n");
    QByteArray streamed;
    QElapsedTimer clock;
    clock.start();
    while (streamed.size() < 256 * 1024 && clock.elapsed() < longWait)
        streamed += client.next(500);
    // 256 KiB shows a stream that goes on, not one burst such as the 64 KiB default of a flood.
    QVERIFY(streamed.size() >= 256 * 1024);
    QVERIFY(!streamed.contains('\r'));
    QVERIFY(!streamed.contains("MRI"));
    // A supply that behaves again stops streaming and answers.
    supply->setFault(Fault::None);
    // Clears out what was streamed before the fault was lifted; otherwise those bytes would stand
    // in front of the next answer.
    client.untilQuiet(300);
    QCOMPARE(client.ask("TEST"), QByteArray("TEST:OK\r"));
}

void TestSim::trickleNeverEndsItsLine()
{
    auto supply = startedSupply();
    Client client(Transport::Tcp, supply->address(), supply->commandPort());
    QVERIFY(client.open());
    // The parameter is the pause between bytes. In 500 ms about 50 bytes are due, inside the 5 to
    // 60 accepted below.
    supply->setFault(Fault::Trickle, 10);
    client.send("MRI\r\n");
    QByteArray trickled;
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 500)
        trickled += client.next(100);
    // A byte every 10 ms, with room for a loaded machine either way.
    QVERIFY2(trickled.size() >= 5 && trickled.size() <= 60, trickled.constData());
    QVERIFY(!trickled.contains('\r'));
    QVERIFY(!trickled.contains("MRI"));
    supply->setFault(Fault::None);
    client.untilQuiet(300);
    QCOMPARE(client.ask("TEST"), QByteArray("TEST:OK\r"));
}

void TestSim::longLine()
{
    auto supply = startedSupply();
    supply->setFault(Fault::LongLine);
    Client client(Transport::Tcp, supply->address(), supply->commandPort());
    QVERIFY(client.open());
    // ask() has five seconds for the whole megabyte, which arrives in many portions; the single CR
    // at the end is what stops it.
    const QByteArray line = client.ask("MRI");
    // Without a parameter the line has 1024 x 1024 digits, plus the CR: 1048577 bytes.
    QCOMPARE(line.size(), 1024 * 1024 + 1);
    QCOMPARE(line, QByteArray(1024 * 1024, '9') + '\r');
}

void TestSim::randomUpToKeepsOrder()
{
    auto supply = startedSupply();
    // A fixed seed makes the drawn delays the same from run to run, so a failure can be repeated.
    supply->setSeed(7);
    supply->setFault(Fault::RandomUpTo, 150);
    Client client(Transport::Tcp, supply->address(), supply->commandPort());
    QVERIFY(client.open());
    QByteArray burst;
    QByteArray expected;
    // Every cell gets a text of its own, c0 to c19, so an answer out of place shows in the
    // comparison. setCell needs no password, though some of these cells are locked on the wire.
    for (int cell = 0; cell < 20; ++cell) {
        supply->setCell(cell, QStringLiteral("c%1").arg(cell));
        burst += "MRG:" + QByteArray::number(cell) + "\r\n";
        expected += supply->cell(cell).toUtf8() + '\r';
    }
    QElapsedTimer clock;
    clock.start();
    // All twenty requests leave in one write, so the supply has several answers pending at the
    // same time. Asking one by one could never bring them out of order.
    client.send(burst);
    QByteArray got;
    // Even if each delay were the full 150 ms and they all added up, twenty answers would take 3
    // s, which is inside the limit of 5 s.
    while (got.count('\r') < 20 && clock.elapsed() < longWait)
        got += client.next(500);
    // Each one as late as drawn, but never ahead of the one before it.
    QCOMPARE(got, expected);
    QVERIFY(clock.elapsed() < longWait);
}

void TestSim::unansweredMon()
{
    auto supply = startedSupply();
    supply->setFault(Fault::UnansweredMon);
    Client client(Transport::Tcp, supply->address(), supply->commandPort());
    QVERIFY(client.open());
    client.send("MON\r\n");
    QCOMPARE(client.untilQuiet(300), QByteArray());
    // The command acted although no answer came, so a client must not take the silence for a
    // failed switch-on. The fault touches MON alone; MST and MOFF are answered below.
    QVERIFY(supply->outputOn());
    QCOMPARE(client.ask("MST"), QByteArray("MST:0001\r"));
    QCOMPARE(client.ask("MOFF"), QByteArray("MOFF:OK\r"));
}

void TestSim::refusedCommandPort_data()
{
    QTest::addColumn<Transport>("transport");
    QTest::newRow("tcp") << Transport::Tcp;
    QTest::newRow("udp") << Transport::Udp;
}

void TestSim::refusedCommandPort()
{
    QFETCH(Transport, transport);
    SupplyOptions options;
    options.transport = transport;
    auto supply = startedSupply(options);
    supply->setPortRefused(Port::Command, true);
    // The two transports show a refusal differently. TCP reports it at the connect; over UDP the
    // client notices only that no answer comes, so the supply's empty record is checked as well.
    if (transport == Transport::Tcp) {
        QTcpSocket socket;
        socket.connectToHost(supply->address(), supply->commandPort());
        QVERIFY(!socket.waitForConnected(longWait));
        QCOMPARE(socket.error(), QAbstractSocket::ConnectionRefusedError);
    } else {
        Client client(transport, supply->address(), supply->commandPort());
        QVERIFY(client.open());
        client.send("TEST\r\n");
        QCOMPARE(client.untilQuiet(300), QByteArray());
        QVERIFY(supply->received(Port::Command).isEmpty());
    }
    supply->setPortRefused(Port::Command, false);
    // A new client, to show that the port serves again with the same number after being refused.
    Client client(transport, supply->address(), supply->commandPort());
    QVERIFY(client.open());
    QCOMPARE(client.ask("TEST"), QByteArray("TEST:OK\r"));
}

void TestSim::refusedModulePorts_data()
{
    QTest::addColumn<Port>("port");
    QTest::addColumn<quint16>("number");
    QTest::newRow("control") << Port::Control << SupplyOptions().controlPort;
    QTest::newRow("setup") << Port::Setup << SupplyOptions().setupPort;
}

void TestSim::refusedModulePorts()
{
    QFETCH(Port, port);
    QFETCH(quint16, number);
    auto supply = startedSupply();
    // Checked first, so that the failing connect below is known to come from the refusal and not
    // from a port that never listened.
    QVERIFY(connectsTo(supply->address(), number));
    supply->setPortRefused(port, true);
    QVERIFY(!connectsTo(supply->address(), number));
    // Refusing one port leaves the others alone.
    QVERIFY(connectsTo(supply->address(), supply->commandPort()));
    supply->setPortRefused(port, false);
    QVERIFY(connectsTo(supply->address(), number));
}

// A silent port differs from a refused one: it still accepts connections and records the items,
// and only the answers are missing.
void TestSim::silentPorts()
{
    auto supply = startedSupply();
    supply->setPortSilent(Port::Command, true);
    supply->setPortSilent(Port::Control, true);
    supply->setPortSilent(Port::Setup, true);

    Client client(Transport::Tcp, supply->address(), supply->commandPort());
    QVERIFY(client.open());
    client.send("MON\r\n");
    QCOMPARE(client.untilQuiet(300), QByteArray());
    QCOMPARE(supply->received(Port::Command), QList<QByteArray>{"MON\r\n"});

    QTcpSocket control;
    control.connectToHost(supply->address(), SupplyOptions().controlPort);
    QVERIFY(control.waitForConnected(longWait));
    control.write(pinMessage(0x19, 7, 7));
    QVERIFY(!control.waitForReadyRead(300));
    // The record is filled from the supply's side, so it is polled and not read once.
    QTRY_COMPARE_WITH_TIMEOUT(supply->received(Port::Control),
                              QList<QByteArray>{pinMessage(0x19, 7, 7)}, longWait);

    QTcpSocket setup;
    setup.connectToHost(supply->address(), SupplyOptions().setupPort);
    QVERIFY(setup.waitForConnected(longWait));
    setup.write("\r\n");
    QVERIFY(!setup.waitForReadyRead(300));
    QTRY_COMPARE_WITH_TIMEOUT(supply->received(Port::Setup), QList<QByteArray>{"\r\n"}, longWait);

    supply->setPortSilent(Port::Command, false);
    // Uses the connection opened while the port was silent: silence neither closes it nor leaves
    // it unable to answer later.
    QCOMPARE(client.ask("TEST"), QByteArray("TEST:OK\r"));
}

void TestSim::rampOverTheWire()
{
    auto supply = startedSupply();
    Client client(Transport::Tcp, supply->address(), supply->commandPort());
    QVERIFY(client.open());
    QCOMPARE(client.ask("MON"), QByteArray("MON:OK\r"));
    QCOMPARE(client.ask("MWSR:2.0"), QByteArray("MWSR:OK\r"));
    // Started before the ramp command is sent, so the measured time is never shorter than the
    // ramp's own. That keeps the upper bound in the loop valid on a slow machine.
    QElapsedTimer clock;
    clock.start();
    QCOMPARE(client.ask("MRM:2.0"), QByteArray("MRM:OK\r"));

    bool between = false;
    double current = 0.0;
    // The ramp itself takes one second, 2 A at 2 A/s. The wide limit only ends the test if the
    // ramp never arrives.
    while (clock.elapsed() < 20000) {
        const QByteArray reply = client.ask("MRI");
        QVERIFY(reply.startsWith("MRI:"));
        current = reply.mid(4).trimmed().toDouble();
        // Never faster than the slew rate allows (a 20 ms step of slack).
        QVERIFY2(current <= 2.0 * (clock.elapsed() / 1000.0) + 0.05, reply.constData());
        // Seeing at least one value strictly between 0 and 2 proves that the current ramps and
        // does not jump to the target at the end.
        between = between || (current > 0.0 && current < 2.0);
        if (current >= 2.0)
            break;
        QThread::msleep(20);
    }
    QCOMPARE(current, 2.0);
    QVERIFY(between);

    // A stopped ramp stays where it stopped.
    QCOMPARE(client.ask("MRM:0.0"), QByteArray("MRM:OK\r"));
    // Waits until the way down has begun, so that STOP meets a moving ramp. The ramp needs a
    // second to reach zero, which leaves room to stop it above zero.
    QTRY_VERIFY_WITH_TIMEOUT(supply->setpoint() < 2.0, longWait);
    QCOMPARE(client.ask("MRM:STOP"), QByteArray("MRM:OK\r"));
    const double stopped = supply->setpoint();
    // In 200 ms a running ramp would move by 0.4 A, so an equal setpoint afterwards means it
    // really stands.
    QThread::msleep(200);
    QCOMPARE(supply->setpoint(), stopped);
    QVERIFY(stopped > 0.0);
}

void TestSim::controlPortAcknowledges()
{
    auto supply = startedSupply();
    QVERIFY(sendPins(supply->address(), 5));
    QCOMPARE(supply->received(Port::Control), expected::pinMessages(5));
    // The pins go to 5 here, not through 3 to 7, so the echo comes without a reboot.
    QCOMPARE(supply->rebootCount(), 0);

    // A message split across writes is still one item.
    QTcpSocket socket;
    socket.connectToHost(supply->address(), SupplyOptions().controlPort);
    QVERIFY(socket.waitForConnected(longWait));
    const QByteArray message = pinMessage(0x1B, 7, 1);
    socket.write(message.left(4));
    // The first four bytes are pushed out and followed by a pause, so the supply is likely to read
    // them alone. It has to hold them until the other bytes complete the message.
    QVERIFY(socket.waitForBytesWritten(longWait));
    QThread::msleep(50);
    socket.write(message.mid(4));
    QVERIFY(socket.waitForReadyRead(longWait));
    // The echo is the whole message in one piece, so nothing was echoed for the incomplete part.
    QCOMPARE(socket.readAll(), message);
    QCOMPARE(supply->received(Port::Control).last(), message);
}

void TestSim::rebootThroughPins_data()
{
    QTest::addColumn<Transport>("transport");
    QTest::newRow("tcp") << Transport::Tcp;
    QTest::newRow("udp") << Transport::Udp;
}

void TestSim::rebootThroughPins()
{
    QFETCH(Transport, transport);
    SupplyOptions options;
    options.transport = transport;
    // Long enough for the checks in the middle to have a chance to catch the supply while it is
    // away, and short enough to wait out.
    options.rebootDowntimeMs = 500;
    auto supply = startedSupply(options);
    Client client(transport, supply->address(), supply->commandPort());
    QVERIFY(client.open());
    QCOMPARE(client.ask("MON"), QByteArray("MON:OK\r"));
    QCOMPARE(client.ask("MWI:3.0"), QByteArray("MWI:OK\r"));
    QCOMPARE(client.ask("PASSWORD:polvane"), QByteArray("PASSWORD:OK\r"));

    // The value 3 alone only arms the restart; the 7 after it sets it off. Checking in between
    // makes sure the reboot does not come one step early.
    QVERIFY(sendPins(supply->address(), 3));
    QVERIFY(!supply->rebooting());
    QVERIFY(sendPins(supply->address(), 7));
    // Polls the counter and not rebooting(), because a short downtime could be over before it is
    // looked at, while the count stays.
    QTRY_COMPARE_WITH_TIMEOUT(supply->rebootCount(), 1, longWait);
    // While it is away the command port refuses; an answer means it is back already.
    if (transport == Transport::Tcp) {
        // The reboot has to cut the existing connection; the client's socket cannot be used after
        // this point.
        if (client.tcp.state() != QAbstractSocket::UnconnectedState)
            QVERIFY(client.tcp.waitForDisconnected(longWait));
        QTcpSocket again;
        again.connectToHost(supply->address(), supply->commandPort());
        // Either outcome is right, depending on how fast the test runs. Only a connection accepted
        // while the supply still says it is rebooting would be wrong.
        if (again.waitForConnected(longWait))
            QVERIFY(!supply->rebooting());
        else
            QCOMPARE(again.error(), QAbstractSocket::ConnectionRefusedError);
    } else {
        client.send("TEST\r\n");
        if (!client.untilQuiet(100).isEmpty())
            QVERIFY(!supply->rebooting());
    }
    QTRY_VERIFY_WITH_TIMEOUT(!supply->rebooting(), longWait);

    // Needed because the first TCP connection ended with the reboot. The answers then show the
    // output off, the setpoint at zero and the lock back in place.
    Client back(transport, supply->address(), supply->commandPort());
    QVERIFY(back.open());
    QCOMPARE(back.ask("MST"), QByteArray("MST:0000\r"));
    QCOMPARE(back.ask("MRI"), QByteArray("MRI:0.0000\r"));
    QVERIFY(!supply->outputOn());
    QCOMPARE(supply->setpoint(), 0.0);
    QVERIFY(!supply->unlocked());
    // Three messages for each of the two values. The record outlives the reboot, which clears the
    // supply's state but not the test's view of it.
    QCOMPARE(supply->received(Port::Control).size(), 6);
}

void TestSim::setupSwitchesProtocol_data()
{
    QTest::addColumn<Transport>("from");
    QTest::addColumn<Transport>("to");
    QTest::newRow("tcp to udp") << Transport::Tcp << Transport::Udp;
    QTest::newRow("udp to tcp") << Transport::Udp << Transport::Tcp;
}

void TestSim::setupSwitchesProtocol()
{
    QFETCH(Transport, from);
    QFETCH(Transport, to);
    SupplyOptions options;
    options.transport = from;
    auto supply = startedSupply(options);
    const QList<QByteArray> script = expected::protocolScript(to == Transport::Tcp);
    QVERIFY(sendScript(supply->address(), script));
    // The switch happens after the script has been sent, so it is waited for before the other
    // results are read.
    QTRY_COMPARE_WITH_TIMEOUT(supply->transport(), to, longWait);
    QCOMPARE(supply->setupSaves(), 1);
    // The record of the setup port follows the chunks as they were read, and TCP may cut those
    // differently from the items sent. Joining both sides leaves only the bytes and their order to
    // compare.
    QByteArray transcript;
    for (const QByteArray &chunk : supply->received(Port::Setup))
        transcript += chunk;
    QByteArray sent;
    for (const QByteArray &item : script)
        sent += item;
    QCOMPARE(transcript, sent);

    Client client(to, supply->address(), supply->commandPort());
    QVERIFY(client.open());
    QCOMPARE(client.ask("TEST"), QByteArray("TEST:OK\r"));
    // The protocols replace each other: after the switch the old one must be gone from the command
    // port, not served alongside the new one.
    if (to == Transport::Udp) {
        QVERIFY(!connectsTo(supply->address(), supply->commandPort()));
    } else {
        Client old(Transport::Udp, supply->address(), supply->commandPort());
        QVERIFY(old.open());
        old.send("TEST\r\n");
        QCOMPARE(old.untilQuiet(300), QByteArray());
    }
}

void TestSim::setupMovesToNewAddress()
{
    auto supply = startedSupply();
    const QString oldAddress = supply->address();
    // Another unique address, so the new place cannot be held by a supply of a different test.
    const QString newAddress = PanelFixture::uniqueAddress();
    QVERIFY(sendScript(oldAddress, expected::addressScript(newAddress.toLatin1())));
    QTRY_COMPARE_WITH_TIMEOUT(supply->address(), newAddress, longWait);
    QCOMPARE(supply->setupSaves(), 1);

    Client client(Transport::Tcp, newAddress, supply->commandPort());
    QVERIFY(client.open());
    QCOMPARE(client.ask("TEST"), QByteArray("TEST:OK\r"));
    // The whole module moves, not only the command port, so a later setup or reboot has to use the
    // new address.
    QVERIFY(connectsTo(newAddress, SupplyOptions().controlPort));
    QVERIFY(connectsTo(newAddress, SupplyOptions().setupPort));
    // Nothing may stay behind: all three ports have to refuse at the old address.
    for (const quint16 port :
         {supply->commandPort(), SupplyOptions().controlPort, SupplyOptions().setupPort})
        QVERIFY2(!connectsTo(oldAddress, port), qPrintable(QString::number(port)));
}

void TestSim::setupKeepsNonLoopbackAway()
{
    auto supply = startedSupply();
    const QString address = supply->address();
    // Only text naming the address crosses the loopback link; nothing goes there.
    QVERIFY(sendScript(address, expected::addressScript("192.168.0.20")));
    // The save counts although the address is not taken over. Waiting for it makes sure the
    // dialogue got to its end before the address is checked.
    QTRY_COMPARE_WITH_TIMEOUT(supply->setupSaves(), 1, longWait);
    // Gives a wrong move time to happen; without the pause the old address might be compared
    // before the supply had acted on the save.
    QThread::msleep(100);
    QCOMPARE(supply->address(), address);
    Client client(Transport::Tcp, address, supply->commandPort());
    QVERIFY(client.open());
    QCOMPARE(client.ask("TEST"), QByteArray("TEST:OK\r"));
}

void TestSim::setupWithoutSaveChangesNothing()
{
    auto supply = startedSupply();
    const QString address = supply->address();
    QList<QByteArray> script = expected::addressScript(PanelFixture::uniqueAddress().toLatin1());
    // Cuts the save off each script. Both are sent in one session, so the entries of the first
    // must not be carried along and saved by the second either.
    script.removeLast();
    QList<QByteArray> protocol = expected::protocolScript(false);
    protocol.removeLast();
    QVERIFY(sendScript(address, script + protocol));
    // Makes sure the module received something at all; an unchanged supply that never saw the
    // script would prove nothing.
    QTRY_VERIFY_WITH_TIMEOUT(supply->received(Port::Setup).size() > 0, longWait);
    QThread::msleep(100);
    QCOMPARE(supply->setupSaves(), 0);
    QCOMPARE(supply->address(), address);
    QCOMPARE(supply->transport(), Transport::Tcp);
}

void TestSim::startRefusesNonLoopback()
{
    SupplyOptions options;
    options.address = QStringLiteral("10.0.0.5");
    // Built directly, since the failure is the wanted result here. The error has to name the
    // address, so that a user can see which setting was refused.
    SimulatedSupply supply(options);
    QVERIFY(!supply.start());
    QVERIFY(supply.errorString().contains(QLatin1String("10.0.0.5")));
}

void TestSim::startFailsOnTakenPort()
{
    auto first = startedSupply();
    SupplyOptions options;
    // Taken over on purpose: the ports have fixed numbers, so a second supply on this address
    // finds them in use.
    options.address = first->address();
    SimulatedSupply second(options);
    QVERIFY(!second.start());
    QVERIFY(!second.errorString().isEmpty());
    // The failed start left the first one serving.
    Client client(Transport::Tcp, first->address(), first->commandPort());
    QVERIFY(client.open());
    QCOMPARE(client.ask("TEST"), QByteArray("TEST:OK\r"));
}

void TestSim::stopAndStartAgain()
{
    auto supply = startedSupply();
    supply->setOutput(true);
    // Stopping closes the ports but keeps the state of the supply. The status after the second
    // start still has bit 0 set, unlike after a reboot through the pins.
    supply->stop();
    QVERIFY(!connectsTo(supply->address(), supply->commandPort()));
    QVERIFY(supply->start());
    Client client(Transport::Tcp, supply->address(), supply->commandPort());
    QVERIFY(client.open());
    QCOMPARE(client.ask("MST"), QByteArray("MST:0001\r"));
}

void TestSim::observerSeesItems()
{
    auto supply = startedSupply();
    QMutex mutex;
    QList<QPair<Port, QByteArray>> seen;
    // Called from the supply's side while the test runs, so the mutex guards the list against
    // both. The lambda holds references to locals of this slot.
    supply->setObserver([&](Port port, const QByteArray &item) {
        QMutexLocker lock(&mutex);
        seen.append({port, item});
    });
    Client client(Transport::Tcp, supply->address(), supply->commandPort());
    QVERIFY(client.open());
    QCOMPARE(client.ask("TEST"), QByteArray("TEST:OK\r"));
    QVERIFY(sendPins(supply->address(), 1));
    // Taken away before the locals it refers to go out of scope; they are destroyed before the
    // supply, so an item arriving late would otherwise reach a dead list.
    supply->setObserver({});
    QMutexLocker lock(&mutex);
    // One command and three pin messages for the single value. Only the ends of the list are
    // looked at, which is enough to show the port that comes with each item.
    QCOMPARE(seen.size(), 4);
    QCOMPARE(seen.first().first, Port::Command);
    QCOMPARE(seen.first().second, QByteArray("TEST\r\n"));
    QCOMPARE(seen.last().first, Port::Control);
}

void TestSim::replyDelayedOnce()
{
    const auto supply = startedSupply();
    supply->setCell(5, "0.125");
    // The key is the whole item with its line end, not the keyword, so reads of other cells do not
    // use up the one delay.
    supply->delayReplyOnce("MRG:5\r\n", 300);
    Client client(Transport::Tcp, supply->address(), supply->commandPort());
    QVERIFY(client.open());

    // The other cells and the next read of cell 5 are not held back.
    QCOMPARE(client.ask("MRG:6"), QByteArray(supply->cell(6).toUtf8() + "\r"));
    client.send("MRG:5\r\n");
    // Half of the delay has passed and nothing may have come yet. The reply then arrives within
    // the next wait, so it was late and not lost.
    QCOMPARE(client.untilCarriageReturn(150), QByteArray());
    QCOMPARE(client.untilCarriageReturn(longWait), QByteArray("0.125\r"));
    QElapsedTimer clock;
    clock.start();
    QCOMPARE(client.ask("MRG:5"), QByteArray("0.125\r"));
    // Below the 300 ms of the delay, so the second read of the same cell cannot have been held
    // back.
    QVERIFY(clock.elapsed() < 250);
}

void TestSim::lateAnswersStayInOrder()
{
    // A supply answers one command after the other: once its lateness ends,
    // the answers still on their way come before the next one.
    const auto supply = startedSupply();
    supply->setCell(5, "0.125");
    supply->setCell(6, "0.25");
    Client client(Transport::Tcp, supply->address(), supply->commandPort());
    QVERIFY(client.open());
    supply->setFault(Fault::Delayed, 300);
    client.send("MRG:5\r\n");
    // Besides showing that the answer is late, this wait pushes the request out and lets the
    // supply take it while the fault is still set.
    QCOMPARE(client.untilCarriageReturn(100), QByteArray());
    supply->setFault(Fault::None);
    client.send("MRG:6\r\n");
    QByteArray got = client.untilCarriageReturn(longWait);
    // The two answers may come in one read or in two. A second wait is needed only when the first
    // brought just one line.
    if (got.count('\r') < 2)
        got += client.untilCarriageReturn(longWait);
    QCOMPARE(got, QByteArray("0.125\r0.25\r"));
    // Past the backlog, answers come at once again.
    QElapsedTimer clock;
    clock.start();
    QCOMPARE(client.ask("MRG:6"), QByteArray("0.25\r"));
    QVERIFY(clock.elapsed() < 250);
}

void TestSim::commandLineTool()
{
    const QString program = QStringLiteral(VP_BINARY_DIR "/sim/polvane-sim");
    // The tool is a separate program that may be left out of a build; its tests are then skipped
    // and not failed.
    if (!QFile::exists(program))
        QSKIP("polvane-sim is not built");

    QProcess refused;
    refused.start(program, {QStringLiteral("--address"), QStringLiteral("192.168.0.10")});
    QVERIFY(refused.waitForFinished(longWait));
    // The tool keeps the loopback rule of the library: it ends by itself with code 2 and gives the
    // reason on its error output.
    QCOMPARE(refused.exitCode(), 2);
    QVERIFY(refused.readAllStandardError().contains("loopback"));

    const QString address = PanelFixture::uniqueAddress();
    QProcess tool;
    tool.start(program, {QStringLiteral("--address"), address, QStringLiteral("--port"),
                         QStringLiteral("10002"), QStringLiteral("--fault"), QStringLiteral("crlf"),
                         QStringLiteral("--stamp")});
    QVERIFY(tool.waitForStarted(longWait));
    QTcpSocket socket;
    QElapsedTimer clock;
    clock.start();
    // A started process is not yet a listening one, so the connect is repeated. abort() clears the
    // socket after a failed try, since a new connect needs it unconnected.
    do {
        socket.abort();
        socket.connectToHost(address, 10002);
    } while (!socket.waitForConnected(200) && clock.elapsed() < 10000);
    QCOMPARE(socket.state(), QAbstractSocket::ConnectedState);
    socket.write("TEST\r\n");
    QByteArray reply;
    clock.restart();
    // The crlf fault given on the command line shows in the ending, so the loop waits for CR LF
    // and not for the CR alone.
    while (!reply.endsWith("\r\n") && clock.elapsed() < longWait) {
        if (socket.waitForReadyRead(100))
            reply += socket.readAll();
    }
    QCOMPARE(reply, QByteArray("TEST:OK\r\n"));
    QTRY_VERIFY_WITH_TIMEOUT(tool.canReadLine() || tool.waitForReadyRead(100), longWait);
    // The trace has one line per item, with CR and LF written out as \r and \n so that the item
    // stays on its line. The last newline in the literal is the one that ends the trace line.
    QCOMPARE(tool.readLine(), QByteArray("command TEST\\r\\n\n"));
    // Stamped: the second current names its exchange.
    for (const QByteArray &expected :
         {QByteArray("MRI:3.0000\r\n"), QByteArray("MRI:3.0010\r\n")}) {
        // The count goes on from pass to pass: exchange 0 reads 3.0000 and exchange 1 reads
        // 3.0010. The trace line is read each time too, so that the next pass finds only its own.
        socket.write("MRI\r\n");
        reply.clear();
        clock.restart();
        while (!reply.endsWith("\r\n") && clock.elapsed() < longWait) {
            if (socket.waitForReadyRead(100))
                reply += socket.readAll();
        }
        QCOMPARE(reply, expected);
        QTRY_VERIFY_WITH_TIMEOUT(tool.canReadLine() || tool.waitForReadyRead(100), longWait);
        QCOMPARE(tool.readLine(), QByteArray("command MRI\\r\\n\n"));
    }

    // The password's text stays out of the trace.
    socket.write("PASSWORD:open-sesame\r\n");
    QTRY_VERIFY_WITH_TIMEOUT(tool.canReadLine() || tool.waitForReadyRead(100), longWait);
    QCOMPARE(tool.readLine(), QByteArray("command PASSWORD:***\\r\\n\n"));
    socket.abort();

    // On Unix this sends SIGTERM. A normal exit with code 0 means the tool catches it and shuts
    // down in order, and does not die from the signal.
    tool.terminate();
    QVERIFY(tool.waitForFinished(longWait));
    QCOMPARE(tool.exitStatus(), QProcess::NormalExit);
    QCOMPARE(tool.exitCode(), 0);
}

// Supplies main() and runs the slots. The moc output is included after it because the Q_OBJECT
// class is declared in this source file and not in a header.
QTEST_MAIN(TestSim)
#include "tst_sim.moc"
