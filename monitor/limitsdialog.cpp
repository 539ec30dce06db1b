// SPDX-License-Identifier: MIT
#include "limitsdialog.h"

#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>

namespace monitor {

namespace {

// Shows a grid with a low and a high text field for each reading, filled from the limits passed
// in, and turns the fields back into limits when asked. The constructor keeps the field pointers
// in rows, and limits() walks that list, so its result follows the order of the readings. Numbers
// pass through the C locale in both directions, whatever the user's locale is. The dialog stores
// nothing itself: the caller reads limits() once it was accepted.
std::optional<double> bound(const QLineEdit *edit)
{
    bool ok = false;
    const double value = QLocale::c().toDouble(edit->text().trimmed(), &ok);
    return ok ? std::optional<double>(value) : std::nullopt;
}

// Seventeen significant digits bring a double back unchanged through bound(), so 0.1 shows as
// 0.10000000000000001. An unset bound becomes an empty text.
QString boundText(std::optional<double> value)
{
    return value ? QString::number(*value, 'g', 17) : QString();
}

} // namespace

LimitsDialog::LimitsDialog(const QString &supply, const QList<protocol::Reading> &readings,
                           const QList<protocol::ReadingLimit> &limits, QWidget *parent)
    : QDialog(parent)
{
    setWindowTitle(tr("Limits of %1").arg(supply));
    auto *grid = new QGridLayout(this);
    grid->addWidget(new QLabel(tr("Low")), 0, 1);
    grid->addWidget(new QLabel(tr("High")), 0, 2);
    for (const protocol::Reading reading : readings) {
        const protocol::ReadingRow &row = protocol::readingRow(reading);
        Row edits{reading, new QLineEdit, new QLineEdit};
        edits.low->setObjectName(QLatin1String(row.key) + QStringLiteral("_low"));
        edits.high->setObjectName(QLatin1String(row.key) + QStringLiteral("_high"));
        // If a reading occurs twice in the limits, the later entry overwrites both fields.
        for (const protocol::ReadingLimit &limit : limits) {
            if (limit.reading != reading)
                continue;
            edits.low->setText(boundText(limit.low));
            edits.high->setText(boundText(limit.high));
        }
        const int line = int(rows.size()) + 1;
        grid->addWidget(new QLabel(QStringLiteral("%1 (%2)").arg(QLatin1String(row.key),
                                                                 QLatin1String(row.unit))),
                        line, 0);
        grid->addWidget(edits.low, line, 1);
        grid->addWidget(edits.high, line, 2);
        rows << edits;
    }
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    grid->addWidget(buttons, int(rows.size()) + 1, 0, 1, 3);
}

QList<protocol::ReadingLimit> LimitsDialog::limits() const
{
    QList<protocol::ReadingLimit> chosen;
    for (const Row &row : rows) {
        protocol::ReadingLimit limit{row.reading, bound(row.low), bound(row.high)};
        // This tests whether a bound is set, not its value: a low of 0 is kept.
        if (limit.low || limit.high)
            chosen << limit;
    }
    return chosen;
}

} // namespace monitor
