// SPDX-License-Identifier: MIT
// The command lines of the panel and the simulated supply: the panel's start decision as a
// table, then both built programs started as child processes, their exit status and the
// first line they print.

#include "panelfixture.h"

#include "app/commandline.h"
#include "app/version.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

// Checks command-line handling at two levels. A table feeds argument lists straight to the panel's
// decision function, with no process involved; the other tests start the built programs and judge
// them by exit status and printed text. The process tests share one scratch folder, which the
// setup step fills with settings, a runtime folder and a style sheet before a panel child is
// started. Panel children are pointed at it through their environment, and the toolkit's plugin
// report on stderr serves as the sign that an application object was built. The metatype
// declaration lets the enum travel as a column of the test table.
Q_DECLARE_METATYPE(panel::StartAction)

namespace {

// Both paths are fixed when the test is compiled, so the programs run are those of the same build
// tree.
const QString panelProgram = QStringLiteral(VP_BINARY_DIR "/visual-polvane");
const QString simProgram = QStringLiteral(VP_BINARY_DIR "/sim/polvane-sim");
// Empty when the build has no Tango.
const QString tangoProgram = QStringLiteral(VP_POLVANE_TANGO);

// The expected version comes from the files in the source tree when the test runs, so the version
// rows follow a change of number without an edit here.
QString sourceVersion()
{
    return panel::versionFromFiles(QStringLiteral(VP_SOURCE_DIR "/resources/files/version"),
                                   QStringLiteral(VP_SOURCE_DIR "/resources/files/buildnumber"));
}

// Empty parts are dropped, so the final newline does not count as a line: "a\nb\n" gives two
// entries. Blank lines in between vanish too, which means a line count here is a count of
// non-empty lines.
QStringList lines(const QByteArray &output)
{
    return QString::fromLocal8Bit(output).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

} // namespace

class TestCmdline : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void decideStart_data();
    void decideStart();
    void exitStatusAndFirstLine_data();
    void exitStatusAndFirstLine();
    void panelWithoutArgumentsRuns();
    void toolkitOptions_data();
    void toolkitOptions();
    void simulatorWithoutMistakesServes();

private:
    // A panel child with a private settings file on loopback, offscreen, and with
    // reportPlugins the plugin loader's report on stderr, which shows whether an application
    // object was ever built.
    void preparePanel(QProcess *process, bool reportPlugins = true) const;
    // Holds config/, runtime/ and panel.qss, and is the working directory of the panel children.
    // The folder is deleted with the test object, after the last child has gone.
    QTemporaryDir scratch;
};

// Runs once before the tables. If a check here fails, Qt Test runs none of the test functions, so
// the others may rely on the programs and the scratch files being there.
void TestCmdline::initTestCase()
{
    QVERIFY(scratch.isValid());
    QVERIFY(QFile::exists(panelProgram));
    QVERIFY(QFile::exists(simProgram));
    // The config part of this path must agree with the XDG_CONFIG_HOME that preparePanel() sets,
    // or the panel would not be pointed at these settings.
    const QString folder = scratch.path() + QStringLiteral("/config/Korvint Instruments srl");
    QVERIFY(QDir().mkpath(folder));
    QFile store(folder + QStringLiteral("/Visual Polvane.conf"));
    // The file is a local object and closes when this function returns, so its content is written
    // out before the first child starts.
    QVERIFY(store.open(QIODevice::WriteOnly));
    store.write("[General]\nip_address=" + PanelFixture::uniqueAddress().toLatin1() +
                "\nip_port=10001\n");
    // A desktop session's runtime folder, so the toolkit has nothing to warn about.
    const QString runtime = scratch.path() + QStringLiteral("/runtime");
    QVERIFY(QDir().mkpath(runtime));
    // Qt warns on stderr when the runtime folder is open to others than its owner. Such a warning
    // would break the rows that expect an empty stderr or an exact number of lines there.
    QVERIFY(QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                               QFileDevice::ExeOwner));
    // A style sheet for -stylesheet.
    QFile sheet(scratch.filePath(QStringLiteral("panel.qss")));
    QVERIFY(sheet.open(QIODevice::WriteOnly));
    sheet.write("QPushButton { color: navy; }\n");
}

