// SPDX-License-Identifier: MIT
// polvane-tango as a facility meets it: the server on a file database and a
// loopback endpoint, simulated supplies at addresses of their own, and a real
// Tango client. Every value is checked against the supply, every command
// against what reached the wire.

#include "serverprocess.h"
#include "simulatedsupply.h"

#include <tango.h>

#include <QElapsedTimer>
#include <QMutex>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <unistd.h>

#include <atomic>
#include <functional>
#include <memory>

namespace {

constexpr int deviceCount = 3;
// Device 2 waits the longest answer wait, so its silence would show in another
// device's timing if anything were shared.
const char *const deviceProperties[deviceCount] = {
    "Protocol: tcp\n",
    "AnswerWaitMs: 1000\nPassword: S3cret-pw\n",
    "Protocol: udp\nMinCurrent: -2\nMaxCurrent: 2\n",
};
const QString secondPassword = QStringLiteral("S3cret-pw");

QString deviceName(int index)
{
    return QStringLiteral("test/polvane/%1").arg(index + 1);
}

// The first text of a Tango error, which is the server's own.
QString description(const Tango::DevFailed &failure)
{
    return QString::fromLatin1(failure.errors[0].desc.in());
}

QString reason(const Tango::DevFailed &failure)
{
    return QString::fromLatin1(failure.errors[0].reason.in());
}

/// How the server refused an action; an empty reason when it did not.
struct Refusal {
    QString reason;
    QString description;
};

Refusal refusal(const std::function<void()> &action)
{
    try {
        action();
    } catch (const Tango::DevFailed &failure) {
        return {reason(failure), description(failure)};
    }
    return {};
}

/// Keeps the values of the change events received for one attribute.
class CurrentEvents : public Tango::CallBack
{
public:
    void push_event(Tango::EventData *event) override
    {
        if (event->err || event->attr_value == nullptr)
            return;
        double value = 0.0;
        *event->attr_value >> value;
        QMutexLocker locker(&lock);
        values << value;
    }
    QList<double> received()
    {
        QMutexLocker locker(&lock);
        return values;
    }

private:
    QMutex lock;
    QList<double> values;
};

/// Counts the events received without an error, whatever their attribute.
class EventsHeard : public Tango::CallBack
{
public:
    void push_event(Tango::EventData *event) override
    {
        if (!event->err)
            ++heard;
    }
    int count() const { return heard; }

private:
    std::atomic<int> heard{0};
};

} // namespace

class TangoServerTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();

    void readingsMatchTheSupply_data();
    void readingsMatchTheSupply();
    void textsMatchTheSupply_data();
    void textsMatchTheSupply();
    void misbehavingSupply_data();
    void misbehavingSupply();
    void slewRateAndUdpReadings();
    void setpointWrite_data();
    void setpointWrite();
    void outOfRangeWriteRefused_data();
    void outOfRangeWriteRefused();
    void commandsOnTheWire_data();
    void commandsOnTheWire();
    void cellsReadAndWritten();
    void protectedCellNeedsPassword();
    void passwordNeverShown();
    void wrongPropertiesAreAFault();
    void stateFollowsTheSupply();
    void temperatureOverItsLevelAlarms();
    void stoppedSupplyIsUnknownThenBack();
    void silentSupplyDelaysNoOtherDevice();
    void silentUdpSupplyIsUnknownThenBack();
    void changeEventCarriesNewCurrent();
    void initReconnects();
    void rebootThroughTheModule();

private:
    Tango::DeviceProxy &device(int index) { return *devices[index]; }
    sim::SimulatedSupply &supply(int index) { return *supplies[index]; }
    QList<QByteArray> wire(int index) { return supply(index).received(sim::Port::Command); }
    Tango::DevState state(int index);
    QString status(int index);
    double readDouble(int index, const char *attribute);
    QString readText(int index, const char *attribute);
    Tango::DeviceData call(int index, const char *command,
                           Tango::DeviceData argument = Tango::DeviceData());
    void writeCell(int index, int cell, const char *value);
    void waitUntilReachable(int index);

    std::unique_ptr<sim::SimulatedSupply> supplies[deviceCount];
    std::unique_ptr<Tango::DeviceProxy> devices[deviceCount];
    std::string proxyName(const QString &device) const;

    QTemporaryDir scratch;
    tangotest::ServerProcess server;
};

