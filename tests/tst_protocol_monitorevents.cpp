// SPDX-License-Identifier: MIT
// The monitor's events: which a run of samples of one supply gives, each only
// once and none across a reading that was missed, and the event log as CSV.

#include "protocol/monitorevents.h"

#include <QTest>

using protocol::EventLogEntry;
using protocol::MonitorSample;
using protocol::Reading;
using protocol::ReadingLimit;

// Runs lists of samples through monitorEvents and compares the texts of the events in order; the
// memory passed along carries what the earlier samples of a row showed. The other slots write log
// entries as CSV, parse them back and check that a damaged log is refused as a whole. Two helpers
// build the samples, so a row reads as a status word and, where it matters, a current and a MOSFET
// temperature. The declarations let the lists serve as test columns.
Q_DECLARE_METATYPE(QList<MonitorSample>)
Q_DECLARE_METATYPE(QList<ReadingLimit>)
Q_DECLARE_METATYPE(QList<EventLogEntry>)

namespace {

// Indexes of the readings in poll order: current, voltage, status, DC link, MOSFET, shunt.
constexpr int currentAt = 0;
constexpr int mosfetAt = 4;

// Sets only the current and the MOSFET temperature among the values. A word of nullopt is a supply
// that answered while its status reading was missed, which is different from silent().
MonitorSample answered(std::optional<int> word, std::optional<double> current = 1.0,
                       std::optional<double> mosfet = 25.0)
{
    MonitorSample sample;
    sample.answered = true;
    sample.statusWord = word;
    sample.values[currentAt] = current;
    sample.values[mosfetAt] = mosfet;
    return sample;
}

// Relies on a default sample counting as unanswered.
MonitorSample silent()
{
    return MonitorSample();
}

} // namespace

class TestProtocolMonitorEvents : public QObject
{
    Q_OBJECT

private slots:
    void events_data();
    void events();
    void csvRoundTrip_data();
    void csvRoundTrip();
    void csvRefused_data();
    void csvRefused();
};

void TestProtocolMonitorEvents::events_data()
{
    QTest::addColumn<QList<MonitorSample>>("samples");
    QTest::addColumn<QList<ReadingLimit>>("limits");
    QTest::addColumn<QStringList>("texts");

    const QList<ReadingLimit> none;
    const QList<ReadingLimit> currentBand = {{Reading::Current, -2.0, 5.0}};
    // Link up, output off and no fault are the starting point, so a first sample that matches it
    // gives no event.
    QTest::addRow("a first sample, output off, no fault")
        << QList<MonitorSample>{answered(0x00)} << none << QStringList();
    // Silence at the very start already counts as a lost link, and the second silent sample adds
    // nothing.
    QTest::addRow("a first sample that does not answer")
        << QList<MonitorSample>{silent(), silent()} << none << QStringList{"link lost"};
    QTest::addRow("lost and back, once each")
        << QList<MonitorSample>{answered(0x00), silent(), silent(), answered(0x00), answered(0x00)}
        << none << QStringList{"link lost", "link back"};
    QTest::addRow("output on at the first sample, then off and on")
        << QList<MonitorSample>{answered(0x01), answered(0x01), answered(0x00), answered(0x01)}
        << none << QStringList{"output on", "output off", "output on"};
    // 0x09 is output on (0x01) plus the MOSFET fault (0x08). The fault stays for two samples but
    // is raised once.
    QTest::addRow("a fault raised and cleared")
        << QList<MonitorSample>{answered(0x01), answered(0x09), answered(0x09), answered(0x01)}
        << none
        << QStringList{"output on", "fault raised: MOSFET OVERTEMPERATURE",
                       "fault cleared: MOSFET OVERTEMPERATURE"};
    // 0x44 sets 0x04 and 0x40, 0x06 sets 0x04 and 0x02. In the last step 0x04 stays and gives
    // nothing, 0x02 is raised and 0x40 is cleared, with the raised one listed first.
    QTest::addRow("two faults, one cleared, the warning raised beside")
        << QList<MonitorSample>{answered(0x00), answered(0x44), answered(0x06)} << none
        << QStringList{"fault raised: DC Link Voltage out of range", "fault raised: Over Current",
                       "fault raised: Warning DC Bulk not OK", "fault cleared: Over Current"};
    // The last known word, 0x09, outlives both the missed reading and the silence, so its return
    // gives only the link event.
    QTest::addRow("a status word missed neither raises nor clears")
        << QList<MonitorSample>{answered(0x09), answered(std::nullopt), silent(), answered(0x09)}
        << none
        << QStringList{"output on", "fault raised: MOSFET OVERTEMPERATURE", "link lost",
                       "link back"};
    // Silence does not count as output off. The change is reported with the next answer, after the
    // link event of that same sample.
    QTest::addRow("a change across a gap is seen after it")
        << QList<MonitorSample>{answered(0x01), silent(), answered(0x00)} << none
        << QStringList{"output on", "link lost", "link back", "output off"};
    // 5.25 leaves the band and gives an event, 5.5 is still outside and gives none. The return at
    // 1.0 names the bound that had been crossed, 5.000, and not the nearest one.
    QTest::addRow("the current above, back, below its band")
        << QList<MonitorSample>{answered(0x00, 4.0), answered(0x00, 5.25), answered(0x00, 5.5),
                                answered(0x00, 1.0), answered(0x00, -2.5)}
        << currentBand
        << QStringList{"current 5.250 above its limit 5.000",
                       "current 1.000 back within its limit 5.000",
                       "current -2.500 below its limit -2.000"};
    QTest::addRow("a bound itself is within, a first sample outside is an event")
        << QList<MonitorSample>{answered(0x00, 7.0), answered(0x00, 5.0)} << currentBand
        << QStringList{"current 7.000 above its limit 5.000",
                       "current 5.000 back within its limit 5.000"};
    // The nullopt between 6.0 and 6.5 must not reset the side, or the second value would be
    // reported as a new crossing.
    QTest::addRow("a missed value is no crossing, the last side stays")
        << QList<MonitorSample>{answered(0x00, 6.0), answered(0x00, std::nullopt),
                                answered(0x00, 6.5)}
        << currentBand << QStringList{"current 6.000 above its limit 5.000"};
    // 49.0 is within and 50.1 above. Temperatures print one decimal, the current three.
    QTest::addRow("a temperature in tenths, as the panel shows it")
        << QList<MonitorSample>{answered(0x00, 1.0, 49.0), answered(0x00, 1.0, 50.1)}
        << QList<ReadingLimit>{{Reading::MosfetTemp, std::nullopt, 50.0}}
        << QStringList{"temp_mosfet 50.1 above its limit 50.0"};
    // With no high bound, even 100.0 is within, so it ends the event that 0.5 started.
    QTest::addRow("a band with only a low bound")
        << QList<MonitorSample>{answered(0x00, 0.5), answered(0x00, 100.0)}
        << QList<ReadingLimit>{{Reading::Current, 1.0, std::nullopt}}
        << QStringList{"current 0.500 below its limit 1.000",
                       "current 100.000 back within its limit 1.000"};
}

