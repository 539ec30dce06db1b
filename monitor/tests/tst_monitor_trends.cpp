// SPDX-License-Identifier: MIT
// The monitor's trends against simulated supplies that stamp every reading with
// its exchange: a curve carries what the supply sent for each sample, a supply
// that stops answering or misses a reading leaves a gap, the plot follows the
// newest samples until the operator moves it, and the exports read back as drawn.

#include "enginehelpers.h"
#include "history.h"
#include "runstext.h"
#include "trendcurve.h"
#include "trendview.h"

#include "engine/sampler.h"
#include "protocol/samplecsv.h"

#include <qwt_graphic.h>
#include <qwt_painter_command.h>
#include <qwt_plot.h>
#include <qwt_plot_zoomer.h>
#include <qwt_scale_div.h>

#include <QImage>
#include <QPainter>
#include <QSignalSpy>
#include <QSvgRenderer>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QWheelEvent>

#include <cmath>
#include <map>

using engine::Sample;
using engine::Sampler;
using monitor::Run;
using protocol::Reading;
using namespace enginetest;

namespace {

// The replies a sample was made of: per reading's keyword, the exchanges the
// supply answered while it ran.
using Exchanges = std::map<QByteArray, QList<sim::SentReply>>;

// Runs one sample of the supply to its end and notes the exchanges it made.
Sample sampleOnce(Sampler &sampler, const sim::SimulatedSupply &supply, Exchanges *own = nullptr)
{
    // The supply's record of sent replies runs on across samples, so its length per keyword is
    // noted first and the new replies are cut off by position afterwards. With 4 current replies
    // on record before and 5 after, mid(4) gives the one this sample caused.
    std::map<QByteArray, int> before;
    for (int i = 0; i < protocol::readingCount; ++i) {
        const QByteArray keyword = keywordOf(Reading(i));
        before[keyword] = int(supply.sent(keyword).size());
    }
    // The spy has to be listening before start(), since a signal sent earlier would not be
    // recorded.
    QSignalSpy spy(&sampler, &Sampler::sampled);
    // QVERIFY returns without a value, so it cannot be used in a helper that returns a Sample. A
    // sampler that will not start or does not end within 15 s therefore ends the whole test
    // program.
    if (!sampler.start() || !spy.wait(15000))
        qFatal("a sample did not end");
    // Goes over all the keywords noted above, so the caller gets an entry for a reading even when
    // its list of replies is empty, and can look it up with at() without an exception.
    for (auto &entry : before) {
        if (own)
            (*own)[entry.first] = supply.sent(entry.first).mid(entry.second);
    }
    return spy.takeFirst().at(0).value<Sample>();
}

// A sample made up here, every value naming its sample.
Sample madeUp(qint64 timeMs, int n)
{
    // The value is ten times the sample's number plus the reading's index, so a wrong sample or a
    // wrong reading shows in the number itself: sample 30 has 300.0 for index 0 and 301.0 for
    // index 1.
    Sample sample;
    sample.host = QStringLiteral("127.0.0.1");
    sample.time = QDateTime::fromMSecsSinceEpoch(timeMs, Qt::UTC);
    sample.answered = true;
    for (int r = 0; r < protocol::readingCount; ++r)
        sample.values[size_t(r)] = n * 10.0 + r;
    return sample;
}

// The lines a curve draws over its whole history, as runs of samples: drawn
// into a recording of paint commands where a millisecond is a unit, so each
// polyline's ends name the samples it joins.
QString drawnLines(const QwtPlotCurve &curve, const monitor::History &history)
{
    // The history must hold at least two samples at different times, since the first and last
    // times span the scale that is inverted further down.
    const QRectF extent = curve.data()->boundingRect();
    const qint64 firstMs = history.timeMs(0);
    const qint64 lastMs = history.timeMs(history.size() - 1);
    QwtScaleMap xMap;
    // Both intervals are equally long, which makes one paint unit one millisecond. Starting the
    // paint side at 0 keeps the coordinates small: a sample 2500 ms after the first is drawn at x
    // = 2500.
    xMap.setScaleInterval(double(firstMs), double(lastMs));
    xMap.setPaintInterval(0.0, double(lastMs - firstMs));
    QwtScaleMap yMap;
    // One unit of room above and below keeps the scale from collapsing to zero height when the
    // values are all equal. The paint interval runs from 1000 down to 0 because y grows downwards
    // in painting.
    yMap.setScaleInterval(extent.top() - 1.0, extent.bottom() + 1.0);
    yMap.setPaintInterval(1000.0, 0.0);
    // Ten units of margin on each side of the painted area, so that the first and last samples do
    // not lie on the edge of the rectangle handed to the curve.
    const QRectF canvas(-10.0, -10.0, double(lastMs - firstMs) + 20.0, 1020.0);
    QwtGraphic graphic;
    graphic.setDefaultSize(canvas.size());
    // The graphic is a paint device that stores commands instead of pixels. The painter is ended
    // before the commands are read, so that the recording is complete.
    QPainter painter(&graphic);
    curve.drawSeries(&painter, xMap, yMap, canvas, 0, -1);
    painter.end();
    QStringList lines;
    // The recording also holds changes of pen and other painter state; the lines are in the path
    // commands.
    for (const QwtPainterCommand &command : graphic.commands()) {
        if (command.type() != QwtPainterCommand::Path)
            continue;
        // One path may hold several separate lines, and a line broken at a gap starts a new
        // subpath. Taking the subpaths apart keeps two runs from being read as one.
        for (const QPolygonF &line : command.path()->toSubpathPolygons()) {
            const auto sampleAt = [&](const QPointF &point) {
                // Mapping to paint units and back leaves small floating errors. Rounding to the
                // whole millisecond restores the time the history holds, so the lookup finds that
                // very sample and not its neighbour.
                return history.firstFrom(qRound64(xMap.invTransform(point.x())));
            };
            lines << QStringLiteral("%1-%2").arg(sampleAt(line.first())).arg(sampleAt(line.last()));
        }
    }
    return lines.join(QLatin1Char(','));
}

// The right end of the time axis, in milliseconds since the epoch like the curves' x values. The
// tests compare it with a sample's time to tell a live plot from a held one.
double axisEnd(const TrendView &view)
{
    return view.plot()->axisScaleDiv(QwtPlot::xBottom).upperBound();
}

} // namespace

