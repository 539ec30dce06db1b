// SPDX-License-Identifier: MIT
// Many simulated supplies from one process: the range of addresses, the per-supply
// settings, each supply's own wandering readings, and polvane-sim serving a farm with
// its faults in time windows.

#include "farm.h"
#include "supplymodel.h"
#include "variation.h"

#include <QDeadlineTimer>
#include <QProcess>
#include <QSet>
#include <QTcpSocket>
#include <QTest>

#include <memory>
#include <unistd.h>

using sim::Farm;
using sim::FarmSetting;

namespace {

constexpr int longWait = 10000;

// Host number `host` of this process's own 127.a.b.0/24 block, so that farms of
// suites running side by side never share an address.
QString blockAddress(int host)
{
    const int pid = int(::getpid()) & 0xffff;
    return QStringLiteral("127.%1.%2.%3").arg(pid >> 8).arg(pid & 0xff).arg(host);
}

// One command line on an open connection and its reply without the CR; empty
// when none came in time.
QByteArray ask(QTcpSocket &socket, const QByteArray &command, int waitMs = 2000)
{
    socket.write(command + "\r\n");
    QByteArray reply;
    QDeadlineTimer deadline(waitMs);
    while (!reply.endsWith('\r') && !deadline.hasExpired()) {
        if (socket.bytesAvailable() == 0)
            socket.waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime())));
        reply += socket.readAll();
    }
    return reply.endsWith('\r') ? reply.chopped(1) : QByteArray();
}

// The number a reading's reply carries, as "MRP:47.68" or "MRV:0.531 V" give it.
double valueOf(const QByteArray &reply)
{
    bool valid = false;
    const double value = reply.mid(reply.indexOf(':') + 1).split(' ').value(0).toDouble(&valid);
    return valid ? value : qQNaN();
}

std::unique_ptr<QTcpSocket> connectTo(const QString &address)
{
    auto socket = std::make_unique<QTcpSocket>();
    socket->connectToHost(address, 10001);
    if (!socket->waitForConnected(longWait))
        return nullptr;
    return socket;
}

} // namespace

class TestSimFarm : public QObject
{
    Q_OBJECT

private slots:
    void addresses_data();
    void addresses();
    void settings_data();
    void settings();
    void variationIsTheSeeds();
    void variationStaysInTheModelsRanges();
    void farmSuppliesWanderApart();
    void programServesFaultsInTheirWindows();
    void programRefuses_data();
    void programRefuses();
};

void TestSimFarm::addresses_data()
{
    QTest::addColumn<QString>("first");
    QTest::addColumn<int>("count");
    QTest::addColumn<QString>("last");
    QTest::addColumn<QString>("error");

    QTest::newRow("one") << "127.0.0.10" << 1 << "127.0.0.10"
                         << "";
    QTest::newRow("sixteen") << "127.0.0.10" << 16 << "127.0.0.25"
                             << "";
    QTest::newRow("across a byte") << "127.0.0.250" << 16 << "127.0.1.9"
                                   << "";
    QTest::newRow("up to the last host") << "127.255.255.239" << 16 << "127.255.255.254"
                                         << "";
    QTest::newRow("onto the broadcast") << "127.255.255.240" << 16 << ""
                                        << "leave";
    QTest::newRow("the network's address") << "127.0.0.0" << 4 << ""
                                           << "leave";
    QTest::newRow("not loopback") << "10.0.0.1" << 4 << ""
                                  << "not a loopback";
    QTest::newRow("none") << "127.0.0.10" << 0 << ""
                          << "1 to 256";
    QTest::newRow("too many") << "127.0.0.10" << 257 << ""
                              << "1 to 256";
}

void TestSimFarm::addresses()
{
    QFETCH(QString, first);
    QFETCH(int, count);
    QFETCH(QString, last);
    QFETCH(QString, error);

    QString why;
    const QStringList addresses = sim::farmAddresses(first, count, &why);
    if (!error.isEmpty()) {
        QVERIFY(addresses.isEmpty());
        QVERIFY2(why.contains(error), qPrintable(why));
        return;
    }
    QCOMPARE(addresses.size(), count);
    QCOMPARE(addresses.constFirst(), first);
    QCOMPARE(addresses.constLast(), last);
    QCOMPARE(QSet<QString>(addresses.cbegin(), addresses.cend()).size(), count);
}