void TangoServerTest::initTestCase()
{
    QVERIFY(scratch.isValid());
    // The process id gives this suite a 127.a.b.0/24 block of its own.
    const int pid = int(::getpid()) & 0xffff;
    QString database = QStringLiteral("polvane-tango/test/DEVICE/PolvanePowerSupply: ");
    for (int i = 0; i < deviceCount; ++i) {
        sim::SupplyOptions options;
        options.address = QStringLiteral("127.%1.%2.%3").arg(pid >> 8).arg(pid & 0xff).arg(i + 1);
        options.rebootDowntimeMs = 1500;
        if (i == 1)
            options.password = secondPassword;
        if (i == 2)
            options.transport = sim::Transport::Udp;
        supplies[i] = std::make_unique<sim::SimulatedSupply>(options);
        QVERIFY2(supplies[i]->start(), qPrintable(supplies[i]->errorString()));
        database += (i ? QStringLiteral(", ") : QString()) + deviceName(i);
    }
    // One more device whose properties are wrong, so it never opens a link.
    database += QStringLiteral(", test/polvane/misconfigured\n");
    database += QStringLiteral("test/polvane/misconfigured->Host: supply.lab\n");
    for (int i = 0; i < deviceCount; ++i) {
        database +=
            deviceName(i) + QStringLiteral("->Host: ") + supply(i).address() + QLatin1Char('\n');
        for (const QString &line :
             QString::fromLatin1(deviceProperties[i]).split(QLatin1Char('\n'), Qt::SkipEmptyParts))
            database += deviceName(i) + QStringLiteral("->") + line + QLatin1Char('\n');
    }
    QVERIFY2(server.start(QStringLiteral("test"), database,
                          scratch.filePath(QStringLiteral("polvane.db"))),
             qPrintable(server.error()));

    for (int i = 0; i < deviceCount; ++i) {
        std::string name = proxyName(deviceName(i));
        devices[i] = std::make_unique<Tango::DeviceProxy>(name);
        // Straight from the device, not the polling buffer, unless a test says otherwise.
        devices[i]->set_source(Tango::DEV);
        devices[i]->set_timeout_millis(5000);
    }
}

std::string TangoServerTest::proxyName(const QString &device) const
{
    return server.proxyName(device);
}

void TangoServerTest::cleanupTestCase()
{
    for (auto &proxy : devices)
        proxy.reset();
    const bool stopped = server.stop();
    for (auto &simulated : supplies) {
        if (simulated)
            simulated->stop();
    }
    // A server that crashed or hung on the way out fails the suite, with its own words.
    QVERIFY2(stopped, server.output().constData());
}

void TangoServerTest::init()
{
    for (int i = 0; i < deviceCount; ++i) {
        supply(i).setPortSilent(sim::Port::Command, false);
        supply(i).clearReplies();
        supply(i).setStatusFaults(0);
        supply(i).setOutput(false);
        waitUntilReachable(i);
        supply(i).clearReceived();
    }
}

void TangoServerTest::waitUntilReachable(int index)
{
    QTRY_VERIFY_WITH_TIMEOUT(state(index) != Tango::UNKNOWN, 15000);
}

Tango::DevState TangoServerTest::state(int index)
{
    return device(index).state();
}

QString TangoServerTest::status(int index)
{
    return QString::fromStdString(device(index).status());
}

double TangoServerTest::readDouble(int index, const char *attribute)
{
    Tango::DeviceAttribute value = device(index).read_attribute(attribute);
    double number = 0.0;
    value >> number;
    return number;
}

