// SPDX-License-Identifier: MIT
// polvane mem as a separate process: a read to a parameter file and a write
// back with verification, the password from a file or the environment, a
// refused cell, the refusal while the output is on, and the diff.

#include "clihelpers.h"

#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <atomic>
#include <csignal>

using namespace clitest;

namespace {

// The inner space has to reach the supply unchanged: roundTrip compares the whole PASSWORD command
// with this text, and passwordsSent trims only the ends.
const QString password = QStringLiteral("s3cret pass");

// Ends the whole test program with qFatal when the file can't be written. QVERIFY is no choice
// here, because it returns without a value and this function returns the path.
QString writeFile(const QTemporaryDir &dir, const QString &name, const QByteArray &contents)
{
    const QString path = dir.filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(contents) != contents.size())
        qFatal("cannot write %s", qPrintable(path));
    // The QFile closes as the function returns, which flushes its buffer, so a process started
    // afterwards reads the full contents.
    return path;
}

// The caller owns the supply and must keep it until the polvane process has ended. Its protected
// cells take a write only after the password above; free cells such as 13 take one without it.
std::unique_ptr<sim::SimulatedSupply> lockedSupply()
{
    sim::SupplyOptions options;
    options.password = password;
    return startSupply(options);
}

// The cell numbers of the write commands a supply received, in order.
QStringList writtenCells(const sim::SimulatedSupply &supply)
{
    // The item "MWG:4:4.5\r\n" gives "4", the part between the first two colons. A cell written
    // twice would be listed twice, so a size of 31 in roundTrip also speaks against repeated
    // writes.
    QStringList cells;
    for (const QString &item : commands(supply)) {
        if (item.startsWith(QLatin1String("MWG:")))
            cells << item.section(QLatin1Char(':'), 1, 1);
    }
    return cells;
}

// A file that sets every cell to a value of its own, with the supply's identification.
QByteArray fullBackup(const sim::SimulatedSupply &supply)
{
    // Cell 3 becomes "3:3.5", while cell 27 keeps the value the supply holds. A write of the whole
    // file therefore passes the identification check without --force.
    QByteArray contents;
    for (int cell = 0; cell <= 30; ++cell)
        contents += QByteArray::number(cell) + ':' +
                    (cell == 27 ? supply.cell(27).toUtf8() : QByteArray::number(cell) + ".5") +
                    '\n';
    return contents;
}

// Lists the passwords in the order they arrived, without the nine characters of "PASSWORD:" and
// the line end. The re-lock's dummy is sent by the same command and so appears here too: a
// completed protected write gives the real password, then "Wuxol".
QStringList passwordsSent(const sim::SimulatedSupply &supply)
{
    QStringList sent;
    for (const QString &item : commands(supply)) {
        if (item.startsWith(QLatin1String("PASSWORD:")))
            sent << item.mid(9).trimmed();
    }
    return sent;
}

} // namespace

// Each test starts its own supply, runs polvane against it, and judges the run by exit status,
// error lines and the commands the supply recorded. The statuses seen here are 0 for done, 1 for a
// refusal or a difference, 2 for unusable input found before any command is sent, 3 for a supply
// that fails to answer properly, 4 for a re-lock nobody acknowledged, and 128 plus the signal
// number after a signal. Qt Test finds the slots by name, and a slot ending in _data supplies the
// rows for the slot named before that ending.
class TestCliMemory : public QObject
{
    Q_OBJECT

private slots:
    void roundTrip();
    void passwordFromEnvironment();
    void wrongPassword();
    void protectedWithoutPassword();
    void writeFails_data();
    void writeFails();
    void refusedWhileOn();
    void onlyNamedCells();
    void brokenFile();
    void readFailureLeftOut();
    void silentSupplyGivenUp();
    void refusedFiles_data();
    void refusedFiles();
    void passwordFromStdin();
    void signalRelocks_data();
    void signalRelocks();
    void diff();
    void relockedAfterTrouble_data();
    void relockedAfterTrouble();
    void signalDuringReadBack();
    void lateWriteAcknowledgements();
    void bareLineEndIsNoValue();
};

