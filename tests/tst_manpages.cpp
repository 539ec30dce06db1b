// SPDX-License-Identifier: MIT
// Each program's manual page and its --help name the same options, so neither falls behind
// when an option is added, renamed or dropped.

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QStringList>
#include <QtTest>

namespace {

// An option as both texts write it: one or two dashes and a letter, not inside a word.
const QRegularExpression optionPattern(QStringLiteral("(?<![\\w-])(--?[A-Za-z][A-Za-z0-9-]*)"));

QSet<QString> optionsIn(const QString &text)
{
    QSet<QString> found;
    auto matches = optionPattern.globalMatch(text);
    while (matches.hasNext())
        found.insert(matches.next().captured(1));
    return found;
}

// The options of a help text's option column: the first column of each line indented by one
// to four spaces whose entry starts with a dash. Options named in descriptions do not count.
QSet<QString> helpOptions(const QString &help)
{
    static const QRegularExpression entry(QStringLiteral("^ {1,4}(-.*?)(?: {2,}|$)"),
                                          QRegularExpression::MultilineOption);
    QSet<QString> found;
    auto matches = entry.globalMatch(help);
    while (matches.hasNext())
        found.unite(optionsIn(matches.next().captured(1)));
    return found;
}

// The commands a help text lists under "Commands:", each with its own subcommands (a first
// column such as "mem read|write|diff" gives three); "help" only shows the others' help.
QList<QStringList> commandsIn(const QString &help)
{
    QList<QStringList> commands;
    const int start = help.indexOf(QStringLiteral("\nCommands:\n"));
    if (start < 0)
        return commands;
    for (const QString &line : help.mid(start + 11).split(QLatin1Char('\n'))) {
        if (!line.startsWith(QStringLiteral("  ")))
            break;
        const QString column = line.trimmed().split(QRegularExpression(QStringLiteral(" {2,}")))[0];
        for (const QString &name : column.split(QStringLiteral(", "))) {
            const QStringList words = name.split(QLatin1Char(' '));
            if (words[0] == QLatin1String("help"))
                continue;
            if (words.size() > 1 && words[1].contains(QLatin1Char('|'))) {
                for (const QString &sub : words[1].split(QLatin1Char('|')))
                    commands.append({words[0], sub});
            } else {
                commands.append({words[0]});
            }
        }
    }
    return commands;
}

// A manual page's roff source as plain text, line by line.
QStringList manLines(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return {};
    QString text = QString::fromUtf8(file.readAll());
    text.replace(QStringLiteral("\\-"), QStringLiteral("-"));
    text.remove(QRegularExpression(QStringLiteral("\\\\f[BIRP]")));
    return text.split(QLatin1Char('\n'));
}

// The options a manual page documents: those in its synopsis and in the tags of its
// indented paragraphs (the line after each .TP).
QSet<QString> manOptions(const QStringList &lines)
{
    QSet<QString> found;
    bool synopsis = false;
    for (int i = 0; i < lines.size(); ++i) {
        if (lines[i].startsWith(QStringLiteral(".SH")))
            synopsis = lines[i] == QLatin1String(".SH SYNOPSIS");
        else if (synopsis || (i > 0 && lines[i - 1] == QLatin1String(".TP")))
            found.unite(optionsIn(lines[i]));
    }
    return found;
}

QString run(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(30000)) {
        process.kill();
        process.waitForFinished();
        return QString();
    }
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return QString();
    return QString::fromUtf8(process.readAllStandardOutput());
}

QString manPage(const QString &name)
{
    return QStringLiteral(VP_SOURCE_DIR "/docs/man/%1.1").arg(name);
}

QStringList sorted(QSet<QString> set)
{
    QStringList list(set.begin(), set.end());
    list.sort();
    return list;
}

} // namespace

class TestManPages : public QObject
{
    Q_OBJECT

private slots:
    void optionsMatchHelp_data();
    void optionsMatchHelp();
    void simulatorFaultModesDocumented();
};

void TestManPages::optionsMatchHelp_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QString>("page");

    QTest::newRow("visual-polvane") << VP_VISUAL_POLVANE << manPage("visual-polvane");
    QTest::newRow("polvane") << VP_POLVANE << manPage("polvane");
    QTest::newRow("polvane-sim") << VP_POLVANE_SIM << manPage("polvane-sim");
    if (!QStringLiteral(VP_POLVANE_TANGO).isEmpty())
        QTest::newRow("polvane-tango") << VP_POLVANE_TANGO << manPage("polvane-tango");
    if (!QStringLiteral(VP_POLVANE_MONITOR).isEmpty())
        QTest::newRow("polvane-monitor") << VP_POLVANE_MONITOR << manPage("polvane-monitor");
}

// The options of the program's --help, and of each of its commands' --help, are the options
// its manual page documents, no more and no fewer.
void TestManPages::optionsMatchHelp()
{
    QFETCH(QString, program);
    QFETCH(QString, page);

    const QString help = run(program, {QStringLiteral("--help")});
    QVERIFY2(!help.isEmpty(), qPrintable(program + " --help failed or printed nothing"));
    QSet<QString> inHelp = helpOptions(help);
    for (QStringList command : commandsIn(help)) {
        command.append(QStringLiteral("--help"));
        const QString commandHelp = run(program, command);
        QVERIFY2(!commandHelp.isEmpty(), qPrintable(command.join(' ') + " failed"));
        inHelp.unite(helpOptions(commandHelp));
    }
    const QStringList lines = manLines(page);
    QVERIFY2(!lines.isEmpty(), qPrintable(page + " cannot be read"));
    const QSet<QString> inPage = manOptions(lines);

    QVERIFY2(!inHelp.isEmpty(), qPrintable(help));
    const QString missing = sorted(inHelp - inPage).join(' ');
    QVERIFY2(missing.isEmpty(), qPrintable(page + " lacks " + missing));
    const QString unknown = sorted(inPage - inHelp).join(' ');
    QVERIFY2(unknown.isEmpty(), qPrintable("--help lacks " + unknown + ", which " + page + " has"));
}

// The simulator's page describes every fault mode its --help names, in --fault's paragraph.
void TestManPages::simulatorFaultModesDocumented()
{
    const QString help = run(VP_POLVANE_SIM, {QStringLiteral("--help")});
    const QRegularExpression list(QStringLiteral("Misbehaviour: (.*?), optionally"),
                                  QRegularExpression::DotMatchesEverythingOption);
    const QString names = list.match(help).captured(1).simplified();
    const QStringList modes =
        names.split(QRegularExpression(QStringLiteral(",\\s*|\\s+or\\s+")), Qt::SkipEmptyParts);
    QVERIFY2(modes.size() > 1, qPrintable(help));

    const QStringList lines = manLines(manPage("polvane-sim"));
    const int tag = lines.indexOf(QRegularExpression(QStringLiteral("\\.BI? --fault .*")));
    QVERIFY2(tag > 0, "polvane-sim.1 has no --fault paragraph");
    const int end = lines.indexOf(QStringLiteral(".TP"), tag);
    const QString paragraph = lines.mid(tag + 1, end - tag - 1).join(QLatin1Char('\n'));
    QStringList missing;
    for (const QString &mode : modes) {
        const QRegularExpression word(
            QStringLiteral("(?<![\\w-])%1(?![\\w-])").arg(QRegularExpression::escape(mode)));
        if (!paragraph.contains(word))
            missing.append(mode);
    }
    QVERIFY2(missing.isEmpty(), qPrintable("polvane-sim.1 lacks " + missing.join(' ')));
}

QTEST_GUILESS_MAIN(TestManPages)
#include "tst_manpages.moc"