// Qt Test calls the private slots one by one, and calls a test that has a _data twin once per row.
// The class has no members: a test builds its own view, and its own supplies where it needs them,
// so it does not depend on the order of the tests.
class TestMonitorTrends : public QObject
{
    Q_OBJECT

private slots:
    void curveCarriesSentValues();
    void gapsStayGaps();
    void followingStops_data();
    void followingStops();
    void exportCsvRoundTrip();
    void exportImage_data();
    void exportImage();
    void historyBoundedAndForgotten();
};

// Takes six samples one after another, keeping each one's exchanges and time, and then checks both
// curves point by point against them. A value from a neighbouring sample fails, because a point is
// compared with the replies of its own sample alone.
void TestMonitorTrends::curveCarriesSentValues()
{
    auto supply = startStampedSupply();
    supply->setOutput(true);
    Sampler sampler(optionsFor(*supply));
    TrendView view;
    view.resize(800, 500);
    view.show();
    const QList<TrendKey> keys = {{QStringLiteral("psu-a"), Reading::Current},
                                  {QStringLiteral("psu-a"), Reading::ShuntTemp}};
    view.setPlotted(keys);
    QCOMPARE(view.plotted(), keys);
    QCOMPARE(view.curve(keys.at(0))->title().text(), QStringLiteral("psu-a: current [A]"));
    QCOMPARE(view.curve(keys.at(1))->title().text(), QStringLiteral("psu-a: temp_shunt [degC]"));

    const int samples = 6;
    QList<Exchanges> made;
    QList<qint64> times;
    for (int n = 0; n < samples; ++n) {
        Exchanges own;
        // The samples run one at a time, so the replies collected in own belong to this sample and
        // to no other.
        const Sample sample = sampleOnce(sampler, *supply, &own);
        QVERIFY(sample.answered);
        view.add(QStringLiteral("psu-a"), sample);
        made << own;
        times << sample.time.toMSecsSinceEpoch();
    }
    for (const TrendKey &key : keys) {
        const QByteArray keyword = keywordOf(key.reading);
        const monitor::TrendSeries *points = view.curve(key)->series();
        QCOMPARE(int(points->size()), samples);
        for (int n = 0; n < samples; ++n) {
            const QPointF point = points->sample(size_t(n));
            // The x value is a double holding milliseconds since the epoch. Such numbers are far
            // below 2^53, so the conversion back is exact.
            QCOMPARE(qint64(point.x()), times.at(n));
            QVERIFY2(!std::isnan(point.y()), keyword);
            // The helper returns an empty text when the value is one of the replies, and otherwise
            // words that say what is wrong. Comparing with an empty string puts those words in the
            // failure message.
            QCOMPARE(conformance::notAnswerOf(keyword, point.y(), made.at(n).at(keyword)),
                     QString());
        }
        // Runs are given as first and last sample, both included. Six samples without a gap make
        // the single run 0-5.
        QCOMPARE(runsText(view.curve(key)->drawnRuns(0, -1)),
                 QStringLiteral("0-%1").arg(samples - 1));
    }
    // Live: the time axis ends at the newest sample.
    QTRY_COMPARE(axisEnd(view), double(times.last()));
}

