// SPDX-License-Identifier: MIT
// Supplies by name: which supplies --supply, --all, --host and the environment
// choose from the inventory, the refusals of a broken choice, the names in the
// output, and the feed for the lab's monitoring that watch --prometheus keeps.

#include "clihelpers.h"
#include "prometheus.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <sys/stat.h>

using namespace clitest;

namespace {

// Replaces what the file held before. The QFile is closed when this returns, so the text is on
// disk before a child process is started to read it. A failed QVERIFY marks the test as failed but
// leaves only this helper; the caller goes on.
void writeFile(const QString &path, const QString &text)
{
    // QFile::open creates no folders, and mkpath succeeds on one that already exists, so the
    // caller need not prepare the path.
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(text.toUtf8());
}

// The inventory in the store's configuration folder, where polvane looks by default.
QString defaultInventory(const Store &store)
{
    return store.path() + QStringLiteral("/polvane/inventory");
}

// "host=name" for every element of a status --json array, in order.
QStringList hostsAndNames(const QByteArray &out)
{
    // An element without a name gives "host=" with nothing after the sign, which is how the
    // expected pairs write a supply chosen by address. Output that is no JSON array gives an empty
    // list.
    QStringList pairs;
    for (const QJsonValue &value : QJsonDocument::fromJson(out).array())
        pairs << value.toObject().value("host").toString() + QLatin1Char('=') +
                     value.toObject().value("name").toString();
    return pairs;
}

// Splits at the first '=' only, so a value may itself contain that sign. The result holds just
// these assignments and nothing of the test's own environment.
QProcessEnvironment environmentOf(const QStringList &assignments)
{
    QProcessEnvironment env;
    for (const QString &assignment : assignments)
        env.insert(assignment.section(QLatin1Char('='), 0, 0),
                   assignment.section(QLatin1Char('='), 1));
    return env;
}

// The exposition lines of one metric, by their labels.
QMap<QString, QString> metric(const QString &text, const QString &name)
{
    QMap<QString, QString> values;
    // The brace right after the name keeps a metric from matching a longer one with the same
    // beginning, and the anchor skips the HELP and TYPE lines. The name goes into the pattern
    // unescaped, which suits names of letters and underscores.
    const QRegularExpression line(QLatin1Char('^') + name + QStringLiteral("(\\{[^}]*\\}) (\\S+)$"),
                                  QRegularExpression::MultilineOption);
    for (auto it = line.globalMatch(text); it.hasNext();) {
        const QRegularExpressionMatch match = it.next();
        // The key includes the braces, so expected labels are written as {host="...",name="..."}.
        // Values stay text, so a comparison also covers how the number is printed.
        values.insert(match.captured(1), match.captured(2));
    }
    return values;
}

QString readAll(const QString &path)
{
    QFile file(path);
    // A file that cannot be opened reads as an empty string, so a caller may poll for one that
    // does not exist yet.
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

} // namespace

// The selection, refusal, watch and feed tests run polvane as a process against simulated supplies
// of their own; namesInTable and prometheusFormat call the cli functions directly on values built
// by hand. Qt Test runs a slot once for each row of the slot with the same name and _data.
class TestCliSupplies : public QObject
{
    Q_OBJECT

private slots:
    void selection_data();
    void selection();
    void inventoryOptions();
    void refusals_data();
    void refusals();
    void namesInWatch();
    void namesInTable();
    void prometheusFormat();
    void prometheusFeed();
};

void TestCliSupplies::selection_data()
{
    // In the arguments, the environment and the expected pairs, %1 and %2 are the two
    // supplies' addresses and %3 the temporary folder; the store names the first supply.
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QStringList>("environment");
    QTest::addColumn<QStringList>("chosen");
    QTest::addRow("one by name") << QStringList{"--supply", "QD2"} << QStringList{}
                                 << QStringList{"%2=QD2"};
    // The reverse of the inventory's order, so a result sorted by file position would fail here.
    QTest::addRow("names in the order given") << QStringList{"--supply", "QD2", "--supply", "QF1"}
                                              << QStringList{} << QStringList{"%2=QD2", "%1=QF1"};
    QTest::addRow("all in the inventory's order")
        << QStringList{"--all"} << QStringList{} << QStringList{"%1=QF1", "%2=QD2"};
    // The inventory lists %1 as QF1, yet a supply chosen by its address comes out without a name.
    QTest::addRow("an address and a name") << QStringList{"--host", "%1", "--supply", "QD2"}
                                           << QStringList{} << QStringList{"%1=", "%2=QD2"};
    // This row brings its own command, so selection() adds none and the option stays behind it.
    QTest::addRow("after the command")
        << QStringList{"status", "--supply", "QD2"} << QStringList{} << QStringList{"%2=QD2"};
    QTest::addRow("POLVANE_HOST a name")
        << QStringList{} << QStringList{"POLVANE_HOST=QD2"} << QStringList{"%2=QD2"};
    QTest::addRow("POLVANE_HOST an address")
        << QStringList{} << QStringList{"POLVANE_HOST=%2"} << QStringList{"%2="};
    QTest::addRow("--host before POLVANE_HOST")
        << QStringList{"--host", "%1"} << QStringList{"POLVANE_HOST=QD2"} << QStringList{"%1="};
    // The file "other" lists only the second supply, and as B1, so this pair cannot come from the
    // default inventory.
    QTest::addRow("POLVANE_INVENTORY")
        << QStringList{"--all"} << QStringList{"POLVANE_INVENTORY=%3/other"}
        << QStringList{"%2=B1"};
    // Three inventories exist here, and C1 stands only in "third", so the name alone tells which
    // one was read.
    QTest::addRow("--inventory before POLVANE_INVENTORY")
        << QStringList{"--all", "--inventory", "%3/third"}
        << QStringList{"POLVANE_INVENTORY=%3/other"} << QStringList{"%1=C1"};
    // With nothing chosen, the supply the store was made with is used. It gets no name, though the
    // inventory has one for its address.
    QTest::addRow("the store without a name")
        << QStringList{} << QStringList{} << QStringList{"%1="};
}

// Sets up the same two supplies and three inventories for each row, then fills the row's
// placeholders with this run's addresses and folder. The default inventory lies in the store's
// folder, the other two outside it, so they are read only when pointed to.
void TestCliSupplies::selection()
{
    QFETCH(QStringList, arguments);
    QFETCH(QStringList, environment);
    QFETCH(QStringList, chosen);
    const auto first = startSupply();
    const auto second = startSupply();
    const Store store(first->address());
    QTemporaryDir folder;
    writeFile(defaultInventory(store),
              QStringLiteral("# ring\nQF1 %1\nQD2 %2\n").arg(first->address(), second->address()));
    writeFile(folder.filePath("other"), QStringLiteral("B1 %1\n").arg(second->address()));
    writeFile(folder.filePath("third"), QStringLiteral("C1 %1\n").arg(first->address()));
    // Takes the list by value, so the loop edits a copy and the fetched row stays as it was. The
    // same filling serves arguments, environment and expected pairs, which keeps the three in
    // step.
    const auto filled = [&](QStringList texts) {
        for (QString &text : texts)
            text.replace("%1", first->address())
                .replace("%2", second->address())
                .replace("%3", folder.path());
        return texts;
    };
    QStringList all = filled(arguments);
    // Rows that name no command get "status" at the end, which puts their options before the
    // command.
    if (!all.contains("status"))
        all << "status";
    const Run result =
        run(store, QStringList{"--json"} + all, 30000, environmentOf(filled(environment)));
    // Checked before the pairs, so a refused run shows its own message instead of a difference
    // from an empty list.
    QVERIFY2(result.exitCode == 0, result.err.constData());
    QCOMPARE(hostsAndNames(result.out), filled(chosen));
}

void TestCliSupplies::inventoryOptions()
{
    sim::SupplyOptions options;
    // The port differs from the 10001 used elsewhere, so the supply is reached only if the
    // inventory line's port gets through to the link.
    options.commandPort = 10002;
    options.transport = sim::Transport::Udp;
    const auto supply = startSupply(options);
    const Store store(supply->address());
    writeFile(defaultInventory(store),
              QStringLiteral("UDP1 %1 port=10002 transport=udp wait=200\n").arg(supply->address()));

    const Run reached = run(store, {"--supply", "UDP1", "--json", "status"});
    QVERIFY2(reached.exitCode == 0, reached.err.constData());
    QCOMPARE(hostsAndNames(reached.out), QStringList{supply->address() + "=UDP1"});
    // MRI asks for the current; its arrival shows that the simulator itself was read and the name
    // did not just pass through.
    QVERIFY(commands(*supply).contains("MRI\r\n"));

    // The command line's port wins over the inventory's, here onto a port nothing serves.
    const Run overridden = run(store, {"--supply", "UDP1", "--port", "10001", "status"});
    // Exit code 3 stands for a supply that could not be read, unlike the 2 of a refused command
    // line: the name was resolved, and only the link failed.
    QCOMPARE(overridden.exitCode, 3);
    QVERIFY2(overridden.err.contains(supply->address().toUtf8()), overridden.err.constData());
}

void TestCliSupplies::refusals_data()
{
    // %1 is the supply's address, %f the inventory file.
    QTest::addColumn<QString>("inventory");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QStringList>("environment");
    QTest::addColumn<QString>("message");
    QTest::addRow("a broken line") << "# ring\nQF1 %1\nQD2 127.0.0.010\n"
                                   << QStringList{"--all"} << QStringList{}
                                   << "polvane: %f:3: Not a numeric IPv4 address: 127.0.0.010";
    // Both lines are reported in one run, not just the first. Port 0 lies just below the range of
    // 1 to 65535, and a wait of 5 below that of 10 to 1000.
    QTest::addRow("every broken line")
        << "QF1 %1 port=0\nQF1 %1 wait=5\n"
        << QStringList{"--supply", "QF1"} << QStringList{}
        << "polvane: %f:1: port=0 is not a port from 1 to 65535\npolvane: %f:2: wait=5 is not an "
           "answer wait of 10 to 1000 milliseconds";
    // Names are case-sensitive: qf1 does not find QF1 but earns it as a hint. QF9 in a later row,
    // a different name altogether, gets no hint.
    QTest::addRow("an unknown name")
        << "QF1 %1\n"
        << QStringList{"--supply", "qf1"} << QStringList{}
        << "polvane: the inventory %f names no supply qf1; did you mean QF1? (see polvane --help)";
    // The null string tells refusals() to write no file at all; an empty but present inventory has
    // a message of its own in the next row.
    QTest::addRow("no inventory") << QString() << QStringList{"--all"} << QStringList{}
                                  << "polvane: cannot read the inventory %f: No such file or "
                                     "directory";
    QTest::addRow("an empty inventory")
        << "# none yet\n"
        << QStringList{"--all"} << QStringList{} << "polvane: the inventory %f names no supply";
    // The different port does not make these two separate supplies: the address alone decides.
    QTest::addRow("one address for two")
        << "QF1 %1\nQD2 %1 port=10002\n"
        << QStringList{"--all"} << QStringList{}
        << "polvane: QF1 and QD2 share the address %1; name one of them (see polvane --help)";
    QTest::addRow("POLVANE_HOST neither") << "QF1 %1\n"
                                          << QStringList{} << QStringList{"POLVANE_HOST=127.1"}
                                          << "polvane: POLVANE_HOST gives \"127.1\": neither a "
                                             "numeric IPv4 address nor a supply name";
    QTest::addRow("POLVANE_HOST unknown")
        << "QF1 %1\n"
        << QStringList{} << QStringList{"POLVANE_HOST=QF9"}
        << "polvane: the inventory %f names no supply QF9 (see polvane --help)";
    // Nothing needs to serve the second address, as the refusal comes before any supply is
    // contacted. The row has its own command, "on", so no "status" is added.
    QTest::addRow("all for a command of one supply")
        << "QF1 %1\nQD2 127.0.0.1\n"
        << QStringList{"--all", "on", "--yes"} << QStringList{}
        << "polvane: on talks to one supply; give one --host (see polvane --help)";
}

void TestCliSupplies::refusals()
{
    QFETCH(QString, inventory);
    QFETCH(QStringList, arguments);
    QFETCH(QStringList, environment);
    QFETCH(QString, message);
    const auto supply = startSupply();
    const Store store(supply->address());
    const QString file = defaultInventory(store);
    // Tests for null, not for empty, so that a row can ask for a missing inventory.
    if (!inventory.isNull())
        writeFile(file, QString(inventory).replace("%1", supply->address()));
    if (!arguments.contains("on"))
        arguments << "status";
    const Run result = run(store, arguments, 30000, environmentOf(environment));
    QCOMPARE(result.exitCode, 2);
    // The whole of stderr is compared, with only the outer white space removed, so an extra line
    // or a second message fails too.
    QCOMPARE(QString::fromUtf8(result.err).trimmed(),
             message.replace("%f", file).replace("%1", supply->address()));
    // An opened link starts with the TEST command, so an empty list shows that the run was refused
    // before even that was sent.
    QCOMPARE(commands(*supply), QStringList{});
}

void TestCliSupplies::namesInWatch()
{
    const auto first = startSupply();
    const auto second = startSupply();
    // Two clearly different currents, so a name attached to the wrong supply's row shows up.
    first->setReply("MRI", "MRI:1.2500\r");
    second->setReply("MRI", "MRI:-3.5000\r");
    const Store store(first->address());
    writeFile(defaultInventory(store),
              QStringLiteral("QF1 %1\nQD2 %2\n").arg(first->address(), second->address()));
    // Address to "name|current", with the number as the output prints it: the reply 1.2500 becomes
    // 1.25. An unexpected host looks up an empty string and so fails the comparison.
    const QMap<QString, QString> expected = {{first->address(), "QF1|1.25"},
                                             {second->address(), "QD2|-3.5"}};

    // The name is the CSV's last column, so the columns before it keep their places.
    const Run csv = run(store, {"--all", "watch", "--duration", "1", "--interval", "200"});
    QVERIFY2(csv.exitCode == 0, csv.err.constData());
    const QStringList lines = QString::fromUtf8(csv.out).split('\n', Qt::SkipEmptyParts);
    QCOMPARE(lines.value(0), QStringLiteral("time,host,current,voltage,dc_link,temp_shunt,"
                                            "temp_mosfet,output,fault,status_word,name"));
    // The header and at least four rows. One second at 200 ms allows about five samples of each
    // supply, so a slow machine has room to spare.
    QVERIFY(lines.size() >= 5);
    for (const QString &line : lines.mid(1)) {
        const QStringList fields = line.split(',');
        QCOMPARE(fields.size(), 11);
        // Column 10 is the name, 2 the current and 1 the host, so a row has to agree with itself,
        // whichever supply it belongs to.
        QCOMPARE(fields.at(10) + '|' + fields.at(2), expected.value(fields.at(1)));
    }

    // One supply by address and one by name in the same run. The second is listed as QD2, but
    // choosing it by address must leave it nameless.
    const Run json = run(store, {"--json", "--host", second->address(), "--supply", "QF1", "watch",
                                 "--duration", "1", "--interval", "200"});
    QVERIFY2(json.exitCode == 0, json.err.constData());
    int named = 0;
    for (const QByteArray &line : json.out.split('\n')) {
        // The newline that ends the output leaves an empty piece after the split.
        if (line.isEmpty())
            continue;
        const QJsonObject object = QJsonDocument::fromJson(line).object();
        const QString host = object.value("host").toString();
        if (host == second->address()) {
            // In JSON the key is left out altogether rather than written empty.
            QVERIFY(!object.contains("name"));
            continue;
        }
        QCOMPARE(object.value("name").toString() + '|' +
                     QString::number(object.value("current").toDouble()),
                 expected.value(host));
        ++named;
    }
    // Without this count the loop would also pass on output that never mentions QF1.
    QVERIFY(named >= 2);

    // A run without names writes the columns it always wrote.
    const Run plain = run(store, {"--host", first->address(), "watch", "--duration", "0.5"});
    QCOMPARE(QString::fromUtf8(plain.out).section('\n', 0, 0),
             QStringLiteral("time,host,current,voltage,dc_link,temp_shunt,temp_mosfet,output,"
                            "fault,status_word"));
}

void TestCliSupplies::namesInTable()
{
    cli::Snapshot named;
    named.host = QStringLiteral("127.0.0.5");
    named.name = QStringLiteral("QF1");
    named[protocol::Reading::Current] = 1.25;
    cli::Snapshot plain;
    plain.host = QStringLiteral("127.0.0.66");
    plain[protocol::Reading::Current] = -3.5;

    const QStringList lines = cli::tableLines({named, plain});
    QCOMPARE(lines.size(), 3);
    QVERIFY2(lines.at(0).startsWith("name  host        current/A"), qPrintable(lines.at(0)));
    QVERIFY2(lines.at(1).startsWith("QF1   127.0.0.5   1.250"), qPrintable(lines.at(1)));
    QVERIFY2(lines.at(2).startsWith("      127.0.0.66  -3.500"), qPrintable(lines.at(2)));
    // The name column appears only if some snapshot has a name.
    QVERIFY(cli::tableLines({plain}).at(0).startsWith("host"));

    const QStringList status = cli::statusLines(named);
    // simplified() folds the padding between label and value, so the check does not depend on the
    // label's width.
    QCOMPARE(status.at(0).simplified(), QStringLiteral("name QF1"));
    QCOMPARE(status.at(1).simplified(), QStringLiteral("host 127.0.0.5"));
    QVERIFY(cli::statusLines(plain).at(0).startsWith("host"));
}

void TestCliSupplies::prometheusFormat()
{
    cli::FeedSupply answering;
    answering.sample.host = QStringLiteral("127.0.0.5");
    answering.sample.name = QStringLiteral("QF1");
    // Milliseconds here, seconds in the feed: 1767225600250 has to come out as 1767225600.25.
    answering.sample.time = QDateTime::fromMSecsSinceEpoch(1767225600250, Qt::UTC);
    // More digits than the three decimals of the table, to show that the feed does not round to
    // them.
    answering.sample[protocol::Reading::Current] = 1.23456789;
    answering.sample[protocol::Reading::Voltage] = -0.5;
    answering.sample[protocol::Reading::DcLink] = 48.25;
    answering.sample[protocol::Reading::ShuntTemp] = 25;
    answering.sample[protocol::Reading::MosfetTemp] = 31.5;
    // 0x09 is 8 + 1, two bits set. The table below expects it as output on 1, fault 1, warning 0
    // and the word itself in decimal, 9.
    answering.sample[protocol::Reading::Status] = 0x09; // on, a MOSFET overtemperature
    answering.answered = true;
    answering.readable = true;
    answering.samples = 7;
    answering.unanswered = 2;
    // A silent supply's sample: link health only, no reading carried from before.
    cli::FeedSupply silent;
    silent.sample.host = QStringLiteral("127.0.0.6");
    // A quote, a backslash and a newline are the characters the exposition format escapes in label
    // values; the string s below holds the escaped form.
    silent.sample.name = QStringLiteral("Q\"D\\2\n");
    silent.sample.time = answering.sample.time;
    // The answered and readable flags are left at their defaults, which have to come out as 0. All
    // 7 samples went unanswered.
    silent.samples = 7;
    silent.unanswered = 7;

    const QString text = cli::prometheusText({answering, silent});
    QVERIFY(text.endsWith('\n'));
    const QString a = QStringLiteral("{host=\"127.0.0.5\",name=\"QF1\"}");
    const QString s = QStringLiteral("{host=\"127.0.0.6\",name=\"Q\\\"D\\\\2\\n\"}");
    // A family that lists only a demands that the silent supply has no line there. The maps are
    // compared whole, so a stray 0 or an old value for s would fail.
    const struct {
        const char *name;
        const char *type;
        QMap<QString, QString> values;
    } expected[] = {
        {"polvane_link_up", "gauge", {{a, "1"}, {s, "0"}}},
        {"polvane_link_readable", "gauge", {{a, "1"}, {s, "0"}}},
        {"polvane_samples_total", "counter", {{a, "7"}, {s, "7"}}},
        {"polvane_unanswered_samples_total", "counter", {{a, "2"}, {s, "7"}}},
        {"polvane_last_sample_timestamp_seconds",
         "gauge",
         {{a, "1767225600.25"}, {s, "1767225600.25"}}},
        {"polvane_current_amperes", "gauge", {{a, "1.23456789"}}},
        {"polvane_voltage_volts", "gauge", {{a, "-0.5"}}},
        {"polvane_dc_link_volts", "gauge", {{a, "48.25"}}},
        {"polvane_shunt_temperature_celsius", "gauge", {{a, "25"}}},
        {"polvane_mosfet_temperature_celsius", "gauge", {{a, "31.5"}}},
        {"polvane_output_on", "gauge", {{a, "1"}}},
        {"polvane_fault", "gauge", {{a, "1"}}},
        {"polvane_warning", "gauge", {{a, "0"}}},
        {"polvane_status_word", "gauge", {{a, "9"}}},
    };
    QStringList families;
    for (const auto &family : expected) {
        const QString name = QLatin1String(family.name);
        families << name;
        QCOMPARE(metric(text, name), family.values);
        // HELP and TYPE once, right before the family's samples.
        const int help = text.indexOf("# HELP " + name + ' ');
        QVERIFY2(help >= 0, family.name);
        QCOMPARE(text.count("# HELP " + name + ' '), 1);
        const QString type = "# TYPE " + name + ' ' + family.type + '\n';
        // Takes the text from just after the HELP line's newline, as long as the expected TYPE
        // line, so anything between the two fails.
        QCOMPARE(text.mid(text.indexOf('\n', help) + 1, type.size()), type);
    }
    // Every line is a comment of a known family or a sample of one, and nothing else.
    for (const QString &line : text.split('\n', Qt::SkipEmptyParts)) {
        // In "# HELP name ..." the name is the third word; in a sample it is what stands before
        // the brace.
        const QString name =
            line.startsWith('#') ? line.section(' ', 2, 2) : line.section('{', 0, 0);
        QVERIFY2(families.contains(name), qPrintable(line));
    }
    // Before any sample, the file holds nothing.
    QCOMPARE(cli::prometheusText({}), QString());
}

void TestCliSupplies::prometheusFeed()
{
    const auto first = startSupply();
    const auto second = startSupply();
    first->setReply("MRI", "MRI:1.2500\r");
    second->setReply("MRI", "MRI:-3.5000\r");
    const Store store(first->address());
    writeFile(defaultInventory(store),
              QStringLiteral("QF1 %1\nQD2 %2\n").arg(first->address(), second->address()));
    QTemporaryDir folder;
    const QString feed = folder.filePath("polvane.prom");
    const QString qf1 = QStringLiteral("{host=\"%1\",name=\"QF1\"}").arg(first->address());
    const QString qd2 = QStringLiteral("{host=\"%1\",name=\"QD2\"}").arg(second->address());

    // Started in the background rather than through run(), because the feed has to be read while
    // the child is still rewriting it. The 20 seconds only bound a failing test; terminate() below
    // ends a good one.
    QProcess watch;
    start(watch, store,
          {"--all", "watch", "--prometheus", feed, "--interval", "100", "--duration", "20"});
    // The feed alone: no rows on a stdout that is no terminal.
    QElapsedTimer clock;
    clock.start();
    bool both = false;
    while (!both && clock.elapsed() < 10000) {
        QTest::qWait(20);
        const QString text = readAll(feed);
        // Both supplies must stand in one and the same reading of the file. Until the feed exists
        // the map is empty and the loop goes on.
        both = metric(text, "polvane_current_amperes") ==
               QMap<QString, QString>{{qf1, "1.25"}, {qd2, "-3.5"}};
    }
    QVERIFY(both);
    // Read while it is rewritten, the file is always whole: never empty, never cut.
    second->setFault(sim::Fault::Silent);
    bool silentSeen = false;
    for (clock.restart(); clock.elapsed() < 6000 && !silentSeen;) {
        const QString text = readAll(feed);
        // The status word is the last family, so a complete file ends with one of its lines: QD2's
        // while that supply answers, QF1's once QD2 has dropped out. An empty or cut file ends in
        // neither.
        QVERIFY2(text.endsWith("polvane_status_word" + qd2 + " 0\n") ||
                     text.endsWith("polvane_status_word" + qf1 + " 0\n"),
                 qPrintable(text.right(200)));
        const QMap<QString, QString> up = metric(text, "polvane_link_up");
        // The line has to be there and say 0; a missing one gives an empty string and does not
        // count as silence.
        silentSeen = up.value(qd2) == "0";
        if (silentSeen) {
            QCOMPARE(up.value(qf1), QStringLiteral("1"));
            // A supply that does not answer has no current, rather than its last one.
            QCOMPARE(metric(text, "polvane_current_amperes"),
                     (QMap<QString, QString>{{qf1, "1.25"}}));
        }
        // Far shorter than the 100 ms between samples, so the reads fall at many different moments
        // of a rewrite.
        QTest::qWait(5);
    }
    QVERIFY(silentSeen);
    // On Unix this sends SIGTERM, so the clean-up checked below has to happen on a signal and not
    // only when the duration runs out.
    watch.terminate();
    QVERIFY(watch.waitForFinished(10000));
    QCOMPARE(watch.readAllStandardOutput(), QByteArray());
    // The run leaves neither its temporary files nor a feed of values no longer read.
    QCOMPARE(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden | QDir::System),
             QStringList{});

