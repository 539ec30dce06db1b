// SPDX-License-Identifier: MIT
// polvane mem read --out as a separate process against supplies that answer
// late, out of step, in portions, with garbage or from another port: the
// supply stamps every cell read with the cell and the read, so a backup that
// held another cell's value, another read's, or junk would show.

#include "clihelpers.h"

#include <QDateTime>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <atomic>
#include <limits>
#include <tuple>

namespace {

// What is wrong in a backup file: a line that is not what the supply answered
// a read of that very cell with during the run (from..until, in ms since the epoch).
QString wrongInBackup(const QByteArray &contents, const sim::SimulatedSupply &supply, qint64 from,
                      qint64 until, int *lines)
{
    // The reads are fetched once and each line is held against all of them, so a cell that was
    // asked several times may match whichever of its replies fell inside the window.
    const QList<sim::SentReply> reads = conformance::sentBetween(supply, "MRG", from, until);
    *lines = 0;
    // The newline that closes the last line leaves an empty piece at the end of the split, and
    // skipping it keeps it out of the count. An empty file therefore passes with zero lines, which
    // is why the caller checks the count as well.
    for (const QByteArray &line : contents.split('\n')) {
        if (line.isEmpty())
            continue;
        ++*lines;
        // A line without a colon leaves nothing to the left of it, so toInt() fails, number stays
        // false and no read can match.
        const int colon = line.indexOf(':');
        bool number = false;
        const int cell = line.left(colon).toInt(&number);
        bool own = false;
        for (const sim::SentReply &read : reads)
            own =
                own || (number && conformance::cellAsked(read) == cell &&
                        conformance::cellReplyText(read) == QString::fromUtf8(line.mid(colon + 1)));
        // The first bad line ends the check, so *lines then counts only up to that line.
        if (!own)
            return QStringLiteral("\"%1\" is not what the supply answered for it")
                .arg(QString::fromUtf8(line));
    }
    return QString();
}

} // namespace

using namespace clitest;

// Each test row starts a simulated supply of its own, runs polvane against it as a separate
// process and then compares three things: the exit code, the text on stdout or stderr, and what
// the supply itself recorded. Backup rows compare file lines with the replies logged by the
// supply. Restore, dry-run and diff rows start from stampedSupply() and a file written by saved(),
// whose values differ from the supply's where a write or a difference has to show.
class TestCliBackup : public QObject
{
    Q_OBJECT

private slots:
    void backupHoldsOnlyEachCellsOwnValue_data();
    void backupHoldsOnlyEachCellsOwnValue();
    void restoreRefused_data();
    void restoreRefused();
    void dryRunListsTheWrites();
    void diffSaysWhatWriteWouldRefuse();
};

namespace {

// One constant serves both sides: the supply is started with it and restoreRefused() hands it to
// polvane, so the two cannot drift apart.
const QString backupPassword = QStringLiteral("s3cret pass");

// A supply whose cell n holds n.25, and cell 27 its identification.
std::unique_ptr<sim::SimulatedSupply> stampedSupply()
{
    sim::SupplyOptions options;
    options.password = backupPassword;
    auto supply = startSupply(options);
    // All 31 cells get a value, and the .25 ending differs from the .75 that backupOf() writes.
    // Cell 3 reading 3.75 afterwards proves a write, 3.25 proves there was none.
    for (int cell = 0; cell <= 30; ++cell)
        supply->setCell(cell,
                        cell == 27 ? QStringLiteral("PS-0427") : QStringLiteral("%1.25").arg(cell));
    return supply;
}

// The parameter file of cells first to last, cell n holding n.75, cell 27 identification.
QByteArray backupOf(int first, int last, const QByteArray &identification)
{
    // The identification matters only when the range reaches cell 27. A call such as backupOf(0,
    // 15, "") ignores it.
    QByteArray contents;
    for (int cell = first; cell <= last; ++cell)
        contents += QByteArray::number(cell) + ':' +
                    (cell == 27 ? identification : QByteArray::number(cell) + ".75") + '\n';
    return contents;
}

// The name is fixed, so a second call with the same directory replaces the first file. The QFile
// closes when the function returns, which puts the contents on disk before polvane is started.
QString saved(const QTemporaryDir &dir, const QByteArray &contents)
{
    const QString path = dir.filePath(QStringLiteral("restore.QX3"));
    QFile file(path);
    // The file is opened without QIODevice::Text, so line ends stay '\n' on every platform. A
    // failure aborts the whole program, because a test macro cannot return early from a function
    // that yields a QString.
    if (!file.open(QIODevice::WriteOnly) || file.write(contents) != contents.size())
        qFatal("cannot write %s", qPrintable(path));
    return path;
}

} // namespace

