// SPDX-License-Identifier: MIT
// polvane-tango as a facility meets it: the server registered in a real Tango
// database (scripts/tango-facility, named by VP_TANGO_FACILITY_DIR) or, without
// one, on a file database; a loopback endpoint, simulated supplies at addresses
// of their own, and a real Tango client. Every value is checked against the
// supply, every command against what reached the wire.

#include "serverprocess.h"

#include "engine/blockinglink.h"

#include "protocol/commands.h"
#include "protocol/statusword.h"
#include "simulatedsupply.h"

#include <tango.h>

#include <QElapsedTimer>
#include <QFile>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QtTest>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>

namespace {

/// Another client of the supply, on a link of its own, stops the ramp; the
/// link stays open while the result lives. Null when the stop did not go out.
std::unique_ptr<engine::BlockingLink> stopRampElsewhere(const sim::SimulatedSupply &supply)
{
    engine::LinkOptions options;
    options.host = supply.address();
    options.port = supply.commandPort();
    options.transport = engine::Transport::Tcp;
    auto other = std::make_unique<engine::BlockingLink>(options);
    if (!other->open() ||
        !other->exchange(QByteArray(protocol::stop_ramp), engine::Kind::Command).sent)
        return nullptr;
    return other;
}

constexpr int deviceCount = 3;
// Device 2 waits the longest answer wait, so its silence would show in another
// device's timing if anything were shared.
const char *const deviceProperties[deviceCount] = {
    "Protocol: tcp\n",
    "AnswerWaitMs: 1000\nPassword: S3cret-pw\n",
    "Protocol: udp\nMinCurrent: -2\nMaxCurrent: 2\n",
};
const QString secondPassword = QStringLiteral("S3cret-pw");

// The server's process id while it runs, so a suite that dies of an uncaught
// exception takes its server along instead of leaving it running.
std::atomic<qint64> serverPid{0};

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
        std::lock_guard<std::mutex> locker(lock);
        values << value;
    }
    QList<double> received()
    {
        std::lock_guard<std::mutex> locker(lock);
        return values;
    }

private:
    std::mutex lock;
    QList<double> values;
};

/// Counts the events received without an error, whatever their attribute, and
/// keeps the texts of string attributes.
class EventsHeard : public Tango::CallBack
{
public:
    void push_event(Tango::EventData *event) override
    {
        if (event->err) {
            std::lock_guard<std::mutex> locker(lock);
            lastError = QString::fromLatin1(event->errors[0].reason.in());
            return;
        }
        if (event->attr_value != nullptr && event->attr_value->get_type() == Tango::DEV_STRING) {
            std::string text;
            *event->attr_value >> text;
            std::lock_guard<std::mutex> locker(lock);
            texts << QString::fromStdString(text);
        }
        ++heard;
    }
    int count() const { return heard; }
    QString error()
    {
        std::lock_guard<std::mutex> locker(lock);
        return lastError;
    }
    bool heardText(const QString &part)
    {
        std::lock_guard<std::mutex> locker(lock);
        for (const QString &text : texts) {
            if (text.contains(part))
                return true;
        }
        return false;
    }

private:
    std::atomic<int> heard{0};
    std::mutex lock;
    QString lastError;
    QStringList texts;
};

/// Keeps the states that State's change events carried.
class StatesHeard : public Tango::CallBack
{
public:
    void push_event(Tango::EventData *event) override
    {
        if (event->err || event->attr_value == nullptr)
            return;
        Tango::DevState state = Tango::UNKNOWN;
        *event->attr_value >> state;
        std::lock_guard<std::mutex> locker(lock);
        states << state;
    }
    bool heard(Tango::DevState state)
    {
        std::lock_guard<std::mutex> locker(lock);
        return states.contains(state);
    }

private:
    std::mutex lock;
    QList<Tango::DevState> states;
};

} // namespace

class TangoServerTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();

    void adminCommandsLeaveAWorkingServer_data();
    void adminCommandsLeaveAWorkingServer();
    void currentIsReadAndWritten();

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
    void wireTraceFollowsLoggingLevel();
    void wrongPropertiesAreAFault();
    void stateFollowsTheSupply();
    void externalStopEndsMoving();
    void attributeAlarmsCount();
    void stateReadsEachTemperatureOnce();
    void unreadableStatusIsUnknown();
    void stateWithoutStatusWordIsUnknown_data();
    void stateWithoutStatusWordIsUnknown();
    void noCommandConfirmedThatNeverArrived();
    void offGetsThroughLateReplies();
    void commandLevelsAndClassInfo();
    void temperatureOverItsLevelAlarms();
    void stoppedSupplyIsUnknownThenBack();
    void silentSupplyDelaysNoOtherDevice();
    void silentUdpSupplyIsUnknownThenBack();
    void changeEventCarriesNewCurrent();
    void everyReadingGivesEvents();
    void initReconnects();
    void rebootThroughTheModule();
    void stopLeavesTheSetpointWhereTheCurrentStopped_data();
    void stopLeavesTheSetpointWhereTheCurrentStopped();
    void refusedSetpointIsNotMemorized();
    void faultWordsAreThePanels_data();
    void faultWordsAreThePanels();
    void temperatureLevelsSayWarningOrAlarm_data();
    void temperatureLevelsSayWarningOrAlarm();
    void initKeepsANarrowedRange_data();
    void initKeepsANarrowedRange();

private:
    QString deviceName(int index) const { return family + QString::number(index + 1); }
    bool registerInTheDatabase(const QMap<QString, QStringList> &properties);
    Tango::DeviceProxy &admin() { return *adminDevice; }
    double writtenCurrent(int index);
    QString memorizedCurrent(int index);
    void setCurrentAlarms(int index, const char *deltaValue, const char *deltaMs);
    void adminCommandsBody();
    Tango::DeviceProxy &device(int index) { return *devices[index]; }
    sim::SimulatedSupply &supply(int index) { return *supplies[index]; }
    QList<QByteArray> wire(int index) { return supply(index).received(sim::Port::Command); }
    /// What reached the wire besides the readings that Tango's polling asks for.
    QList<QByteArray> commandsSent(int index);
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
    std::unique_ptr<Tango::DeviceProxy> adminDevice;
    std::string proxyName(const QString &device) const;

    /// True on a real database, whose TANGO_HOST is tangoHost.
    bool facility = false;
    QString tangoHost;
    QString instance = QStringLiteral("test");
    QString family = QStringLiteral("test/polvane/");

    QTemporaryDir scratch;
    /// The file database, while the suite runs on one.
    QString databaseFile;
    tangotest::ServerProcess server;
};

