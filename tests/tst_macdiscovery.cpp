// SPDX-License-Identifier: MIT
// MAC discovery with small stand-ins for ping, ip and arp first on the search
// path: each records its call in a file and prints what the row asks for.

#include "panelfixture.h"

#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <csignal>

namespace {

// Runs the panel's MAC lookup against shell scripts in a temporary directory and compares the
// label's text and the recorded tool calls with each row. A test first builds the PanelFixture,
// whose address goes into the scripts, then writes the scripts with FakeTools, and then points
// PATH at their directory. Rows are written with the markers %A and %S because the address is
// known only at run time; fill() puts it in before a text is written or compared. PATH is shared
// by the whole process, so initTestCase() saves it and cleanup() restores it.
const QString missing = QStringLiteral("(missing)");

// A directory of stand-in tools and the file they record their calls in.
class FakeTools
{
public:
    FakeTools() : calls(dir.filePath(QStringLiteral("calls"))) {}

    /// Writes a tool that records its arguments, then prints output or runs body.
    void add(const QString &name, const QString &output, const QString &body = QString())
    {
        // Not writing the script is how a row models a tool that is not installed: PATH names this
        // directory alone, so there is nothing to start and no call is recorded.
        if (output == missing)
            return;
        QFile script(dir.filePath(name));
        script.open(QIODevice::WriteOnly);
        QString text = QStringLiteral("#!/bin/sh\necho \"%1 $*\" >> '%2'\n").arg(name, calls);
        // A body replaces the printing altogether. Output goes through %s so that a percent sign,
        // as in "100% packet loss", is printed as it stands. It sits between single quotes and so
        // must not contain one.
        text += body.isEmpty() ? QStringLiteral("printf '%s\\n' '%1'\n").arg(output) : body;
        script.write(text.toUtf8());
        // Without the execute bit the script could not be started. The buffered text reaches the
        // disk when script goes out of scope, before the lookup runs.
        script.setPermissions(script.permissions() | QFileDevice::ExeOwner);
    }

    QStringList recorded() const
    {
        QFile file(calls);
        // The file comes into being with the first recorded call, so failing to open it means that
        // no tool ran, which rows express as an empty list.
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

    QString path() const { return dir.path(); }

private:
    // Must stay declared before calls: members are initialised in declaration order, and calls is
    // built from this directory's path. The directory is removed together with the object.
    QTemporaryDir dir;
    QString calls;
};

// %A stands for the address, %S for its short form with the last two fields
// as one number (127.0.5.3 as 127.0.1283), which reads as the same address.
QString fill(QString text, const QString &address)
{
    // The address needs four dotted fields even when text holds no %S, because the short form is
    // worked out first and at(3) on a shorter list is out of range.
    const QStringList fields = address.split(QLatin1Char('.'));
    const QString shortForm = fields.mid(0, 2).join(QLatin1Char('.')) + QLatin1Char('.') +
                              QString::number(fields.at(2).toInt() * 256 + fields.at(3).toInt());
    // Text without a marker passes unchanged, and so does the zone in fe80::1%eth0, as %e is
    // neither marker.
    return text.replace(QStringLiteral("%A"), address).replace(QStringLiteral("%S"), shortForm);
}

QStringList fill(QStringList texts, const QString &address)
{
    for (QString &text : texts)
        text = fill(text, address);
    return texts;
}

// Runs the lookup by its slot name. The direct connection executes the slot inside this call, so
// the label is read after the slot has returned.
QString discover(PanelFixture &fixture, const QString &typed)
{
    fixture.widget<QLineEdit>("ip_lineEdit")->setText(typed);
    QMetaObject::invokeMethod(fixture.window(), "getMacAddress", Qt::DirectConnection);
    return fixture.widget<QLabel>("MACaddres_label")->text();
}

} // namespace

class TestMacDiscovery : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void discovery_data();
    void discovery();
    void hangingToolIsKilled_data();
    void hangingToolIsKilled();
    void shownAfterConnecting();

private:
    QByteArray searchPath;
};

void TestMacDiscovery::initTestCase()
{
    searchPath = qgetenv("PATH");
}

// Qt Test calls this after each data row, failed ones included, so an early return from a
// comparison cannot leave PATH naming a deleted directory.
void TestMacDiscovery::cleanup()
{
    qputenv("PATH", searchPath);
}