// Reads all the cells to a file, edits two of them, writes the file back, and then checks both the
// cells and the exact order of commands. That order is the protection: identification and output
// state are settled before the password opens the memory.
void TestCliMemory::roundTrip()
{
    const auto supply = lockedSupply();
    const Store store(supply->address());
    QTemporaryDir dir;
    const QString saved = dir.filePath(QStringLiteral("backup.QX3"));

    const Run read = run(store, {"--host", supply->address(), "mem", "read", "--out", saved});
    QVERIFY2(read.exitCode == 0, read.err.constData());
    QFile file(saved);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QString expected;
    // The saved file holds one "cell:value" line for each cell from 0 to 30 in ascending order,
    // and it is compared as a whole, so an extra line or a changed separator fails the test.
    for (int cell = 0; cell <= 30; ++cell)
        expected += QStringLiteral("%1:%2\n").arg(cell).arg(supply->cell(cell));
    QCOMPARE(QString::fromUtf8(file.readAll()), expected);

    // A changed protected cell and a changed free cell go back with the password.
    QString edited = expected;
    // The line ends on both sides tie the match to one whole line. Without the leading one, "3:"
    // would also be found inside "13:" or "23:".
    edited.replace(QStringLiteral("\n3:%1\n").arg(supply->cell(3)), QStringLiteral("\n3:7.25\n"));
    edited.replace(QStringLiteral("\n13:%1\n").arg(supply->cell(13)), QStringLiteral("\n13:42\n"));
    const QString changed = writeFile(dir, QStringLiteral("changed.QX3"), edited.toUtf8());
    // The line end after the password is not part of it: the PASSWORD command expected below
    // carries the bare password.
    const QString secret = writeFile(dir, QStringLiteral("pass"), password.toUtf8() + '\n');
    // Drops the commands of the read above, whose MRG requests would otherwise be counted with
    // those of the write.
    supply->clearReceived();
    const Run write = run(
        store, {"--host", supply->address(), "mem", "write", changed, "--password-file", secret});
    QVERIFY2(write.exitCode == 0, write.err.constData());
    QCOMPARE(supply->cell(3), QStringLiteral("7.25"));
    QCOMPARE(supply->cell(13), QStringLiteral("42"));
    QVERIFY(!supply->unlocked());

    const QStringList sent = commands(*supply);
    // The identification is compared first, then the output checked off.
    QCOMPARE(sent.mid(0, 5), (QStringList{"TEST\r\n", "MST\r\n", "MRG:27\r\n", "MST\r\n",
                                          "PASSWORD:" + password + "\r\n"}));
    // Unchanged cells are written as well: two lines were edited, yet all 31 go out.
    QCOMPARE(writtenCells(*supply).size(), 31);
    // The identification's read, then the 31 cells' read-back.
    QCOMPARE(sent.filter(QStringLiteral("MRG:")).size(), 32);
    // The memory is locked again by sending a password that is wrong on purpose. It has to be the
    // last command, since anything after it could find the memory in another state.
    QCOMPARE(sent.last(), QStringLiteral("PASSWORD:Wuxol\r\n"));
    // The password is never shown.
    QVERIFY(!write.out.contains(password.toUtf8()) && !write.err.contains(password.toUtf8()));
}

void TestCliMemory::passwordFromEnvironment()
{
    const auto supply = lockedSupply();
    const Store store(supply->address());
    QTemporaryDir dir;
    const QString file = writeFile(dir, QStringLiteral("one.QX3"), "5:9.5\n");
    QProcessEnvironment extra;
    extra.insert(QStringLiteral("POLVANE_PASSWORD"), password);

    // The time limit is spelled out because the extra environment is the argument after it.
    const Run result = run(
        store, {"--host", supply->address(), "mem", "write", file, "--cells", "5"}, 30000, extra);
    QVERIFY2(result.exitCode == 0, result.err.constData());
    QCOMPARE(supply->cell(5), QStringLiteral("9.5"));
    // One unlock and one re-lock, with nothing tried in between or repeated.
    QCOMPARE(passwordsSent(*supply), (QStringList{password, "Wuxol"}));
}

