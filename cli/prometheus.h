// SPDX-License-Identifier: MIT
#ifndef POLVANE_PROMETHEUS_H
#define POLVANE_PROMETHEUS_H

#include "report.h"

#include <QList>
#include <QString>

// The feed for a lab's monitoring: the last sample of every supply in
// Prometheus' text exposition format, as the node exporter's textfile
// collector reads it (no timestamps on the samples).
namespace cli {

/// What the feed knows of one supply: its last sample and its link's health since the start.
struct FeedSupply {
    Snapshot sample;
    /// The last sample got an answer, and its replies were readable.
    bool answered = false;
    bool readable = false;
    qint64 samples = 0;
    qint64 unanswered = 0;
};

/// The exposition text of the supplies, a family of lines per metric, each with its HELP and
/// TYPE, labelled with the host and the name when it has one. A reading the last sample missed
/// has no line, so nothing older than the last sample is ever shown for now.
QString prometheusText(const QList<FeedSupply> &supplies);

} // namespace cli

#endif