void TestMacDiscovery::discovery_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("ping");
    QTest::addColumn<QString>("ip");
    QTest::addColumn<QString>("arp");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QStringList>("calls");

    const QString answered = QStringLiteral("64 bytes from %A: icmp_seq=1 ttl=64 time=0.05 ms");
    const QString neighbour = QStringLiteral("%A dev eth0 lladdr 0a:1b:2c:3d:4e:5f REACHABLE");
    const QString failed = QStringLiteral("%A dev eth0 FAILED");
    const QString arpTable = QStringLiteral("%A ether 00-11-22-aa-bb-cc C eth0");
    const QString pinged = QStringLiteral("ping -c1 -W1 %A");
    const QString neighShown = QStringLiteral("ip neigh show %A");
    const QString arpShown = QStringLiteral("arp -n %A");

    QTest::newRow("lladdr found and upper-cased")
        << "%A" << answered << neighbour << arpTable << "0A:1B:2C:3D:4E:5F"
        << QStringList{pinged, neighShown};
    QTest::newRow("TTL in capitals")
        << "%A"
        << "Reply from %A: bytes=32 time<1ms TTL=128" << neighbour << missing << "0A:1B:2C:3D:4E:5F"
        << QStringList{pinged, neighShown};
    // Both ip and arp would yield a MAC here, so "unknown" shows that the lookup stopped at ping.
    QTest::newRow("no ttl: ip and arp never run")
        << "%A"
        << "1 packets transmitted, 0 received, 100% packet loss" << neighbour << arpTable
        << "unknown" << QStringList{pinged};
    QTest::newRow("ping missing") << "%A" << missing << neighbour << arpTable << "unknown"
                                  << QStringList();
    // arp could supply a MAC, yet it is the fallback for an ip that ran and printed no lladdr, not
    // for an ip that could not start.
    QTest::newRow("ip missing") << "%A" << answered << missing << arpTable << "unknown"
                                << QStringList{pinged};
    QTest::newRow("no lladdr: arp's MAC")
        << "%A" << answered << failed << arpTable << "00-11-22-AA-BB-CC"
        << QStringList{pinged, neighShown, arpShown};
    QTest::newRow("no lladdr, no MAC from arp")
        << "%A" << answered << failed << "%A (%A) -- no entry"
        << "unknown" << QStringList{pinged, neighShown, arpShown};
    // arp is absent from the calls because an unwritten script cannot record itself; the row does
    // not tell whether a start was tried.
    QTest::newRow("no lladdr, arp missing")
        << "%A" << answered << failed << missing << "unknown" << QStringList{pinged, neighShown};
    QTest::newRow("lladdr without a MAC: arp not tried")
        << "%A" << answered << "%A dev eth0 lladdr INCOMPLETE" << arpTable << "unknown"
        << QStringList{pinged, neighShown};
    QTest::newRow("surrounding blanks trimmed")
        << "  %A \t" << answered << neighbour << missing << "0A:1B:2C:3D:4E:5F"
        << QStringList{pinged, neighShown};
    QTest::newRow("short form: no tool run")
        << "%S" << answered << neighbour << arpTable << "unknown" << QStringList();
    // The last field could be read as ten or, in octal, as eight, so the text does not name one
    // address.
    QTest::newRow("leading zero: no tool run")
        << "127.0.0.010" << answered << neighbour << arpTable << "unknown" << QStringList();
    QTest::newRow("no lladdr: arp in BSD form")
        << "%A" << answered << failed << "? (%A) at 0a:1b:2c:3d:4e:5f [ether] on eth0"
        << "0A:1B:2C:3D:4E:5F" << QStringList{pinged, neighShown, arpShown};
    QTest::newRow("no lladdr: arp in BSD form, incomplete")
        << "%A" << answered << failed << "? (%A) at <incomplete> on eth0"
        << "unknown" << QStringList{pinged, neighShown, arpShown};
    QTest::newRow("IPv6 neighbour: only the lladdr field")
        << "%A" << answered << "fe80::12:34:56:78:9a:bc dev eth0 lladdr 0a:1b:2c:3d:4e:5f"
        << missing << "0A:1B:2C:3D:4E:5F" << QStringList{pinged, neighShown};
    // The MAC stands in the interface column, while the hardware column says (incomplete).
    QTest::newRow("arp: only the hardware-address column")
        << "%A" << answered << failed << "%A (incomplete) eth0 de:ad:be:ef:00:01"
        << "unknown" << QStringList{pinged, neighShown, arpShown};
    // The address looks like a MAC in parts: only the field after lladdr counts.
    const QString linkLocal = QStringLiteral("fe80::12:34:56:78:9a:bc");
    QTest::newRow("IPv6 address: the tools get it")
        << linkLocal << "64 bytes from " + linkLocal + ": icmp_seq=1 ttl=64"
        << linkLocal + " dev eth0 lladdr 0a:1b:2c:3d:4e:5f REACHABLE" << missing
        << "0A:1B:2C:3D:4E:5F"
        << QStringList{"ping -c1 -W1 " + linkLocal, "ip neigh show " + linkLocal};
    QTest::newRow("IPv6 address with zone, no lladdr")
        << "fe80::1%eth0"
        << "64 bytes from fe80::1%eth0: icmp_seq=1 ttl=64"
        << "fe80::1 dev eth0 FAILED"
        << "fe80::1%eth0 (fe80::1%eth0) -- no entry"
        << "unknown"
        << QStringList{"ping -c1 -W1 fe80::1%eth0", "ip neigh show fe80::1%eth0",
                       "arp -n fe80::1%eth0"};
    QTest::newRow("IPv6 address with an option after it: no tool run")
        << "::1 -c3" << answered << neighbour << arpTable << "unknown" << QStringList();
    QTest::newRow("option-like address: no tool run")
        << "-c3" << answered << neighbour << arpTable << "unknown" << QStringList();
    QTest::newRow("host name: no tool run")
        << "localhost" << answered << neighbour << arpTable << "unknown" << QStringList();
    QTest::newRow("empty: no tool run")
        << "" << answered << neighbour << arpTable << "unknown" << QStringList();
}