void TestCliBackup::backupHoldsOnlyEachCellsOwnValue_data()
{
    // The scenario picks the branch in the test function that sets the supply up, and delay is the
    // number passed to the fault there.
    QTest::addColumn<QString>("scenario");
    QTest::addColumn<int>("delay");
    // 1 when every cell is trusted, so the file is written; 0 when not; -1 when
    // the seeded delays decide.
    QTest::addColumn<int>("whole");

    QTest::newRow("well-behaved") << "none" << 0 << 1;
    QTest::newRow("cell 5 late, the rest in order behind it") << "late" << 1500 << 0;
    // With -1 the exit code is left open, but the file must still exist exactly when the exit code
    // is 0, and its lines must still be genuine.
    QTest::newRow("random delays around the wait") << "random" << 150 << -1;
    QTest::newRow("random delays far beyond the wait") << "random" << 400 << 0;
    QTest::newRow("reply in two portions") << "split" << 20 << 1;
    QTest::newRow("garbage") << "garbage" << 0 << 0;
    QTest::newRow("the module's setup port") << "wrong port" << 0 << 0;
}

// Two backups run against the same supply, one strict and one with --partial. Whatever the
// scenario does to the replies, each file may hold only values from its own run.
void TestCliBackup::backupHoldsOnlyEachCellsOwnValue()
{
    QFETCH(QString, scenario);
    QFETCH(int, delay);
    QFETCH(int, whole);

    // The observer reads and sets this flag while the function below resets it, and being atomic
    // it allows that from different threads. It is declared before the supply, so it is destroyed
    // after the supply that holds the observer.
    std::atomic<bool> delayed{false};
    sim::SupplyOptions stamped;
    stamped.stamping = true;
    const auto supply = startSupply(stamped);
    const Store store(supply->address());
    QStringList global = {"--host", supply->address(), "--timeout", "50"};
    // exchange() returns the old value, so only the first request for cell 5 in a run arms the
    // one-time delay. Later requests for that cell find the flag set and are answered normally.
    if (scenario == QLatin1String("late")) {
        sim::SimulatedSupply *peer = supply.get();
        supply->setObserver([peer, &delayed, delay](sim::Port port, const QByteArray &item) {
            if (port == sim::Port::Command && item == "MRG:5\r\n" && !delayed.exchange(true))
                peer->setFault(sim::Fault::DelayedOnce, delay);
        });
    } else if (scenario == QLatin1String("random")) {
        supply->setSeed(7);
        supply->setFault(sim::Fault::RandomDelay, delay);
    } else if (scenario == QLatin1String("split")) {
        supply->setFault(sim::Fault::Split, delay);
        global << "--timeout"
               << "200";
    } else if (scenario == QLatin1String("garbage")) {
        supply->setFault(sim::Fault::Garbage);
        supply->setReply("TEST", "TEST:OK\r");
    } else if (scenario == QLatin1String("wrong port")) {
        global << "--port"
               << "9999";
    }
    QTemporaryDir dir;
    const QString saved = dir.filePath(QStringLiteral("backup.QX3"));
    const QString partial = dir.filePath(QStringLiteral("partial.QX3"));

    // The times taken before each run split the supply's log into two windows. Without them a
    // value from the strict run that turned up in the partial file would pass as genuine.
    const qint64 strictFrom = QDateTime::currentMSecsSinceEpoch();
    const Run strict = run(store, global + QStringList{"mem", "read", "--out", saved}, 60000);
    // Rearms the observer, so the partial run meets a late cell 5 of its own.
    delayed = false;
    const qint64 someFrom = QDateTime::currentMSecsSinceEpoch();
    const Run some =
        run(store, global + QStringList{"mem", "read", "--out", partial, "--partial"}, 60000);
    supply->setObserver({});
    // A negative exit code has to be ruled out first, since the checks below would take it for an
    // ordinary refusal.
    QVERIFY2(strict.exitCode >= 0 && some.exitCode >= 0, "polvane did not finish");
    // A file is written only when every cell was trusted.
    QCOMPARE(QFile::exists(saved), strict.exitCode == 0);
    if (whole >= 0)
        QCOMPARE(strict.exitCode == 0, whole == 1);
    // --partial may still leave a file behind, but it must not turn an incomplete backup into a
    // success.
    if (strict.exitCode != 0)
        QVERIFY(some.exitCode != 0);
    const qint64 end = std::numeric_limits<qint64>::max();
    // The strict file is checked against replies from strictFrom to someFrom, the partial file
    // against those from someFrom onwards with no upper limit.
    for (const auto &[path, from, until] :
         {std::make_tuple(saved, strictFrom, someFrom), std::make_tuple(partial, someFrom, end)}) {
        QFile file(path);
        // A missing file is no failure here: for the strict run its existence was already compared
        // with the exit code, and the partial run may have had nothing to write.
        if (!file.open(QIODevice::ReadOnly))
            continue;
        int lines = 0;
        QCOMPARE(wrongInBackup(file.readAll(), *supply, from, until, &lines), QString());
        // A backup written without --partial holds every cell.
        if (path == saved)
            QCOMPARE(lines, 31);
    }
}