// Builds one history with two kinds of gap: samples the supply did not answer at all, and one
// sample that lost its voltage part way. It then checks the gaps in the data, in the runs to be
// drawn and in the lines really painted.
void TestMonitorTrends::gapsStayGaps()
{
    auto supply = startStampedSupply();
    supply->setOutput(true);
    Sampler sampler(optionsFor(*supply));
    TrendView view;
    const TrendKey current{QStringLiteral("psu-b"), Reading::Current};
    const TrendKey voltage{QStringLiteral("psu-b"), Reading::Voltage};
    view.setPlotted({current, voltage});
    // The supply's own values at a steady pace, so only what it did not send can break a line.
    const qint64 startMs = QDateTime::currentMSecsSinceEpoch();
    // Works on a copy of the sample and replaces its time. A silent supply makes a sample take
    // longer, and the steady times keep that delay from looking like a gap of its own.
    const auto paced = [startMs](Sample sample, int n) {
        sample.time =
            QDateTime::fromMSecsSinceEpoch(startMs + n * monitor::samplePeriodMs, Qt::UTC);
        return sample;
    };

    // Answering, then silent, then answering again.
    QList<bool> answered;
    // The size of the answered list before the append is the index the sample gets in the history,
    // so add() has to come before the append.
    for (int n = 0; n < 3; ++n) {
        const Sample sample = sampleOnce(sampler, *supply);
        view.add(current.supply, paced(sample, int(answered.size())));
        answered << sample.answered;
    }
    supply->setPortSilent(sim::Port::Command, true);
    for (int n = 0; n < 2; ++n) {
        const Sample sample = sampleOnce(sampler, *supply);
        view.add(current.supply, paced(sample, int(answered.size())));
        answered << sample.answered;
    }
    supply->setPortSilent(sim::Port::Command, false);
    // The supply may need more than one sample to be answered again, so the number of unanswered
    // samples is left open. The loop ends at five answered in all, three from before the silence
    // and two after it, or gives up after 20 tries.
    for (int tries = 0; tries < 20 && answered.count(true) < 5; ++tries) {
        const Sample sample = sampleOnce(sampler, *supply);
        view.add(current.supply, paced(sample, int(answered.size())));
        answered << sample.answered;
    }
    QCOMPARE(answered.mid(0, 5), (QList<bool>{true, true, true, false, false}));
    QCOMPARE(answered.count(true), 5);
    // The sample after the last unanswered one starts the run that came back. With answers at 0-2,
    // silence at 3-4 and answers at 5-6 this gives 5, which is the list's size of 7 less 2.
    const int back = int(answered.lastIndexOf(false)) + 1;
    QCOMPARE(back, int(answered.size()) - 2);

    // The voltage missed in one sample: the sample ends there, the current it already had stays.
    supply->setReply("MRV", QByteArray());
    // The current is asked before the voltage, so its exchange still took place in the sample that
    // broke off. The stamped reply proves that the value kept is this sample's and not one left
    // from the sample before.
    Exchanges own;
    const Sample missed = sampleOnce(sampler, *supply, &own);
    // The emptied reply is taken back at once, so that the next sample is whole and stands alone
    // after the gap.
    supply->clearReplies();
    QVERIFY(missed.answered);
    QVERIFY(!missed.value(Reading::Voltage));
    QCOMPARE(conformance::notAnswerOf("MRI", *missed.value(Reading::Current), own.at("MRI")),
             QString());
    view.add(current.supply, paced(missed, int(answered.size())));
    // The missed sample was not appended to the answered list, so this one's index is the list's
    // size plus one. With seven samples before them, the missed one is 7, this one is 8, and last
    // is 8.
    view.add(current.supply, paced(sampleOnce(sampler, *supply), int(answered.size()) + 1));
    const int last = int(answered.size()) + 1;

    // The curves' data hold no value where the supply sent none, and no line crosses it.
    const monitor::TrendSeries *currents = view.curve(current)->series();
    const monitor::TrendSeries *voltages = view.curve(voltage)->series();
    QCOMPARE(int(currents->size()), last + 1);
    for (int i = 0; i <= last; ++i) {
        // Samples 3 and 4 fell in the silence, and the last part covers any further unanswered
        // ones before the supply came back. It matches nothing when back is 5.
        const bool gap = i == 3 || i == 4 || (i > 4 && i < back);
        QCOMPARE(std::isnan(currents->sample(size_t(i)).y()), gap);
        // The voltage has one gap more than the current, at the sample before the last, where its
        // reply was emptied.
        QCOMPARE(std::isnan(voltages->sample(size_t(i)).y()), gap || i == last - 1);
    }
    // With back at 5 and last at 8 the current has the runs 0-2 and 5-8. The voltage has 0-2, 5-6
    // and 8-8, a run of one sample.
    QCOMPARE(runsText(view.curve(current)->drawnRuns(0, -1)),
             QStringLiteral("0-2,%1-%2").arg(back).arg(last));
    QCOMPARE(runsText(view.curve(voltage)->drawnRuns(0, -1)),
             QStringLiteral("0-2,%1-%2,%3-%3").arg(back).arg(last - 2).arg(last));
    // What is drawn: a stock curve joins its points across the gaps; ours only the runs.
    const monitor::History &history = *view.history(current.supply);
    // The stock curve takes ownership of the new series, which reads from the view's history
    // without a copy made here. The view is declared earlier, so it outlives the curve.
    QwtPlotCurve stock;
    stock.setData(new monitor::TrendSeries(&history, Reading::Current));
    // The stock curve gives one line from the first sample to the last, right through the gaps.
    // This shows that drawnLines would notice a line crossing a gap, so the comparison below means
    // something.
    QCOMPARE(drawnLines(stock, history), QStringLiteral("0-%1").arg(last));
    QCOMPARE(drawnLines(*view.curve(current), history),
             runsText(view.curve(current)->drawnRuns(0, -1)));
}

