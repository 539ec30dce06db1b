// SPDX-License-Identifier: MIT
// The table of misbehaving supplies against polvane, the built program: for
// every row, `watch` samples a supply that turns bad and then behaves again,
// and `status` and `mem read` (and `on` where MON goes unanswered) run against
// a supply that turns bad right after the link opened. Every row runs side by
// side with the others, each on supplies of its own, and is then checked on
// its own: every value the answer the supply sent for that very exchange (the
// supplies stamp them), every answer that went out whole in time delivered
// where the supply behaves, the child's memory within its bound, the right
// exit status and stderr line, the next run right once the supply behaves,
// and no crash.

#include "clihelpers.h"
#include "misbehaviours.h"

#include "protocol/timing.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>

#include <atomic>
#include <limits>
#include <map>

using namespace clitest;
using namespace conformance;

namespace {

// The watch run: healthy, then the row's misbehaviour, then healthy again
// long enough for a link given up to be opened afresh.
constexpr int healthyMs = 1500;
constexpr int faultMs = 5000;
constexpr int watchSeconds = 11;
// The most a single-supply command may take, whatever its supply does.
constexpr qint64 oneShotBound = 14000;

/// One run of polvane, watched from outside while it runs.
struct Watched {
    QStringList arguments;
    std::unique_ptr<QProcess> process;
    QElapsedTimer clock;
    /// When it was started, in ms since the epoch: its exchanges come after.
    qint64 startedAtMs = 0;
    qint64 elapsedMs = 0;
    bool killed = false;
    bool crashed = false;
    /// When MON reached the supply, on the run's clock; -1 when it did not.
    std::shared_ptr<std::atomic<qint64>> monAtMs = std::make_shared<std::atomic<qint64>>(-1);
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
    /// The resident memory when the supply turned bad, and the most since.
    qint64 baseKiB = -1;
    qint64 peakKiB = 0;
    /// The stderr bytes read before the supply behaved again.
    int errAtRecovery = -1;
    /// Set once the supply has turned bad, which starts the memory count.
    std::shared_ptr<std::atomic<bool>> armed = std::make_shared<std::atomic<bool>>(false);
    /// When the run ended and its supply was made to behave again.
    qint64 healedAtMs = -1;
    /// When its supply turned bad, in ms since the epoch.
    qint64 faultFromMs = std::numeric_limits<qint64>::max();
};

/// Everything one row ran, with the supplies it ran against.
struct RowRuns {
    std::unique_ptr<sim::SimulatedSupply> watchSupply;
    Watched watch;
    /// Single-supply commands, each against a supply of its own, then once more
    /// when that supply behaves again.
    std::map<QString, std::unique_ptr<sim::SimulatedSupply>> supplies;
    std::map<QString, Watched> oneShots;
    std::map<QString, Watched> again;
};

QStringList oneShotCommands(const Misbehaviour &row)
{
    QStringList commands = {QStringLiteral("status"), QStringLiteral("mem read")};
    if (row.fault == sim::Fault::UnansweredMon)
        commands << QStringLiteral("on");
    return commands;
}

QStringList oneShotArguments(const QString &host, const Misbehaviour &row, const QString &command)
{
    return QStringList{"--host", host, "--timeout", QString::number(row.answerWaitMs), "--json"} +
           command.split(QLatin1Char(' '));
}

std::unique_ptr<sim::SimulatedSupply> distinctSupply(const Misbehaviour &row)
{
    sim::SupplyOptions options;
    options.transport = row.transport;
    auto supply = startSupply(options);
    makeDistinct(*supply);
    return supply;
}

void launch(Watched &run, const Store &store, const QStringList &arguments)
{
    run.arguments = arguments;
    run.process = std::make_unique<QProcess>();
    run.startedAtMs = QDateTime::currentMSecsSinceEpoch();
    run.clock.start();
    start(*run.process, store, arguments);
}

void sample(Watched &run)
{
    if (!run.process || run.process->state() != QProcess::Running)
        return;
    const std::optional<qint64> kib = residentKiB(run.process->processId());
    if (!kib || !*run.armed)
        return;
    if (run.baseKiB < 0)
        run.baseKiB = *kib;
    run.peakKiB = qMax(run.peakKiB, *kib);
}

bool finished(Watched &run)
{
    if (!run.process)
        return true;
    if (run.process->state() != QProcess::NotRunning)
        return false;
    if (run.elapsedMs == 0) {
        run.elapsedMs = qMax<qint64>(1, run.clock.elapsed());
        run.crashed = run.process->exitStatus() != QProcess::NormalExit;
        run.exitCode = run.process->exitCode();
        run.out = run.process->readAllStandardOutput();
        run.err += run.process->readAllStandardError();
    }
    return true;
}

// Ends a run that outlived its bound, so the suite never hangs on one.
void bound(Watched &run, qint64 limitMs)
{
    if (run.process && run.process->state() == QProcess::Running && run.clock.elapsed() > limitMs) {
        run.killed = true;
        run.process->kill();
        run.process->waitForFinished(3000);
    }
}

QString describe(const Watched &run)
{
    return QStringLiteral("polvane %1 (exit %2%3, %4 ms)\nstderr: %5\nstdout: %6")
        .arg(run.arguments.join(QLatin1Char(' ')))
        .arg(run.exitCode)
        .arg(run.killed    ? QStringLiteral(", killed: it outlasted its bound")
             : run.crashed ? QStringLiteral(", crashed")
                           : QString())
        .arg(run.elapsedMs)
        .arg(QString::fromUtf8(run.err).trimmed(), QString::fromUtf8(run.out.left(2000)));
}

// What is wrong in a status object: a value that is not the answer to an
// exchange of its run (from..until, in ms since the epoch), or a status word
// whose own bits are not the supply's.
QString wrongInStatus(const QJsonObject &status, const sim::SimulatedSupply &supply, qint64 from,
                      qint64 until)
{
    const char *const keys[] = {"current", "voltage", "dc_link", "temp_shunt", "temp_mosfet"};
    for (int i = 0; i < readings().size(); ++i) {
        const QJsonValue value = status.value(QLatin1String(keys[i]));
        if (value.isNull() || value.isUndefined())
            continue;
        if (!value.isDouble())
            return QStringLiteral("%1 is %2")
                .arg(QLatin1String(keys[i]), value.toVariant().toString());
        const QByteArray keyword = readings().at(i).command;
        const QString wrong =
            notAnswerOf(keyword, value.toDouble(), sentBetween(supply, keyword, from, until));
        if (!wrong.isEmpty())
            return wrong;
    }
    const QJsonValue word = status.value(QStringLiteral("status_word"));
    if (!word.isNull() && !word.isUndefined()) {
        const QString wrong =
            notAnswerOf("MST", word.toInt(-1), sentBetween(supply, "MST", from, until));
        if (!wrong.isEmpty() || (word.toInt() & 0xFF) != statusBits)
            return QStringLiteral("status_word is %1 %2").arg(word.toInt()).arg(wrong);
    }
    const QJsonValue identification = status.value(QStringLiteral("identification"));
    if (!identification.isNull() && !identification.isUndefined()) {
        bool own = false;
        for (const sim::SentReply &sent : sentBetween(supply, "MRG", from, until))
            own =
                own || (cellAsked(sent) == 27 && cellReplyText(sent) == identification.toString());
        if (!own)
            return QStringLiteral("identification is \"%1\", not cell 27's answer")
                .arg(identification.toString());
    }
    return QString();
}

// The JSON of one supply: status prints a list with one object per supply.
QJsonObject supplyObject(const QByteArray &out, const QString &host)
{
    const QJsonDocument document = QJsonDocument::fromJson(out);
    if (document.isObject())
        return document.object();
    for (const QJsonValue &value : document.array()) {
        if (value.toObject().value(QStringLiteral("host")).toString() == host)
            return value.toObject();
    }
    return QJsonObject();
}

// What is wrong in the cells: one that is not the answer to a read of that
// very cell in its run.
QString wrongInCells(const QJsonObject &object, const sim::SimulatedSupply &supply, qint64 from,
                     qint64 until)
{
    const QList<sim::SentReply> sent = sentBetween(supply, "MRG", from, until);
    const QJsonObject cells = object.value(QStringLiteral("cells")).toObject();
    for (auto it = cells.constBegin(); it != cells.constEnd(); ++it) {
        bool own = false;
        for (const sim::SentReply &read : sent)
            own = own || (cellAsked(read) == it.key().toInt() &&
                          cellReplyText(read) == it.value().toString());
        if (!own)
            return QStringLiteral("cell %1 is \"%2\", not its read's answer")
                .arg(it.key(), it.value().toString());
    }
    return QString();
}

bool complete(const QStringList &fields)
{
    for (int column = 2; column < 10; ++column) {
        if (fields.at(column).isEmpty())
            return false;
    }
    return true;
}

// The stderr lines that name the host.
QStringList linesAbout(const QByteArray &err, const QString &host)
{
    QStringList about;
    for (const QString &line :
         QString::fromUtf8(err).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        if (line.contains(host))
            about << line;
    }
    return about;
}

} // namespace