// Call it before start(): a QProcess hands over its environment and working directory at launch,
// and later changes do not reach a running child.
void TestCmdline::preparePanel(QProcess *process, bool reportPlugins) const
{
    // Starting from the system environment keeps what the child needs to run, such as library
    // paths; the inserts below replace single entries in it.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    if (reportPlugins)
        environment.insert(QStringLiteral("QT_DEBUG_PLUGINS"), QStringLiteral("1"));
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), scratch.path() + "/config");
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), scratch.path() + "/runtime");
    process->setProcessEnvironment(environment);
    process->setWorkingDirectory(scratch.path());
}

// The problem column is compared as a whole string, so the wording and the quotes around the
// argument are part of what is tested. Rows without a mistake expect an empty text.
void TestCmdline::decideStart_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<panel::StartAction>("action");
    QTest::addColumn<QString>("problem");

    using A = panel::StartAction;
    QTest::newRow("none") << QStringList() << A::Run << QString();
    QTest::newRow("--help") << QStringList{"--help"} << A::Help << QString();
    QTest::newRow("-h") << QStringList{"-h"} << A::Help << QString();
    QTest::newRow("--version") << QStringList{"--version"} << A::Version << QString();
    QTest::newRow("-v") << QStringList{"-v"} << A::Version << QString();
    // Version comes first in the line here, so the row shows that the choice does not depend on
    // the order of the two options.
    QTest::newRow("help wins over version")
        << QStringList{"--version", "--help"} << A::Help << QString();
    QTest::newRow("unknown option")
        << QStringList{"--verbose"} << A::UsageError << "unknown option '--verbose'";
    // Both words would be out of place, but the text names the first one, as in the last row of
    // this table.
    QTest::newRow("a toolkit option left in the line is refused")
        << QStringList{"-platform", "offscreen"} << A::UsageError << "unknown option '-platform'";
    QTest::newRow("stray argument")
        << QStringList{"supply.QX3"} << A::UsageError << "unexpected argument 'supply.QX3'";
    QTest::newRow("a lone dash is an argument")
        << QStringList{"-"} << A::UsageError << "unexpected argument '-'";
    QTest::newRow("empty argument") << QStringList{""} << A::UsageError << "unexpected argument ''";
    // A mistake outranks help even when it comes later, so the whole line has to be looked at
    // before help is chosen.
    QTest::newRow("a typo after --help is not ignored")
        << QStringList{"--help", "--verison"} << A::UsageError << "unknown option '--verison'";
    QTest::newRow("the first mistake is named")
        << QStringList{"one", "--two"} << A::UsageError << "unexpected argument 'one'";
}

void TestCmdline::decideStart()
{
    QFETCH(QStringList, arguments);
    QFETCH(panel::StartAction, action);
    QFETCH(QString, problem);

    const panel::StartDecision decision = panel::decideStart(arguments);
    QCOMPARE(decision.action, action);
    QCOMPARE(decision.problem, problem);
}

