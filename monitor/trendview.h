// SPDX-License-Identifier: MIT
#ifndef MONITOR_TRENDVIEW_H
#define MONITOR_TRENDVIEW_H

#include "engine/sampler.h"

#include "protocol/readings.h"

#include <QList>
#include <QString>
#include <QWidget>

/// One curve of the trend: a reading of a supply.
struct TrendKey {
    QString supply;
    protocol::Reading reading;

    bool operator==(const TrendKey &other) const
    {
        return supply == other.supply && reading == other.reading;
    }
};

/// The live trend of the readings chosen, over a rolling history of every supply's samples.
class TrendView : public QWidget
{
    Q_OBJECT
public:
    explicit TrendView(QWidget *parent = nullptr);

    /// The history's length, at 10 samples a second per supply.
    void setHistorySeconds(int seconds);
    int historySeconds() const;
    /// Takes every sample of a supply, answered or not.
    void add(const QString &supply, const engine::Sample &sample);
    /// Forgets a supply's history and curves.
    void removeSupply(const QString &supply);
    void setPlotted(const QList<TrendKey> &keys);
    QList<TrendKey> plotted() const;
    /// Live (true), or held where it is (false).
    void setFollowing(bool follow);
    bool following() const;
    /// Writes the plotted history as CSV; false with the problem when it cannot.
    bool exportCsv(const QString &path, QString *problem) const;
    /// Writes the plot as PNG or SVG, by the path's suffix; false with the problem when it cannot.
    bool exportImage(const QString &path, QString *problem) const;

signals:
    void followingChanged(bool following);

private:
    int seconds = 3600;
    QList<TrendKey> keys;
    bool follow = true;
};

#endif