class TestConformanceCli : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void watch_data();
    void watch();
    void singleSupplyCommands_data();
    void singleSupplyCommands();

private:
    std::unique_ptr<Store> store;
    std::vector<RowRuns> runs;
};

void TestConformanceCli::initTestCase()
{
    smallSanitizerQuarantine();
    const QList<Misbehaviour> &rows = misbehaviours();
    runs.resize(rows.size());
    store = std::make_unique<Store>(PanelFixture::uniqueAddress());
    for (int i = 0; i < rows.size(); ++i) {
        const Misbehaviour &row = rows.at(i);
        RowRuns &r = runs[i];
        r.watchSupply = distinctSupply(row);
        launch(r.watch, *store,
               {"--host", r.watchSupply->address(), "--timeout", QString::number(row.answerWaitMs),
                "watch", "--interval", "100", "--duration", QString::number(watchSeconds), "--csv",
                "-"});
        for (const QString &command : oneShotCommands(row)) {
            auto supply = distinctSupply(row);
            Watched &run = r.oneShots[command];
            // Misbehaves from the first command after the link's test, so the link opens.
            sim::SimulatedSupply *peer = supply.get();
            auto armed = run.armed;
            auto monAt = run.monAtMs;
            const Watched *watched = &run;
            supply->setObserver(
                [peer, row, armed, monAt, watched](sim::Port port, const QByteArray &item) {
                    if (port != sim::Port::Command)
                        return;
                    if (item == "MON\r\n")
                        *monAt = watched->clock.elapsed();
                    if (item != "TEST\r\n" && !armed->exchange(true))
                        misbehave(*peer, row);
                });
            launch(run, *store, oneShotArguments(supply->address(), row, command));
            r.supplies[command] = std::move(supply);
        }
    }

    QElapsedTimer clock;
    clock.start();
    bool faulty = false;
    bool healed = false;
    for (;;) {
        const qint64 now = clock.elapsed();
        if (!faulty && now >= healthyMs) {
            faulty = true;
            for (int i = 0; i < rows.size(); ++i) {
                runs[i].watch.faultFromMs = QDateTime::currentMSecsSinceEpoch();
                misbehave(*runs[i].watchSupply, rows.at(i));
                *runs[i].watch.armed = true;
            }
        }
        if (!healed && now >= healthyMs + faultMs) {
            healed = true;
            for (RowRuns &r : runs) {
                r.watchSupply->setFault(sim::Fault::None);
                if (r.watch.process) {
                    r.watch.err = r.watch.process->readAllStandardError();
                    r.watch.errAtRecovery = r.watch.err.size();
                }
            }
        }
        bool done = true;
        for (int i = 0; i < rows.size(); ++i) {
            RowRuns &r = runs[i];
            sample(r.watch);
            bound(r.watch, (watchSeconds + 10) * 1000);
            done = finished(r.watch) && done;
            for (auto &[command, run] : r.oneShots) {
                sample(run);
                bound(run, oneShotBound + 10000);
                if (!finished(run)) {
                    done = false;
                    continue;
                }
                // Once the first run ended, the supply behaves and the command runs again.
                Watched &next = r.again[command];
                sim::SimulatedSupply &supply = *r.supplies[command];
                if (run.healedAtMs < 0) {
                    supply.setObserver({});
                    supply.setFault(sim::Fault::None);
                    run.healedAtMs = now;
                }
                // A stream or a close in progress has had its moment, and a late
                // supply's backlog of answers has come (a new link's test
                // command waits behind it).
                if (!next.process && now - run.healedAtMs >= 300 + backlogMs(rows.at(i))) {
                    *next.armed = true;
                    launch(next, *store, oneShotArguments(supply.address(), rows.at(i), command));
                }
                bound(next, oneShotBound + 10000);
                done = next.process && finished(next) && done;
            }
        }
        if (done)
            break;
        QTest::qWait(50);
    }
}