    // A FIFO or a folder is never replaced by the feed.
    const QString fifo = folder.filePath("fifo");
    // Nothing reads from this FIFO, so a plain blocking open for writing would hang; the run has
    // to look at the file's type first.
    QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const Run refused = run(store, {"--all", "watch", "--prometheus", fifo, "--duration", "1"});
    QCOMPARE(refused.exitCode, 2);
    QCOMPARE(refused.errLines(),
             QStringList{QStringLiteral("polvane: --prometheus %1: not a regular file").arg(fifo)});
    struct stat info {
    };
    // The message alone would not show that the path was left alone, so the file's type is looked
    // up again after the run.
    QVERIFY(::stat(QFile::encodeName(fifo).constData(), &info) == 0 && S_ISFIFO(info.st_mode));
    // A missing folder is refused like a bad option, not created.
    const Run nowhere = run(store, {"--all", "watch", "--prometheus",
                                    folder.filePath("missing/polvane.prom"), "--duration", "1"});
    QCOMPARE(nowhere.exitCode, 2);
}

// The guiless main sets up a QCoreApplication, so no display is needed. The .moc include below is
// required because a class with Q_OBJECT is defined in a .cpp file.
QTEST_GUILESS_MAIN(TestCliSupplies)
#include "tst_cli_supplies.moc"