// The first-line column is a regular expression, and its anchors decide how strict a row is: with
// a closing $ the whole line is fixed, without it only the beginning. Literal dots, brackets and
// bars therefore need escaping.
void TestCmdline::exitStatusAndFirstLine_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("firstLine"); // a pattern for the first line printed
    QTest::addColumn<int>("lineCount");     // lines printed in all, or -1 for any number

    // Unescaped, a dot in the version would match any character and let a wrong number through.
    const QString version = QRegularExpression::escape(sourceVersion());
    const QString panelUsage = QStringLiteral("Usage: visual-polvane \\[--help \\| --version\\]");
    const QString panel = panelProgram;
    const QString sim = simProgram;
    QTest::newRow("panel --help") << panel << QStringList{"--help"} << 0 << "^" + panelUsage + "$"
                                  << -1;
    QTest::newRow("panel -h") << panel << QStringList{"-h"} << 0 << "^" + panelUsage + "$" << -1;
    QTest::newRow("panel --version")
        << panel << QStringList{"--version"} << 0 << "^visual-polvane " + version + "$" << 1;
    QTest::newRow("panel unknown option") << panel << QStringList{"--connect"} << 2
                                          << "^visual-polvane: unknown option '--connect'$" << 2;
    // The toolkit takes "-style fusion" out of the line first, so what remains to be refused is
    // --bogus, and that is the name expected.
    QTest::newRow("panel unknown option after a toolkit option")
        << panel << QStringList{"-style", "fusion", "--bogus"} << 2
        << "^visual-polvane: unknown option '--bogus'$" << 2;
    QTest::newRow("panel stray argument")
        << panel << QStringList{"127.0.0.1"} << 2
        << "^visual-polvane: unexpected argument '127\\.0\\.0\\.1'$" << 2;

    QTest::newRow("sim --version")
        << sim << QStringList{"--version"} << 0 << "^polvane-sim " + version + "$" << 1;
    QTest::newRow("sim --help") << sim << QStringList{"--help"} << 0
                                << "^Usage: \\S*polvane-sim \\[options\\]$" << -1;
    QTest::newRow("sim unknown option")
        << sim << QStringList{"--colour"} << 2 << "^polvane-sim: Unknown option 'colour'\\.$" << 1;
    QTest::newRow("sim stray argument") << sim << QStringList{"--udp", "extra"} << 2
                                        << "^polvane-sim: unexpected argument 'extra'$" << 1;
    QTest::newRow("sim missing value") << sim << QStringList{"--port"} << 2
                                       << "^polvane-sim: Missing value after '--port'\\.$" << 1;
    // 0x100 is bit 8 alone, the first value above the allowed range. The next rows try bit 0 alone
    // (1), a negative number and a word. The accepted extreme, 0xFE with bits 1 to 7 all set, is
    // used in simulatorWithoutMistakesServes().
    QTest::newRow("sim status bits too high")
        << sim << QStringList{"--status-faults", "0x100"} << 2
        << "^polvane-sim: --status-faults 0x100: status bits 1 to 7 only" << 1;
    QTest::newRow("sim status bit 0") << sim << QStringList{"--status-faults", "1"} << 2
                                      << "^polvane-sim: --status-faults 1: " << 1;
    QTest::newRow("sim status bits negative") << sim << QStringList{"--status-faults", "-2"} << 2
                                              << "^polvane-sim: --status-faults -2: " << 1;
    QTest::newRow("sim status bits not a number")
        << sim << QStringList{"--status-faults", "Load"} << 2
        << "^polvane-sim: --status-faults Load: " << 1;
    // Zero and, in the next row, 65536 lie just outside the two ends of the range 1 to 65535.
    QTest::newRow("sim port 0") << sim << QStringList{"--port", "0"} << 2
                                << "^polvane-sim: --port 0: a port is a number from 1 to 65535$"
                                << 1;
    QTest::newRow("sim control port too high") << sim << QStringList{"--control-port", "65536"} << 2
                                               << "^polvane-sim: --control-port 65536: " << 1;
    QTest::newRow("sim setup port text") << sim << QStringList{"--setup-port", "setup"} << 2
                                         << "^polvane-sim: --setup-port setup: " << 1;
    QTest::newRow("sim address not loopback")
        << sim << QStringList{"--address", "10.1.2.3"} << 2
        << "^polvane-sim: --address 10\\.1\\.2\\.3: not a loopback address" << 1;
    QTest::newRow("sim address a name") << sim << QStringList{"--address", "localhost"} << 2
                                        << "^polvane-sim: --address localhost: " << 1;
    QTest::newRow("sim negative downtime")
        << sim << QStringList{"--reboot-downtime", "-5"} << 2
        << "^polvane-sim: --reboot-downtime -5: not a number of milliseconds$" << 1;
    QTest::newRow("sim unknown fault")
        << sim << QStringList{"--fault", "sulky"} << 2 << "^polvane-sim: --fault sulky: " << 1;
    QTest::newRow("sim fault with a bad time") << sim << QStringList{"--fault", "delayed:soon"} << 2
                                               << "^polvane-sim: --fault delayed:soon: " << 1;

    // Answered before Tango starts, which would look for a database and print its own words.
    if (tangoProgram.isEmpty())
        return;
    QTest::newRow("tango --version")
        << tangoProgram << QStringList{"--version"} << 0 << "^polvane-tango " + version + "$" << 1;
    QTest::newRow("tango --help") << tangoProgram << QStringList{"--help"} << 0
                                  << "^Usage: polvane-tango INSTANCE " << -1;
    QTest::newRow("tango -h") << tangoProgram << QStringList{"-h"} << 0
                              << "^Usage: polvane-tango INSTANCE " << -1;
}