void TestCliBackup::restoreRefused_data()
{
    QTest::addColumn<QByteArray>("contents");
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("message"); // "" when the restore goes through

    // This file is complete and carries the supply's own identification. The rows below damage or
    // vary it, and the last one uses it as it is.
    const QByteArray whole = backupOf(0, 30, "PS-0427");
    // The file stops after "13:" with no newline, so cell 13 is present but empty while 14 to 30
    // are absent. The two faults are reported in one message, joined by a semicolon.
    QTest::newRow("truncated inside a line")
        << backupOf(0, 12, "") + "13:" << QStringList() << 2
        << "cells 13 hold an empty value; cells 14-30 are not in the file (--cells names the "
           "cells meant)";
    // replace() changes its object in place, so it works on a copy and leaves whole intact for the
    // last row.
    QTest::newRow("an empty value") << QByteArray(whole).replace("\n5:5.75\n", "\n5:\n")
                                    << QStringList() << 2 << "cells 5 hold an empty value";
    QTest::newRow("half the cells") << backupOf(0, 15, "") << QStringList() << 2
                                    << "cells 16-30 are not in the file (--cells names the cells "
                                       "meant)";
    // The same sixteen cells that are refused above go through once --cells names them.
    QTest::newRow("half the cells, named")
        << backupOf(0, 15, "") << QStringList{"--cells", "0-15"} << 0 << "";
    QTest::newRow("another supply's")
        << backupOf(0, 30, "PS-0999") << QStringList() << 1
        << "the file's identification (cell 27) \"PS-0999\" is not the supply's \"PS-0427\" "
           "(--force writes it anyway)";
    QTest::newRow("another supply's, forced")
        << backupOf(0, 30, "PS-0999") << QStringList{"--force"} << 0 << "";
    QTest::newRow("this supply's") << whole << QStringList() << 0 << "";
}

void TestCliBackup::restoreRefused()
{
    QFETCH(QByteArray, contents);
    QFETCH(QStringList, options);
    QFETCH(int, exitCode);
    QFETCH(QString, message);

    const auto supply = stampedSupply();
    const Store store(supply->address());
    QTemporaryDir dir;
    const QString file = saved(dir, contents);
    QProcessEnvironment secret;
    // The password reaches polvane through its environment, in the refused rows too, so a refusal
    // there cannot be put down to a missing password.
    secret.insert(QStringLiteral("POLVANE_PASSWORD"), backupPassword);

    const Run result =
        run(store, QStringList{"--host", supply->address(), "mem", "write", file} + options, 30000,
            secret);
    QVERIFY2(result.exitCode == exitCode, result.err.constData());
    const QStringList sent = commands(*supply);
    if (message.isEmpty()) {
        // Every line of an accepted file costs one MWG command: 16 for cells 0-15, 31 for a whole
        // file. That includes cell 27 when its value already matches.
        QCOMPARE(sent.filter(QStringLiteral("MWG:")).size(), int(contents.count('\n')));
        QCOMPARE(supply->cell(3), QStringLiteral("3.75"));
        return;
    }
    QCOMPARE(result.errLines().size(), 1);
    // Only the end of the line is compared, which leaves the text in front of the reason free.
    QVERIFY2(result.errLines().first().endsWith(" is not written: " + message),
             result.err.constData());
    // Refused before anything is written, and the memory never unlocked.
    QVERIFY(sent.filter(QStringLiteral("MWG:")).isEmpty());
    QVERIFY(sent.filter(QStringLiteral("PASSWORD:")).isEmpty());
    QCOMPARE(supply->cell(3), QStringLiteral("3.25"));
}