void TestMacDiscovery::discovery()
{
    QFETCH(QString, typed);
    QFETCH(QString, ping);
    QFETCH(QString, ip);
    QFETCH(QString, arp);
    QFETCH(QString, shown);
    QFETCH(QStringList, calls);

    PanelFixture fixture;
    const QString address = fixture.address();
    FakeTools tools;
    tools.add(QStringLiteral("ping"), fill(ping, address));
    tools.add(QStringLiteral("ip"), fill(ip, address));
    tools.add(QStringLiteral("arp"), fill(arp, address));
    // The scripts still run with this one directory in PATH, since their shell is named by its
    // full path and the usual shells have echo and printf built in.
    qputenv("PATH", QFile::encodeName(tools.path()));

    QCOMPARE(discover(fixture, fill(typed, address)), shown);
    QCOMPARE(tools.recorded(), fill(calls, address));
}

void TestMacDiscovery::hangingToolIsKilled_data()
{
    QTest::addColumn<QString>("hanging");
    QTest::addColumn<QStringList>("calls");

    QTest::newRow("ping") << "ping" << QStringList{"ping -c1 -W1 %A"};
    QTest::newRow("ip") << "ip" << QStringList{"ping -c1 -W1 %A", "ip neigh show %A"};
}

void TestMacDiscovery::hangingToolIsKilled()
{
    QFETCH(QString, hanging);
    QFETCH(QStringList, calls);

    PanelFixture fixture;
    const QString address = fixture.address();
    FakeTools tools;
    const QString pidFile = tools.path() + QStringLiteral("/pid");
    // exec turns the shell into sleep under the same process number, so the number in the file is
    // that of the hanging process itself. Without exec, killing the shell could leave sleep
    // running. The full path is needed because PATH holds just the scripts.
    const QString hang = QStringLiteral("echo $$ > '%1'\nexec /bin/sleep 30\n").arg(pidFile);
    // An empty body makes add() fall back to printing the output, so one tool hangs per row and
    // the others answer.
    const auto body = [&](const char *name) {
        return hanging == QLatin1String(name) ? hang : QString();
    };
    tools.add(QStringLiteral("ping"), fill(QStringLiteral("from %A: ttl=64"), address),
              body("ping"));
    tools.add(QStringLiteral("ip"), fill(QStringLiteral("%A dev eth0 FAILED"), address),
              body("ip"));
    tools.add(QStringLiteral("arp"), QStringLiteral("00:11:22:33:44:55"), body("arp"));
    qputenv("PATH", QFile::encodeName(tools.path()));

    // arp would print a MAC, but a hanging ip ends the lookup before arp is reached.
    QCOMPARE(discover(fixture, address), QStringLiteral("unknown"));
    QCOMPARE(tools.recorded(), fill(calls, address));

    QFile pid(pidFile);
    QVERIFY(pid.open(QIODevice::ReadOnly));
    const pid_t hung = pid_t(pid.readAll().trimmed().toInt());
    // toInt() gives 0 for unreadable text, and kill() with 0 would address the test's own process
    // group.
    QVERIFY(hung > 0);
    // Signal 0 sends nothing and just asks whether the process exists. A killed process that
    // nobody has waited for still exists, so ESRCH shows that it was reaped too.
    QVERIFY(::kill(hung, 0) == -1 && errno == ESRCH);
}

void TestMacDiscovery::shownAfterConnecting()
{
    PanelFixture fixture;
    const QString address = fixture.address();
    FakeTools tools;
    tools.add(QStringLiteral("ping"), fill(QStringLiteral("from %A: ttl=64"), address));
    tools.add(QStringLiteral("ip"),
              fill(QStringLiteral("%A dev lo lladdr de:ad:be:ef:00:01"), address));
    // Has to come before connectPanel(), because connecting runs the lookup without a call to
    // discover().
    qputenv("PATH", QFile::encodeName(tools.path()));

    QVERIFY(fixture.connectPanel());
    QCOMPARE(fixture.widget<QLabel>("MACaddres_label")->text(),
             QStringLiteral("DE:AD:BE:EF:00:01"));
    QCOMPARE(tools.recorded(), fill(QStringList{"ping -c1 -W1 %A", "ip neigh show %A"}, address));
}

QTEST_MAIN(TestMacDiscovery)
#include "tst_macdiscovery.moc"