// A refused password stops the whole write. Cell 13 needs no password, yet it stays unwritten too,
// unlike in protectedWithoutPassword, where no password is given and the free cell still goes out.
void TestCliMemory::wrongPassword()
{
    const auto supply = lockedSupply();
    const Store store(supply->address());
    QTemporaryDir dir;
    const QString file = writeFile(dir, QStringLiteral("one.QX3"), "5:9.5\n13:1\n");
    const QString secret = writeFile(dir, QStringLiteral("pass"), "guess\n");

    const Run result = run(store, {"--host", supply->address(), "mem", "write", file, "--cells",
                                   "5,13", "--password-file", secret});
    QCOMPARE(result.exitCode, 1);
    QCOMPARE(result.errLines(),
             QStringList{"polvane: " + supply->address() + ": password refused; nothing written"});
    QVERIFY(writtenCells(*supply).isEmpty());
    // The refused password must not be echoed in the error text either.
    QVERIFY(!result.err.contains("guess"));
}

// Cells 3 and 4 are left out and reported in one line, and cell 13 is written. The status is still
// 1, because part of what was asked for was not done.
void TestCliMemory::protectedWithoutPassword()
{
    const auto supply = lockedSupply();
    const Store store(supply->address());
    QTemporaryDir dir;
    const QString file = writeFile(dir, QStringLiteral("two.QX3"), "3:1\n4:1\n13:8\n");

    const Run result =
        run(store, {"--host", supply->address(), "mem", "write", file, "--cells", "3-4,13"});
    QCOMPARE(result.exitCode, 1);
    QCOMPARE(result.errLines().size(), 1);
    QVERIFY2(result.errLines().first().contains(QStringLiteral("cells 3-4 are protected")),
             result.err.constData());
    QCOMPARE(writtenCells(*supply), QStringList{"13"});
    QCOMPARE(supply->cell(13), QStringLiteral("8"));
    // Nothing was unlocked, so there is nothing to lock again: not even the dummy is sent.
    QVERIFY(passwordsSent(*supply).isEmpty());
}

// Each row makes the supply answer one keyword with a fixed reply and gives the errors expected,
// in cell order, with the number of MRG commands that may follow.
void TestCliMemory::writeFails_data()
{
    QTest::addColumn<QByteArray>("keyword");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QByteArray>("contents");
    QTest::addColumn<QString>("cells");
    QTest::addColumn<QStringList>("errors");
    QTest::addColumn<int>("readBacks");

    // A refused cell is reported and not read back.
    QTest::newRow("refused cells")
        << QByteArray("MWG") << QByteArray("NAK\r") << QByteArray("13:1\n14:2\n") << "13-14"
        << QStringList{"cell 13: write refused", "cell 14: write refused"} << 0;
    // The write itself goes through, but every read answers 0.0 whatever the cell holds, so the
    // comparison with 1.5 fails after one read.
    QTest::newRow("read-back mismatch")
        << QByteArray("MRG") << QByteArray("0.0\r") << QByteArray("13:1.5\n") << "13"
        << QStringList{"cell 13 reads back \"0.0\", not \"1.5\""} << 1;
}

void TestCliMemory::writeFails()
{
    QFETCH(QByteArray, keyword);
    QFETCH(QByteArray, reply);
    QFETCH(QByteArray, contents);
    QFETCH(QString, cells);
    QFETCH(QStringList, errors);
    QFETCH(int, readBacks);

    // The rows use free cells, so no password is given and the errors come from the fixed reply
    // alone.
    const auto supply = lockedSupply();
    supply->setReply(keyword, reply);
    const Store store(supply->address());
    QTemporaryDir dir;
    const QString file = writeFile(dir, QStringLiteral("free.QX3"), contents);

    const Run result =
        run(store, {"--host", supply->address(), "mem", "write", file, "--cells", cells});
    QCOMPARE(result.exitCode, 1);
    QStringList expected;
    for (const QString &error : errors)
        expected << "polvane: " + supply->address() + ": " + error;
    QCOMPARE(result.errLines(), expected);
    // Cell 27 is not among the cells written, so no identification read adds to this count.
    QCOMPARE(commands(*supply).filter(QStringLiteral("MRG:")).size(), readBacks);
}