// The column picks the branch taken in the test. The last row is handled by the closing else, so a
// new way to stop needs a branch of its own, or it would just click the button.
void TestMonitorTrends::followingStops_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("zoomed") << "zoom";
    QTest::newRow("pressed") << "press";
    QTest::newRow("wheel") << "wheel";
    QTest::newRow("follow button") << "button";
}

// Fills a live plot, stops it in the way the row names, and checks that it holds still while data
// keeps arriving and is live again after one click.
void TestMonitorTrends::followingStops()
{
    QFETCH(QString, how);
    TrendView view;
    view.resize(800, 500);
    view.show();
    // The mouse and wheel steps aim at the middle of the canvas, so the window has to be on screen
    // and laid out first.
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    view.setPlotted({{QStringLiteral("psu-c"), Reading::Voltage}});
    QSignalSpy changes(&view, &TrendView::followingChanged);
    const qint64 startMs = QDateTime::currentMSecsSinceEpoch();
    // The counter outlives both loops and serves as the number of samples added. After the first
    // loop it is 20, and the newest sample is 1900 ms after the start.
    int n = 0;
    for (; n < 20; ++n)
        view.add(QStringLiteral("psu-c"), madeUp(startMs + n * 100, n));
    QTRY_COMPARE(axisEnd(view), double(startMs + (n - 1) * 100));
    QVERIFY(view.following());

    QWidget *canvas = view.plot()->canvas();
    if (how == QLatin1String("zoom")) {
        auto *zoomer = view.plot()->canvas()->findChild<QwtPlotZoomer *>();
        QVERIFY(zoomer);
        // The rectangle starts at the first sample, is 500 ms wide and covers the values from 10
        // to 60, so the axis no longer reaches the newest sample at 1900 ms.
        zoomer->zoom(QRectF(double(startMs), 10.0, 500.0, 50.0));
    } else if (how == QLatin1String("press")) {
        QTest::mousePress(canvas, Qt::LeftButton, Qt::NoModifier, canvas->rect().center());
        QTest::mouseRelease(canvas, Qt::LeftButton, Qt::NoModifier, canvas->rect().center());
    } else if (how == QLatin1String("wheel")) {
        const QPoint middle = canvas->rect().center();
        // The angle delta of 120 is one notch of a common mouse wheel in Qt's units. sendEvent
        // delivers the event before it returns, so the state can be checked right afterwards.
        QWheelEvent wheel(middle, canvas->mapToGlobal(middle), QPoint(), QPoint(0, 120),
                          Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(canvas, &wheel);
    } else {
        auto *follow = view.findChild<QToolButton *>(QStringLiteral("follow"));
        // The button is checked while the plot follows, so this click unchecks it. The same button
        // brings the plot back to live further down.
        QVERIFY(follow && follow->isChecked());
        follow->click();
    }
    QVERIFY(!view.following());
    // One action gives one signal, even where it is made of two events, as with press and release.
    QCOMPARE(changes.size(), 1);
    QCOMPARE(changes.first().at(0).toBool(), false);

    // Paused where it is while samples keep coming.
    const double held = axisEnd(view);
    // The end is fixed before the counter moves, so ten more samples are added and n ends at 30.
    for (const int end = n + 10; n < end; ++n)
        view.add(QStringLiteral("psu-c"), madeUp(startMs + n * 100, n));
    // Gives a delayed update of the plot time to run. Without the wait the axis could be compared
    // before a wrong move had happened.
    QTest::qWait(300);
    QCOMPARE(axisEnd(view), held);
    // Holding the plot does not hold the data: all 30 samples are in the series.
    QCOMPARE(int(view.curve({QStringLiteral("psu-c"), Reading::Voltage})->series()->size()), n);

    // Follow: back to live at once.
    view.findChild<QToolButton *>(QStringLiteral("follow"))->click();
    QVERIFY(view.following());
    QCOMPARE(changes.size(), 2);
    QCOMPARE(changes.last().at(0).toBool(), true);
    // Compared without waiting, so the axis must have moved by the time click() returns. It now
    // ends at the newest of the 30 samples, 2900 ms after the start.
    QCOMPARE(axisEnd(view), double(startMs + (n - 1) * 100));
}

// Samples two supplies in turn, exports their three curves, then reads the file as text and
// compares its fields with the points of the curves. A failed export must give a reason.
void TestMonitorTrends::exportCsvRoundTrip()
{
    auto first = startStampedSupply();
    auto second = startStampedSupply();
    Sampler firstSampler(optionsFor(*first));
    Sampler secondSampler(optionsFor(*second));
    TrendView view;
    const QList<TrendKey> keys = {{QStringLiteral("psu-d"), Reading::Current},
                                  {QStringLiteral("psu-e"), Reading::DcLink},
                                  {QStringLiteral("psu-e"), Reading::MosfetTemp}};
    view.setPlotted(keys);
    for (int n = 0; n < 4; ++n) {
        // One of the second supply's samples misses its DC link and what follows it.
        if (n == 2)
            second->setReply("MRP", QByteArray());
        view.add(QStringLiteral("psu-d"), sampleOnce(firstSampler, *first));
        view.add(QStringLiteral("psu-e"), sampleOnce(secondSampler, *second));
        // Cleared at the end of each pass, so that the third sample alone is cut short. Its MOSFET
        // temperature comes after the DC link and is missing too.
        second->clearReplies();
    }
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("trend.csv"));
    QString problem;
    QVERIFY2(view.exportCsv(path, &problem), qPrintable(problem));

    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // The file ends with a line break, so the split leaves an empty text at the end. The header, 8
    // rows and that empty text make 10 parts, and mid(1, 8) keeps the rows.
    const QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
    QCOMPARE(lines.first(), protocol::csvHeader(true));
    QCOMPARE(lines.last(), QString());
    const QStringList header = lines.first().split(QLatin1Char(','));
    const QStringList rows = lines.mid(1, lines.size() - 2);
    QCOMPARE(rows.size(), 8);

    // Each row is a point of its supply's curves, in time order, gaps empty.
    std::map<QString, int> seen;
    QString previousTime;
    for (const QString &row : rows) {
        const QStringList fields = row.split(QLatin1Char(','));
        QCOMPARE(fields.size(), header.size());
        const QString name = fields.at(header.indexOf(QStringLiteral("name")));
        // Counts the rows of one supply from 0. The series starts at its oldest sample as the rows
        // do, so the count is also the index of the point to compare.
        const int index = seen[name]++;
        const QString time = fields.at(header.indexOf(QStringLiteral("time")));
        // The times are compared as text, which agrees with time order as long as the rows write
        // them in the same form. The empty text at the start sorts before them all.
        QVERIFY(time >= previousTime);
        previousTime = time;
        QCOMPARE(fields.at(header.indexOf(QStringLiteral("host"))),
                 name == QLatin1String("psu-d") ? first->address() : second->address());
        for (const TrendKey &key : keys) {
            if (key.supply != name)
                continue;
            const QPointF point = view.curve(key)->series()->sample(size_t(index));
            QCOMPARE(QDateTime::fromString(time, Qt::ISODateWithMs).toMSecsSinceEpoch(),
                     qint64(point.x()));
            const QString field =
                fields.at(header.indexOf(QLatin1String(protocol::readingRow(key.reading).key)));
            // NaN equals nothing, not even itself, so a gap is recognised first and its field must
            // be empty.
            if (std::isnan(point.y())) {
                QCOMPARE(field, QString());
                continue;
            }
            bool number = false;
            // An empty or broken field would read as 0.0, so the flag is checked as well to make
            // sure a number was really written.
            QCOMPARE(field.toDouble(&number), point.y());
            QVERIFY(number);
        }
    }
    QCOMPARE(seen.at(QStringLiteral("psu-d")), 4);
    QCOMPARE(seen.at(QStringLiteral("psu-e")), 4);
    // The missed DC link is a gap in the curve and an empty field in the file.
    QVERIFY(std::isnan(view.curve(keys.at(1))->series()->sample(2).y()));

    // Nothing plotted, or nowhere to write: a reason, no file.
    QVERIFY(!view.exportCsv(dir.filePath(QStringLiteral("missing/trend.csv")), &problem));
    QVERIFY(!problem.isEmpty());
    view.setPlotted({});
    // Empties the reason left by the failed write above; otherwise the next check would pass on
    // the old text.
    problem.clear();
    QVERIFY(!view.exportCsv(dir.filePath(QStringLiteral("none.csv")), &problem));
    QVERIFY(!problem.isEmpty());
    QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("none.csv"))));
}