QString TangoServerTest::readText(int index, const char *attribute)
{
    Tango::DeviceAttribute value = device(index).read_attribute(attribute);
    std::string text;
    value >> text;
    return QString::fromStdString(text);
}

Tango::DeviceData TangoServerTest::call(int index, const char *command, Tango::DeviceData argument)
{
    std::string name(command);
    return device(index).command_inout(name, argument);
}

void TangoServerTest::writeCell(int index, int cell, const char *value)
{
    std::vector<Tango::DevLong> cells{cell};
    std::vector<std::string> values{value};
    Tango::DeviceData argument;
    argument.insert(cells, values);
    call(index, "WriteCell", argument);
}

void TangoServerTest::readingsMatchTheSupply_data()
{
    QTest::addColumn<QString>("attribute");
    QTest::addColumn<QByteArray>("keyword");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<double>("value");

    QTest::newRow("Current") << "Current" << QByteArray("MRI") << QByteArray("MRI:1.2346\r")
                             << 1.235;
    QTest::newRow("negative current")
        << "Current" << QByteArray("MRI") << QByteArray("MRI:-0.25\r") << -0.25;
    QTest::newRow("Voltage") << "Voltage" << QByteArray("MRV") << QByteArray("MRV:0.342 V\r")
                             << 0.342;
    QTest::newRow("DCLinkVoltage")
        << "DCLinkVoltage" << QByteArray("MRP") << QByteArray("MRP:47.85\r") << 47.85;
    QTest::newRow("ShuntTemperature")
        << "ShuntTemperature" << QByteArray("MRTS") << QByteArray("MRTS:31.25\r") << 31.25;
    QTest::newRow("MosfetTemperature")
        << "MosfetTemperature" << QByteArray("MRT") << QByteArray("MRT:40.5\r\n") << 40.5;
}

void TangoServerTest::readingsMatchTheSupply()
{
    QFETCH(QString, attribute);
    QFETCH(QByteArray, keyword);
    QFETCH(QByteArray, reply);
    QFETCH(double, value);

    supply(0).setReply(keyword, reply);
    QCOMPARE(readDouble(0, qPrintable(attribute)), value);
    QVERIFY(wire(0).contains(keyword + "\r\n"));

    // Without a number in its reply a reading is an error, never a made-up value.
    supply(0).setReply(keyword, keyword + ":--\r");
    QCOMPARE(refusal([&] { readDouble(0, qPrintable(attribute)); }).reason,
             QStringLiteral("PolvaneBadReply"));
}

void TangoServerTest::textsMatchTheSupply_data()
{
    QTest::addColumn<QString>("attribute");
    QTest::addColumn<QByteArray>("keyword");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QString>("text");

    QTest::newRow("Model") << "Model" << QByteArray("MVER") << QByteArray("MVER:K7:PV-20-10:3.1\r")
                           << "PV-20-10";
    QTest::newRow("FirmwareVersion")
        << "FirmwareVersion" << QByteArray("MVER") << QByteArray("MVER:K7:PV-20-10:3.1\r") << "3.1";
    QTest::newRow("Identification")
        << "Identification" << QByteArray("MRG") << QByteArray("LAB MAGNET 4\r") << "LAB MAGNET 4";
    QTest::newRow("Identification with NAK in it")
        << "Identification" << QByteArray("MRG") << QByteArray("SNAKE 2\r") << "SNAKE 2";
    QTest::newRow("Fault: none") << "Fault" << QByteArray("MST") << QByteArray("MST:0001\r")
                                 << "No";
    QTest::newRow("Fault: ranked")
        << "Fault" << QByteArray("MST") << QByteArray("MST:00C1\r") << "OVC";
    QTest::newRow("Fault: MOSFET")
        << "Fault" << QByteArray("MST") << QByteArray("MST:0049\r") << "Temp";
    QTest::newRow("Fault: warning")
        << "Fault" << QByteArray("MST") << QByteArray("MST:0002\r") << "DC Bulk";
}