// The output state is checked before the password goes out. The run ends after the first MST, so a
// password that was supplied is never sent and the memory is never opened.
void TestCliMemory::refusedWhileOn()
{
    const auto supply = lockedSupply();
    supply->setOutput(true);
    const Store store(supply->address());
    QTemporaryDir dir;
    const QString file = writeFile(dir, QStringLiteral("free.QX3"), "13:1\n");
    const QString secret = writeFile(dir, QStringLiteral("pass"), password.toUtf8());

    const Run result = run(store, {"--host", supply->address(), "mem", "write", file, "--cells",
                                   "13", "--password-file", secret});
    QCOMPARE(result.exitCode, 1);
    QCOMPARE(result.errLines(),
             QStringList{"polvane: " + supply->address() +
                         ": Power Supply is ON, Switch OFF before write to Mem."});
    QCOMPARE(commands(*supply), (QStringList{"TEST\r\n", "MST\r\n"}));
}

// The file lists cell 14 before 13, yet the cells go out in ascending order, and its line for cell
// 29 is left alone because --cells does not name it.
void TestCliMemory::onlyNamedCells()
{
    const auto supply = lockedSupply();
    const Store store(supply->address());
    QTemporaryDir dir;
    const QString file = writeFile(dir, QStringLiteral("some.QX3"), "14:3\n13:2\n29:x\n");

    const Run chosen =
        run(store, {"--host", supply->address(), "mem", "write", file, "--cells", "13-14"});
    QVERIFY2(chosen.exitCode == 0, chosen.err.constData());
    QCOMPARE(writtenCells(*supply), (QStringList{"13", "14"}));

    supply->clearReceived();
    // A named cell that the file lacks is an input error, found before the supply is asked
    // anything: the status is 2 and not even TEST is sent.
    const Run missing =
        run(store, {"--host", supply->address(), "mem", "write", file, "--cells", "15"});
    QCOMPARE(missing.exitCode, 2);
    QVERIFY(missing.err.contains("cell 15 is not in"));
    QVERIFY(commands(*supply).isEmpty());
}

// One bad line refuses the whole file. The good line for cell 13 is not sent, so a damaged file
// can't leave the memory partly written.
void TestCliMemory::brokenFile()
{
    const auto supply = lockedSupply();
    const Store store(supply->address());
    QTemporaryDir dir;
    const QString file = writeFile(dir, QStringLiteral("broken.QX3"), "13:1\ngarbage\n");

    const Run result = run(store, {"--host", supply->address(), "mem", "write", file});
    QCOMPARE(result.exitCode, 2);
    QVERIFY2(result.err.contains("broken.QX3 has 1 line(s) that are not cell:value"),
             result.err.constData());
    QVERIFY(commands(*supply).isEmpty());
}

// A refusal is an answer, so the read goes on: cell 5 is still asked for after cell 2 was refused,
// and each gets its own error line. A refused cell gets no line in the output. Compare
// silentSupplyGivenUp, where missing answers end the read.
void TestCliMemory::readFailureLeftOut()
{
    const auto supply = lockedSupply();
    supply->setReply("MRG", "NAK\r");
    const Store store(supply->address());

    const Run result = run(store, {"--host", supply->address(), "mem", "read", "--cells", "2,5"});
    QCOMPARE(result.exitCode, 1);
    QCOMPARE(result.out, QByteArray());
    QCOMPARE(result.errLines(),
             (QStringList{"polvane: " + supply->address() + ": cell 2: read refused",
                          "polvane: " + supply->address() + ": cell 5: read refused"}));
}

// A supply that stops answering would cost a full wait for each of the 31 cells, so the read gives
// up early and ends with status 3 instead of the 1 used for refusals.
void TestCliMemory::silentSupplyGivenUp()
{
    const auto supply = lockedSupply();
    // The link opens, then no cell read is ever answered.
    supply->setReply("MRG", QByteArray());
    const Store store(supply->address());

    const Run result = run(store, {"--host", supply->address(), "mem", "read"});
    QCOMPARE(result.exitCode, 3);
    QCOMPARE(result.out, QByteArray());
    // Once a few cells in a row got no reply, the rest are never asked for.
    int asked = 0;
    for (const QString &item : commands(*supply))
        asked += item.startsWith(QLatin1String("MRG:")) ? 1 : 0;
    // At least three requests show that one lost reply doesn't end the read; fewer than 31 shows
    // that it stopped before the last cell.
    QVERIFY2(asked >= 3 && asked < 31, qPrintable(QString::number(asked)));
    QVERIFY2(result.err.contains("the other cells are not asked"), result.err.constData());
}