// The second name has its suffix in capitals, so the choice of format must not depend on case.
void TestMonitorTrends::exportImage_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("PNG") << "trend.png";
    QTest::newRow("SVG") << "trend.SVG";
}

void TestMonitorTrends::exportImage()
{
    QFETCH(QString, name);
    TrendView view;
    view.resize(900, 520);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    view.setPlotted({{QStringLiteral("psu-f"), Reading::Current}});
    const qint64 startMs = QDateTime::currentMSecsSinceEpoch();
    for (int n = 0; n < 30; ++n)
        view.add(QStringLiteral("psu-f"), madeUp(startMs + n * 100, n));
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(name);
    QString problem;
    QVERIFY2(view.exportImage(path, &problem), qPrintable(problem));
    const QSize size = view.plot()->size();
    QVERIFY(size.width() > 400);
    // This comparison minds the case, but it only has to tell the two rows apart: trend.png goes
    // here and trend.SVG to the other branch.
    if (name.endsWith(QLatin1String(".png"))) {
        const QImage image(path);
        QVERIFY(!image.isNull());
        // The image has one pixel for each of the widget's, and the SVG's view box below has the
        // same size, so both exports keep the proportions on screen.
        QCOMPARE(image.size(), size);
    } else {
        QSvgRenderer svg(path);
        QVERIFY(svg.isValid());
        QCOMPARE(svg.viewBox().size(), size);
    }
    // A suffix that is not supported is refused with a reason that names a supported one, and
    // leaves no file behind.
    QVERIFY(!view.exportImage(dir.filePath(QStringLiteral("trend.bmp")), &problem));
    QVERIFY(problem.contains(QLatin1String(".png")));
    QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("trend.bmp"))));
}