void TangoServerTest::initTestCase()
{
    QVERIFY(scratch.isValid());
    // The process id gives this suite a 127.a.b.0/24 block of its own, and its
    // own server instance and device names in a shared database.
    const int pid = int(::getpid()) & 0xffff;
    const QString facilityDir = qEnvironmentVariable("VP_TANGO_FACILITY_DIR");
    facility = !facilityDir.isEmpty();
    if (facility) {
        QFile env(facilityDir + QStringLiteral("/env"));
        QVERIFY2(env.open(QIODevice::ReadOnly),
                 qPrintable(env.fileName() + ": start scripts/tango-facility first"));
        for (const QByteArray &line : env.readAll().split('\n')) {
            if (line.startsWith("TANGO_HOST="))
                tangoHost = QString::fromLatin1(line.mid(11).trimmed());
        }
        QVERIFY2(tangoHost.startsWith("127."), qPrintable(tangoHost));
        // Overrides the host that the system-wide tangorc names, here and in the server.
        qputenv("TANGO_HOST", tangoHost.toLatin1());
        instance = QStringLiteral("test%1").arg(pid);
        family = QStringLiteral("test/polvane%1/").arg(pid);
    }

    QMap<QString, QStringList> properties; // device to "Name: value" lines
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
        properties[deviceName(i)] << QStringLiteral("Host: ") + supply(i).address();
        properties[deviceName(i)] +=
            QString::fromLatin1(deviceProperties[i]).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }
    // One more device whose properties are wrong, so it never opens a link.
    properties[family + QStringLiteral("misconfigured")] << QStringLiteral("Host: supply.lab");

    QStringList arguments{instance};
    if (facility) {
        QVERIFY(registerInTheDatabase(properties));
    } else {
        QString database =
            QStringLiteral("polvane-tango/%1/DEVICE/PolvanePowerSupply: ").arg(instance) +
            properties.keys().join(QStringLiteral(", ")) + QLatin1Char('\n');
        for (auto device = properties.cbegin(); device != properties.cend(); ++device) {
            for (const QString &line : device.value())
                database += device.key() + QStringLiteral("->") + line + QLatin1Char('\n');
        }
        databaseFile = scratch.filePath(QStringLiteral("polvane.db"));
        QFile file(databaseFile);
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write(database.toLatin1()) > 0);
        file.close();
        arguments << QStringLiteral("-file=") + file.fileName();
    }

    // DEBUG logging on the console, so the log's words are checked too.
    arguments << QStringLiteral("-v5");
    QVERIFY2(server.start(arguments, scratch.filePath(QStringLiteral("server.log"))),
             qPrintable(server.error()));
    serverPid = server.pid();
    std::set_terminate([] {
        if (const qint64 running = serverPid.load())
            ::kill(pid_t(running), SIGKILL);
        std::abort();
    });

    for (int i = 0; i < deviceCount; ++i) {
        std::string name = proxyName(deviceName(i));
        devices[i] = std::make_unique<Tango::DeviceProxy>(name);
        // Straight from the device, not the polling buffer, unless a test says otherwise.
        devices[i]->set_source(Tango::DEV);
        devices[i]->set_timeout_millis(5000);
    }
    std::string adminName = proxyName(QStringLiteral("dserver/polvane-tango/") + instance);
    adminDevice = std::make_unique<Tango::DeviceProxy>(adminName);
    // A restart waits for every device to close its link and open a new one.
    adminDevice->set_timeout_millis(15000);
}

bool TangoServerTest::registerInTheDatabase(const QMap<QString, QStringList> &properties)
{
    try {
        Tango::Database database;
        Tango::DbDevInfos infos;
        for (const QString &name : properties.keys()) {
            Tango::DbDevInfo info;
            info.name = name.toStdString();
            info._class = "PolvanePowerSupply";
            info.server = ("polvane-tango/" + instance).toStdString();
            infos.push_back(info);
        }
        std::string serverName = ("polvane-tango/" + instance).toStdString();
        database.add_server(serverName, infos);
        // Through the Database API, since tango_admin --add-property takes a
        // value that starts with "-" for an option and gives up.
        for (auto device = properties.cbegin(); device != properties.cend(); ++device) {
            Tango::DbData data;
            for (const QString &line : device.value()) {
                const int colon = line.indexOf(QLatin1Char(':'));
                Tango::DbDatum datum(line.left(colon).toStdString());
                std::string value = line.mid(colon + 1).trimmed().toStdString();
                datum << value;
                data.push_back(datum);
            }
            std::string name = device.key().toStdString();
            database.put_device_property(name, data);
        }
    } catch (const Tango::DevFailed &failure) {
        qWarning("The database refused the registration: %s", qPrintable(description(failure)));
        return false;
    }
    return true;
}

std::string TangoServerTest::proxyName(const QString &device) const
{
    if (facility)
        return QStringLiteral("tango://%1/%2").arg(tangoHost, device).toStdString();
    return server.proxyName(device);
}

void TangoServerTest::cleanupTestCase()
{
    for (auto &proxy : devices)
        proxy.reset();
    // The admin device's Kill ends the server as a facility's tools end it.
    bool stopped = true;
    if (server.running() && adminDevice) {
        try {
            admin().command_inout("Kill");
        } catch (const Tango::DevFailed &failure) {
            qWarning("Kill: %s", qPrintable(description(failure)));
        }
        stopped = server.waitForEnd(10000);
    }
    adminDevice.reset();
    stopped = server.stop() && stopped;
    if (facility) {
        // The registration goes with the suite, so a shared database keeps no leftovers.
        try {
            Tango::Database database;
            std::string serverName = ("polvane-tango/" + instance).toStdString();
            database.delete_server(serverName);
        } catch (const Tango::DevFailed &failure) {
            qWarning("delete_server: %s", qPrintable(description(failure)));
        }
    }
    for (auto &simulated : supplies) {
        if (simulated)
            simulated->stop();
    }
    serverPid = 0;
    // A server that crashed or hung on the way out fails the suite, with its own words.
    QVERIFY2(stopped, server.output().right(20000).constData());
}

void TangoServerTest::init()
{
    QVERIFY2(server.running(), server.output().right(20000).constData());
    for (int i = 0; i < deviceCount; ++i) {
        supply(i).setPortSilent(sim::Port::Command, false);
        supply(i).setFault(sim::Fault::None);
        supply(i).clearReplies();
        supply(i).setStatusFaults(0);
        supply(i).setOutput(false);
        waitUntilReachable(i);
        supply(i).clearReceived();
    }
}