void TestCliMemory::refusedFiles_data()
{
    QTest::addColumn<QByteArray>("contents");
    QTest::addColumn<QString>("message");

    QTest::newRow("empty") << QByteArray() << "names no cells";
    QTest::newRow("invalid UTF-8") << QByteArray("13:\xef\xbf\xbd\n") << "control character";
    QTest::newRow("escape sequence") << QByteArray("13:a\x1b[2J\n") << "control character";
    // The length is given because QByteArray would otherwise end at the NUL. Ten bytes run up to
    // the 2 of the second line, so that line has no line end.
    QTest::newRow("NUL") << QByteArray("13:1\0\n14:2\n", 10) << "NUL";
}

void TestCliMemory::refusedFiles()
{
    QFETCH(QByteArray, contents);
    QFETCH(QString, message);

    const auto supply = lockedSupply();
    const Store store(supply->address());
    QTemporaryDir dir;
    const QString file = writeFile(dir, QStringLiteral("bad.QX3"), contents);
    // mem diff refuses what mem write refuses.
    for (const char *action : {"write", "diff"}) {
        // The path is the same for both actions and neither run may send a command, so the one
        // check after the loop covers both.
        const Run result = run(store, {"--host", supply->address(), "mem", action, file});
        QCOMPARE(result.exitCode, 2);
        QVERIFY2(result.err.contains(message.toUtf8()), result.err.constData());
        // The fault lies in the file, not in how the command was typed, so the message must not
        // point to the usage text.
        QVERIFY2(!result.err.contains("--help"), result.err.constData());
    }
    QVERIFY(commands(*supply).isEmpty());
}

// The option "-" takes the password from standard input. The process is driven directly so that
// the test can write to that input and then close it, which the reader sees as end of file.
void TestCliMemory::passwordFromStdin()
{
    const auto supply = lockedSupply();
    const Store store(supply->address());
    QTemporaryDir dir;
    const QString file = writeFile(dir, QStringLiteral("one.QX3"), "5:9.5\n");

    QProcess process;
    start(process, store,
          {"--host", supply->address(), "mem", "write", file, "--cells", "5", "--password-file",
           "-"});
    process.write(password.toUtf8() + '\n');
    process.closeWriteChannel();
    QVERIFY(process.waitForFinished(30000));
    QVERIFY2(process.exitCode() == 0, process.readAllStandardError().constData());
    QCOMPARE(supply->cell(5), QStringLiteral("9.5"));

    // An empty password is refused here, never sent.
    supply->clearReceived();
    QProcess empty;
    start(empty, store,
          {"--host", supply->address(), "mem", "write", file, "--cells", "5", "--password-file",
           "-"});
    // A lone line end leaves nothing once it is taken off, so this counts as an empty password and
    // ends with status 2 before any command.
    empty.write("\n");
    empty.closeWriteChannel();
    QVERIFY(empty.waitForFinished(30000));
    QCOMPARE(empty.exitCode(), 2);
    QVERIFY(empty.readAllStandardError().contains("empty password"));
    QVERIFY(commands(*supply).isEmpty());
}

// The statuses follow the shell's convention of 128 plus the signal number: 128 + 2 = 130 for
// SIGINT and 128 + 15 = 143 for SIGTERM.
void TestCliMemory::signalRelocks_data()
{
    QTest::addColumn<int>("signal");
    QTest::addColumn<int>("exitCode");

    QTest::newRow("Ctrl-C") << int(SIGINT) << 130;
    QTest::newRow("SIGTERM") << int(SIGTERM) << 143;
}