void TangoServerTest::textsMatchTheSupply()
{
    QFETCH(QString, attribute);
    QFETCH(QByteArray, keyword);
    QFETCH(QByteArray, reply);
    QFETCH(QString, text);

    supply(0).setReply(keyword, reply);
    QCOMPARE(readText(0, qPrintable(attribute)), text);

    // The status word itself, and the supply's own identification cell.
    supply(0).clearReplies();
    supply(0).setStatusFaults(0x20);
    Tango::DeviceAttribute word = device(0).read_attribute("StatusWord");
    Tango::DevLong bits = 0;
    word >> bits;
    QCOMPARE(bits, Tango::DevLong(0x20));
    QCOMPARE(readText(0, "Identification"), supply(0).cell(27));
}

void TangoServerTest::misbehavingSupply_data()
{
    QTest::addColumn<int>("fault");
    QTest::addColumn<int>("parameter");
    QTest::addColumn<QString>("expected");

    QTest::newRow("split inside the wait") << int(sim::Fault::Split) << 20 << QString();
    QTest::newRow("CR LF") << int(sim::Fault::CrLf) << 0 << QString();
    QTest::newRow("late") << int(sim::Fault::Delayed) << 150 << "PolvaneNoAnswer";
    QTest::newRow("no CR") << int(sim::Fault::NoTerminator) << 0 << "PolvaneNoAnswer";
    QTest::newRow("NUL inside") << int(sim::Fault::NulBytes) << 0 << "PolvaneBadReply";
    QTest::newRow("garbage") << int(sim::Fault::Garbage) << 0 << "PolvaneBadReply";
}

void TangoServerTest::misbehavingSupply()
{
    QFETCH(int, fault);
    QFETCH(int, parameter);
    QFETCH(QString, expected);

    supply(0).setOutput(true);
    Tango::DeviceAttribute mode("Ramp", false);
    device(0).write_attribute(mode);
    Tango::DeviceAttribute setpoint("CurrentSetpoint", 1.25);
    device(0).write_attribute(setpoint);

    // A part of a reply never becomes a value: the read either has the whole one or fails.
    supply(0).setFault(sim::Fault(fault), parameter);
    const Refusal refused = refusal([&] { QCOMPARE(readDouble(0, "Current"), 1.25); });
    supply(0).setFault(sim::Fault::None);
    QCOMPARE(refused.reason, expected);

    // Whatever came late is gone before the next request: the next read is right.
    QTest::qWait(200);
    QCOMPARE(readDouble(0, "Current"), 1.25);
    Tango::DeviceAttribute zero("CurrentSetpoint", 0.0);
    device(0).write_attribute(zero);
}

void TangoServerTest::slewRateAndUdpReadings()
{
    QCOMPARE(readDouble(0, "SlewRate"), supply(0).slewRate());
    Tango::DeviceAttribute rate("SlewRate", 7.0);
    device(0).write_attribute(rate);
    QVERIFY(wire(0).contains("MWSR:7.0\r\n"));
    QCOMPARE(supply(0).slewRate(), 7.0);
    QCOMPARE(readDouble(0, "SlewRate"), 7.0);

    // Device 3 reaches its supply over UDP.
    supply(2).setOutput(true);
    call(2, "Off");
    QVERIFY(wire(2).contains("MOFF\r\n"));
    QCOMPARE(readDouble(2, "Current"), supply(2).measuredCurrent());
    QCOMPARE(state(2), Tango::OFF);
}

void TangoServerTest::setpointWrite_data()
{
    QTest::addColumn<bool>("ramp");
    QTest::addColumn<QByteArray>("sent");

    QTest::newRow("ramp") << true << QByteArray("MRM:1.5000000000\r\n");
    QTest::newRow("direct") << false << QByteArray("MWI:1.5000000000\r\n");
}