void TestConformanceCli::cleanupTestCase()
{
    runs.clear();
}

void TestConformanceCli::watch_data()
{
    QTest::addColumn<int>("index");
    for (int i = 0; i < misbehaviours().size(); ++i)
        QTest::newRow(misbehaviours().at(i).name) << i;
}

void TestConformanceCli::watch()
{
    QFETCH(int, index);
    const Misbehaviour &row = misbehaviours().at(index);
    const RowRuns &r = runs.at(index);
    const Watched &run = r.watch;
    const QString host = r.watchSupply->address();

    QVERIFY2(!run.crashed, qPrintable(describe(run)));
    QVERIFY2(run.exitCode == 0, qPrintable(describe(run)));
    QVERIFY2(run.peakKiB - run.baseKiB <= memoryBoundKiB,
             qPrintable(QStringLiteral("grew by %1 KiB").arg(run.peakKiB - run.baseKiB)));

    const QList<QByteArray> lines = run.out.trimmed().split('\n');
    QVERIFY2(lines.size() > 10, qPrintable(describe(run)));
    const QList<CsvRow> rows = csvRows(run.out, host);
    QCOMPARE(rows.size(), lines.size() - 1);
    // Each value its own sample's answer; a whole answer in time is delivered
    // where the supply behaves, or misbehaves within what a face must take.
    const bool takes = row.verdict == Verdict::Healthy || row.verdict == Verdict::Slow;
    const qint64 faultFrom = run.faultFromMs;
    const QString wrong = wrongInSamples(rows, *r.watchSupply, row.answerWaitMs,
                                         [takes, faultFrom](const sim::SentReply &sent) {
                                             return takes || sent.receivedAtMs < faultFrom;
                                         });
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
    // Recovered: the last rows have every reading.
    QVERIFY2(rows.size() >= 3 && complete(rows.last().fields) &&
                 complete(rows.at(rows.size() - 2).fields),
             qPrintable(describe(run)));

    const QStringList said = linesAbout(run.err, host);
    if (row.verdict == Verdict::Healthy || row.verdict == Verdict::Slow) {
        QVERIFY2(said.isEmpty(), qPrintable(describe(run)));
        return;
    }
    // One line while it misbehaved, with the reason; nothing said is another reason.
    const QStringList duringFault =
        linesAbout(run.err.left(run.errAtRecovery < 0 ? run.err.size() : run.errAtRecovery), host);
    bool named = false;
    for (const QString &line : duringFault)
        named = named || line.contains(reasonWords(row.verdict));
    QVERIFY2(named, qPrintable(describe(run)));
    if (row.verdict == Verdict::Silent) {
        for (const QString &line : said)
            QVERIFY2(!line.contains(QLatin1String("closed")), qPrintable(line));
    }
}