// Interrupts a write of all the cells while the memory is open. The program must catch the signal,
// finish the command in flight, send the dummy, and only then exit.
void TestCliMemory::signalRelocks()
{
    QFETCH(int, signal);
    QFETCH(int, exitCode);

    const auto supply = lockedSupply();
    const Store store(supply->address());
    QTemporaryDir dir;
    QByteArray contents;
    for (int cell = 0; cell <= 30; ++cell)
        contents += QByteArray::number(cell) + ":1\n";
    // This file sets cell 27 to 1 like the others instead of keeping the supply's identification
    // as fullBackup does, and the write is started with --force.
    const QString file = writeFile(dir, QStringLiteral("all.QX3"), contents);
    const QString secret = writeFile(dir, QStringLiteral("pass"), password.toUtf8());
    // Slow answers keep the write running while the signal comes.
    supply->setFault(sim::Fault::Delayed, 30);

    QProcess process;
    start(
        process, store,
        {"--host", supply->address(), "mem", "write", file, "--force", "--password-file", secret});
    // Two writes seen means the password was accepted and the memory is open. A signal sent
    // earlier could arrive before there was anything to lock again.
    QTRY_VERIFY_WITH_TIMEOUT(writtenCells(*supply).size() >= 2, 20000);
    ::kill(pid_t(process.processId()), signal);
    QVERIFY(process.waitForFinished(20000));
    // A process killed by the signal would show as CrashExit, so this proves that it ended by
    // itself.
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), exitCode);
    // Fewer than 31 writes shows that the signal cut the job short, and that the checks below
    // don't merely see the re-lock of a finished write.
    QVERIFY(writtenCells(*supply).size() < 31);
    // The memory is locked again: the dummy went last, after the cell in flight.
    QCOMPARE(passwordsSent(*supply).last(), QStringLiteral("Wuxol"));
    QCOMPARE(commands(*supply).last(), QStringLiteral("PASSWORD:Wuxol\r\n"));
    QVERIFY(!supply->unlocked());
}

// Status 0 with no output means equal, and 1 means that cells differ. Only the differing cell is
// printed, the supply's value first and the file's second.
void TestCliMemory::diff()
{
    const auto supply = lockedSupply();
    const Store store(supply->address());
    QTemporaryDir dir;
    const QString same = writeFile(
        dir, QStringLiteral("same.QX3"),
        QStringLiteral("13:%1\n14:%2\n").arg(supply->cell(13), supply->cell(14)).toUtf8());

    const Run equal = run(store, {"--host", supply->address(), "mem", "diff", same});
    QCOMPARE(equal.exitCode, 0);
    QCOMPARE(equal.out, QByteArray());

    // The old value is kept before the cell is changed, because it is what the file still holds.
    const QString inFile = supply->cell(14);
    supply->setCell(14, QStringLiteral("99"));
    const Run differs = run(store, {"--host", supply->address(), "mem", "diff", same});
    QCOMPARE(differs.exitCode, 1);
    QCOMPARE(QString::fromUtf8(differs.out),
             QStringLiteral("cell 14: supply \"99\", file \"%1\"\n").arg(inFile));
    // The record was not cleared between the two runs, so this covers both: a diff sends no write.
    QVERIFY(commands(*supply).filter(QStringLiteral("MWG:")).isEmpty());
}

// The locked column is the supply's real state after the run, and the program's last words must
// agree with it.
void TestCliMemory::relockedAfterTrouble_data()
{
    QTest::addColumn<QString>("trouble");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<bool>("locked");

    // The unlock answer only slow: the memory may be open, so it is locked again.
    QTest::newRow("unlock reply late") << "late unlock" << 3 << true;
    // The supply closes the connection on a write: a new one carries the re-lock.
    QTest::newRow("closed during the write") << "closes" << 3 << true;
    // Silent from a write on, then Ctrl-C: no re-lock can be acknowledged, and
    // that is said, with a status of its own.
    QTest::newRow("silent, then Ctrl-C") << "silent" << 4 << false;
}