void TangoServerTest::setpointWrite()
{
    QFETCH(bool, ramp);
    QFETCH(QByteArray, sent);

    Tango::DeviceAttribute mode("Ramp", ramp);
    device(0).write_attribute(mode);
    Tango::DeviceAttribute setpoint("CurrentSetpoint", 1.5);
    device(0).write_attribute(setpoint);
    QCOMPARE(wire(0).last(), sent);
    QCOMPARE(readDouble(0, "CurrentSetpoint"), 1.5);
    QTRY_COMPARE_WITH_TIMEOUT(supply(0).setpoint(), 1.5, 5000);
    Tango::DeviceAttribute back("CurrentSetpoint", 0.0);
    device(0).write_attribute(back);
    QTRY_COMPARE_WITH_TIMEOUT(supply(0).setpoint(), 0.0, 5000);
}

void TangoServerTest::outOfRangeWriteRefused_data()
{
    QTest::addColumn<int>("index");
    QTest::addColumn<double>("current");
    QTest::addColumn<QString>("limits");

    QTest::newRow("over the default") << 0 << 12.0 << "MinCurrent -10.000 A to MaxCurrent 10.000 A";
    QTest::newRow("under the default") << 0 << -10.5
                                       << "MinCurrent -10.000 A to MaxCurrent "
                                          "10.000 A";
    QTest::newRow("over a property") << 2 << 2.5 << "MinCurrent -2.000 A to MaxCurrent 2.000 A";
}

void TangoServerTest::outOfRangeWriteRefused()
{
    QFETCH(int, index);
    QFETCH(double, current);
    QFETCH(QString, limits);

    Tango::DeviceAttribute setpoint("CurrentSetpoint", current);
    const Refusal refused = refusal([&] { device(index).write_attribute(setpoint); });
    QCOMPARE(refused.reason, QStringLiteral("PolvaneOutOfRange"));
    QVERIFY2(refused.description.contains(limits), qPrintable(refused.description));
    for (const QByteArray &item : wire(index))
        QVERIFY2(!item.startsWith("MWI") && !item.startsWith("MRM"), item.constData());
}

void TangoServerTest::commandsOnTheWire_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QByteArray>("sent");

    QTest::newRow("On") << "On" << QByteArray("MON\r\n");
    QTest::newRow("Off") << "Off" << QByteArray("MOFF\r\n");
    QTest::newRow("Reset") << "Reset" << QByteArray("MRESET\r\n");
    QTest::newRow("StopRamp") << "StopRamp" << QByteArray("MRM:STOP\r\n");
}

void TangoServerTest::commandsOnTheWire()
{
    QFETCH(QString, command);
    QFETCH(QByteArray, sent);

    call(0, qPrintable(command));
    QCOMPARE(wire(0), QList<QByteArray>{sent});

    // A supply that refuses a command makes the command fail.
    supply(0).setReply(sent.left(sent.indexOf(sent.contains(':') ? ':' : '\r')), "NAK\r");
    QCOMPARE(refusal([&] { call(0, qPrintable(command)); }).reason,
             QStringLiteral("PolvaneRefused"));
}

void TangoServerTest::cellsReadAndWritten()
{
    Tango::DeviceData cell;
    cell << Tango::DevShort(13);
    std::string value;
    call(0, "ReadCell", cell) >> value;
    QCOMPARE(QString::fromStdString(value), supply(0).cell(13));
    QCOMPARE(wire(0), QList<QByteArray>{"MRG:13\r\n"});

    supply(0).clearReceived();
    writeCell(0, 14, "0.25");
    QCOMPARE(supply(0).cell(14), QStringLiteral("0.25"));
    const QList<QByteArray> sent = wire(0);
    QVERIFY(sent.contains("MWG:14:0.25\r\n"));
    QCOMPARE(sent.last(), QByteArray("MRG:14\r\n")); // read back

    // A value that reads back otherwise is reported.
    supply(0).setReply("MRG", "0.5\r");
    QCOMPARE(refusal([&] { writeCell(0, 14, "0.75"); }).reason, QStringLiteral("PolvaneMismatch"));
    supply(0).clearReplies();

    // No write while the output is on.
    supply(0).setOutput(true);
    supply(0).clearReceived();
    QCOMPARE(refusal([&] { writeCell(0, 14, "0.5"); }).reason, QStringLiteral("PolvaneOutputOn"));
    for (const QByteArray &item : wire(0))
        QVERIFY(!item.startsWith("MWG"));

    Tango::DeviceData noCell;
    noCell << Tango::DevShort(31);
    QVERIFY_EXCEPTION_THROWN(call(0, "ReadCell", noCell), Tango::DevFailed);
}