// Runs one row's program to its end, then checks in turn how it ended, its status, which stream it
// used, the first line and the number of lines.
void TestCmdline::exitStatusAndFirstLine()
{
    QFETCH(QString, program);
    QFETCH(QStringList, arguments);
    QFETCH(int, status);
    QFETCH(QString, firstLine);
    QFETCH(int, lineCount);

    QProcess process;
    // Help and version print before any application object exists; a usage error is found in
    // what the application object leaves of the line, so the loader reports there.
    if (program == panelProgram)
        preparePanel(&process, status == 0);
    process.start(program, arguments);
    QVERIFY(process.waitForStarted(10000));
    if (!process.waitForFinished(10000)) {
        process.kill();
        process.waitForFinished(3000);
        QFAIL("the program was still running after 10 s");
    }
    const QByteArray out = process.readAllStandardOutput();
    const QByteArray err = process.readAllStandardError();
    // Comes before the exit code, which means nothing after a crash.
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), status);

    // Success prints on stdout only and a usage error on stderr only.
    const QStringList printed = lines(status == 0 ? out : err);
    // Must precede the pattern check, since constFirst() may not be called on an empty list.
    QVERIFY2(!printed.isEmpty(), "nothing printed");
    QVERIFY2((status == 0 ? err : out).isEmpty(), (status == 0 ? err : out).constData());
    // match() searches anywhere in the line; the ^ in the patterns ties it to the start.
    QVERIFY2(QRegularExpression(firstLine).match(printed.constFirst()).hasMatch(),
             qPrintable(printed.constFirst()));
    if (lineCount >= 0)
        QCOMPARE(printed.size(), lineCount);
}

void TestCmdline::panelWithoutArgumentsRuns()
{
    // The control for the check above: with no arguments the application object is built,
    // which the plugin loader reports, and the window stays up until it is stopped.
    QProcess process;
    preparePanel(&process);
    process.start(panelProgram, QStringList());
    QVERIFY(process.waitForStarted(10000));
    QByteArray err;
    QDeadlineTimer deadline(20000);
    while (!err.contains("QFactoryLoader") && process.state() == QProcess::Running &&
           !deadline.hasExpired()) {
        // The wait watches the current read channel, standard output by default, so text on stderr
        // need not end it. The 200 ms slices make the loop look at stderr and at the deadline
        // regularly.
        process.waitForReadyRead(200);
        err += process.readAllStandardError();
    }
    // Taken before kill(), so that the test's own kill is not mistaken for the panel ending by
    // itself. The checks come last, once the child is gone.
    const bool running = process.state() == QProcess::Running;
    process.kill();
    process.waitForFinished(3000);
    QVERIFY2(err.contains("QFactoryLoader"), err.constData());
    QVERIFY2(running, "the panel ended by itself");
}