void TangoServerTest::waitUntilReachable(int index)
{
    // A server that has just started or restarted may refuse a request or two.
    QTRY_VERIFY_WITH_TIMEOUT(
        refusal([&] { state(index); }).reason.isEmpty() && state(index) != Tango::UNKNOWN, 15000);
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

    // At the supply's full precision, not the panel's three decimals.
    QTest::newRow("Current") << "Current" << QByteArray("MRI") << QByteArray("MRI:1.2346\r")
                             << 1.2346;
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
        << "Fault" << QByteArray("MST") << QByteArray("MST:00C1\r") << "Over Current";
    QTest::newRow("Fault: MOSFET")
        << "Fault" << QByteArray("MST") << QByteArray("MST:0049\r") << "MOSFET OVERTEMPERATURE";
    QTest::newRow("Fault: warning")
        << "Fault" << QByteArray("MST") << QByteArray("MST:0002\r") << "Warning DC Bulk not OK";
    // A text that cannot be read is an error, never a VALID value.
    QTest::newRow("Model cut short")
        << "Model" << QByteArray("MVER") << QByteArray("MVER:K7\r") << QString();
    QTest::newRow("Firmware with control bytes")
        << "FirmwareVersion" << QByteArray("MVER") << QByteArray("MVER:K7:PV:\x01\x02\r")
        << QString();
    QTest::newRow("Identification with control bytes")
        << "Identification" << QByteArray("MRG") << QByteArray("\x05\x06\r") << QString();
}

void TangoServerTest::textsMatchTheSupply()
{
    QFETCH(QString, attribute);
    QFETCH(QByteArray, keyword);
    QFETCH(QByteArray, reply);
    QFETCH(QString, text);

    supply(0).setReply(keyword, reply);
    if (text.isEmpty())
        QCOMPARE(refusal([&] { readText(0, qPrintable(attribute)); }).reason,
                 QStringLiteral("PolvaneBadReply"));
    else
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
    Tango::DeviceAttribute setpoint("Current", 1.25);
    device(0).write_attribute(setpoint);

    // A part of a reply never becomes a value: the read either has the whole one or fails.
    supply(0).setFault(sim::Fault(fault), parameter);
    const Refusal refused = refusal([&] { QCOMPARE(readDouble(0, "Current"), 1.25); });
    supply(0).setFault(sim::Fault::None);
    QCOMPARE(refused.reason, expected);

    // Whatever came late is gone before the next request: the next read is right.
    QTest::qWait(200);
    QCOMPARE(readDouble(0, "Current"), 1.25);
    Tango::DeviceAttribute zero("Current", 0.0);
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
    QVERIFY(wire(2).contains(QByteArray(protocol::off)));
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
    Tango::DeviceAttribute setpoint("Current", 1.5);
    device(0).write_attribute(setpoint);
    QCOMPARE(wire(0).last(), sent);
    QCOMPARE(writtenCurrent(0), 1.5);
    QTRY_COMPARE_WITH_TIMEOUT(supply(0).setpoint(), 1.5, 5000);
    Tango::DeviceAttribute back("Current", 0.0);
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

    Tango::DeviceAttribute setpoint("Current", current);
    const Refusal refused = refusal([&] { device(index).write_attribute(setpoint); });
    // Tango's own min_value and max_value come first, with its own words.
    QCOMPARE(refused.reason, QStringLiteral("API_WAttrOutsideLimit"));
    Q_UNUSED(limits);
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
    QCOMPARE(commandsSent(0), QList<QByteArray>{sent});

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
    QCOMPARE(commandsSent(0), QList<QByteArray>{"MRG:13\r\n"});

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
    // A refusal is logged at INFO, and the wire's bytes at DEBUG, the password's without it.
    QVERIFY(
        server.output().contains("INFO " + deviceName(0).toLatin1() + " Refused (PolvaneLocked)"));
    // The password request's keyword, its argument hidden in the label and the bytes.
    const QByteArray keyword = QByteArray(protocol::set_passw);
    QVERIFY(server.output().contains(" " + keyword + "(hidden) > \"" + keyword +
                                     "\" (hidden) \"\\r\\n\""));
}

void TangoServerTest::wireTraceFollowsLoggingLevel()
{
    // The server runs at DEBUG: each byte of the device's link is in its log,
    // under the device's name, the link and the exchange.
    const QByteArray link = supply(0).address().toLatin1() + ":10001 #";
    const auto traced = [&] {
        int lines = 0;
        for (const QByteArray &line : server.output().split('\n'))
            lines += line.contains("DEBUG " + deviceName(0).toLatin1()) && line.contains(link);
        return lines;
    };
    readDouble(0, "Current");
    QTRY_VERIFY(server.output().contains(R"( MRI > "MRI\r\n")"));
    QTRY_VERIFY(traced() > 0);

    const auto setLevel = [&](int level) {
        Tango::DevVarLongStringArray *levels = new Tango::DevVarLongStringArray;
        levels->lvalue.length(1);
        levels->lvalue[0] = level;
        levels->svalue.length(1);
        levels->svalue[0] = CORBA::string_dup(deviceName(0).toLatin1().constData());
        Tango::DeviceData argument;
        argument << levels;
        admin().command_inout("SetLoggingLevel", argument);
    };
    // At INFO the trace is off.
    setLevel(4);
    QTest::qWait(300);
    const int before = traced();
    readDouble(0, "Current");
    readDouble(0, "Voltage");
    QTest::qWait(300);
    QCOMPARE(traced(), before);
    // And back at DEBUG, on again.
    setLevel(5);
    readDouble(0, "Current");
    QTRY_VERIFY(traced() > before);
}

