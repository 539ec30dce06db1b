// SPDX-License-Identifier: MIT
// Start-up time and resident memory of the panel against a main window that
// carries only the panel's form: the form is fixed, so what the panel adds on
// top of it is its own cost. Each runs as a separate process, offscreen, with
// a private settings store that holds a loopback address; the runs alternate
// and their medians are compared. A bare main window is measured alongside,
// for reference.

#include "benchcommon.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>

namespace {

constexpr int warmUpRuns = 2;
constexpr int measuredRuns = 15;

struct Sample {
    double ms = 0.0;
    double rssKb = 0.0;
};

// A settings store for one run: the panel reads it and connects nowhere by itself.
bool seedSettings(const QString &configHome)
{
    const QString folder = configHome + QStringLiteral("/Korvint Instruments srl");
    if (!QDir().mkpath(folder))
        return false;
    QFile store(folder + QStringLiteral("/Visual Polvane.conf"));
    if (!store.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    store.write("[General]\nip_address=127.0.0.1\nip_port=10001\n");
    return true;
}

// Starts program and times it from the start call until it reports its shown window.
bool runOnce(const QString &program, Sample *sample)
{
    QTemporaryDir scratch;
    const QString configHome = scratch.path() + QStringLiteral("/config");
    const QString runtimeDir = scratch.path() + QStringLiteral("/runtime");
    if (!scratch.isValid() || !seedSettings(configHome) || !QDir().mkpath(runtimeDir))
        return false;
    if (!QFile::copy(QStringLiteral(VP_ICON_FILE),
                     scratch.path() + QStringLiteral("/Logo_Icon.png")))
        return false;
    QFile::setPermissions(runtimeDir, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("qt.qpa.*=false"));
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), configHome);
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtimeDir);

    QProcess process;
    process.setProcessEnvironment(environment);
    process.setWorkingDirectory(scratch.path());
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);

    QElapsedTimer clock;
    clock.start();
    process.start(program, QStringList());
    QByteArray line;
    while (!line.contains('\n') && process.waitForReadyRead(10000))
        line += process.readAllStandardOutput();
    const qint64 elapsedNs = clock.nsecsElapsed();
    process.waitForFinished(10000);
    if (process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished(1000);
    }

    const int at = line.indexOf("shown rss_kb=");
    if (at < 0)
        return false;
    sample->ms = double(elapsedNs) / 1e6;
    sample->rssKb = line.mid(at + 13).trimmed().toDouble();
    return sample->rssKb > 0.0;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    const QString folder = QCoreApplication::applicationDirPath();
    const QString bare = folder + QStringLiteral("/bare_window");
    const QString form = folder + QStringLiteral("/form_window");
    const QString panel = folder + QStringLiteral("/panel_window");

    QVector<double> bareMs, formMs, panelMs, bareKb, formKb, panelKb;
    // Runs alternate, so a change in the machine's load falls on all alike;
    // the first ones only warm the file cache.
    for (int run = 0; run < warmUpRuns + measuredRuns; ++run) {
        Sample bareRun, formRun, panelRun;
        if (!runOnce(bare, &bareRun) || !runOnce(form, &formRun) || !runOnce(panel, &panelRun)) {
            std::fprintf(stderr, "startup: a probe did not report its window\n");
            return 2;
        }
        if (run < warmUpRuns)
            continue;
        bareMs << bareRun.ms;
        formMs << formRun.ms;
        panelMs << panelRun.ms;
        bareKb << bareRun.rssKb;
        formKb << formRun.rssKb;
        panelKb << panelRun.rssKb;
    }

    const double timeRatio = bench::median(panelMs) / bench::median(formMs);
    const double memoryRatio = bench::median(panelKb) / bench::median(formKb);
    std::printf("bare window: median %.1f ms to shown, %.0f kB resident (%d runs)\n",
                bench::median(bareMs), bench::median(bareKb), measuredRuns);
    std::printf("form only:   median %.1f ms to shown, %.0f kB resident, %.2f and %.2f of the bare "
                "window\n",
                bench::median(formMs), bench::median(formKb),
                bench::median(formMs) / bench::median(bareMs),
                bench::median(formKb) / bench::median(bareKb));
    std::printf("panel:       median %.1f ms to shown, %.0f kB resident, %.2f and %.2f of the form "
                "only\n",
                bench::median(panelMs), bench::median(panelKb), timeRatio, memoryRatio);
    return bench::verdict(QStringLiteral("start-up and memory"),
                          {{QStringLiteral("time ratio to the form"), timeRatio, QString(), 1.10,
                            bench::Bound::AtMost},
                           {QStringLiteral("memory ratio to the form"), memoryRatio, QString(),
                            1.10, bench::Bound::AtMost}});
}
