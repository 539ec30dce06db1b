// SPDX-License-Identifier: MIT
#include "trendcurve.h"

#include <qwt_scale_map.h>

#include <QPainter>

#include <algorithm>
#include <cmath>
#include <limits>

namespace monitor {

namespace {

// A time axis end as ms, however far the operator zoomed out.
qint64 axisMs(double x)
{
    // Well inside the qint64 range of about 9.22e18 either way, so the cast is defined for a huge
    // axis end and drawSeries() can still add 1 without overflow.
    constexpr double bound = 4.0e18;
    return qint64(std::max(-bound, std::min(bound, x)));
}

} // namespace

// Keeps the pointer and copies no samples, so the history must outlive this series and the curve
// that holds it.
TrendSeries::TrendSeries(const History *history, protocol::Reading reading)
    : samples(history), which(reading)
{
}

size_t TrendSeries::size() const
{
    return size_t(samples->size());
}

QPointF TrendSeries::sample(size_t i) const
{
    const std::optional<double> value = samples->value(int(i), which);
    return QPointF(double(samples->timeMs(int(i))),
                   value ? *value : std::numeric_limits<double>::quiet_NaN());
}

QRectF TrendSeries::boundingRect() const
{
    double left = 0, right = 0, bottom = 0, top = 0;
    bool any = false;
    for (int i = 0; i < samples->size(); ++i) {
        const std::optional<double> value = samples->value(i, which);
        // A NaN or infinite value would spoil the extent, so such a sample adds neither its time
        // nor its value.
        if (!value || !std::isfinite(*value))
            continue;
        const double x = double(samples->timeMs(i));
        if (!any) {
            left = right = x;
            bottom = top = *value;
            any = true;
        }
        left = std::min(left, x);
        right = std::max(right, x);
        bottom = std::min(bottom, *value);
        top = std::max(top, *value);
    }
    // Values 5 at 1000 ms and 2 at 3000 ms give left 1000, bottom 2, width 2000 and height 3. With
    // no usable value, the negative size marks the rectangle as invalid, as Qwt's own do.
    return any ? QRectF(left, bottom, right - left, top - bottom) : QRectF(1.0, 1.0, -2.0, -2.0);
}

TrendCurve::TrendCurve(const QString &title, const History *history, protocol::Reading reading)
    : QwtPlotCurve(title)
{
    // The curve takes ownership of the series. series() casts data() back to this type unchecked,
    // so no other kind of series may be set later.
    setData(new TrendSeries(history, reading));
    setStyle(QwtPlotCurve::Lines);
}

const TrendSeries *TrendCurve::series() const
{
    return static_cast<const TrendSeries *>(data());
}

QVector<Run> TrendCurve::drawnRuns(int from, int to) const
{
    const TrendSeries *points = series();
    if (to < 0)
        to = int(points->size()) - 1;
    return points->history()->runs(points->reading(), from, to);
}

void TrendCurve::drawSeries(QPainter *painter, const QwtScaleMap &xMap, const QwtScaleMap &yMap,
                            const QRectF &canvasRect, int from, int to) const
{
    const History *history = series()->history();
    if (history->size() == 0)
        return;
    // Only what the time axis shows, and one sample either side so lines reach the edges.
    const double left = std::min(xMap.s1(), xMap.s2());
    const double right = std::max(xMap.s1(), xMap.s2());
    from = std::max(from, history->firstFrom(axisMs(std::floor(left))) - 1);
    const int last = history->firstFrom(axisMs(std::ceil(right)) + 1);
    to = to < 0 ? last : std::min(to, last);
    for (const Run &run : drawnRuns(std::max(from, 0), to)) {
        // Both ends of a run are inclusive, so equal ends mean one sample, which has no line to
        // draw.
        if (run.from < run.to) {
            QwtPlotCurve::drawSeries(painter, xMap, yMap, canvasRect, run.from, run.to);
            continue;
        }
        const QPointF point = sample(size_t(run.from));
        QPen dot = pen();
        // A pen of width 2 makes a dot of 6, one of width 0 or 1 a dot of 3.
        dot.setWidthF(std::max(3.0, dot.widthF() * 3));
        dot.setCapStyle(Qt::RoundCap);
        painter->save();
        painter->setPen(dot);
        painter->drawPoint(QPointF(xMap.transform(point.x()), yMap.transform(point.y())));
        painter->restore();
    }
}

} // namespace monitor