void TangoServerTest::wrongPropertiesAreAFault()
{
    std::string name = proxyName(family + QStringLiteral("misconfigured"));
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
    Tango::DeviceAttribute setpoint("Current", 3.0);
    device(0).write_attribute(setpoint);
    QCOMPARE(state(0), Tango::MOVING);
    QVERIFY(status(0).contains("ramping towards 3.000 A"));
    QTRY_COMPARE_WITH_TIMEOUT(state(0), Tango::ON, 10000);

    supply(0).setStatusFaults(0x40);
    QTRY_COMPARE_WITH_TIMEOUT(state(0), Tango::FAULT, 2000);
    QVERIFY2(status(0).contains("Over Current"), qPrintable(status(0)));
    // Every fault and the warning, most severe first.
    supply(0).setStatusFaults(0xFE);
    QTRY_VERIFY_WITH_TIMEOUT(status(0).contains("CrowBar"), 2000);
    QCOMPARE(status(0),
             QStringLiteral("The output is on. Fault: DC Link Voltage out of range; MOSFET "
                            "OVERTEMPERATURE; SHUNT OVERTEMPERATURE; Magnet Fault; Over Current; "
                            "CrowBar; Warning DC Bulk not OK."));
    // In FAULT no switching on and no setpoint; Off stays allowed.
    QCOMPARE(refusal([&] { call(0, "On"); }).reason, QStringLiteral("API_CommandNotAllowed"));
    Tango::DeviceAttribute refused("Current", 1.0);
    QCOMPARE(refusal([&] { device(0).write_attribute(refused); }).reason,
             QStringLiteral("API_AttrNotAllowed"));
    call(0, "Reset");
    QTRY_COMPARE_WITH_TIMEOUT(state(0), Tango::ON, 2000);

    supply(0).setStatusFaults(0x02);
    QTRY_COMPARE_WITH_TIMEOUT(state(0), Tango::ALARM, 2000);
    QVERIFY2(status(0).contains("DC Bulk"), qPrintable(status(0)));
    supply(0).setStatusFaults(0);

    call(0, "Off");
    QTRY_COMPARE_WITH_TIMEOUT(state(0), Tango::OFF, 2000);
    Tango::DeviceAttribute zero("Current", 0.0);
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
    // Tango judges a polled attribute's alarm by its polling buffer, so until the next poll.
    QTRY_COMPARE_WITH_TIMEOUT(state(0), Tango::OFF, 5000);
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
    device(1).set_source(Tango::DEV);
    QCOMPARE(refusal([&] { call(1, "On"); }).reason, QStringLiteral("API_CommandNotAllowed"));
    // Off is always allowed; with the link down it fails at once, saying why.
    QElapsedTimer offCall;
    offCall.start();
    const Refusal off = refusal([&] { call(1, "Off"); });
    QCOMPARE(off.reason, QStringLiteral("PolvaneUnreachable"));
    QVERIFY2(off.description.contains("cannot be reached"), qPrintable(off.description));
    QVERIFY2(offCall.elapsed() < 500, qPrintable(QString::number(offCall.elapsed())));
    Tango::DeviceAttribute setpoint("Current", 1.0);
    QCOMPARE(refusal([&] { device(1).write_attribute(setpoint); }).reason,
             QStringLiteral("API_AttrNotAllowed"));
    // The log tells of the loss, once, and of the return.
    const QByteArray lost =
        "The link to the supply at " + supply(1).address().toLatin1() + ":10001 is lost";
    QTRY_VERIFY_WITH_TIMEOUT((server.output().contains(lost)), 3000);
    QVERIFY2(supply(1).start(), qPrintable(supply(1).errorString()));
    device(1).set_source(Tango::CACHE_DEV);
    QTRY_COMPARE_WITH_TIMEOUT(state(1), Tango::ON, 10000);
    device(1).set_source(Tango::DEV);
    const QByteArray back =
        "The link to the supply at " + supply(1).address().toLatin1() + ":10001 is back";
    QTRY_VERIFY_WITH_TIMEOUT((server.output().contains(back)), 3000);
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
    Tango::DeviceAttribute setpoint("Current", 3.25);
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
    Tango::DeviceAttribute zero("Current", 0.0);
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
    Tango::DeviceAttribute direct("Ramp", false);
    device(0).write_attribute(direct);
    Tango::DeviceAttribute setpoint("Current", 2.0);
    device(0).write_attribute(setpoint);
    supply(0).clearReceived();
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
    // The setpoint follows the rebooted supply: 0 A, here and in the memorized value.
    QCOMPARE(writtenCurrent(0), 0.0);
    QCOMPARE(supply(0).setpoint(), 0.0);
    if (facility) {
        Tango::Database database;
        Tango::DbData data{Tango::DbDatum("Current")};
        std::string name = deviceName(0).toStdString();
        database.get_device_attribute_property(name, data);
        QString memorized;
        for (std::size_t i = 0; i < data.size(); ++i) {
            if (data[i].name == "__value") {
                std::string value;
                data[i] >> value;
                memorized = QString::fromStdString(value);
            }
        }
        QCOMPARE(memorized, QStringLiteral("0"));
    }
    Tango::DeviceAttribute ramp("Ramp", true);
    device(0).write_attribute(ramp);
}

QList<QByteArray> TangoServerTest::commandsSent(int index)
{
    static const QList<QByteArray> polled = {"MRI\r\n", "MRV\r\n",  "MST\r\n", "MRP\r\n",
                                             "MRT\r\n", "MRTS\r\n", "MRSR\r\n"};
    QList<QByteArray> sent = wire(index);
    sent.erase(std::remove_if(sent.begin(), sent.end(),
                              [](const QByteArray &item) { return polled.contains(item); }),
               sent.end());
    return sent;
}

double TangoServerTest::writtenCurrent(int index)
{
    Tango::DeviceAttribute value = device(index).read_attribute("Current");
    std::vector<double> written;
    value.extract_set(written);
    return written.empty() ? qQNaN() : written.front();
}

void TangoServerTest::adminCommandsLeaveAWorkingServer_data()
{
    QTest::addColumn<QString>("command");

    QTest::newRow("RestartServer") << "RestartServer";
    QTest::newRow("DevRestart") << "DevRestart";
    QTest::newRow("Init") << "Init";
}

void TangoServerTest::adminCommandsLeaveAWorkingServer()
{
    try {
        adminCommandsBody();
    } catch (const Tango::DevFailed &failure) {
        QFAIL(qPrintable(reason(failure) + ": " + description(failure)));
    }
}

void TangoServerTest::adminCommandsBody()
{
    QFETCH(QString, command);

    // A setpoint and a direct set before: a restart brings the setpoint back
    // as the write value, and never sends it to the supply.
    Tango::DeviceAttribute direct("Ramp", false);
    device(0).write_attribute(direct);
    Tango::DeviceAttribute setpoint("Current", 1.25);
    device(0).write_attribute(setpoint);
    QTRY_COMPARE_WITH_TIMEOUT(supply(0).setpoint(), 1.25, 5000);
    supply(0).clearReceived();

    for (int round = 1; round <= 2; ++round) {
        const QByteArray where = QStringLiteral("%1, round %2").arg(command).arg(round).toLatin1();
        if (command == QLatin1String("Init")) {
            call(0, "Init");
        } else {
            Tango::DeviceData argument;
            if (command == QLatin1String("DevRestart")) {
                std::string name = deviceName(0).toStdString();
                argument << name;
            }
            std::string name = command.toStdString();
            const Refusal refused = refusal([&] { admin().command_inout(name, argument); });
            QVERIFY2(refused.reason.isEmpty(), qPrintable(refused.description));
        }
        // The server lives, and its device finds its supply again.
        // A restart goes on in a thread of the server's after the command
        // returned; until it ends, requests may meet a transient refusal.
        const auto answers = [&] {
            return refusal([&] {
                       admin().ping();
                       for (int i = 0; i < deviceCount; ++i)
                           state(i);
                       device(0).read_attribute("Ramp");
                   }).reason.isEmpty() &&
                   state(0) == Tango::OFF;
        };
        QTRY_VERIFY_WITH_TIMEOUT(!server.running() || answers(), 60000);
        QVERIFY2(server.running(), where + " ended the server: " + server.output().right(4000));
        QCOMPARE(readDouble(0, "Current"), supply(0).measuredCurrent());
        QVERIFY2(writtenCurrent(0) == 1.25, where.constData());
        Tango::DeviceAttribute mode = device(0).read_attribute("Ramp");
        bool ramp = true;
        mode >> ramp;
        QVERIFY2(!ramp, where.constData());
        for (const QByteArray &item : wire(0))
            QVERIFY2(!item.startsWith("MWI") && !item.startsWith("MRM"), item.constData());
    }
    Tango::DeviceAttribute back("Ramp", true);
    device(0).write_attribute(back);
    Tango::DeviceAttribute zero("Current", 0.0);
    device(0).write_attribute(zero);
}