void TangoServerTest::protectedCellNeedsPassword()
{
    // Device 1 has no Password property and nothing unlocked it.
    const Refusal refused = refusal([&] { writeCell(0, 3, "1.0"); });
    QCOMPARE(refused.reason, QStringLiteral("PolvaneLocked"));
    QVERIFY(refused.description.contains("Password"));
    for (const QByteArray &item : wire(0))
        QVERIFY2(!item.startsWith("MWG") && !item.startsWith("PASSWORD"), item.constData());
    QCOMPARE(supply(0).cell(3), QStringLiteral("0.0"));

    // A wrong password is refused by the supply; the right one opens the cell.
    Tango::DeviceData wrong;
    std::string guess("guess");
    wrong << guess;
    QVERIFY_EXCEPTION_THROWN(call(0, "Unlock", wrong), Tango::DevFailed);
    Tango::DeviceData right;
    std::string password("polvane");
    right << password;
    call(0, "Unlock", right);
    writeCell(0, 3, "1.0");
    QCOMPARE(supply(0).cell(3), QStringLiteral("1.0"));

    // Device 2 sends its Password property by itself.
    writeCell(1, 3, "2.0");
    QCOMPARE(supply(1).cell(3), QStringLiteral("2.0"));
    QVERIFY(wire(1).contains("PASSWORD:" + secondPassword.toLatin1() + "\r\n"));
    QVERIFY(wire(1).contains("MWG:3:2.0\r\n"));
}

void TangoServerTest::passwordNeverShown()
{
    QVERIFY(!status(1).contains(secondPassword));
    for (const char *attribute : {"Fault", "Identification", "Model", "FirmwareVersion"})
        QVERIFY(!readText(1, attribute).contains(secondPassword));
    supply(1).setPortSilent(sim::Port::Command, true);
    QVERIFY(!refusal([&] { writeCell(1, 4, "1.0"); }).description.contains(secondPassword));
    supply(1).setPortSilent(sim::Port::Command, false);
    QVERIFY(!server.output().contains(secondPassword.toLatin1()));
}

void TangoServerTest::wrongPropertiesAreAFault()
{
    std::string name = proxyName(QStringLiteral("test/polvane/misconfigured"));
    Tango::DeviceProxy misconfigured(name);
    QCOMPARE(misconfigured.state(), Tango::FAULT);
    const QString why = QString::fromStdString(misconfigured.status());
    QVERIFY2(why.contains("Host") && why.contains("supply.lab"), qPrintable(why));
    // A read's error surfaces when its value is taken.
    const Refusal refused = refusal([&] {
        double current = 0.0;
        misconfigured.read_attribute("Current") >> current;
    });
    QCOMPARE(refused.reason, QStringLiteral("PolvaneNotConfigured"));
}

