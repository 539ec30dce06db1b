// SPDX-License-Identifier: MIT
// Soak: the panel polls the simulated supply at the fastest refresh (20 ms)
// for a long time, and the process's resident memory and open file
// descriptors are compared between the start and the end. A leak per exchange
// or a socket left open per reconnection shows as steady growth.
// Usage: soak [seconds]   (default 600)

#include "benchcommon.h"
#include "panelfixture.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace {

/// Resident memory of this process in kB, from /proc/self/status.
long residentKb()
{
    // The file reports a size of 0, so it is read whole rather than line by line.
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).simplified().split(' ').value(0).toLong();
    }
    return -1;
}

/// Open file descriptors of this process.
int openDescriptors()
{
    return int(QDir(QStringLiteral("/proc/self/fd"))
                   .entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)
                   .size());
}

void printSample(const char *when, double seconds, long rss, int fds, int exchanges)
{
    std::printf("%-6s %8.1f s  RSS %8ld kB  fds %4d  exchanges %9d\n", when, seconds, rss, fds,
                exchanges);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char *argv[])
{
    bench::prepareEnvironment();
    QApplication application(argc, argv);
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 600;
    if (seconds <= 0) {
        std::fprintf(stderr, "usage: soak [seconds]\n");
        return 2;
    }

    PanelFixture fixture({{QStringLiteral("refresh"), QStringLiteral("20")}});
    std::atomic<int> exchanges{0};
    fixture.supply().setObserver([&exchanges](sim::Port port, const QByteArray &) {
        if (port == sim::Port::Command)
            exchanges.fetch_add(1);
    });
    if (!fixture.connectPanel(false))
        qFatal("the panel did not connect to the simulated supply");
    if (!bench::waitFor([&]() { return bench::readRunDone(fixture.supply()); }, 30000))
        qFatal("the connection's read run did not finish");
    // Caches, the style and the sockets' buffers settle in the first seconds;
    // growth counts from after them.
    bench::runFor(5000);
    fixture.supply().clearReceived();

    const long rssStart = residentKb();
    if (rssStart < 0)
        qFatal("cannot read the resident memory from /proc/self/status");
    const int fdsStart = openDescriptors();
    const int exchangesStart = exchanges.load();
    QElapsedTimer clock;
    clock.start();
    printSample("start", 0.0, rssStart, fdsStart, 0);

    const qint64 total = qint64(seconds) * 1000;
    const qint64 sampleEvery = qMax<qint64>(1000, total / 10);
    qint64 nextSample = sampleEvery;
    while (clock.elapsed() < total) {
        bench::runFor(int(qMin<qint64>(1000, total - clock.elapsed())));
        // The supply keeps every item it hears; forgetting them keeps its
        // memory out of the panel's figure.
        fixture.supply().clearReceived();
        if (clock.elapsed() >= nextSample && clock.elapsed() < total) {
            printSample("", clock.elapsed() / 1000.0, residentKb(), openDescriptors(),
                        exchanges.load() - exchangesStart);
            nextSample += sampleEvery;
        }
    }

    const long rssEnd = residentKb();
    const int fdsEnd = openDescriptors();
    const int counted = exchanges.load() - exchangesStart;
    const double elapsed = clock.elapsed() / 1000.0;
    printSample("end", elapsed, rssEnd, fdsEnd, counted);
    std::printf("growth: RSS %+ld kB, fds %+d; %d exchanges (%.1f per second)\n", rssEnd - rssStart,
                fdsEnd - fdsStart, counted, counted / elapsed);
    if (counted == 0)
        qFatal("the supply counted no exchange: the panel was not polling");

    return bench::verdict(QStringLiteral("soak"),
                          {{QStringLiteral("resident memory growth"), double(rssEnd - rssStart),
                            QStringLiteral(" kB"), 2048.0, bench::Bound::AtMost, 0},
                           {QStringLiteral("open descriptor growth"), double(fdsEnd - fdsStart),
                            QString(), 0.0, bench::Bound::AtMost, 0}});
}
