// SPDX-License-Identifier: MIT
#ifndef MONITOR_LIMITSDIALOG_H
#define MONITOR_LIMITSDIALOG_H

#include "protocol/monitorevents.h"

#include <QDialog>
#include <QList>

class QLineEdit;

namespace monitor {

/// Asks for the band each reading of one supply is watched against; a bound left empty is
/// not watched.
class LimitsDialog : public QDialog
{
    Q_OBJECT
public:
    LimitsDialog(const QString &supply, const QList<protocol::Reading> &readings,
                 const QList<protocol::ReadingLimit> &limits, QWidget *parent = nullptr);

    /// The limits as given; a text that is no number in the C locale sets no bound.
    QList<protocol::ReadingLimit> limits() const;

private:
    struct Row {
        protocol::Reading reading;
        QLineEdit *low;
        QLineEdit *high;
    };
    QList<Row> rows;
};

} // namespace monitor

#endif