void TangoServerTest::currentIsReadAndWritten()
{
    const struct {
        int index;
        const char *min;
        const char *max;
    } limits[] = {{0, "-10", "10"}, {2, "-2", "2"}};
    for (const auto &expected : limits) {
        const Tango::AttributeInfoEx current =
            device(expected.index).get_attribute_config("Current");
        QCOMPARE(current.writable, Tango::READ_WRITE);
        QCOMPARE(current.memorized, Tango::MEMORIZED); // never written at start
        QCOMPARE(QString::fromStdString(current.min_value), QString(expected.min));
        QCOMPARE(QString::fromStdString(current.max_value), QString(expected.max));
    }
    const Tango::AttributeInfoEx slew = device(0).get_attribute_config("SlewRate");
    QCOMPARE(slew.memorized, Tango::MEMORIZED);
    QCOMPARE(QString::fromStdString(slew.min_value), QStringLiteral("0.1"));
    QCOMPARE(QString::fromStdString(slew.max_value), QStringLiteral("100"));
    QCOMPARE(device(0).get_attribute_config("Ramp").memorized, Tango::MEMORIZED_WRITE_INIT);

    // Read: what the supply measures; write: the setpoint, which the read carries too.
    Tango::DeviceAttribute mode("Ramp", false);
    device(0).write_attribute(mode);
    Tango::DeviceAttribute setpoint("Current", 0.75);
    device(0).write_attribute(setpoint);
    QVERIFY(wire(0).contains("MWI:0.7500000000\r\n"));
    QCOMPARE(readDouble(0, "Current"), 0.0); // the output is off
    QCOMPARE(writtenCurrent(0), 0.75);

    // Outside the range, absurd slew rates included, nothing reaches the wire.
    supply(0).clearReceived();
    Tango::DeviceAttribute over("Current", 10.0001);
    QVERIFY(!refusal([&] { device(0).write_attribute(over); }).reason.isEmpty());
    for (const double rate : {1e9, 0.04, 0.0, -1.0}) {
        Tango::DeviceAttribute absurd("SlewRate", rate);
        QVERIFY(!refusal([&] { device(0).write_attribute(absurd); }).reason.isEmpty());
    }
    QCOMPARE(commandsSent(0), QList<QByteArray>());
    QCOMPARE(writtenCurrent(0), 0.75);
    Tango::DeviceAttribute ramp("Ramp", true);
    device(0).write_attribute(ramp);
    Tango::DeviceAttribute zero("Current", 0.0);
    device(0).write_attribute(zero);
}

void TangoServerTest::externalStopEndsMoving()
{
    // From 0 A, whatever an earlier ramp left.
    Tango::DeviceAttribute fromZero("Ramp", false);
    device(0).write_attribute(fromZero);
    Tango::DeviceAttribute zeroFirst("Current", 0.0);
    device(0).write_attribute(zeroFirst);
    QTRY_COMPARE_WITH_TIMEOUT(supply(0).setpoint(), 0.0, 5000);
    call(0, "On");
    Tango::DeviceAttribute mode("Ramp", true);
    device(0).write_attribute(mode);
    Tango::DeviceAttribute rate("SlewRate", 0.5);
    device(0).write_attribute(rate);
    Tango::DeviceAttribute setpoint("Current", 3.0);
    device(0).write_attribute(setpoint);
    QVERIFY2(state(0) == Tango::MOVING, qPrintable(status(0)));
    QTRY_VERIFY_WITH_TIMEOUT(supply(0).measuredCurrent() > 0.4, 5000);

    // Another client stops the ramp on its own connection.
    const std::unique_ptr<engine::BlockingLink> other = stopRampElsewhere(supply(0));
    QVERIFY(other);
    QTRY_COMPARE_WITH_TIMEOUT(state(0), Tango::ON, 15000);
    const QString why = status(0);
    QVERIFY2(why.contains("The ramp stopped at") && why.contains("short of its target 3.000 A"),
             qPrintable(why));

    Tango::DeviceAttribute direct("Ramp", false);
    device(0).write_attribute(direct);
    Tango::DeviceAttribute zero("Current", 0.0);
    device(0).write_attribute(zero);
    QCOMPARE(status(0), QStringLiteral("The output is on."));
    call(0, "Off");
    Tango::DeviceAttribute back("Ramp", true);
    device(0).write_attribute(back);
    Tango::DeviceAttribute slew("SlewRate", 10.0);
    device(0).write_attribute(slew);
}

void TangoServerTest::attributeAlarmsCount()
{
    // A facility's alarm level on any attribute turns the state to ALARM.
    std::vector<std::string> names{"Current"};
    std::unique_ptr<Tango::AttributeInfoListEx> config(device(0).get_attribute_config_ex(names));
    const std::string before = (*config)[0].alarms.min_alarm;
    (*config)[0].alarms.min_alarm = "0.5";
    device(0).set_attribute_config(*config);
    QCOMPARE(device(0).read_attribute("Current").get_quality(), Tango::ATTR_ALARM);
    QCOMPARE(state(0), Tango::ALARM);
    QVERIFY2(status(0).contains("Current"), qPrintable(status(0)));

    (*config)[0].alarms.min_alarm = before;
    device(0).set_attribute_config(*config);
    QTRY_COMPARE_WITH_TIMEOUT(state(0), Tango::OFF, 5000);
}

void TangoServerTest::stateReadsEachTemperatureOnce()
{
    // Unpolled, the temperatures are judged against their alarm levels from the
    // readings the state has just decided from, not read again for Tango's check.
    const char *const temperatures[] = {"MosfetTemperature", "ShuntTemperature"};
    for (const char *name : temperatures)
        device(1).stop_poll_attribute(name);
    auto polledAgain = qScopeGuard([&] {
        for (const char *name : temperatures)
            device(1).poll_attribute(name, 3000);
    });
    supply(1).clearReceived();
    for (int i = 0; i < 4; ++i)
        QCOMPARE(state(1), Tango::OFF);
    int mosfet = 0;
    int shunt = 0;
    for (const QByteArray &item : wire(1)) {
        const QByteArray keyword = item.trimmed();
        mosfet += keyword == "MRT";
        shunt += keyword == "MRTS";
    }
    // One each for the state's own decision (kept 5 s); a polled State may add its own.
    QVERIFY2(mosfet <= 2 && shunt <= 2, wire(1).join(' ').constData());
    // A client's read is never served from what the state kept.
    supply(1).setReply("MRT", "MRT:33.50\r");
    QCOMPARE(readDouble(1, "MosfetTemperature"), 33.5);
    supply(1).clearReplies();

    // Tango's check of the alarm levels still counts on those readings: a minimum
    // above the temperature, which the supply's own verdict does not look at.
    std::vector<std::string> names{"MosfetTemperature"};
    std::unique_ptr<Tango::AttributeInfoListEx> config(device(1).get_attribute_config_ex(names));
    const std::string level = (*config)[0].alarms.min_alarm;
    (*config)[0].alarms.min_alarm = "70";
    device(1).set_attribute_config(*config);
    auto levelBack = qScopeGuard([&] {
        (*config)[0].alarms.min_alarm = level;
        device(1).set_attribute_config(*config);
    });
    QCOMPARE(state(1), Tango::ALARM);
    QVERIFY2(status(1).contains("MosfetTemperature"), qPrintable(status(1)));
}

