// SPDX-License-Identifier: MIT
#include "trendview.h"

#include <algorithm>

// Keeps the chosen curves, the history length in seconds and the follow flag as plain members,
// which the setters replace and the getters return. Of these, only a change of the follow flag is
// announced by a signal.
TrendView::TrendView(QWidget *parent) : QWidget(parent) {}

void TrendView::setHistorySeconds(int value)
{
    seconds = value;
}

int TrendView::historySeconds() const
{
    return seconds;
}

void TrendView::add(const QString &, const engine::Sample &) {}

void TrendView::removeSupply(const QString &supply)
{
    // A supply may have several keys, one per reading; the others keep their order.
    keys.erase(std::remove_if(keys.begin(), keys.end(),
                              [&supply](const TrendKey &key) { return key.supply == supply; }),
               keys.end());
}

void TrendView::setPlotted(const QList<TrendKey> &chosen)
{
    keys = chosen;
}

QList<TrendKey> TrendView::plotted() const
{
    return keys;
}

void TrendView::setFollowing(bool value)
{
    // Without this check, a control that answers followingChanged() by calling back would loop.
    if (follow == value)
        return;
    follow = value;
    emit followingChanged(follow);
}

bool TrendView::following() const
{
    return follow;
}

bool TrendView::exportCsv(const QString &, QString *problem) const
{
    *problem = tr("the trend cannot be exported yet");
    return false;
}

bool TrendView::exportImage(const QString &, QString *problem) const
{
    *problem = tr("the trend cannot be exported yet");
    return false;
}