void TangoServerTest::stateFollowsTheSupply()
{
    QCOMPARE(state(0), Tango::OFF);
    QCOMPARE(status(0), QStringLiteral("The output is off."));
    call(0, "On");
    QCOMPARE(state(0), Tango::ON);

    Tango::DeviceAttribute mode("Ramp", true);
    device(0).write_attribute(mode);
    Tango::DeviceAttribute rate("SlewRate", 2.0);
    device(0).write_attribute(rate);
    Tango::DeviceAttribute setpoint("CurrentSetpoint", 3.0);
    device(0).write_attribute(setpoint);
    QCOMPARE(state(0), Tango::MOVING);
    QVERIFY(status(0).contains("ramping towards 3.000 A"));
    QTRY_COMPARE_WITH_TIMEOUT(state(0), Tango::ON, 10000);

    supply(0).setStatusFaults(0x40);
    QTRY_COMPARE_WITH_TIMEOUT(state(0), Tango::FAULT, 2000);
    QVERIFY2(status(0).contains("Over Current"), qPrintable(status(0)));
    call(0, "Reset");
    QTRY_COMPARE_WITH_TIMEOUT(state(0), Tango::ON, 2000);

    supply(0).setStatusFaults(0x02);
    QTRY_COMPARE_WITH_TIMEOUT(state(0), Tango::ALARM, 2000);
    QVERIFY2(status(0).contains("DC Bulk"), qPrintable(status(0)));
    supply(0).setStatusFaults(0);

    call(0, "Off");
    QTRY_COMPARE_WITH_TIMEOUT(state(0), Tango::OFF, 2000);
    Tango::DeviceAttribute zero("CurrentSetpoint", 0.0);
    device(0).write_attribute(zero);
}

void TangoServerTest::temperatureOverItsLevelAlarms()
{
    // The alarm level is an attribute property that the facility sets.
    std::vector<std::string> names{"MosfetTemperature"};
    std::unique_ptr<Tango::AttributeInfoListEx> config(device(0).get_attribute_config_ex(names));
    const std::string level = (*config)[0].alarms.max_alarm;
    QCOMPARE(QString::fromStdString(level), QStringLiteral("75"));
    (*config)[0].alarms.max_alarm = "20";
    device(0).set_attribute_config(*config);
    readDouble(0, "MosfetTemperature");
    QCOMPARE(state(0), Tango::ALARM);
    QVERIFY2(status(0).contains("MOSFET temperature"), qPrintable(status(0)));

    (*config)[0].alarms.max_alarm = level;
    device(0).set_attribute_config(*config);
    QCOMPARE(state(0), Tango::OFF);
}

void TangoServerTest::stoppedSupplyIsUnknownThenBack()
{
    // What polling clients see: the State that Tango's own polling keeps.
    device(1).set_source(Tango::CACHE_DEV);
    supply(1).setOutput(true);
    QTRY_COMPARE_WITH_TIMEOUT(state(1), Tango::ON, 3000);
    supply(1).stop();
    QTRY_COMPARE_WITH_TIMEOUT(state(1), Tango::UNKNOWN, 3000);
    QVERIFY2(status(1).contains("cannot be reached"), qPrintable(status(1)));
    QVERIFY2(supply(1).start(), qPrintable(supply(1).errorString()));
    QTRY_COMPARE_WITH_TIMEOUT(state(1), Tango::ON, 10000);
    device(1).set_source(Tango::DEV);
}

void TangoServerTest::silentSupplyDelaysNoOtherDevice()
{
    supply(1).setPortSilent(sim::Port::Command, true);

    // A read of the silent device gives up after its own answer wait (1000 ms).
    QElapsedTimer silentRead;
    silentRead.start();
    QVERIFY_EXCEPTION_THROWN(readDouble(1, "Current"), Tango::DevFailed);
    QVERIFY2(silentRead.elapsed() < 2000, qPrintable(QString::number(silentRead.elapsed())));

    // Meanwhile device 1 keeps answering, each read far inside device 2's wait.
    QElapsedTimer during;
    during.start();
    int reads = 0;
    while (during.elapsed() < 2500) {
        QElapsedTimer one;
        one.start();
        QCOMPARE(readDouble(0, "Current"), supply(0).measuredCurrent());
        QVERIFY2(one.elapsed() < 500, qPrintable(QString::number(one.elapsed())));
        ++reads;
        QTest::qWait(50);
    }
    QVERIFY(reads > 10);

    device(1).set_source(Tango::CACHE_DEV);
    QTRY_COMPARE_WITH_TIMEOUT(state(1), Tango::UNKNOWN, 3000);
    device(1).set_source(Tango::DEV);
    supply(1).setPortSilent(sim::Port::Command, false);
    QTRY_COMPARE_WITH_TIMEOUT(state(1), Tango::OFF, 10000);
}

