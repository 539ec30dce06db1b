// SPDX-License-Identifier: MIT
#ifndef CLIHELPERS_H
#define CLIHELPERS_H

// Runs the built polvane as a child process against simulated supplies on
// loopback, each run with a private settings store seeded with a loopback
// address, so nothing ever reads the real user's store or the panel's default.

#include "misbehaviours.h"
#include "panelfixture.h"
#include "simulatedsupply.h"

#include <QDateTime>
#include <QMap>

#include <QProcess>
#include <QSet>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <functional>
#include <limits>
#include <memory>

namespace clitest {

/// What one run of polvane left behind.
struct Run {
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
    /// The stderr lines, for asserting one line per failure.
    QStringList errLines() const
    {
        return QString::fromUtf8(err).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }
};

inline QString program()
{
    return QStringLiteral(VP_BINARY_DIR "/cli/polvane");
}

/// A simulated supply on an address no other running suite uses.
inline std::unique_ptr<sim::SimulatedSupply> startSupply(sim::SupplyOptions options = {})
{
    options.address = PanelFixture::uniqueAddress();
    auto supply = std::make_unique<sim::SimulatedSupply>(options);
    if (!supply->start())
        qFatal("simulated supply: %s", qPrintable(supply->errorString()));
    return supply;
}

/// The command items a supply received, as text.
inline QStringList commands(const sim::SimulatedSupply &supply)
{
    QStringList items;
    for (const QByteArray &item : supply.received(sim::Port::Command))
        items << QString::fromLatin1(item);
    return items;
}

/// A private settings store for the child processes, seeded with a loopback address.
class Store
{
public:
    explicit Store(const QString &address) { set(QStringLiteral("ip_address"), address); }
    /// Sets one key of the panel's store.
    void set(const QString &key, const QVariant &value)
    {
        QSettings store(home.path() +
                            QStringLiteral("/Korvint Instruments srl/Visual Polvane.conf"),
                        QSettings::IniFormat);
        store.setValue(key, value);
        store.sync();
    }
    QString path() const { return home.path(); }

private:
    QTemporaryDir home;
};

/// The environment of a child: the private store, and no password, supply or inventory
/// unless given.
inline QProcessEnvironment environment(const Store &store)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), store.path());
    env.remove(QStringLiteral("POLVANE_PASSWORD"));
    env.remove(QStringLiteral("POLVANE_HOST"));
    env.remove(QStringLiteral("POLVANE_INVENTORY"));
    return env;
}

/// Starts polvane with these arguments; the caller waits for it.
inline void start(QProcess &process, const Store &store, const QStringList &arguments,
                  const QProcessEnvironment &extra = {})
{
    QProcessEnvironment env = environment(store);
    for (const QString &key : extra.keys())
        env.insert(key, extra.value(key));
    process.setProcessEnvironment(env);
    process.start(program(), arguments);
    if (!process.waitForStarted(5000))
        qFatal("polvane did not start: %s", qPrintable(process.errorString()));
}

/// Runs polvane to its end, killing it after timeoutMs.
inline Run run(const Store &store, const QStringList &arguments, int timeoutMs = 30000,
               const QProcessEnvironment &extra = {})
{
    QProcess process;
    start(process, store, arguments, extra);
    Run result;
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        process.waitForFinished(3000);
        result.err = "polvane did not finish in time";
        return result;
    }
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.out = process.readAllStandardOutput();
    result.err = process.readAllStandardError();
    return result;
}

/// One row of watch's CSV: when its sample began, in ms since the epoch, and its fields.
struct CsvRow {
    qint64 timeMs = 0;
    QStringList fields;
};

