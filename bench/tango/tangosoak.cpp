// SPDX-License-Identifier: MIT
// The Tango device server soaked, on a file database: the soaks of the suite
// tst_tango_soak (tango/tests/soakscenario.h), one after the other, each with
// a server and a simulated supply of its own: the supply streams bytes without
// a line end for 20 s, then closes its connection around every kind of
// exchange for 25 s, while Tango polls the device and a client reads and
// writes it. Prints what each soak saw, the server's resident memory each
// second, and the machine's load before and after; the closing line gives the
// memory growth under each soak, the reconnections under the closes (the
// connection probes the supply received) and the values shown on another
// reading's (or cell's) attribute.
//
// Usage: tangosoak

#include "benchcommon.h"
#include "misbehaviours.h"
#include "soakscenario.h"

#include <tango.h>

#include <QCoreApplication>
#include <QTemporaryDir>

#include <cstdio>
#include <memory>

namespace {

void report(const tangotest::Soak &soak, const tangotest::SoakResult &r)
{
    QStringList memory;
    for (const qint64 kib : r.everySecondKiB)
        memory << QString::number(kib / 1024.0, 'f', 1);
    std::printf("%s for %.0f s: %d rounds of client calls, %d values read, %d commands received\n"
                "  (%s)\n"
                "  resident memory %.1f MiB before, %.1f MiB at most (%+.1f MiB); each second: %s\n"
                "  descriptors %d before, %d after; State and Status %s the trouble; %s\n",
                soak.name, soak.soakMs / 1000.0, r.rounds, r.values, r.commandsReceived,
                qPrintable(tangotest::keywordCounts(r)), r.baseKiB / 1024.0, r.peakKiB / 1024.0,
                r.growthKiB() / 1024.0, qPrintable(memory.join(QLatin1Char(' '))),
                r.descriptorsBefore, r.descriptorsAfter, r.troubleNamed ? "named" : "did not name",
                r.recoveredAfterMs >= 0
                    ? qPrintable(QStringLiteral("read right again %1 ms after the supply behaved")
                                     .arg(r.recoveredAfterMs))
                    : qPrintable(QStringLiteral("did not read right again: ") + r.recoveryProblem));
    if (!r.wrong.isEmpty())
        std::printf("  %d values of another reading, the first: %s\n", r.wrongValues,
                    qPrintable(r.wrong));
    std::fflush(stdout);
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    if (argc > 1) {
        std::fprintf(stderr, "usage: tangosoak\n");
        return 2;
    }
    conformance::smallSanitizerQuarantine();
    Tango::ApiUtil::instance();
    QTemporaryDir scratch;
    const QString loadBefore = bench::loadAverages();
    std::printf("load averages before: %s\n", qPrintable(loadBefore));
    std::fflush(stdout);

    const QStringList names{QStringLiteral("stream"), QStringLiteral("closes")};
    QList<tangotest::SoakResult> results;
    for (int i = 0; i < names.size(); ++i) {
        const tangotest::Soak *soak = tangotest::soakNamed(names[i]);
        sim::SupplyOptions options;
        options.address = tangotest::soakSupplyAddress(i);
        sim::SimulatedSupply supply(options);
        if (!supply.start()) {
            std::printf("the supply at %s did not start: %s\nRESULT tango soak: nothing measured: "
                        "FAILED\n",
                        qPrintable(options.address), qPrintable(supply.errorString()));
            return 2;
        }
        conformance::makeDistinct(supply);
        tangotest::SoakResult result;
        tangotest::runSoak(*soak, supply, scratch.filePath(names[i] + QStringLiteral(".db")),
                           result);
        supply.stop();
        if (!result.setupProblem.isEmpty() || result.died) {
            std::printf("%s: %s\nRESULT tango soak: %s: FAILED\n", soak->name,
                        qPrintable(result.died ? QString::fromLocal8Bit(result.serverOutput)
                                               : result.setupProblem),
                        result.died ? "the server died" : "the soak did not start");
            return 2;
        }
        report(*soak, result);
        results << result;
    }
    std::printf("load averages before: %s, after: %s\n", qPrintable(loadBefore),
                qPrintable(bench::loadAverages()));

    const tangotest::SoakResult &stream = results[0];
    const tangotest::SoakResult &closes = results[1];
    const tangotest::Soak &closing = *tangotest::soakNamed(QStringLiteral("closes"));
    // Each connection the server made starts with the link's probe. At least
    // one in each step of the cycle shows that every way of closing met the server.
    const double steps = double(closing.soakMs / closing.stepMs);
    return bench::verdict(
        QStringLiteral("tango soak"),
        {{QStringLiteral("memory growth under a stream for 20 s"), stream.growthKiB() / 1024.0,
          QStringLiteral(" MiB"), 16.0, bench::Bound::AtMost, 1},
         {QStringLiteral("memory growth under closes for 25 s"), closes.growthKiB() / 1024.0,
          QStringLiteral(" MiB"), conformance::memoryBoundKiB / 1024.0, bench::Bound::AtMost, 1},
         {QStringLiteral("reconnections under the closes"),
          double(closes.commandsByKeyword.value("TEST")), QString(), steps, bench::Bound::AtLeast,
          0},
         {QStringLiteral("values of another reading"),
          double(stream.wrongValues + closes.wrongValues), QString(), 0.0, bench::Bound::AtMost,
          0}});
}