void TangoServerTest::unreadableStatusIsUnknown()
{
    // The link is up, but the status word's replies cannot be read.
    supply(0).setReply("MST", "MST:zz\r");
    QTRY_COMPARE_WITH_TIMEOUT(state(0), Tango::UNKNOWN, 2000);
    QVERIFY2(status(0).contains("cannot be read"), qPrintable(status(0)));
    // Nothing is switched while the state is unknown.
    QCOMPARE(refusal([&] { call(0, "On"); }).reason, QStringLiteral("API_CommandNotAllowed"));
    supply(0).clearReplies();
    QTRY_COMPARE_WITH_TIMEOUT(state(0), Tango::OFF, 2000);
}

void TangoServerTest::stateWithoutStatusWordIsUnknown_data()
{
    QTest::addColumn<bool>("statusSilent");
    QTest::addColumn<int>("splitMs");
    // Device 1 waits 50 ms for an answer; every other reply still comes.
    QTest::newRow("silent on MST only") << true << 0;
    QTest::newRow("every reply split 80 ms apart") << false << 80;
}

void TangoServerTest::stateWithoutStatusWordIsUnknown()
{
    QFETCH(bool, statusSilent);
    QFETCH(int, splitMs);
    supply(0).setOutput(true);
    QTRY_COMPARE_WITH_TIMEOUT(state(0), Tango::ON, 3000);
    StatesHeard states;
    const int id = device(0).subscribe_event("State", Tango::EventType::CHANGE_EVENT, &states);
    const auto unsubscribed = qScopeGuard([&] { device(0).unsubscribe_event(id); });

    // The supply goes into a fault that no status word tells any more.
    supply(0).setStatusFaults(0x40);
    if (statusSilent)
        supply(0).setReply("MST", QByteArray());
    if (splitMs > 0)
        supply(0).setFault(sim::Fault::Split, splitMs);
    QElapsedTimer since;
    since.start();
    QTRY_COMPARE_WITH_TIMEOUT(state(0), Tango::UNKNOWN, 4000);
    QVERIFY2(since.elapsed() < 4000, qPrintable(QString::number(since.elapsed())));
    // Unless the link itself gives up first, for the replies it misses.
    const QString why = status(0);
    QVERIFY2((why.contains("No status word from the supply since") &&
              why.contains("its replies to MST do not come in time")) ||
                 why.contains("cannot be reached"),
             qPrintable(why));
    // Those subscribed to State hear it from Tango's polling.
    QTRY_VERIFY_WITH_TIMEOUT(states.heard(Tango::UNKNOWN), 3000);

    supply(0).setFault(sim::Fault::None);
    supply(0).clearReplies();
    QTRY_COMPARE_WITH_TIMEOUT(state(0), Tango::FAULT, 5000);
    QTRY_VERIFY_WITH_TIMEOUT(states.heard(Tango::FAULT), 3000);
    supply(0).setStatusFaults(0);
    QTRY_COMPARE_WITH_TIMEOUT(state(0), Tango::ON, 3000);
}

void TangoServerTest::noCommandConfirmedThatNeverArrived()
{
    // The supply reads nothing after a status reply and closes 20 ms later:
    // a command sent in between goes out and never arrives.
    Tango::DeviceAttribute mode("Ramp", false);
    device(0).write_attribute(mode);
    QTRY_COMPARE_WITH_TIMEOUT(state(0), Tango::OFF, 3000);
    supply(0).setFault(sim::Fault::CloseAfterStatus, 20);
    QList<double> confirmedSetpoints;
    int confirmedOffs = 0;
    int notConfirmed = 0;
    for (int i = 0; i < 10000; ++i) {
        // A status read now and then, besides Tango's polling, each followed by a command.
        if (i % 100 == 0)
            refusal([&] { state(0); });
        const double value = 0.0001 * (i + 1);
        const Refusal refused = refusal([&] {
            if (i % 2 == 0) {
                call(0, "Off");
            } else {
                Tango::DeviceAttribute setpoint("Current", value);
                device(0).write_attribute(setpoint);
            }
        });
        if (refused.reason.isEmpty())
            i % 2 == 0 ? void(++confirmedOffs) : confirmedSetpoints.append(value);
        if (refused.reason == QLatin1String("PolvaneNotConfirmed")) {
            QVERIFY2(refused.description.contains(
                         "sent, then the supply closed the connection: not confirmed"),
                     qPrintable(refused.description));
            ++notConfirmed;
        }
        // While the link is down, a pause lets it come back.
        if (refused.reason == QLatin1String("PolvaneUnreachable"))
            QThread::msleep(1);
    }
    supply(0).setFault(sim::Fault::None);

    const QList<QByteArray> arrived = wire(0);
    const int offsArrived = int(arrived.count(protocol::off));
    for (const double value : confirmedSetpoints)
        QVERIFY2(arrived.contains(protocol::setpointRequest(value, false)),
                 qPrintable(QString::number(value)));
    QVERIFY2(confirmedOffs <= offsArrived,
             qPrintable(QStringLiteral("%1 of %2").arg(offsArrived).arg(confirmedOffs)));
    const QString counts = QStringLiteral("%1 setpoints and %2 Offs confirmed, %3 not confirmed")
                               .arg(confirmedSetpoints.size())
                               .arg(confirmedOffs)
                               .arg(notConfirmed);
    qInfo("%s", qPrintable(counts));
    // Commands that arrived were met both ways. How many are lost to a close
    // depends on how the calls fall against the supply's closes, which a slow
    // build may miss altogether; tst_engine_server closes around a command on purpose.
    QVERIFY2(!confirmedSetpoints.isEmpty() && confirmedOffs > 0, qPrintable(counts));
}