void TestProtocolMonitorEvents::events()
{
    QFETCH(QList<MonitorSample>, samples);
    QFETCH(QList<ReadingLimit>, limits);
    QFETCH(QStringList, texts);
    // One memory for the whole run of samples and a fresh one per row; made inside the loop, it
    // would report the same state again at each sample.
    protocol::MonitorMemory memory;
    QStringList found;
    for (const MonitorSample &sample : samples) {
        for (const protocol::MonitorEvent &event : protocol::monitorEvents(&memory, sample, limits))
            found << protocol::monitorEventText(event);
    }
    QCOMPARE(found, texts);
}

void TestProtocolMonitorEvents::csvRoundTrip_data()
{
    QTest::addColumn<QList<EventLogEntry>>("entries");
    // A fixed time in UTC with 123 milliseconds, which a log written in whole seconds would lose.
    const QDateTime t0 = QDateTime::fromMSecsSinceEpoch(1790000000123, Qt::UTC);
    QTest::addRow("none") << QList<EventLogEntry>{};
    // A comma, doubled quotes and a line break inside a field: the parser cannot simply split the
    // text at commas or at line ends.
    QTest::addRow("plain and quoted")
        << QList<EventLogEntry>{{t0, "QF1", "link lost"},
                                {t0.addMSecs(101), "B1-QF.3", "fault raised: Temp, \"MOSFET\""},
                                {t0.addMSecs(202), "QD2", "a text\nover two lines"}};
}

void TestProtocolMonitorEvents::csvRoundTrip()
{
    QFETCH(QList<EventLogEntry>, entries);
    QString text = protocol::eventLogCsvHeader();
    for (const EventLogEntry &entry : entries)
        text += protocol::eventLogCsvLine(entry);
    QVERIFY(text.startsWith(QLatin1String("time,supply,event\n")));
    const std::optional<QList<EventLogEntry>> back = protocol::parseEventLogCsv(text);
    // Must come before the comparison, since a failed QVERIFY leaves the function and so keeps an
    // empty optional from being dereferenced.
    QVERIFY(back);
    QCOMPARE(*back, entries);
    // The row without entries has no first one to compare.
    if (!entries.isEmpty())
        QCOMPARE(protocol::eventLogCsvLine(entries.first()),
                 QStringLiteral("2026-09-21T14:13:20.123Z,QF1,link lost\n"));
}

// Each text must give nullopt and not a partial list. A header alone is a good, empty log, as the
// first row of csvRoundTrip_data shows, but an empty text is not.
void TestProtocolMonitorEvents::csvRefused_data()
{
    QTest::addColumn<QString>("text");
    QTest::addRow("empty") << QString();
    QTest::addRow("another header") << QStringLiteral("time,host,current\n");
    QTest::addRow("a field missing")
        << QStringLiteral("time,supply,event\n2026-09-21T12:53:20Z,QF1\n");
    QTest::addRow("no time") << QStringLiteral("time,supply,event\nyesterday,QF1,link lost\n");
    // The open quote swallows the line end, so the field never closes before the text runs out.
    QTest::addRow("a quote left open")
        << QStringLiteral("time,supply,event\n2026-09-21T12:53:20Z,QF1,\"link lost\n");
}

void TestProtocolMonitorEvents::csvRefused()
{
    QFETCH(QString, text);
    QVERIFY(!protocol::parseEventLogCsv(text));
}

QTEST_GUILESS_MAIN(TestProtocolMonitorEvents)
#include "tst_protocol_monitorevents.moc"
