// SPDX-License-Identifier: MIT
#ifndef CLIHELPERS_H
#define CLIHELPERS_H

// Runs the built polvane as a child process against simulated supplies on
// loopback, each run with a private settings store seeded with a loopback
// address, so nothing ever reads the real user's store or the panel's default.

#include "panelfixture.h"
#include "simulatedsupply.h"

#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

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

} // namespace clitest

#endif