/// The CSV rows of one supply in watch's output (the header left out).
inline QList<CsvRow> csvRows(const QByteArray &out, const QString &host)
{
    QList<CsvRow> rows;
    const QList<QByteArray> lines = out.trimmed().split('\n');
    for (const QByteArray &line : lines.mid(1)) {
        const QStringList fields = QString::fromUtf8(line.trimmed()).split(QLatin1Char(','));
        if (fields.value(1) != host)
            continue;
        const QDateTime time = QDateTime::fromString(fields.value(0), Qt::ISODateWithMs);
        rows.append({time.isValid() ? time.toMSecsSinceEpoch() : 0, fields});
    }
    return rows;
}

/// The CSV columns of the readings, with the keyword of each one's command.
struct CsvReading {
    int column;
    const char *keyword;
};
inline const CsvReading csvReadings[] = {{2, "MRI"},  {3, "MRV"}, {4, "MRP"},
                                         {5, "MRTS"}, {6, "MRT"}, {9, "MST"}};

/// What is wrong in one supply's CSV rows of a stamping supply: a value that is
/// not the answer to an exchange of its own sample, or an answer that went out
/// whole within the answer wait, that mustDeliver says counts, and that is
/// missing from its row. A sample's exchanges come from its row's time on and
/// end by the next row's; both are in whole ms, and a sample that ends late can
/// finish in the very ms the next one starts, so an exchange at that ms may be
/// either's. Each is delivered once at most, though.
inline QString wrongInSamples(const QList<CsvRow> &rows, const sim::SimulatedSupply &supply,
                              int answerWaitMs,
                              const std::function<bool(const sim::SentReply &)> &mustDeliver)
{
    QMap<QByteArray, QSet<qint64>> delivered;
    for (int i = 0; i < rows.size(); ++i) {
        const CsvRow &row = rows.at(i);
        const qint64 next =
            i + 1 < rows.size() ? rows.at(i + 1).timeMs : std::numeric_limits<qint64>::max() - 1;
        const QString line = row.fields.join(QLatin1Char(','));
        if (row.fields.size() != 10 || row.timeMs == 0)
            return QStringLiteral("not a row: ") + line;
        for (const CsvReading &reading : csvReadings) {
            const QString &field = row.fields.at(reading.column);
            QSet<qint64> &used = delivered[reading.keyword];
            QList<sim::SentReply> own;
            for (const sim::SentReply &sent :
                 conformance::sentBetween(supply, reading.keyword, row.timeMs, next + 1)) {
                if (!used.contains(sent.sequence))
                    own << sent;
            }
            if (field.isEmpty()) {
                for (const sim::SentReply &exchange : own) {
                    if (exchange.receivedAtMs < next && mustDeliver(exchange) &&
                        conformance::onTime(exchange, answerWaitMs))
                        return QStringLiteral("%1 answered in time, missing: %2")
                            .arg(QLatin1String(reading.keyword), line);
                }
                continue;
            }
            bool number = false;
            const double value = reading.column == 9 ? double(field.mid(2).toInt(&number, 16))
                                                     : field.toDouble(&number);
            if (!number)
                return QStringLiteral("%1 column holds \"%2\": %3")
                    .arg(QLatin1String(reading.keyword), field, line);
            const QString wrong = conformance::notAnswerOf(reading.keyword, value, own);
            if (!wrong.isEmpty())
                return wrong + QStringLiteral(": ") + line;
            for (const sim::SentReply &exchange : own) {
                if (conformance::notAnswerOf(reading.keyword, value, {exchange}).isEmpty()) {
                    used.insert(exchange.sequence);
                    break;
                }
            }
        }
        // The output and fault columns follow the supply's own bits of the word,
        // never the bits above them that count the exchange.
        const int word = row.fields.at(9).mid(2).toInt(nullptr, 16);
        if (!row.fields.at(9).isEmpty() &&
            (row.fields.at(7) != QLatin1String(word & 1 ? "ON" : "OFF") ||
             (row.fields.at(8) == QLatin1String("No")) != ((word & 0xFE) == 0)))
            return QStringLiteral("output and fault columns: ") + line;
    }
    return QString();
}

/// Every answer counts.
inline bool always(const sim::SentReply &)
{
    return true;
}

} // namespace clitest

#endif
