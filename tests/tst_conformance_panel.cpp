// SPDX-License-Identifier: MIT
// The table of misbehaving supplies against the panel: each row connects a
// panel to a healthy supply, lets the supply misbehave while the panel polls
// and reads its cells, and checks that a label or cell only ever changes to
// the answer the supply sent for an exchange of that very step (the supply
// stamps every reading and cell with its exchange), that every answer that
// came whole in time is shown where the supply behaves, that the panel's
// memory stays within its bound, that the link's verdict and its box are
// right, and that a new link reads everything right once the supply behaves
// again.

#include "misbehaviours.h"
#include "panelfixture.h"
#include "protocol/statusword.h"

#include <QElapsedTimer>
#include <QLabel>
#include <QMap>
#include <QMutex>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>

#include <unistd.h>

#include <map>

using namespace conformance;

#ifdef VP_CONFORMANCE_ASAN
// The panel's memory is this very process's: a small quarantine, as its
// children get from smallSanitizerQuarantine().
extern "C" const char *__asan_default_options()
{
    return "quarantine_size_mb=1";
}
#endif

namespace {

const QString noItem = QStringLiteral("<no item>");
const QString silentBox = QStringLiteral("No reply from the supply for 3 s: the link is closed.");
const QString staleBox =
    QStringLiteral("The supply's replies belong to another command: the link is closed.");
const QString floodBox = QStringLiteral("The supply sends data without pause: the link is closed.");

// The labels of the readings, in the order of `readings()`, then the status labels.
const char *const numberLabels[] = {"current_display_label", "voltage_display_label",
                                    "dc_link_label", "temp_label_S", "temp_label_M"};
const char *const statusLabels[] = {"on_off_label", "fault_label"};

// Far beyond any bound of one tick; only a hang gets there.
constexpr qint64 tickLimit = 5000;

bool linkUp(const PanelFixture &f)
{
    return f.widget<QPushButton>("connect_button")->text() == QLatin1String("Disconnect");
}

QStringList shown(const PanelFixture &f)
{
    QStringList texts;
    for (const char *name : numberLabels)
        texts << f.widget<QLabel>(name)->text();
    for (const char *name : statusLabels)
        texts << f.widget<QLabel>(name)->text();
    return texts;
}

QStringList cells(const PanelFixture &f)
{
    const auto *table = f.widget<QTableWidget>("tableWidget");
    QStringList values;
    for (int row = 0; row < table->rowCount(); ++row) {
        const QTableWidgetItem *item = table->item(row, 1);
        values << (item ? item->text() : noItem);
    }
    return values;
}

// The decimals each reading's label shows.
int shownDecimals(Quantity quantity)
{
    return quantity == Quantity::Current || quantity == Quantity::Voltage ? 3 : 1;
}

/// What the screen showed before a step, and how many commands of each kind
/// the supply had answered by then: the step's own exchanges come after.
struct Step {
    QStringList labels;
    QStringList cells;
    std::map<QByteArray, int> answered;
};

Step before(PanelFixture &f)
{
    Step step{shown(f), cells(f), {}};
    for (const Reading &r : readings())
        step.answered[r.command] = int(f.supply().sent(r.command).size());
    step.answered["MRG"] = int(f.supply().sent("MRG").size());
    return step;
}

// What is wrong on the screen after a step: a label or cell that changed to
// anything but the answer to an exchange of this step, a status label not the
// supply's, or (with readingsDue or cellsDue) an answer of this step that came
// whole in time and is not shown.
QString wrongAfter(PanelFixture &f, const Step &step, const QStringList &status, int answerWaitMs,
                   bool readingsDue, bool cellsDue)
{
    const QStringList now = shown(f);
    for (int i = 0; i < readings().size(); ++i) {
        const Reading &r = readings().at(i);
        const QList<sim::SentReply> own =
            f.supply().sent(r.command).mid(step.answered.at(r.command));
        if (now.at(i) == step.labels.at(i)) {
            for (const sim::SentReply &exchange : own) {
                if (readingsDue && onTime(exchange, answerWaitMs))
                    return QStringLiteral("%1 answered in time, still shows \"%2\"")
                        .arg(QLatin1String(r.command), now.at(i));
            }
            continue;
        }
        bool number = false;
        const double value = now.at(i).trimmed().toDouble(&number);
        if (!number)
            return QStringLiteral("%1 shows \"%2\"").arg(QLatin1String(numberLabels[i]), now.at(i));
        const QString wrong = misplaced(r.quantity, value);
        if (!wrong.isEmpty())
            return wrong;
        const QString stale = notAnswerOf(r.command, value, own, shownDecimals(r.quantity));
        if (!stale.isEmpty())
            return stale;
    }
    for (int i = readings().size(); i < now.size(); ++i) {
        // The output state may read as unknown, which claims nothing.
        if (!now.at(i).isEmpty() && now.at(i) != status.at(i - readings().size()) &&
            now.at(i) != QLatin1String(protocol::outputUnknownText))
            return QStringLiteral("%1 shows \"%2\"")
                .arg(QLatin1String(statusLabels[i - readings().size()]), now.at(i));
    }
    const QList<sim::SentReply> reads = f.supply().sent("MRG").mid(step.answered.at("MRG"));
    const QStringList values = cells(f);
    for (int n = 0; n < values.size(); ++n) {
        const bool changed = values.at(n) != step.cells.value(n);
        bool own = false;
        bool due = false;
        for (const sim::SentReply &read : reads) {
            if (cellAsked(read) != n)
                continue;
            own = own || cellReplyText(read) == values.at(n);
            due = due || (cellsDue && onTime(read, answerWaitMs / 2));
        }
        if (changed && values.at(n) != noItem && !values.at(n).isEmpty() && !own)
            return QStringLiteral("cell %1 shows \"%2\", not the answer to its read")
                .arg(n)
                .arg(values.at(n));
        if (due && !own)
            return QStringLiteral("cell %1 answered in time, shows \"%2\"")
                .arg(n)
                .arg(values.at(n));
    }
    return QString();
}

// Empty when every label and cell shows the answer to the latest exchange of its kind.
QString notLatest(PanelFixture &f)
{
    const QStringList now = shown(f);
    for (int i = 0; i < readings().size(); ++i) {
        const Reading &r = readings().at(i);
        const QList<sim::SentReply> sent = f.supply().sent(r.command);
        bool number = false;
        const double value = now.at(i).trimmed().toDouble(&number);
        if (!number || sent.isEmpty())
            return QStringLiteral("%1 shows \"%2\"").arg(QLatin1String(numberLabels[i]), now.at(i));
        const QString wrong =
            notAnswerOf(r.command, value, {sent.last()}, shownDecimals(r.quantity));
        if (!wrong.isEmpty())
            return wrong;
    }
    QMap<int, QString> latest;
    for (const sim::SentReply &read : f.supply().sent("MRG"))
        latest[cellAsked(read)] = cellReplyText(read);
    const QStringList values = cells(f);
    if (values.size() != 31)
        return QStringLiteral("%1 cells").arg(values.size());
    for (int n = 0; n < values.size(); ++n) {
        if (values.at(n) != latest.value(n))
            return QStringLiteral("cell %1 shows \"%2\", its latest read \"%3\"")
                .arg(n)
                .arg(values.at(n), latest.value(n));
    }
    return QString();
}

// How long a row lets the supply misbehave: enough for the silence verdict
// (3 s over four exchanges) where one is due, less where none is.
qint64 faultPhaseMs(Verdict verdict)
{
    switch (verdict) {
    case Verdict::Healthy:
    case Verdict::Slow:
    case Verdict::Unreadable:
        return 3000;
    case Verdict::Late:
        return 4000;
    default:
        return 6000;
    }
}

} // namespace

