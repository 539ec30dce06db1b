// SPDX-License-Identifier: MIT
#include "trendview.h"

#include "history.h"
#include "trendcurve.h"

#include "protocol/samplecsv.h"

#include <qwt_date_scale_draw.h>
#include <qwt_date_scale_engine.h>
#include <qwt_legend.h>
#include <qwt_plot.h>
#include <qwt_plot_canvas.h>
#include <qwt_plot_grid.h>
#include <qwt_plot_magnifier.h>
#include <qwt_plot_panner.h>
#include <qwt_plot_renderer.h>
#include <qwt_plot_zoomer.h>

#include <QFileInfo>
#include <QHBoxLayout>
#include <QImage>
#include <QMouseEvent>
#include <QSaveFile>
#include <QSvgGenerator>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <climits>
#include <cmath>
#include <functional>

using monitor::History;
using monitor::TrendCurve;

namespace {

// The wheel's zoom, which tells the view that the operator moved the plot.
class WheelZoom : public QwtPlotMagnifier
{
public:
    WheelZoom(QWidget *canvas, std::function<void()> moved)
        : QwtPlotMagnifier(canvas), onMoved(std::move(moved))
    {
        // The right button belongs to the zoomer's "zoom out".
        setMouseButton(Qt::NoButton);
    }

protected:
    void rescale(double factor) override
    {
        onMoved();
        QwtPlotMagnifier::rescale(factor);
    }

private:
    std::function<void()> onMoved;
};

// The curves' colours, in the order the keys are plotted.
const QColor curveColours[] = {Qt::blue,     Qt::red,        Qt::darkGreen, Qt::magenta,
                               Qt::darkCyan, Qt::darkYellow, Qt::black,     Qt::darkGray};

// The replots' pace while following: at most ten a second, however many samples come.
constexpr int replotIntervalMs = 100;

int capacityFor(int seconds)
{
    return int(std::min<qint64>(qint64(seconds) * 1000 / monitor::samplePeriodMs, INT_MAX));
}

} // namespace

bool operator==(const TrendKey &a, const TrendKey &b)
{
    return a.supply == b.supply && a.reading == b.reading;
}

TrendView::TrendView(QWidget *parent) : QWidget(parent), chart(new QwtPlot(this))
{
    chart->setObjectName(QStringLiteral("trendPlot"));
    chart->setAutoReplot(false);
    chart->setCanvasBackground(Qt::white);
    chart->setAxisScaleDraw(QwtPlot::xBottom, new QwtDateScaleDraw(Qt::LocalTime));
    chart->setAxisScaleEngine(QwtPlot::xBottom, new QwtDateScaleEngine(Qt::LocalTime));
    chart->insertLegend(new QwtLegend, QwtPlot::BottomLegend);
    auto *grid = new QwtPlotGrid;
    grid->setPen(QColor(0xdd, 0xdd, 0xdd));
    grid->attach(chart);

    // A press on the plot holds it still, so what the operator grabs stays under the mouse.
    chart->canvas()->installEventFilter(this);
    zoomer = new QwtPlotZoomer(chart->canvas());
    zoomer->setTrackerMode(QwtPicker::AlwaysOff);
    connect(zoomer, &QwtPlotZoomer::zoomed, this, [this] {
        if (!moving && zoomer->zoomRectIndex() > 0)
            stopFollowing();
    });
    panner = new QwtPlotPanner(chart->canvas());
    panner->setMouseButton(Qt::MiddleButton);
    connect(panner, &QwtPanner::moved, this, &TrendView::stopFollowing);
    new WheelZoom(chart->canvas(), [this] { stopFollowing(); });

    followButton = new QToolButton(this);
    followButton->setObjectName(QStringLiteral("follow"));
    followButton->setText(tr("Follow"));
    followButton->setToolTip(
        tr("Follow the newest samples; a click, a zoom or a pan on the plot pauses it"));
    followButton->setCheckable(true);
    followButton->setChecked(true);
    connect(followButton, &QToolButton::toggled, this, &TrendView::setFollowing);

    auto *bar = new QHBoxLayout;
    bar->addWidget(followButton);
    bar->addStretch();
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addLayout(bar);
    layout->addWidget(chart, 1);

    replotTimer.setSingleShot(true);
    replotTimer.setInterval(replotIntervalMs);
    connect(&replotTimer, &QTimer::timeout, this, [this] {
        if (live)
            followNow();
    });
}

