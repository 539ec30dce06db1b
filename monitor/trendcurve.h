// SPDX-License-Identifier: MIT
#ifndef MONITOR_TRENDCURVE_H
#define MONITOR_TRENDCURVE_H

#include "history.h"

#include <qwt_plot_curve.h>
#include <qwt_series_data.h>

namespace monitor {

/// One reading of a supply's history as plot points, read in place: x is the
/// sample's time in ms since the epoch, y its value, NaN where there is none.
class TrendSeries : public QwtSeriesData<QPointF>
{
public:
    TrendSeries(const History *history, protocol::Reading reading);

    size_t size() const override;
    QPointF sample(size_t i) const override;
    /// The extent of the points that have a value.
    QRectF boundingRect() const override;

    const History *history() const { return samples; }
    protocol::Reading reading() const { return which; }

private:
    const History *samples;
    protocol::Reading which;
};

/// A trend's curve. A stock curve joins every point to the next, NaN or not,
/// so this one draws each unbroken run of its history (History::runs()) as a
/// line of its own and leaves the gaps empty; a lone sample is a dot.
class TrendCurve : public QwtPlotCurve
{
public:
    TrendCurve(const QString &title, const History *history, protocol::Reading reading);

    const TrendSeries *series() const;
    /// The runs drawn between from and to (as Qwt passes them, to < 0 for the last point).
    QVector<Run> drawnRuns(int from, int to) const;

    void drawSeries(QPainter *painter, const QwtScaleMap &xMap, const QwtScaleMap &yMap,
                    const QRectF &canvasRect, int from, int to) const override;
};

} // namespace monitor

#endif