// The write covers protected cells 3 to 5 and free cell 13. Each trouble strikes at or after the
// unlock, when ending without a re-lock could leave the memory open.
void TestCliMemory::relockedAfterTrouble()
{
    QFETCH(QString, trouble);
    QFETCH(int, exitCode);
    QFETCH(bool, locked);

    const auto supply = lockedSupply();
    const Store store(supply->address());
    QTemporaryDir dir;
    const QString file = writeFile(dir, QStringLiteral("some.QX3"), "3:3.5\n4:4.5\n5:5.5\n13:2\n");
    const QString secret = writeFile(dir, QStringLiteral("pass"), password.toUtf8());
    std::atomic<bool> closing{false};
    if (trouble == QLatin1String("late unlock")) {
        // The delay is tied to the command with the real password, so the dummy that follows is
        // answered without it.
        supply->delayReplyOnce("PASSWORD:" + password.toUtf8() + "\r\n", 200, true);
    } else if (trouble == QLatin1String("closes")) {
        // Closes on the second write, and takes the next connection as usual.
        supply->setObserver([&](sim::Port port, const QByteArray &item) {
            if (port != sim::Port::Command)
                return;
            if (item.startsWith("MWG:4:")) {
                closing = true;
                supply->setFault(sim::Fault::CloseBefore);
            } else if (closing && item == "TEST\r\n") {
                // The first TEST of the run finds closing false and changes nothing. The TEST
                // after the write to cell 4 belongs to the new connection, and clearing the fault
                // here lets the re-lock get through on it.
                closing = false;
                supply->setFault(sim::Fault::None);
            }
        });
    } else {
        supply->setFault(sim::Fault::Delayed, 30);
        supply->setObserver([&](sim::Port port, const QByteArray &item) {
            if (port == sim::Port::Command && item.startsWith("MWG:4:"))
                supply->setPortSilent(sim::Port::Command, true);
        });
    }

    QProcess process;
    start(process, store,
          {"--host", supply->address(), "mem", "write", file, "--cells", "3-5,13",
           "--password-file", secret});
    if (trouble == QLatin1String("silent")) {
        // Cell 3 is the first write and cell 4 the second, so a count of two means the supply has
        // already gone silent when Ctrl-C is sent.
        QTRY_VERIFY_WITH_TIMEOUT(writtenCells(*supply).size() >= 2, 20000);
        ::kill(pid_t(process.processId()), SIGINT);
    }
    QVERIFY(process.waitForFinished(30000));
    // The observer refers to closing, which is declared after the supply and so is destroyed
    // before it. It is taken off before that can matter.
    supply->setObserver({});
    const QString err = QString::fromUtf8(process.readAllStandardError());
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QVERIFY2(process.exitCode() == exitCode, qPrintable(err));
    // In the silent case the supply really is still unlocked, so the warning expected below is
    // true and not just cautious.
    QCOMPARE(!supply->unlocked(), locked);
    const QString host = "polvane: " + supply->address() + ": ";
    if (locked) {
        // The dummy went last, and its refusal is what "locked again" rests on.
        QCOMPARE(commands(*supply).last(), QStringLiteral("PASSWORD:Wuxol\r\n"));
        QVERIFY2(err.endsWith(host + "the memory is locked again\n"), qPrintable(err));
    } else {
        QVERIFY2(!err.contains(QLatin1String("locked again")), qPrintable(err));
        QVERIFY2(err.contains(host + "no acknowledgement of the re-lock: the memory may be "
                                     "unlocked"),
                 qPrintable(err));
    }
    // Without a timely answer to the unlock no cell is written, although the supply did accept the
    // password.
    if (trouble == QLatin1String("late unlock"))
        QVERIFY(writtenCells(*supply).isEmpty());
}