TrendView::~TrendView()
{
    // The curves read the histories in place: they go first.
    qDeleteAll(curves);
}

void TrendView::setHistorySeconds(int historySeconds)
{
    seconds = std::max(1, historySeconds);
    for (auto &entry : histories)
        entry.second->setCapacity(capacityFor(seconds));
    redraw();
}

int TrendView::historySeconds() const
{
    return seconds;
}

void TrendView::setFollowSpanSeconds(int span)
{
    spanSeconds = std::max(1, span);
    if (live)
        followNow();
}

int TrendView::followSpanSeconds() const
{
    return spanSeconds;
}

History &TrendView::historyOf(const QString &supply)
{
    std::unique_ptr<History> &history = histories[supply];
    if (!history)
        history = std::make_unique<History>(capacityFor(seconds));
    return *history;
}

const History *TrendView::history(const QString &supply) const
{
    const auto found = histories.find(supply);
    return found == histories.end() ? nullptr : found->second.get();
}

const TrendCurve *TrendView::curve(const TrendKey &key) const
{
    const int index = keys.indexOf(key);
    return index < 0 ? nullptr : curves.at(index);
}

void TrendView::add(const QString &supply, const engine::Sample &sample)
{
    historyOf(supply).append(sample);
    if (std::any_of(keys.cbegin(), keys.cend(),
                    [&supply](const TrendKey &key) { return key.supply == supply; }))
        scheduleReplot();
}

void TrendView::removeSupply(const QString &supply)
{
    keys.erase(std::remove_if(keys.begin(), keys.end(),
                              [&supply](const TrendKey &key) { return key.supply == supply; }),
               keys.end());
    rebuildCurves();
    histories.erase(supply);
    redraw();
}

void TrendView::setPlotted(const QList<TrendKey> &plottedKeys)
{
    keys.clear();
    for (const TrendKey &key : plottedKeys) {
        if (!keys.contains(key))
            keys.append(key);
    }
    rebuildCurves();
    if (live)
        followNow();
    else
        chart->replot();
}

void TrendView::redraw()
{
    if (live)
        scheduleReplot();
    else
        chart->replot();
}

QList<TrendKey> TrendView::plotted() const
{
    return keys;
}

void TrendView::rebuildCurves()
{
    qDeleteAll(curves);
    curves.clear();
    for (const TrendKey &key : keys) {
        auto *trend = new TrendCurve(title(key), &historyOf(key.supply), key.reading);
        const size_t colours = sizeof(curveColours) / sizeof(curveColours[0]);
        trend->setPen(curveColours[size_t(curves.size()) % colours], 1.5);
        trend->attach(chart);
        curves.append(trend);
    }
}

QString TrendView::title(const TrendKey &key)
{
    const protocol::ReadingRow &row = protocol::readingRow(key.reading);
    QString text = key.supply + QStringLiteral(": ") + QLatin1String(row.key);
    if (*row.unit)
        text += QStringLiteral(" [") + QLatin1String(row.unit) + QLatin1Char(']');
    return text;
}

void TrendView::setFollowing(bool follow)
{
    if (follow == live)
        return;
    live = follow;
    {
        const QSignalBlocker blocker(followButton);
        followButton->setChecked(live);
    }
    if (live)
        followNow();
    else
        replotTimer.stop();
    emit followingChanged(live);
}

bool TrendView::following() const
{
    return live;
}

void TrendView::stopFollowing()
{
    setFollowing(false);
}

void TrendView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (live && stale)
        replotTimer.start();
}

bool TrendView::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == chart->canvas() && event->type() == QEvent::MouseButtonPress) {
        const auto *press = static_cast<QMouseEvent *>(event);
        if (press->button() == Qt::LeftButton || press->button() == Qt::MiddleButton)
            stopFollowing();
    }
    return QWidget::eventFilter(watched, event);
}

void TrendView::scheduleReplot()
{
    stale = true;
    if (live && isVisible() && !replotTimer.isActive())
        replotTimer.start();
}