void TangoServerTest::offGetsThroughLateReplies()
{
    supply(0).setOutput(true);
    QTRY_COMPARE_WITH_TIMEOUT(state(0), Tango::ON, 3000);
    // Every reply 80 ms late at a 50 ms answer wait: the state is unknown.
    supply(0).setFault(sim::Fault::Delayed, 80);
    QTRY_COMPARE_WITH_TIMEOUT(state(0), Tango::UNKNOWN, 4000);
    for (int i = 0; i < 5; ++i) {
        supply(0).setOutput(true);
        supply(0).clearReceived();
        const Refusal refused = refusal([&] { call(0, "Off"); });
        QVERIFY2(refused.reason.isEmpty(), qPrintable(refused.reason + ": " + refused.description));
        QVERIFY(wire(0).contains(QByteArray(protocol::off)));
        QVERIFY(!supply(0).outputOn());
    }
    supply(0).setFault(sim::Fault::None);
    QTRY_COMPARE_WITH_TIMEOUT(state(0), Tango::OFF, 5000);
}

void TangoServerTest::commandLevelsAndClassInfo()
{
    for (const char *command : {"Reboot", "WriteCell", "Unlock", "ReadCell"}) {
        std::string name = command;
        QVERIFY2(device(0).command_query(name).disp_level == Tango::EXPERT, command);
    }
    for (const char *command : {"On", "Off", "Reset", "StopRamp"}) {
        std::string name = command;
        QVERIFY2(device(0).command_query(name).disp_level == Tango::OPERATOR, command);
    }
    // Tango puts its own "Doc URL = " before the class's URL.
    QVERIFY2(QString::fromStdString(device(0).info().doc_url).endsWith(VP_TANGO_DOC_URL),
             device(0).info().doc_url.c_str());
    QVERIFY2(QString::fromStdString(device(0).description()).contains("Polvane"),
             device(0).description().c_str());
}

void TangoServerTest::everyReadingGivesEvents()
{
    if (!facility)
        QSKIP("Events need a real Tango database (scripts/tango-facility).");
    // Every reading has change events by default, the polled settings and
    // Status too, and StatusWord archive events.
    const struct {
        const char *attribute;
        Tango::EventType type;
    } subscriptions[] = {
        {"Voltage", Tango::EventType::CHANGE_EVENT},
        {"DCLinkVoltage", Tango::EventType::CHANGE_EVENT},
        {"ShuntTemperature", Tango::EventType::CHANGE_EVENT},
        {"MosfetTemperature", Tango::EventType::CHANGE_EVENT},
        {"SlewRate", Tango::EventType::CHANGE_EVENT},
        {"Ramp", Tango::EventType::CHANGE_EVENT},
        {"StatusWord", Tango::EventType::CHANGE_EVENT},
        {"StatusWord", Tango::EventType::ARCHIVE_EVENT},
    };
    for (const auto &subscription : subscriptions) {
        EventsHeard heard;
        std::string attribute = subscription.attribute;
        const int id = device(0).subscribe_event(attribute, subscription.type, &heard);
        QTRY_VERIFY2_WITH_TIMEOUT(heard.count() > 0, subscription.attribute, 5000);
        device(0).unsubscribe_event(id);
        QVERIFY2(heard.error().isEmpty(), qPrintable(heard.error()));
    }

    // Status tells of a fault by itself, and keeps its subscription past Tango's event timeout.
    EventsHeard status;
    const int id = device(0).subscribe_event("Status", Tango::EventType::CHANGE_EVENT, &status);
    supply(0).setStatusFaults(0x40);
    QTRY_VERIFY_WITH_TIMEOUT(status.heardText("Over Current"), 5000);
    supply(0).setStatusFaults(0);
    call(0, "Reset");
    QTest::qWait(13000);
    QTRY_VERIFY_WITH_TIMEOUT(status.heardText("The output is off."), 5000);
    device(0).unsubscribe_event(id);
    QVERIFY2(status.error().isEmpty(), qPrintable(status.error()));
}

QString TangoServerTest::memorizedCurrent(int index)
{
    // A file database is read afresh from its file, as a restarted server reads it.
    std::string file = databaseFile.toStdString();
    std::unique_ptr<Tango::Database> database =
        facility ? std::make_unique<Tango::Database>() : std::make_unique<Tango::Database>(file);
    Tango::DbData data{Tango::DbDatum("Current")};
    std::string name = deviceName(index).toStdString();
    database->get_device_attribute_property(name, data);
    for (std::size_t i = 0; i < data.size(); ++i) {
        if (data[i].name == "__value" && !data[i].is_empty()) {
            std::string value;
            data[i] >> value;
            return QString::fromStdString(value);
        }
    }
    return QString();
}

void TangoServerTest::setCurrentAlarms(int index, const char *deltaValue, const char *deltaMs)
{
    std::vector<std::string> names{"Current"};
    std::unique_ptr<Tango::AttributeInfoListEx> config(
        device(index).get_attribute_config_ex(names));
    (*config)[0].alarms.delta_val = deltaValue;
    (*config)[0].alarms.delta_t = deltaMs;
    device(index).set_attribute_config(*config);
}

void TangoServerTest::stopLeavesTheSetpointWhereTheCurrentStopped_data()
{
    QTest::addColumn<bool>("byCommand");
    QTest::addColumn<double>("target");

    QTest::newRow("StopRamp") << true << 3.0;
    QTest::newRow("stopped by another client") << false << -2.5;
}

void TangoServerTest::stopLeavesTheSetpointWhereTheCurrentStopped()
{
    QFETCH(bool, byCommand);
    QFETCH(double, target);

    Tango::DeviceAttribute direct("Ramp", false);
    device(0).write_attribute(direct);
    Tango::DeviceAttribute zero("Current", 0.0);
    device(0).write_attribute(zero);
    call(0, "On");
    auto restored = qScopeGuard([&] {
        setCurrentAlarms(0, "Not specified", "Not specified");
        Tango::DeviceAttribute directAgain("Ramp", false);
        device(0).write_attribute(directAgain);
        Tango::DeviceAttribute zeroAgain("Current", 0.0);
        device(0).write_attribute(zeroAgain);
        call(0, "Off");
        Tango::DeviceAttribute ramped("Ramp", true);
        device(0).write_attribute(ramped);
        Tango::DeviceAttribute slew("SlewRate", 10.0);
        device(0).write_attribute(slew);
    });
    // Tango's read-different-from-set alarm, which a setpoint left at the
    // ramp's target would keep latched.
    setCurrentAlarms(0, "0.05", "200");
    Tango::DeviceAttribute ramped("Ramp", true);
    device(0).write_attribute(ramped);
    Tango::DeviceAttribute rate("SlewRate", 0.5);
    device(0).write_attribute(rate);
    Tango::DeviceAttribute setpoint("Current", target);
    device(0).write_attribute(setpoint);
    QTRY_VERIFY_WITH_TIMEOUT(std::fabs(supply(0).measuredCurrent()) > 0.4, 5000);

    std::unique_ptr<engine::BlockingLink> other;
    if (byCommand) {
        call(0, "StopRamp");
    } else {
        other = stopRampElsewhere(supply(0));
        QVERIFY(other);
        QTRY_VERIFY_WITH_TIMEOUT(status(0).contains("The ramp stopped at"), 15000);
    }
    // Where the supply said its current stopped is the setpoint, here and memorized.
    const double stopped = readDouble(0, "Current");
    QVERIFY2(std::fabs(stopped) > 0.4 && std::fabs(stopped) < std::fabs(target),
             qPrintable(QString::number(stopped)));
    QCOMPARE(writtenCurrent(0), stopped);
    QCOMPARE(memorizedCurrent(0).toDouble(), stopped);
    QCOMPARE(device(0).read_attribute("Current").get_quality(), Tango::ATTR_VALID);
    QVERIFY2(state(0) == Tango::ON, qPrintable(status(0)));
}