void TestCmdline::toolkitOptions_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("status"); // -1: the window runs

    QTest::newRow("-style fusion") << QStringList{"-style", "fusion"} << -1;
    QTest::newRow("-session x") << QStringList{"-session", "x"} << -1;
    QTest::newRow("-reverse") << QStringList{"-reverse"} << -1;
    // STYLESHEET is a placeholder that toolkitOptions() replaces with the full path of panel.qss.
    QTest::newRow("-stylesheet FILE") << QStringList{"-stylesheet", "STYLESHEET"} << -1;
    QTest::newRow("-platform offscreen") << QStringList{"-platform", "offscreen"} << -1;
    QTest::newRow("--bogus") << QStringList{"--bogus"} << 2;
    QTest::newRow("--help") << QStringList{"--help"} << 0;
}

// Rows with a status of 0 or more must end by themselves with that code. For the others the test
// waits for the plugin report, allows 2 s for a refusal, and then expects the window still to be
// up.
void TestCmdline::toolkitOptions()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, status);

    arguments.replaceInStrings(QStringLiteral("STYLESHEET"),
                               scratch.filePath(QStringLiteral("panel.qss")));
    QProcess process;
    preparePanel(&process);
    process.start(panelProgram, arguments);
    QVERIFY(process.waitForStarted(10000));
    // Only the exit is compared here, so the plugin report that may share stderr with the message
    // does no harm.
    if (status >= 0) {
        QVERIFY2(process.waitForFinished(10000), "the program was still running after 10 s");
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(process.exitCode(), status);
        return;
    }
    // The arguments are judged once the application object is built, which the plugin
    // loader reports; a refusal ends the program at once, the window stays up.
    QByteArray err;
    QDeadlineTimer deadline(20000);
    while (!err.contains("QFactoryLoader") && process.state() == QProcess::Running &&
           !deadline.hasExpired()) {
        process.waitForReadyRead(200);
        err += process.readAllStandardError();
    }
    // waitForFinished() is false for a process that already ended, as a crash may have.
    process.waitForFinished(2000);
    const bool ended = process.state() == QProcess::NotRunning;
    // Collects what arrived during the 2 s wait, where a refusal's message would be.
    err += process.readAllStandardError();
    if (!ended) {
        process.kill();
        process.waitForFinished(3000);
    }
    QVERIFY2(err.contains("QFactoryLoader"), err.constData());
    // The plugin report is long, so the failure message shows just the last 400 bytes, nearest to
    // the reason for the end.
    QVERIFY2(!ended, err.right(400).constData());
    QVERIFY2(!err.contains("unknown option"), err.constData());
}

// The counterpart of the refused simulator rows: valid options must lead to a running supply that
// announces its address and ports, and then stops cleanly on request.
void TestCmdline::simulatorWithoutMistakesServes()
{
    const QString address = PanelFixture::uniqueAddress();
    QProcess process;
    process.start(simProgram, {"--address", address, "--status-faults", "0xFE"});
    QVERIFY(process.waitForStarted(10000));
    QByteArray err;
    QDeadlineTimer deadline(10000);
    while (!err.contains('\n') && process.state() == QProcess::Running && !deadline.hasExpired()) {
        process.waitForReadyRead(200);
        err += process.readAllStandardError();
    }
    // On Unix this sends SIGTERM. The simulator has to handle it and return 0, because a process
    // ended by the signal itself would be reported as a crash exit.
    process.terminate();
    QVERIFY(process.waitForFinished(10000));
    // value(0) yields an empty string when nothing was printed, so silence shows up as a failed
    // comparison rather than an out-of-range access.
    QCOMPARE(lines(err).value(0),
             QStringLiteral("polvane-sim: supply at %1, command port 10001 (TCP), control port "
                            "30704, setup port 9999")
                 .arg(address));
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 0);
}

// The test itself needs no display, as the panel's windows live in child processes; a core
// application is enough.
QTEST_GUILESS_MAIN(TestCmdline)
#include "tst_cmdline.moc"
