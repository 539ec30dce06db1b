// SPDX-License-Identifier: MIT
#ifndef MONITOR_TRENDVIEW_H
#define MONITOR_TRENDVIEW_H

#include "engine/sampler.h"
#include "protocol/readings.h"

#include <QList>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <map>
#include <memory>

class QToolButton;
class QwtPlot;
class QwtPlotPanner;
class QwtPlotZoomer;

namespace monitor {
class History;
class TrendCurve;
} // namespace monitor

/// One plotted reading of one supply.
struct TrendKey {
    QString supply;
    protocol::Reading reading = protocol::Reading::Current;
};
bool operator==(const TrendKey &a, const TrendKey &b);

/// The supplies' readings against time: a bounded history per supply (an hour
/// at 10 Hz unless set otherwise) and a plot of the chosen readings, live
/// while following and held still once the operator zooms, pans or pauses.
/// Where a supply did not answer, missed a reading or paused, the line breaks.
class TrendView : public QWidget
{
    Q_OBJECT
public:
    explicit TrendView(QWidget *parent = nullptr);
    ~TrendView() override;

    /// The ring's length, at 10 Hz per supply; the oldest samples drop out first.
    void setHistorySeconds(int seconds);
    int historySeconds() const;
    /// How far back the time axis reaches while following.
    void setFollowSpanSeconds(int seconds);
    int followSpanSeconds() const;

    /// Every sample of a supply, answered or not.
    void add(const QString &supply, const engine::Sample &sample);
    /// Forgets a supply's history and its plotted readings.
    void removeSupply(const QString &supply);

    void setPlotted(const QList<TrendKey> &keys);
    QList<TrendKey> plotted() const;

    /// Live (true), or paused where the plot is.
    void setFollowing(bool follow);
    bool following() const;

    /// The plotted supplies' history as polvane watch --csv writes samples, named,
    /// oldest first, with empty fields where a reading was missed.
    bool exportCsv(const QString &path, QString *problem) const;
    /// The plot as shown, at its size, as PNG or SVG by the file's suffix.
    bool exportImage(const QString &path, QString *problem) const;

    /// The legend's text of a key: "name: reading [unit]".
    static QString title(const TrendKey &key);
    /// The history kept of a supply, null for one never seen.
    const monitor::History *history(const QString &supply) const;
    /// The curve drawn for a plotted key, null for any other.
    const monitor::TrendCurve *curve(const TrendKey &key) const;
    QwtPlot *plot() const { return chart; }

signals:
    void followingChanged(bool following);

protected:
    void showEvent(QShowEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    monitor::History &historyOf(const QString &supply);
    void rebuildCurves();
    void scheduleReplot();
    // Shows a change of the curves at once when paused, at the next replot when following.
    void redraw();
    void followNow();
    void stopFollowing();

    QwtPlot *chart;
    QwtPlotZoomer *zoomer;
    QwtPlotPanner *panner;
    QToolButton *followButton;
    QTimer replotTimer;
    std::map<QString, std::unique_ptr<monitor::History>> histories;
    QList<TrendKey> keys;
    QList<monitor::TrendCurve *> curves;
    int seconds = 3600;
    int spanSeconds = 120;
    bool live = true;
    // Samples of a plotted supply came since the last replot.
    bool stale = false;
    // The view moves its own axes: the zoomer's signal then is no operator's.
    bool moving = false;
};

#endif