class TestConformancePanel : public QObject
{
    Q_OBJECT

private slots:
    void misbehavingSupply_data();
    void misbehavingSupply();
};

void TestConformancePanel::misbehavingSupply_data()
{
    QTest::addColumn<int>("index");
    for (int i = 0; i < misbehaviours().size(); ++i) {
        if (inShard(i))
            QTest::newRow(misbehaviours().at(i).name) << i;
    }
}

void TestConformancePanel::misbehavingSupply()
{
    QFETCH(int, index);
    const Misbehaviour &row = misbehaviours().at(index);

    sim::SupplyOptions options;
    options.transport = row.transport;
    PanelFixture f({{QStringLiteral("ans_wait"), QString::number(row.answerWaitMs)}}, options);
    makeDistinct(f.supply());
    // The output's and the fault's labels as the healthy supply's status word gives them.
    const QStringList status = {QStringLiteral("ON"), QStringLiteral("No")};
    const int wait = row.answerWaitMs;
    Step step = before(f);
    QVERIFY(f.connectPanel());
    f.tickThroughConnect();
    QCOMPARE(wrongAfter(f, step, status, wait, true, true), QString());
    for (int i = 0; i < 9; ++i) {
        step = before(f);
        f.tick();
        QCOMPARE(wrongAfter(f, step, status, wait, true, true), QString());
    }
    QCOMPARE(notLatest(f), QString());
    QCOMPARE(shown(f).mid(readings().size()), status);

    // When each command reached the supply, for the time a command costs the next one.
    QMutex heardLock;
    QList<QPair<qint64, QByteArray>> heard;
    QElapsedTimer clock;
    clock.start();
    f.supply().setObserver([&](sim::Port port, const QByteArray &item) {
        if (port != sim::Port::Command)
            return;
        QMutexLocker lock(&heardLock);
        heard.append({clock.elapsed(), item});
    });

    const qint64 startKiB = residentKiB(::getpid()).value_or(0);
    qint64 peakKiB = startKiB;
    f.watcher.arm();
    misbehave(f.supply(), row);
    // Answers that came whole in time must show where the supply is healthy or
    // merely slow; a cell only where it is healthy, as a slow supply's late
    // answer leaves the next unkeyed one untrusted.
    const bool readingsDue = row.verdict == Verdict::Healthy || row.verdict == Verdict::Slow;
    const bool cellsDue = row.verdict == Verdict::Healthy;
    step = before(f);
    if (row.fault == sim::Fault::UnansweredMon)
        f.widget<QPushButton>("on_button")->click();
    f.widget<QPushButton>("read_mem_button")->click();
    QCOMPARE(wrongAfter(f, step, status, wait, readingsDue, cellsDue), QString());
    QElapsedTimer phase;
    phase.start();
    int ticksAfterDown = 0;
    while (phase.elapsed() < faultPhaseMs(row.verdict) && ticksAfterDown < 3) {
        QElapsedTimer one;
        one.start();
        step = before(f);
        f.tick();
        QVERIFY2(one.elapsed() < tickLimit, qPrintable(QString::number(one.elapsed())));
        const QString wrong = wrongAfter(f, step, status, wait, readingsDue, cellsDue);
        QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
        peakKiB = qMax(peakKiB, residentKiB(::getpid()).value_or(0));
        ticksAfterDown += linkUp(f) ? 0 : 1;
    }
    f.watcher.disarm();
    f.supply().setObserver({});
    QVERIFY2(peakKiB - startKiB <= memoryBoundKiB,
             qPrintable(QStringLiteral("grew by %1 KiB").arg(peakKiB - startKiB)));

    switch (row.verdict) {
    case Verdict::Unreadable:
        // The panel gives a link up whose replies all belong to other commands.
        if (row.fault == sim::Fault::StaleInstead) {
            QVERIFY2(!linkUp(f), "the link was kept");
            QCOMPARE(f.watcher.count(), 1);
            QCOMPARE(f.watcher.text, staleBox);
            QVERIFY(f.watcher.text.contains(reasonWords(row.verdict)));
            break;
        }
        Q_FALLTHROUGH();
    case Verdict::Healthy:
    case Verdict::Slow:
    case Verdict::Late:
        QVERIFY2(linkUp(f), "the link was given up");
        QVERIFY2(f.watcher.count() == 0, qPrintable(f.watcher.text));
        break;
    case Verdict::Silent:
    case Verdict::Flooding:
        QVERIFY2(!linkUp(f), "the link was kept");
        QCOMPARE(f.watcher.count(), 1);
        QCOMPARE(f.watcher.text, row.verdict == Verdict::Silent ? silentBox : floodBox);
        QVERIFY(f.watcher.text.contains(reasonWords(row.verdict)));
        break;
    case Verdict::Closed:
        QVERIFY2(!linkUp(f), "the link was kept");
        QVERIFY2(f.watcher.count() == 0, qPrintable(f.watcher.text));
        break;
    }

    if (row.fault == sim::Fault::UnansweredMon) {
        // An unanswered MON costs the next command at most its answer wait and a
        // tick; the margin is for a loaded machine, far below a late-line wait of 1 s.
        QMutexLocker lock(&heardLock);
        int mon = -1;
        for (int i = 0; i < heard.size() && mon < 0; ++i)
            mon = heard.at(i).second == "MON\r\n" ? i : -1;
        QVERIFY2(mon >= 0 && mon + 1 < heard.size(), "MON was not followed by a command");
        const qint64 gap = heard.at(mon + 1).first - heard.at(mon).first;
        QVERIFY2(gap <= row.answerWaitMs + 25 + 500,
                 qPrintable(QStringLiteral("the next command left %1 ms after MON").arg(gap)));
    }

    // Once the supply behaves again, the link (a new one where it was lost)
    // reads every label and cell right.
    f.supply().setFault(sim::Fault::None);
    // The answers still on their way come first; nothing of them may show.
    QElapsedTimer backlog;
    backlog.start();
    while (backlog.elapsed() < backlogMs(row)) {
        step = before(f);
        f.tick();
        const QString wrong = wrongAfter(f, step, status, wait, false, false);
        QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
    }
    step = before(f);
    if (!linkUp(f)) {
        QTest::qWait(200);
        f.watcher.arm();
        QVERIFY(f.connectPanel());
        f.watcher.disarm();
        f.tickThroughConnect();
    } else {
        f.widget<QPushButton>("read_mem_button")->click();
    }
    QCOMPARE(wrongAfter(f, step, status, wait, false, false), QString());
    QElapsedTimer recovering;
    recovering.start();
    while (!notLatest(f).isEmpty() && recovering.elapsed() < 8000) {
        step = before(f);
        f.tick();
        const QString wrong = wrongAfter(f, step, status, wait, false, false);
        QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
    }
    // Recovered: everything shows its latest exchange's answer, and from then
    // on every answer shows.
    QCOMPARE(notLatest(f), QString());
    for (int i = 0; i < 9; ++i) {
        step = before(f);
        f.tick();
        QCOMPARE(wrongAfter(f, step, status, wait, true, true), QString());
    }
    QVERIFY(linkUp(f));
}

QTEST_MAIN(TestConformancePanel)
#include "tst_conformance_panel.moc"