void TestConformanceCli::singleSupplyCommands_data()
{
    QTest::addColumn<int>("index");
    QTest::addColumn<QString>("command");
    for (int i = 0; i < misbehaviours().size(); ++i) {
        for (const QString &command : oneShotCommands(misbehaviours().at(i)))
            QTest::newRow(qPrintable(
                QStringLiteral("%1, %2").arg(QLatin1String(misbehaviours().at(i).name), command)))
                << i << command;
    }
}

void TestConformanceCli::singleSupplyCommands()
{
    QFETCH(int, index);
    QFETCH(QString, command);
    const Misbehaviour &row = misbehaviours().at(index);
    const RowRuns &r = runs.at(index);
    const Watched &run = r.oneShots.at(command);
    const Watched &next = r.again.at(command);
    const QString host = r.supplies.at(command)->address();

    QVERIFY2(!run.killed && run.elapsedMs <= oneShotBound, qPrintable(describe(run)));
    QVERIFY2(!run.crashed, qPrintable(describe(run)));
    QVERIFY2(run.baseKiB < 0 || run.peakKiB - run.baseKiB <= memoryBoundKiB,
             qPrintable(QStringLiteral("grew by %1 KiB").arg(run.peakKiB - run.baseKiB)));
    const sim::SimulatedSupply &supply = *r.supplies.at(command);
    if (!run.out.trimmed().isEmpty()) {
        const QJsonObject object = supplyObject(run.out, host);
        QVERIFY2(!object.isEmpty(), qPrintable(describe(run)));
        const QString wrong =
            command == QLatin1String("mem read")
                ? wrongInCells(object, supply, run.startedAtMs, next.startedAtMs)
                : wrongInStatus(object, supply, run.startedAtMs, next.startedAtMs);
        QVERIFY2(wrong.isEmpty(), qPrintable(wrong + QLatin1Char('\n') + describe(run)));
    }

    // MON's acknowledgement is collected as a reading's reply: `on` may succeed
    // or report no reply, but it ends within a reading's waits after MON (and
    // the program's own exit), with no further wait of 1 s for a late line.
    if (command == QLatin1String("on")) {
        QVERIFY2(*run.monAtMs >= 0, qPrintable(describe(run)));
        // The run's end is seen on the suite's 50 ms look.
        QVERIFY2(
            run.elapsedMs - *run.monAtMs <= row.answerWaitMs * protocol::readingWaits + 50 + 650,
            qPrintable(QStringLiteral("ended %1 ms after MON; ").arg(run.elapsedMs - *run.monAtMs) +
                       describe(run)));
    }
    // A slow answer may cost a reading, and the command says so as for no answer;
    // a healthy row costs none.
    QStringList said = linesAbout(run.err, host);
    // Succeeding, `on` may note that MON went unacknowledged: the status word confirmed it.
    if (command == QLatin1String("on") && run.exitCode == 0) {
        for (const QString &line : said)
            QVERIFY2(line.contains(QLatin1String("no acknowledgement of MON")), qPrintable(line));
        said.clear();
    }
    const bool noReply =
        (command == QLatin1String("on") || row.verdict == Verdict::Slow) && run.exitCode != 0;
    if ((row.verdict == Verdict::Healthy || row.verdict == Verdict::Slow) && !noReply) {
        QVERIFY2(run.exitCode == 0 && said.isEmpty(), qPrintable(describe(run)));
    } else {
        QVERIFY2(run.exitCode == 3, qPrintable(describe(run)));
        const QRegularExpression words =
            noReply ? reasonWords(Verdict::Silent) : reasonWords(row.verdict);
        bool named = false;
        for (const QString &line : said)
            named = named || line.contains(words);
        QVERIFY2(named, qPrintable(describe(run)));
    }

    // The same command, the supply behaving again: everything right.
    QVERIFY2(!next.crashed && next.exitCode == 0, qPrintable(describe(next)));
    const QJsonObject object = supplyObject(next.out, host);
    const qint64 end = std::numeric_limits<qint64>::max();
    if (command == QLatin1String("mem read")) {
        QCOMPARE(object.value(QStringLiteral("cells")).toObject().size(), 31);
        QCOMPARE(wrongInCells(object, supply, next.startedAtMs, end), QString());
    } else if (command == QLatin1String("status")) {
        QCOMPARE(wrongInStatus(object, supply, next.startedAtMs, end), QString());
        for (const char *key : {"current", "voltage", "dc_link", "temp_shunt", "temp_mosfet",
                                "status_word", "identification"})
            QVERIFY2(!object.value(QLatin1String(key)).isNull(), key);
    }
}

QTEST_GUILESS_MAIN(TestConformanceCli)
#include "tst_conformance_cli.moc"