// Checks that the time span set for the history bounds both the samples held and the memory
// reported, and that removing a supply drops its history and curve but leaves the other supply's
// samples in place.
void TestMonitorTrends::historyBoundedAndForgotten()
{
    TrendView view;
    QCOMPARE(view.historySeconds(), 3600);
    view.setHistorySeconds(2);
    QCOMPARE(view.historySeconds(), 2);
    const TrendKey kept{QStringLiteral("psu-g"), Reading::Current};
    const TrendKey gone{QStringLiteral("psu-h"), Reading::Current};
    view.setPlotted({kept, gone});
    const qint64 startMs = QDateTime::currentMSecsSinceEpoch();
    for (int n = 0; n < 50; ++n) {
        view.add(kept.supply, madeUp(startMs + n * 100, n));
        view.add(gone.supply, madeUp(startMs + n * 100, n));
    }
    // Two seconds at 10 Hz: the newest 20 samples, in a ring of 20 places.
    const monitor::History *history = view.history(kept.supply);
    QCOMPARE(history->size(), 20);
    QCOMPARE(history->bytes(), qint64(20 * monitor::History::bytesPerSample));
    const monitor::TrendSeries *points = view.curve(kept)->series();
    QCOMPARE(int(points->size()), 20);
    // Of samples 0 to 49 the newest 20 are 30 to 49. The oldest one kept is therefore 3000 ms
    // after the start, with a current of 30 * 10 + 0 = 300.0.
    QCOMPARE(points->sample(0), QPointF(double(startMs + 30 * 100), 300.0));

    view.removeSupply(gone.supply);
    QCOMPARE(view.plotted(), QList<TrendKey>{kept});
    QVERIFY(!view.history(gone.supply));
    QVERIFY(!view.curve(gone));
    QCOMPARE(int(view.curve(kept)->series()->size()), 20);
}

// Supplies main() with the application object that widgets need. The moc file is included below
// because the class with Q_OBJECT is declared in this source file and not in a header.
QTEST_MAIN(TestMonitorTrends)
#include "tst_monitor_trends.moc"