void TangoServerTest::refusedSetpointIsNotMemorized()
{
    Tango::DeviceAttribute direct("Ramp", false);
    device(0).write_attribute(direct);
    Tango::DeviceAttribute taken("Current", 0.625);
    device(0).write_attribute(taken);
    QCOMPARE(memorizedCurrent(0), QStringLiteral("0.625"));
    auto restored = qScopeGuard([&] {
        supply(0).clearReplies();
        Tango::DeviceAttribute zero("Current", 0.0);
        device(0).write_attribute(zero);
        Tango::DeviceAttribute ramped("Ramp", true);
        device(0).write_attribute(ramped);
    });

    // What the supply did not take is neither memorized nor the write value.
    supply(0).setReply("MWI", "NAK\r");
    Tango::DeviceAttribute refused("Current", -1.375);
    QCOMPARE(refusal([&] { device(0).write_attribute(refused); }).reason,
             QStringLiteral("PolvaneRefused"));
    QCOMPARE(writtenCurrent(0), 0.625);
    QCOMPARE(memorizedCurrent(0), QStringLiteral("0.625"));
    QVERIFY2(!status(0).contains("stale"), qPrintable(status(0)));
}

void TangoServerTest::faultWordsAreThePanels_data()
{
    QTest::addColumn<int>("faults");
    QTest::addColumn<QString>("words");

    QTest::newRow("magnet") << 0x20 << "Magnet Fault";
    QTest::newRow("over current before crowbar") << 0xC0 << "Over Current";
    QTest::newRow("MOSFET") << 0x08 << "MOSFET OVERTEMPERATURE";
    QTest::newRow("shunt") << 0x10 << "SHUNT OVERTEMPERATURE";
    QTest::newRow("warning") << 0x02 << "Warning DC Bulk not OK";
}

void TangoServerTest::faultWordsAreThePanels()
{
    QFETCH(int, faults);
    QFETCH(QString, words);

    supply(0).setStatusFaults(faults);
    QTRY_VERIFY_WITH_TIMEOUT(readText(0, "Fault") != QLatin1String("No"), 2000);
    // Fault and Status name it as the panel's status bar does.
    QCOMPARE(readText(0, "Fault"), words);
    QCOMPARE(words, QString::fromLatin1(protocol::statusDisplay(faults).message));
    QVERIFY2(status(0).contains(words), qPrintable(status(0)));
    supply(0).setStatusFaults(0);
    call(0, "Reset");
    QTRY_COMPARE_WITH_TIMEOUT(readText(0, "Fault"), QStringLiteral("No"), 2000);
}

void TangoServerTest::temperatureLevelsSayWarningOrAlarm_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QString>("words");
    QTest::addColumn<QString>("notSaid");

    // The shunt's default levels: a warning over 55 degC, an alarm over 65 degC.
    QTest::newRow("warning") << QByteArray("MRTS:61.50\r")
                             << "In its warning range: ShuntTemperature."
                             << "alarm";
    QTest::newRow("alarm") << QByteArray("MRTS:70.50\r")
                           << "The shunt temperature 70.5 degC is over its alarm level 65.0 degC."
                           << "warning";
}

void TangoServerTest::temperatureLevelsSayWarningOrAlarm()
{
    QFETCH(QByteArray, reply);
    QFETCH(QString, words);
    QFETCH(QString, notSaid);

    supply(0).setReply("MRTS", reply);
    auto restored = qScopeGuard([&] { supply(0).clearReplies(); });
    // Tango's state is ALARM for both; the words say which. Its polling may
    // see the reply before the state's own reading does, so the words may come later.
    QTRY_VERIFY2_WITH_TIMEOUT(status(0).contains(words), qPrintable(status(0)), 10000);
    QCOMPARE(state(0), Tango::ALARM);
    const QString why = status(0);
    QVERIFY2(why.contains(words) && !why.contains(notSaid), qPrintable(why));
    supply(0).clearReplies();
    QTRY_COMPARE_WITH_TIMEOUT(state(0), Tango::OFF, 10000);
}

void TangoServerTest::initKeepsANarrowedRange_data()
{
    QTest::addColumn<QString>("min");
    QTest::addColumn<QString>("max");
    QTest::addColumn<QString>("minAfter");
    QTest::addColumn<QString>("maxAfter");

    // The first device's MinCurrent and MaxCurrent are the defaults, -10 and 10 A.
    QTest::newRow("narrowed") << "-3"
                              << "4"
                              << "-3"
                              << "4";
    QTest::newRow("narrowed at the top") << "-10"
                                         << "2.5"
                                         << "-10"
                                         << "2.5";
    QTest::newRow("widened") << "-12"
                             << "12.5"
                             << "-10"
                             << "10";
}

void TangoServerTest::initKeepsANarrowedRange()
{
    QFETCH(QString, min);
    QFETCH(QString, max);
    QFETCH(QString, minAfter);
    QFETCH(QString, maxAfter);

    std::vector<std::string> names{"Current"};
    std::unique_ptr<Tango::AttributeInfoListEx> config(device(0).get_attribute_config_ex(names));
    auto restored = qScopeGuard([&] {
        (*config)[0].min_value = "-10";
        (*config)[0].max_value = "10";
        device(0).set_attribute_config(*config);
    });
    (*config)[0].min_value = min.toStdString();
    (*config)[0].max_value = max.toStdString();
    device(0).set_attribute_config(*config);
    call(0, "Init");
    QTRY_COMPARE_WITH_TIMEOUT(state(0), Tango::OFF, 5000);
    const Tango::AttributeInfoEx after = device(0).get_attribute_config("Current");
    QCOMPARE(QString::fromStdString(after.min_value), minAfter);
    QCOMPARE(QString::fromStdString(after.max_value), maxAfter);
}

QTEST_GUILESS_MAIN(TangoServerTest)

#include "tst_tango_server.moc"