void TestCliBackup::dryRunListsTheWrites()
{
    const auto supply = stampedSupply();
    const Store store(supply->address());
    QTemporaryDir dir;
    // This supply's own values but for cells 3 and 14.
    QByteArray contents;
    // The values are read back from the supply, so the two replacements below are the only
    // differences the dry run can find.
    for (int cell = 0; cell <= 30; ++cell)
        contents += QByteArray::number(cell) + ':' + supply->cell(cell).toUtf8() + '\n';
    contents.replace("\n3:3.25\n", "\n3:7\n").replace("\n14:14.25\n", "\n14:8\n");
    const QString file = saved(dir, contents);

    // No password is passed to this run, and it still has to succeed.
    const Run text = run(store, {"--host", supply->address(), "mem", "write", file, "--dry-run"});
    QVERIFY2(text.exitCode == 0, text.err.constData());
    QCOMPARE(text.out, QByteArray("cell 3: \"3.25\" -> \"7\"\ncell 14: \"14.25\" -> \"8\"\n"));
    const Run json =
        run(store, {"--host", supply->address(), "--json", "mem", "write", file, "--dry-run"});
    QVERIFY2(json.exitCode == 0, json.err.constData());
    // Output that is not valid JSON, or lacks the key, yields an empty array here, so the size
    // check catches both.
    const QJsonArray writes = QJsonDocument::fromJson(json.out).object().value("writes").toArray();
    QCOMPARE(writes.size(), 2);
    QCOMPARE(writes.at(1).toObject().value("cell").toInt(), 14);
    QCOMPARE(writes.at(1).toObject().value("supply").toString(), QStringLiteral("14.25"));
    QCOMPARE(writes.at(1).toObject().value("file").toString(), QStringLiteral("8"));
    // Nothing written, nothing unlocked.
    const QStringList sent = commands(*supply);
    QVERIFY(sent.filter(QStringLiteral("MWG:")).isEmpty());
    QVERIFY(sent.filter(QStringLiteral("PASSWORD:")).isEmpty());
    QCOMPARE(supply->cell(3), QStringLiteral("3.25"));
}

void TestCliBackup::diffSaysWhatWriteWouldRefuse()
{
    const auto supply = stampedSupply();
    const Store store(supply->address());
    QTemporaryDir dir;
    // Cell 13 is empty, 14 equals the supply's value and 27 names another supply. That gives two
    // differences, 13 and 27, but three reasons to refuse, because the 28 absent cells count as a
    // refusal and not as differences.
    const QString file = saved(dir, "13:\n14:14.25\n27:PS-0999\n");

    const Run result = run(store, {"--host", supply->address(), "--json", "mem", "diff", file});
    QCOMPARE(result.exitCode, 1);
    const QJsonObject object = QJsonDocument::fromJson(result.out).object();
    QCOMPARE(object.value("differences").toObject().keys(), (QStringList{"13", "27"}));
    const QJsonArray refusals = object.value("write_refusals").toArray();
    QCOMPARE(refusals.size(), 3);
    QVERIFY(refusals.at(0).toString().startsWith(QLatin1String("cells 13 hold an empty value")));
    // Cell 13 is left out of the missing ranges although it has no value, since its line is in the
    // file.
    QVERIFY(refusals.at(1).toString().startsWith(QLatin1String("cells 0-12,15-26,28-30 are not")));
    QVERIFY(refusals.at(2).toString().contains(QLatin1String("\"PS-0999\" is not the supply's")));
    // Each refusal also appears as a line on stderr, so stdout stays pure JSON.
    QCOMPARE(result.errLines().size(), 3);
    QVERIFY(result.errLines().first().contains(QLatin1String("note: mem write would refuse")));
}

// The guiless main creates a QCoreApplication, so the test needs no display. The .moc include
// below is needed because a Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(TestCliBackup)
#include "tst_cli_backup.moc"