void TestSimFarm::settings_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("supply");
    QTest::addColumn<QString>("value");
    QTest::addColumn<double>("from");
    QTest::addColumn<double>("until");
    QTest::addColumn<QString>("error");

    QTest::newRow("every supply") << "silent" << 0 << "silent" << 0.0 << -1.0 << "";
    QTest::newRow("its own colon") << "delayed:500" << 0 << "delayed:500" << 0.0 << -1.0 << "";
    QTest::newRow("one supply") << "3:delayed:500" << 3 << "delayed:500" << 0.0 << -1.0 << "";
    QTest::newRow("bare number") << "4" << 0 << "4" << 0.0 << -1.0 << "";
    QTest::newRow("from") << "2:0x20@12" << 2 << "0x20" << 12.0 << -1.0 << "";
    QTest::newRow("window") << "16:0x04@2.5-30" << 16 << "0x04" << 2.5 << 30.0 << "";
    QTest::newRow("no such supply") << "17:silent" << 0 << "" << 0.0 << -1.0 << "no supply 17";
    QTest::newRow("supply 0") << "0:silent" << 0 << "" << 0.0 << -1.0 << "no supply 0";
    QTest::newRow("ends first") << "1:silent@9-3" << 0 << "" << 0.0 << -1.0 << "ends at '3'";
    QTest::newRow("no time") << "1:silent@soon" << 0 << "" << 0.0 << -1.0 << "'soon'";
    QTest::newRow("empty time") << "1:silent@" << 0 << "" << 0.0 << -1.0 << "[N:]VALUE";
}

void TestSimFarm::settings()
{
    QFETCH(QString, text);
    QFETCH(int, supply);
    QFETCH(QString, value);
    QFETCH(double, from);
    QFETCH(double, until);
    QFETCH(QString, error);

    FarmSetting setting;
    QString why;
    const bool read = sim::parseFarmSetting(text, 16, &setting, &why);
    QCOMPARE(read, error.isEmpty());
    if (!read) {
        QVERIFY2(why.contains(error), qPrintable(why));
        return;
    }
    QCOMPARE(setting.supply, supply);
    QCOMPARE(setting.value, value);
    QCOMPARE(setting.fromSeconds, from);
    QCOMPARE(setting.untilSeconds, until);
}

// The same seed wanders the same way, another seed another way, and no seed not at all.
void TestSimFarm::variationIsTheSeeds()
{
    sim::Variation first(7), again(7), other(8), none;
    QList<double> firstTrace, otherTrace;
    for (int i = 0; i < 500; ++i) {
        for (sim::Variation *variation : {&first, &again, &other, &none})
            variation->step(0.1);
        QCOMPARE(again.currentNoise(), first.currentNoise());
        QCOMPARE(again.ambientOffset(), first.ambientOffset());
        QCOMPARE(again.dcLinkOffset(), first.dcLinkOffset());
        QCOMPARE(none.currentNoise() + none.voltageNoise() + none.ambientOffset() +
                     none.dcLinkOffset(),
                 0.0);
        firstTrace << first.ambientOffset();
        otherTrace << other.ambientOffset();
    }
    QVERIFY(first.active() && !none.active());
    QVERIFY(firstTrace != otherTrace);
    // Fifty seconds move the air a little: it drifts, yet slowly.
    const double moved = qAbs(firstTrace.constLast() - firstTrace.constFirst());
    QVERIFY2(moved > 0.0 && moved < 2.0, qPrintable(QString::number(moved)));
}

// An hour at 4 A: the readings wander, but within what the supply reads without it,
// and never so far that a status bit of its own would rise.
void TestSimFarm::variationStaysInTheModelsRanges()
{
    for (const quint32 seed : {1u, 2u, 3u, 1000u}) {
        sim::SupplyModel model;
        model.setVariation(seed);
        model.answer("MON");
        model.answer("MWI:4.0");
        double lowest = 1e9, highest = -1e9;
        for (int i = 0; i < 3600 * 50; ++i) {
            model.step(0.02);
            lowest = qMin(lowest, model.shuntTemperature());
            highest = qMax(highest, model.mosfetTemperature());
            QVERIFY(qAbs(model.measuredCurrent() - 4.0) < 0.005);
            QVERIFY(qAbs(model.dcLinkVoltage() - 47.92) < 0.6);
        }
        QVERIFY2(
            lowest > 20.0 && highest < 32.0,
            qPrintable(QStringLiteral("seed %1: %2 to %3").arg(seed).arg(lowest).arg(highest)));
        QCOMPARE(model.statusWord(), 0x01);
    }
}