// Interrupts the phase after the last write, when all the cells are stored but the memory is still
// open. Stopping there must still lock it.
void TestCliMemory::signalDuringReadBack()
{
    const auto supply = lockedSupply();
    const Store store(supply->address());
    QTemporaryDir dir;
    const QString file = writeFile(dir, QStringLiteral("all.QX3"), fullBackup(*supply));
    const QString secret = writeFile(dir, QStringLiteral("pass"), password.toUtf8());
    supply->setFault(sim::Fault::Delayed, 30);
    // The read-back's cell reads: those after the last write.
    const auto readBacks = [&] {
        // One copy is used for both the search and the count, because commands keep arriving while
        // this runs.
        const QStringList sent = commands(*supply);
        int last = -1;
        for (int i = 0; i < sent.size(); ++i)
            last = sent.at(i).startsWith(QLatin1String("MWG:")) ? i : last;
        // While writes go on, the last one keeps moving and the count stays 0. It grows only once
        // the writes are over, and the identification read made before them is never counted.
        return last < 0 ? 0 : sent.mid(last).filter(QStringLiteral("MRG:")).size();
    };

    QProcess process;
    start(process, store,
          {"--host", supply->address(), "mem", "write", file, "--password-file", secret});
    QTRY_VERIFY_WITH_TIMEOUT(readBacks() >= 2, 30000);
    QElapsedTimer clock;
    clock.start();
    // A second Ctrl-C does not skip the re-lock.
    ::kill(pid_t(process.processId()), SIGINT);
    // Two signals of the same kind that are pending together merge into one. The pause lets the
    // first be taken before the second is sent.
    QTest::qWait(20);
    ::kill(pid_t(process.processId()), SIGINT);
    QVERIFY(process.waitForFinished(20000));
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 130);
    // The read-back stops at once: well before its 31 cells.
    QVERIFY2(readBacks() < 10, qPrintable(QString::number(readBacks())));
    // This limits the wait for the user, re-lock included. It can't replace the count above: at 30
    // ms an answer, a full read-back adds only about 31 × 30 = 930 ms.
    QVERIFY2(clock.elapsed() < 2000, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(commands(*supply).last(), QStringLiteral("PASSWORD:Wuxol\r\n"));
    QVERIFY(!supply->unlocked());
}

// A missing acknowledgement is not a failed write. The read-back decides, so the run ends with 0
// and one note, in which neighbouring cells are joined: 13, 14, 15 and 29 become "13-15,29". Late
// acknowledgements must also not be taken for the values of cells read afterwards.
void TestCliMemory::lateWriteAcknowledgements()
{
    const auto supply = lockedSupply();
    const Store store(supply->address());
    QTemporaryDir dir;
    const QString file =
        writeFile(dir, QStringLiteral("free.QX3"), "13:13.5\n14:14.5\n15:15.5\n29:29.5\n");
    // Every answer 120 ms late: more than a write's waits, less than a read's.
    supply->setFault(sim::Fault::Delayed, 120);

    const Run result = run(store, {"--host", supply->address(), "--json", "mem", "write", file,
                                   "--cells", "13-15,29"});
    QVERIFY2(result.exitCode == 0, result.err.constData());
    for (int cell : {13, 14, 15, 29})
        QCOMPARE(supply->cell(cell), QStringLiteral("%1.5").arg(cell));
    QCOMPARE(result.errLines(),
             QStringList{"polvane: " + supply->address() +
                         ": note: cells 13-15,29: no acknowledgement of the write; the read-back "
                         "shows it"});
    const QJsonObject object = QJsonDocument::fromJson(result.out).object();
    QCOMPARE(object.value("host").toString(), supply->address());
    QCOMPARE(object.value("sent").toObject().value("14").toString(), QStringLiteral("14.5"));
    // The cells appear under sent and read_back but not here, so a script can tell a confirmed
    // value from an acknowledged command.
    QCOMPARE(object.value("acknowledged").toArray(), QJsonArray());
    const QJsonObject readBack = object.value("read_back").toObject();
    QCOMPARE(readBack.size(), 4);
    QCOMPARE(readBack.value("29").toString(), QStringLiteral("29.5"));
    // True although no password was given: these cells are free, so the memory was never opened.
    QCOMPARE(object.value("locked").toBool(), true);
}

// A reply of just a line end is neither a refusal nor an empty value. It ends with 3, not the 1 of
// a NAK, and no line such as "13:" is printed that a later write could take for real contents.
void TestCliMemory::bareLineEndIsNoValue()
{
    const auto supply = lockedSupply();
    supply->setReply("MRG", "\r");
    const Store store(supply->address());

    const Run result = run(store, {"--host", supply->address(), "mem", "read", "--cells", "13"});
    QCOMPARE(result.exitCode, 3);
    QCOMPARE(result.out, QByteArray());
    QCOMPARE(result.errLines(),
             QStringList{"polvane: " + supply->address() + ": cell 13: the reply holds no value"});
}

// Runs the tests under QCoreApplication, which QProcess and the timed waits need, without
// requiring a display.
QTEST_GUILESS_MAIN(TestCliMemory)
#include "tst_cli_memory.moc"