void TrendView::followNow()
{
    stale = false;
    qint64 newest = 0;
    bool any = false;
    for (const TrendKey &key : keys) {
        const History *samples = history(key.supply);
        if (samples && samples->size() > 0) {
            newest = any ? std::max(newest, samples->timeMs(samples->size() - 1))
                         : samples->timeMs(samples->size() - 1);
            any = true;
        }
    }
    if (!any) {
        chart->replot();
        return;
    }
    const qint64 oldest = newest - qint64(spanSeconds) * 1000;
    // The value axis spans what the time axis shows, so a long-gone spike does not flatten it.
    double low = 0, high = 0;
    bool valued = false;
    for (const TrendCurve *trend : qAsConst(curves)) {
        const History *samples = trend->series()->history();
        for (int i = samples->firstFrom(oldest); i < samples->size(); ++i) {
            const std::optional<double> value = samples->value(i, trend->series()->reading());
            if (!value || !std::isfinite(*value))
                continue;
            low = valued ? std::min(low, *value) : *value;
            high = valued ? std::max(high, *value) : *value;
            valued = true;
        }
    }
    if (!valued) {
        low = 0;
        high = 1;
    }
    const double margin = high > low ? (high - low) * 0.05 : std::max(std::abs(high) * 0.05, 0.5);
    moving = true;
    chart->setAxisScale(QwtPlot::xBottom, double(oldest), double(newest));
    chart->setAxisScale(QwtPlot::yLeft, low - margin, high + margin);
    chart->replot();
    zoomer->setZoomBase(false);
    moving = false;
}

bool TrendView::exportCsv(const QString &path, QString *problem) const
{
    QStringList supplies;
    for (const TrendKey &key : keys) {
        if (!supplies.contains(key.supply) && history(key.supply))
            supplies.append(key.supply);
    }
    if (supplies.isEmpty()) {
        *problem = tr("No trend is plotted");
        return false;
    }
    // Every plotted supply's samples, merged by time as polvane watch writes them.
    struct Row {
        qint64 timeMs;
        int supply;
        int sample;
    };
    QVector<Row> rows;
    for (int s = 0; s < supplies.size(); ++s) {
        const History *samples = history(supplies.at(s));
        for (int i = 0; i < samples->size(); ++i)
            rows.append({samples->timeMs(i), s, i});
    }
    std::stable_sort(rows.begin(), rows.end(),
                     [](const Row &a, const Row &b) { return a.timeMs < b.timeMs; });

    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        *problem = tr("%1: %2").arg(path, file.errorString());
        return false;
    }
    QByteArray text = protocol::csvHeader(true).toUtf8() + '\n';
    for (const Row &row : qAsConst(rows)) {
        const History *samples = history(supplies.at(row.supply));
        text +=
            protocol::csvRow(QDateTime::fromMSecsSinceEpoch(row.timeMs, Qt::UTC), samples->host(),
                             samples->values(row.sample), supplies.at(row.supply), true)
                .toUtf8() +
            '\n';
    }
    if (file.write(text) != text.size() || !file.commit()) {
        *problem = tr("%1: %2").arg(path, file.errorString());
        return false;
    }
    return true;
}

bool TrendView::exportImage(const QString &path, QString *problem) const
{
    const QString suffix = QFileInfo(path).suffix().toLower();
    if (suffix != QLatin1String("png") && suffix != QLatin1String("svg")) {
        *problem = tr("%1: an image is written as .png or .svg").arg(path);
        return false;
    }
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        *problem = tr("%1: %2").arg(path, file.errorString());
        return false;
    }
    QwtPlotRenderer renderer;
    renderer.setDiscardFlags(QwtPlotRenderer::DiscardNone);
    bool written = true;
    if (suffix == QLatin1String("png")) {
        QImage image(chart->size(), QImage::Format_ARGB32);
        image.fill(Qt::white);
        renderer.renderTo(chart, image);
        written = image.save(&file, "PNG");
    } else {
        QSvgGenerator svg;
        svg.setOutputDevice(&file);
        svg.setSize(chart->size());
        svg.setViewBox(QRect(QPoint(0, 0), chart->size()));
        // A CSS pixel, as browsers and drawing programs take the file's size.
        svg.setResolution(96);
        svg.setTitle(tr("Trends"));
        renderer.renderTo(chart, svg);
    }
    if (!written || file.error() != QFileDevice::NoError || !file.commit()) {
        *problem = tr("%1: %2").arg(path, file.errorString());
        return false;
    }
    return true;
}