// Two supplies of one farm, asked the same readings over the wire, answer each with
// values of its own: its temperature is its own seed's air, and its current wanders.
void TestSimFarm::farmSuppliesWanderApart()
{
    QString why;
    const QStringList addresses = sim::farmAddresses(blockAddress(20), 3, &why);
    QVERIFY2(!addresses.isEmpty(), qPrintable(why));
    constexpr quint32 seed = 41;
    Farm farm(addresses, sim::SupplyOptions());
    farm.vary(seed);
    QVERIFY2(farm.start(), qPrintable(farm.errorString()));
    QCOMPARE(farm.size(), 3);

    QList<double> airs;
    QList<QSet<QByteArray>> currents;
    for (int index = 0; index < 2; ++index) {
        const auto socket = connectTo(addresses.at(index));
        QVERIFY2(socket, qPrintable(addresses.at(index)));
        // With the output off the temperature sits at the air of the supply's own seed,
        // which drifts by far less than a tenth in the second this takes.
        const sim::Variation own(seed + quint32(index));
        const double air = 25.0 + own.ambientOffset();
        const QByteArray mrt = ask(*socket, "MRT");
        QVERIFY2(qAbs(valueOf(mrt) - air) < 0.1, mrt.constData());
        airs << air;

        QCOMPARE(ask(*socket, "MON"), QByteArray("MON:OK"));
        QCOMPARE(ask(*socket, "MWI:2.0"), QByteArray("MWI:OK"));
        QSet<QByteArray> current;
        for (int i = 0; i < 20; ++i) {
            const QByteArray mrp = ask(*socket, "MRP");
            const QByteArray mri = ask(*socket, "MRI");
            QVERIFY2(mrp.startsWith("MRP:") && qAbs(valueOf(mrp) - 47.96) < 0.6, mrp.constData());
            QVERIFY2(mri.startsWith("MRI:") && qAbs(valueOf(mri) - 2.0) < 0.005, mri.constData());
            current << mri;
            // A few of the physics' steps apart, so each read meets fresh noise.
            QTest::qWait(25);
        }
        currents << current;
    }
    QVERIFY2(qAbs(airs.at(0) - airs.at(1)) > 0.5, "the two seeds' airs are too close to tell");
    QVERIFY2(currents.at(0).size() > 3, "the current reads as a constant");
    QVERIFY(currents.at(0) != currents.at(1));
    // The third supply was not spoken to: the others' commands reached their own only.
    QVERIFY(farm.supply(2).received(sim::Port::Command).isEmpty());
    QCOMPARE(farm.supply(0).received(sim::Port::Command).size(), 43);
}

// A fault set for one supply and a status fault in a window: the others never see them,
// and the window opens and closes.
void TestSimFarm::programServesFaultsInTheirWindows()
{
    QString why;
    const QStringList addresses = sim::farmAddresses(blockAddress(40), 3, &why);
    QVERIFY2(!addresses.isEmpty(), qPrintable(why));
    QProcess program;
    program.start(QStringLiteral(VP_BINARY_DIR "/sim/polvane-sim"),
                  {"--supplies", "3", "--address", addresses.at(0), "--quiet", "--status-faults",
                   "2:0x20@4-6", "--fault", "3:silent"});
    QVERIFY(program.waitForStarted(longWait));
    QByteArray err;
    QDeadlineTimer started(longWait);
    while (err.count('\n') < 3 && program.state() == QProcess::Running && !started.hasExpired()) {
        program.waitForReadyRead(200);
        err += program.readAllStandardError();
    }
    QCOMPARE(err.count("polvane-sim: supply at 127."), 3);
    QVERIFY2(err.contains(addresses.at(2).toLatin1() + ", command port 10001"), err.constData());

    const auto first = connectTo(addresses.at(0));
    const auto second = connectTo(addresses.at(1));
    const auto third = connectTo(addresses.at(2));
    QVERIFY(first && second && third);
    // The window opens 4 s after the start: time enough to start and connect under load.
    QCOMPARE(ask(*second, "MST"), QByteArray("MST:0000"));
    QTRY_COMPARE_WITH_TIMEOUT(ask(*second, "MST"), QByteArray("MST:0020"), longWait);
    QCOMPARE(ask(*first, "MST"), QByteArray("MST:0000"));
    QTRY_COMPARE_WITH_TIMEOUT(ask(*second, "MST"), QByteArray("MST:0000"), longWait);
    QCOMPARE(ask(*third, "MST", 500), QByteArray());
    QVERIFY(ask(*first, "MRP").startsWith("MRP:"));

    program.terminate();
    QVERIFY(program.waitForFinished(longWait));
    QCOMPARE(program.exitCode(), 0);
}

void TestSimFarm::programRefuses_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("message");

    QTest::newRow("range leaves loopback")
        << QStringList{"--supplies", "16", "--address", "127.255.255.250"}
        << "polvane-sim: --supplies 16: 16 supplies from 127.255.255.250 leave 127.0.0.1 to "
           "127.255.255.254";
    QTest::newRow("no count")
        << QStringList{"--supplies", "many"}
        << "polvane-sim: --supplies many: a farm has 1 to 256 supplies, not 0";
    QTest::newRow("supply beyond the farm")
        << QStringList{"--supplies", "4", "--fault", "5:silent"}
        << "polvane-sim: --fault 5:silent: there is no supply 5 of 4";
    QTest::newRow("bad bits for one supply")
        << QStringList{"--supplies", "4", "--status-faults", "2:0x01"}
        << "polvane-sim: --status-faults 2:0x01: status bits 1 to 7 only (0 to 0xFE, bit 0 "
           "clear)";
    QTest::newRow("window ends first")
        << QStringList{"--fault", "1:silent@5-2"}
        << "polvane-sim: --fault 1:silent@5-2: the window ends at '2', not after it starts";
}

// Each mistake is one line naming it, exit status 2, and nothing served.
void TestSimFarm::programRefuses()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, message);

    QProcess program;
    program.start(QStringLiteral(VP_BINARY_DIR "/sim/polvane-sim"), arguments);
    QVERIFY(program.waitForFinished(longWait));
    QCOMPARE(program.exitCode(), 2);
    QCOMPARE(QString::fromUtf8(program.readAllStandardError()).trimmed(), message);
}

QTEST_GUILESS_MAIN(TestSimFarm)
#include "tst_sim_farm.moc"