void TangoServerTest::silentUdpSupplyIsUnknownThenBack()
{
    // Over UDP no connection drops: only the silence tells that the supply went away.
    device(2).set_source(Tango::CACHE_DEV);
    QCOMPARE(state(2), Tango::OFF);
    supply(2).setPortSilent(sim::Port::Command, true);
    QTRY_COMPARE_WITH_TIMEOUT(state(2), Tango::UNKNOWN, 3000);
    supply(2).setPortSilent(sim::Port::Command, false);
    QTRY_COMPARE_WITH_TIMEOUT(state(2), Tango::OFF, 10000);
    device(2).set_source(Tango::DEV);
}

void TangoServerTest::changeEventCarriesNewCurrent()
{
    call(0, "On");
    Tango::DeviceAttribute mode("Ramp", false);
    device(0).write_attribute(mode);
    CurrentEvents events;
    const int id = device(0).subscribe_event("Current", Tango::EventType::CHANGE_EVENT, &events);
    Tango::DeviceAttribute setpoint("CurrentSetpoint", 3.25);
    device(0).write_attribute(setpoint);
    QTRY_VERIFY_WITH_TIMEOUT(events.received().contains(3.25), 5000);
    device(0).unsubscribe_event(id);

    // State and Fault have change events, the readings archive events; a
    // subscription to each is accepted and brings its first value.
    const struct {
        const char *attribute;
        Tango::EventType type;
    } subscriptions[] = {
        {"State", Tango::EventType::CHANGE_EVENT},
        {"Fault", Tango::EventType::CHANGE_EVENT},
        {"Voltage", Tango::EventType::ARCHIVE_EVENT},
        {"ShuntTemperature", Tango::EventType::ARCHIVE_EVENT},
    };
    for (const auto &subscription : subscriptions) {
        EventsHeard heard;
        std::string attribute = subscription.attribute;
        const int other = device(0).subscribe_event(attribute, subscription.type, &heard);
        QTRY_VERIFY2_WITH_TIMEOUT(heard.count() > 0, subscription.attribute, 5000);
        device(0).unsubscribe_event(other);
    }
    Tango::DeviceAttribute zero("CurrentSetpoint", 0.0);
    device(0).write_attribute(zero);
    call(0, "Off");
}

void TangoServerTest::initReconnects()
{
    call(0, "Init");
    // A new link opens with the test command, as the panel's connection does.
    QTRY_VERIFY_WITH_TIMEOUT(wire(0).contains("TEST\r\n"), 5000);
    QTRY_COMPARE_WITH_TIMEOUT(state(0), Tango::OFF, 5000);
}

void TangoServerTest::rebootThroughTheModule()
{
    call(0, "Reboot");
    const QList<QByteArray> pins = supply(0).received(sim::Port::Control);
    const QList<QByteArray> expected = {
        QByteArray("\x19\x07\x00\x00\x00\x07\x00\x00\x00", 9),
        QByteArray("\x1A\x07\x00\x00\x00\x00\x00\x00\x00", 9),
        QByteArray("\x1B\x07\x00\x00\x00\x03\x00\x00\x00", 9),
        QByteArray("\x19\x07\x00\x00\x00\x07\x00\x00\x00", 9),
        QByteArray("\x1A\x07\x00\x00\x00\x00\x00\x00\x00", 9),
        QByteArray("\x1B\x07\x00\x00\x00\x07\x00\x00\x00", 9),
    };
    QCOMPARE(pins, expected);
    QCOMPARE(supply(0).rebootCount(), 1);
    QCOMPARE(state(0), Tango::UNKNOWN);
    QTRY_COMPARE_WITH_TIMEOUT(state(0), Tango::OFF, 15000);
}

QTEST_GUILESS_MAIN(TangoServerTest)

#include "tst_tango_server.moc"
