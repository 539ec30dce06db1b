// SPDX-License-Identifier: MIT
// Parameter files: the line format, saving and loading through the dialogs, and
// what the operator sees when a file cannot be written or read.

#include "memoryhelpers.h"
#include "panelfixture.h"

#include "protocol/paramfile.h"

#include <QDir>
#include <QFileDialog>
#include <QLocalServer>
#include <QPushButton>
#include <QRandomGenerator>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTextStream>
#include <QTimer>

#include <csignal>
#include <sys/resource.h>

using namespace memorytest;

namespace {

// Answers the save dialog with the given path. The watcher has to be armed before the click,
// because the dialog is answered while click() is still running; disarming afterwards keeps the
// path from being given to a later dialog.
void saveFile(PanelFixture &f, const QString &path)
{
    f.watcher.arm(choosePath(path));
    f.widget<QPushButton>("save_mem_button")->click();
    f.watcher.disarm();
}

// The file as text in the encoding the panel writes it with.
QString readText(const QString &path)
{
    // The file is opened without the Text flag, so line ends reach the caller as they are on disk.
    // A file that cannot be opened gives a null string, which fails a comparison with expected
    // lines.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    QTextStream in(&file);
    return in.readAll();
}

// Fills every row with "old", so a test sees which rows a load replaced or
// emptied; true when every row shows it.
bool fillWithOld(PanelFixture &f, const QTemporaryDir &dir)
{
    // Builds "0:old" to "30:old", one line for each of the 31 table rows, and brings them in
    // through the panel's own load. The file old.QX3 stays behind in dir, which matters to a test
    // that lists the directory.
    QByteArray content;
    for (int row = 0; row < 31; ++row)
        content += QByteArray::number(row) + ":old\n";
    if (!writeFile(dir.filePath("old.QX3"), content))
        return false;
    loadFile(f, dir.filePath("old.QX3"));
    return valueColumn(memTable(f)).count("old") == 31;
}

// Caps the size of files this process writes, as a full disk would, until destroyed.
class FileSizeCap
{
public:
    // The cap holds for the whole process, including a test log redirected to a file, so an
    // instance should live only around the save under test.
    explicit FileSizeCap(rlim_t bytes)
    {
        getrlimit(RLIMIT_FSIZE, &saved);
        // Going over the limit raises SIGXFSZ, whose default action ends the process. With the
        // signal ignored, the write fails with an error instead, which the save code can then
        // report. It is ignored before the cap is set, so the cap is never in force with the
        // default action.
        previousHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit capped = saved;
        // Only the soft limit is lowered. The hard limit stays as it was, so an unprivileged
        // process may raise the soft one again in the destructor.
        capped.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &capped);
    }
    ~FileSizeCap()
    {
        // The limit is lifted before the handler is put back; the other way round, a write between
        // the two calls could still end the process.
        setrlimit(RLIMIT_FSIZE, &saved);
        std::signal(SIGXFSZ, previousHandler);
    }

private:
    rlimit saved{};
    void (*previousHandler)(int) = nullptr;
};

} // namespace

// Qt Test runs the private slots in declaration order and calls each slot once for every row of
// its _data partner. fileLine, parseLine and readContent call the protocol functions directly; the
// other tests work through a PanelFixture. Each test makes its own fixture and temporary
// directory, so none relies on what an earlier one left behind.
class TestParamFile : public QObject
{
    Q_OBJECT

private slots:
    void fileLine_data();
    void fileLine();
    void parseLine_data();
    void parseLine();
    void readContent_data();
    void readContent();

    void dialogsAndCancel_data();
    void dialogsAndCancel();
    void saveThenLoadRoundTrip();
    void rowsWithoutItemLeftOut();
    void failedReadsStayOutOfFile();
    void lineBreakInValueStaysOutOfFile();
    void loadFillsNamedRows_data();
    void loadFillsNamedRows();
    void notAParameterFile_data();
    void notAParameterFile();
    void pathThatCannotBeCreated();
    void failedSaveKeepsOldFile();
    void fileThatCannotBeRead();
};

void TestParamFile::fileLine_data()
{
    QTest::addColumn<int>("row");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("line");
    QTest::newRow("number") << 13 << "0.5"
                            << "13:0.5";
    QTest::newRow("row 0") << 0 << "-1.25e-3"
                           << "0:-1.25e-3";
    QTest::newRow("empty value") << 30 << ""
                                 << "30:";
    // Only the first colon separates row and value, so later colons need no escaping when written.
    QTest::newRow("value with colons") << 26 << "2024-01-31 10:15"
                                       << "26:2024-01-31 10:15";
    // Blanks around a value belong to it; neither writing nor parsing may trim them.
    QTest::newRow("value with blanks") << 27 << " PS 7 "
                                       << "27: PS 7 ";
}

void TestParamFile::fileLine()
{
    QFETCH(int, row);
    QFETCH(QString, value);
    QFETCH(QString, line);
    QCOMPARE(protocol::paramFileLine(row, value), line);
    // Parsing the line just expected must give back the same row and value, which ties writer and
    // parser to one format.
    protocol::ParamLine back;
    QVERIFY(protocol::parseParamFileLine(line, &back));
    QCOMPARE(back.row, row);
    QCOMPARE(back.value, value);
}

void TestParamFile::parseLine_data()
{
    // Refused lines expect row 0 and an empty value, so a failed parse must not leave a half-read
    // row or value in the result.
    QTest::addColumn<QString>("line");
    QTest::addColumn<bool>("taken");
    QTest::addColumn<int>("row");
    QTest::addColumn<QString>("value");
    QTest::newRow("plain") << "14:0.25" << true << 14 << "0.25";
    // The split is at the first colon: "22:SN:0042:b" gives row 22 and value "SN:0042:b".
    QTest::newRow("everything after the first colon")
        << "22:SN:0042:b" << true << 22 << "SN:0042:b";
    QTest::newRow("empty value written on purpose") << "5:" << true << 5 << "";
    QTest::newRow("first row") << "0:x" << true << 0 << "x";
    QTest::newRow("last row") << "30:x" << true << 30 << "x";
    QTest::newRow("leading zero") << "07:x" << true << 7 << "x";
    QTest::newRow("value with blanks") << "27: PS 7 " << true << 27 << " PS 7 ";
    // Rows run from 0 to 30, so 31 is the first number out of range.
    QTest::newRow("row past the table") << "31:x" << false << 0 << "";
    // 2147483648 is one more than the largest 32-bit int; it must be refused, not wrap round to
    // some other number.
    QTest::newRow("beyond int") << "2147483648:big" << false << 0 << "";
    QTest::newRow("endless digits") << QString(400, QLatin1Char('1')) + ":x" << false << 0 << "";
    QTest::newRow("empty line") << "" << false << 0 << "";
    QTest::newRow("no colon") << "7" << false << 0 << "";
    QTest::newRow("no row") << ":x" << false << 0 << "";
    QTest::newRow("comment") << "#c:comment" << false << 0 << "";
    QTest::newRow("hexadecimal") << "0x9:hex" << false << 0 << "";
    QTest::newRow("exponent") << "1e1:exp" << false << 0 << "";
    QTest::newRow("fraction") << "1.5:x" << false << 0 << "";
    QTest::newRow("negative") << "-1:x" << false << 0 << "";
    QTest::newRow("plus sign") << "+1:x" << false << 0 << "";
    QTest::newRow("blank before") << " 1:x" << false << 0 << "";
    QTest::newRow("blank after") << "1 :x" << false << 0 << "";
    // The two bytes are the UTF-8 form of U+0663, an Arabic-Indic digit three. Unicode counts it
    // as a digit, so a check with QChar::isDigit would let it through; only 0 to 9 may name a row.
    QTest::newRow("other digits") << QString::fromUtf8("\xd9\xa3:x") << false << 0 << "";
}

void TestParamFile::parseLine()
{
    QFETCH(QString, line);
    protocol::ParamLine parsed;
    // QTEST compares with the named column of the current data row, so the expected values need no
    // QFETCH.
    QTEST(protocol::parseParamFileLine(line, &parsed), "taken");
    QTEST(parsed.row, "row");
    QTEST(parsed.value, "value");
}

void TestParamFile::readContent_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<int>("skipped");

    const QStringList two = {"13:a", "14:b"};
    QTest::newRow("LF") << QByteArray("13:a\n14:b\n") << true << two << 0;
    QTest::newRow("CR LF") << QByteArray("13:a\r\n14:b\r\n") << true << two << 0;
    // A CR ends a line on its own, but a CR directly followed by LF counts as one line end, not
    // two.
    QTest::newRow("bare CR") << QByteArray("13:a\r14:b\r") << true << two << 0;
    QTest::newRow("mixed line ends") << QByteArray("13:a\r14:b\n15:c\r\n16:d") << true
                                     << QStringList{"13:a", "14:b", "15:c", "16:d"} << 0;
    QTest::newRow("no final line end") << QByteArray("13:a\n14:b") << true << two << 0;
    // The first CR ends "13:a"; the CR LF after it ends an empty line, which is counted as
    // skipped.
    QTest::newRow("CR then CR LF is an empty line")
        << QByteArray("13:a\r\r\n14:b") << true << two << 1;
    QTest::newRow("LF CR is two line ends") << QByteArray("13:a\n\r14:b") << true << two << 1;
    // The blank lines at the start and in the middle make two skipped lines. The final line end
    // opens no further line, so it adds nothing to the count.
    QTest::newRow("blank lines skipped") << QByteArray("\n13:a\n\n14:b\n") << true << two << 2;
    // Five of the seven lines are refused: the comment, the hexadecimal and exponent rows, the
    // number beyond int and row 31.
    QTest::newRow("invalid lines skipped")
        << QByteArray("#c:comment\n13:a\n0x9:hex\n1e1:exp\n2147483648:big\n14:b\n31:x\n") << true
        << two << 5;
    // Reading does not sort or merge: both lines for row 14 come back in file order, and it is
    // left to the caller which one counts.
    QTest::newRow("order and repeats kept")
        << QByteArray("14:b\n13:a\n14:c\n") << true << QStringList{"14:b", "13:a", "14:c"} << 0;
    QTest::newRow("empty value kept") << QByteArray("5:\n") << true << QStringList{"5:"} << 0;
    QTest::newRow("empty file") << QByteArray() << false << QStringList() << 0;
    // The skipped lines are counted even when the file is refused for having no valid line.
    QTest::newRow("no valid line") << QByteArray("\n#x\nabc\n") << false << QStringList() << 3;

    // A line of "13:" and filler to exactly the limit, and one byte more.
    QByteArray atLimit = "13:" + QByteArray(protocol::maxParamFileSize - 4, 'x') + "\n";
    // Three bytes of "13:", the filler of the limit minus 4 and one line feed add up to exactly
    // the limit, which is still accepted.
    QTest::newRow("1 MiB") << atLimit << true
                           << QStringList{"13:" + QString(protocol::maxParamFileSize - 4, 'x')}
                           << 0;
    // The extra byte is only a blank line, yet the whole file is refused with no lines and a
    // skipped count of 0, unlike a file whose lines were all read and refused.
    QTest::newRow("1 MiB and a byte") << atLimit + "\n" << false << QStringList() << 0;
}

void TestParamFile::readContent()
{
    QFETCH(QByteArray, content);
    const protocol::ParamFile file = protocol::readParamFile(content);
    QStringList lines;
    // Turns the parsed lines back into text so that they can be compared as one string list, order
    // and repeats included.
    for (const protocol::ParamLine &line : file.lines)
        lines << protocol::paramFileLine(line.row, line.value);
    QTEST(file.accepted, "accepted");
    QTEST(lines, "lines");
    QTEST(file.skipped, "skipped");
}

void TestParamFile::dialogsAndCancel_data()
{
    QTest::addColumn<QByteArray>("button");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<int>("mode");
    QTest::newRow("save") << QByteArray("save_mem_button") << "Save File"
                          << int(QFileDialog::AcceptSave);
    QTest::newRow("load") << QByteArray("load_mem_button") << "Choose a parameter file to load"
                          << int(QFileDialog::AcceptOpen);
}

void TestParamFile::dialogsAndCancel()
{
    QFETCH(QByteArray, button);
    QTemporaryDir dir;
    PanelFixture f;
    QVERIFY(fillWithOld(f, dir));
    const QString typed = dir.filePath("typed.QX3");
    // The file to load has to exist and be valid, so that only the cancel can keep the table
    // unchanged. If it were loaded, row 13 would no longer show "old".
    if (button == "load_mem_button")
        QVERIFY(writeFile(typed, "13:new\n"));

    QString title;
    QString directory;
    QStringList filters;
    // -1 is neither of the two accept modes, so the mode check fails if no file dialog was seen.
    int mode = -1;
    bool confirms = false;
    // Runs during the click below and writes to the locals above by reference; they stay alive
    // until the watcher is disarmed.
    f.watcher.arm([&](QWidget *dialog) {
        auto *files = qobject_cast<QFileDialog *>(dialog);
        if (!files)
            return;
        title = files->windowTitle();
        directory = files->directory().canonicalPath();
        filters = files->nameFilters();
        mode = files->acceptMode();
        confirms = !files->testOption(QFileDialog::DontConfirmOverwrite);
        // Typing a name before cancelling shows that the name alone has no effect. "fileNameEdit"
        // is the object name of the name field in Qt's own file dialog, not in a native one.
        files->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"))->setText(typed);
        // Rejecting through a zero timer lets this handler return first; the dialog then closes
        // from its event loop. With the dialog as context object, the call is dropped if the
        // dialog is gone by then.
        QTimer::singleShot(0, files, &QDialog::reject);
    });
    f.widget<QPushButton>(button.constData())->click();
    f.watcher.disarm();

    QTEST(title, "caption");
    QTEST(mode, "mode");
    // The dialogs start in the parent of the working directory. Canonical paths on both sides keep
    // "..", and symbolic links, from making equal directories look different.
    QCOMPARE(directory, QDir("..").canonicalPath());
    QCOMPARE(filters, QStringList({"K71 EEPROM (*.QX3)", "All (*.*)"}));
    QVERIFY(confirms);
    QVERIFY(!f.watcher.seen());
    QCOMPARE(valueColumn(memTable(f)).count("old"), 31);
    // A cancelled save must not create the typed file; for the load case, the file written above
    // is still there.
    QCOMPARE(QFile::exists(typed), button == "load_mem_button");
}

void TestParamFile::saveThenLoadRoundTrip()
{
    QTemporaryDir dir;
    PanelFixture f;
    // Two values with colons go in, since these are what a careless split would damage on the way
    // back.
    f.supply().setCell(22, "SN:0042");
    f.supply().setCell(26, "2024-01-31 10:15");
    QVERIFY(f.connectPanel());
    f.tickThroughConnect();
    const QStringList read = valueColumn(memTable(f));
    // Every row needs an item here, because rows without one are left out of the file and the 31
    // expected lines would not match.
    QVERIFY(!read.contains(noItem));
    const QString path = dir.filePath("read.QX3");

    saveFile(f, path);

    QString expected;
    for (int row = 0; row < 31; ++row)
        expected += QString("%1:%2\n").arg(row).arg(read.at(row));
    QCOMPARE(readText(path), expected);
    // Checks the raw bytes, as the file is to have bare LF line ends.
    QVERIFY(!readFile(path).contains('\r'));

    // Emptying the table first makes sure that the values compared below come from the file and
    // not from the earlier read.
    f.widget<QPushButton>("clear_table_button")->click();
    loadFile(f, path);
    QCOMPARE(valueColumn(memTable(f)), read);
    QCOMPARE(memTable(f)->item(22, 1)->text(), QString("SN:0042"));
}

void TestParamFile::rowsWithoutItemLeftOut()
{
    QTemporaryDir dir;
    // Row 15 gets an item with empty text, which is not the same as having no item: it must be
    // saved as "15:", while the 28 rows not named must not appear at all.
    QVERIFY(writeFile(dir.filePath("pid.QX3"), "13:0.5\n14:0.25\n15:\n"));
    PanelFixture f;
    loadFile(f, dir.filePath("pid.QX3"));

    saveFile(f, dir.filePath("saved.QX3"));

    QCOMPARE(readText(dir.filePath("saved.QX3")), QString("13:0.5\n14:0.25\n15:\n"));
    // Loading and saving touch only the table and the file; nothing is sent to the supply.
    QVERIFY(f.commands().isEmpty());
}

void TestParamFile::failedReadsStayOutOfFile()
{
    // Cells whose reads are refused get no item; saved and loaded back, a
    // write run must still leave them alone on the supply.
    QTemporaryDir dir;
    PanelFixture f;
    const QList<int> refused = {5, 7, 9, 22};
    for (int cell : refused)
        f.supply().setCell(cell, "NAK");
    QVERIFY(f.connectPanel());
    f.tickThroughConnect();
    const QString path = dir.filePath("read.QX3");
    saveFile(f, path);

    QString expected;
    for (int row = 0; row < 31; ++row)
        if (!refused.contains(row))
            expected += QString("%1:%2\n").arg(row).arg(f.supply().cell(row));
    QCOMPARE(readText(path), expected);

    unlock(f);
    f.widget<QPushButton>("clear_table_button")->click();
    loadFile(f, path);
    // Drops the commands of the connect phase, so that the list below holds only what follows.
    f.supply().clearReceived();
    f.widget<QPushButton>("write_mem_button")->click();
    f.tick(32);

    const QStringList writes = withPrefix(f.commands(), "MWG");
    // 31 rows less the 4 refused ones leaves 27 writes. Had a refused row been saved as "5:", it
    // would load as an empty value and be sent as a write that blanks the cell.
    QCOMPARE(writes.size(), 27);
    for (int cell : refused)
        QVERIFY2(!writes.contains(QString("MWG:%1:\r\n").arg(cell)), qPrintable(writes.join(' ')));
}

void TestParamFile::lineBreakInValueStaysOutOfFile()
{
    // A reply can carry a line feed before its CR; saved as it stands, its
    // second half would land in row 5 on loading.
    QTemporaryDir dir;
    PanelFixture f;
    QVERIFY(fillWithOld(f, dir));
    // Puts the value straight into the table, which takes ownership of the item and deletes the
    // "old" one.
    memTable(f)->setItem(27, 1, new QTableWidgetItem("PS\n5:x"));
    const QString path = dir.filePath("saved.QX3");

    saveFile(f, path);

    // One bad value costs one message box and its own line; the other 30 rows are still saved.
    QCOMPARE(f.watcher.count(), 1);
    QCOMPARE(f.watcher.title, QString("Visual Polvane"));
    QCOMPARE(f.watcher.text, QString("Invalid value in cell N27"));
    QString expected;
    for (int row = 0; row < 31; ++row)
        if (row != 27)
            expected += QString::number(row) + ":old\n";
    QCOMPARE(readText(path), expected);

    loadFile(f, path);
    QStringList loaded = valueColumn(memTable(f));
    // Row 27 showed a value before the load, so finding no item proves that loading also empties
    // the rows a file does not name. Taking it out leaves 30 entries to count.
    QCOMPARE(loaded.takeAt(27), noItem);
    QCOMPARE(loaded.count("old"), 30);
}

void TestParamFile::loadFillsNamedRows_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QStringList>("values");
    QTest::addColumn<QString>("status");

    QByteArray ascending;
    QByteArray descending;
    QStringList all;
    // Builds the same 31 lines in both orders; prepending each line puts row 30 first. Both files
    // must fill the table alike.
    for (int row = 0; row < 31; ++row) {
        const QByteArray line = QByteArray::number(row) + ":v" + QByteArray::number(row) + "\n";
        ascending += line;
        descending.prepend(line);
        all << QString("v%1").arg(row);
    }
    // Builds the expected column: the given rows hold their values and the rest stay as in
    // emptyColumn().
    const auto only = [](const QMap<int, QString> &rows) {
        QStringList values = emptyColumn();
        for (auto it = rows.constBegin(); it != rows.constEnd(); ++it)
            values[it.key()] = it.value();
        return values;
    };

    // A null string compares equal to an empty one, so these rows expect no status text.
    const QString none;
    QTest::newRow("ascending") << ascending << all << none;
    QTest::newRow("descending") << descending << all << none;
    QTest::newRow("rows 13 to 15 only") << QByteArray("13:0.5\n14:0.25\n15:0.125\n")
                                        << only({{13, "0.5"}, {14, "0.25"}, {15, "0.125"}}) << none;
    QTest::newRow("rows outside the table") << QByteArray("31:x\n-1:y\n100:z\n5:kept\n")
                                            << only({{5, "kept"}}) << "Skipped 3 lines of set.QX3";
    // One skipped line and two get separate rows because the message switches between "line" and
    // "lines".
    QTest::newRow("one line skipped")
        << QByteArray("31:x\n5:kept\n") << only({{5, "kept"}}) << "Skipped 1 line of set.QX3";
    QTest::newRow("two lines skipped") << QByteArray("31:x\n5:kept\n-1:y\n") << only({{5, "kept"}})
                                       << "Skipped 2 lines of set.QX3";
    QTest::newRow("values with colons")
        << QByteArray("26:2024-01-31 10:15\n22:SN:0042\n")
        << only({{22, "SN:0042"}, {26, "2024-01-31 10:15"}}) << none;
    QTest::newRow("CR LF line ends")
        << QByteArray("13:0.5\r\n14:0.25\r\n") << only({{13, "0.5"}, {14, "0.25"}}) << none;
    QTest::newRow("bare CR line ends")
        << QByteArray("13:0.5\r14:0.25\r") << only({{13, "0.5"}, {14, "0.25"}}) << none;
    QTest::newRow("later line wins") << QByteArray("13:a\n13:b\n") << only({{13, "b"}}) << none;
    // Six lines are skipped, since the blank first line counts as well as the five that name no
    // row.
    QTest::newRow("lines that name no row skipped")
        << QByteArray("\n#c:comment\n13:x\n0x9:hex\n1e1:exp\n2147483648:big\nabc\n")
        << only({{13, "x"}}) << "Skipped 6 lines of set.QX3";
    QTest::newRow("empty value on purpose") << QByteArray("13:\n") << only({{13, ""}}) << none;
    QTest::newRow("no final line feed") << QByteArray("13:0.5") << only({{13, "0.5"}}) << none;
}

void TestParamFile::loadFillsNamedRows()
{
    QFETCH(QByteArray, content);
    QTemporaryDir dir;
    PanelFixture f;
    // With every row filled beforehand, a row that the load wrongly leaves alone shows up as
    // "old".
    QVERIFY(fillWithOld(f, dir));
    QVERIFY(writeFile(dir.filePath("set.QX3"), content));

    loadFile(f, dir.filePath("set.QX3"));

    QTEST(valueColumn(memTable(f)), "values");
    QTEST(statusText(f), "status");
    // Skipped lines are reported in the status text only; no message box may appear as long as one
    // line was valid.
    QVERIFY(!f.watcher.seen());
    QVERIFY(f.commands().isEmpty());
}

void TestParamFile::notAParameterFile_data()
{
    QTest::addColumn<QByteArray>("content");

    QByteArray noise(4096, '\0');
    // The fixed seed gives the same bytes on each run, so a failure can be repeated.
    QRandomGenerator bytes(14);
    for (char &byte : noise)
        byte = char(bytes.bounded(256));
    QByteArray manyRows;
    // Adds 7 valid bytes at a time until the size passes the limit, so that size alone is the
    // reason to refuse the file.
    while (manyRows.size() <= protocol::maxParamFileSize)
        manyRows += "13:0.5\n";

    QTest::newRow("empty") << QByteArray();
    QTest::newRow("blank lines") << QByteArray("\n\r\n\n");
    QTest::newRow("no line names a row")
        << QByteArray("#c:comment\n0x9:hex\n1e1:exp\n2147483648:big\n");
    QTest::newRow("random bytes") << noise;
    QTest::newRow("valid rows past 1 MiB") << manyRows;
    QTest::newRow("one line of 2 MiB") << "13:" + QByteArray(2 * 1024 * 1024, 'x') + "\n";
}

void TestParamFile::notAParameterFile()
{
    QFETCH(QByteArray, content);
    QTemporaryDir dir;
    PanelFixture f;
    fillWithOld(f, dir);
    const QString path = dir.filePath("set.QX3");
    writeFile(path, content);

    loadFile(f, path);

    QCOMPARE(f.watcher.count(), 1);
    QCOMPARE(f.watcher.title, QString("Visual Polvane"));
    QCOMPARE(f.watcher.text, "Not a parameter file: " + path);
    // A refused file must leave the table as it was, whereas an accepted one empties the rows it
    // does not name.
    QCOMPARE(valueColumn(memTable(f)).count("old"), 31);
}

void TestParamFile::pathThatCannotBeCreated()
{
    QTemporaryDir dir;
    // A plain file stands where the path needs a directory, so creating the file fails whatever
    // rights the user running the test has.
    QVERIFY(writeFile(dir.filePath("plain"), "not a directory\n"));
    const QString path = dir.filePath("plain/params.QX3");
    PanelFixture f;

    saveFile(f, path);

    QVERIFY(f.watcher.seen());
    QCOMPARE(f.watcher.title, QString("Visual Polvane"));
    QCOMPARE(f.watcher.text, "Cannot write " + path);
    QCOMPARE(readFile(dir.filePath("plain")), QByteArray("not a directory\n"));
}

void TestParamFile::failedSaveKeepsOldFile()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("good.QX3");
    const QByteArray good = "13:0.5\n14:0.25\n15:0.125\n";
    QVERIFY(writeFile(path, good));
    PanelFixture f;
    QVERIFY(fillWithOld(f, dir));
    // Removes the file left by fillWithOld, so that the directory listing at the end can expect
    // good.QX3 alone.
    QFile::remove(dir.filePath("old.QX3"));

    {
        // Room for less than the 31 lines of the new file.
        const FileSizeCap cap(40);
        // The new content would take 207 bytes: 10 lines of 6 and 21 lines of 7. The write
        // therefore fails at the cap of 40, and the block ends the cap before the checks run.
        saveFile(f, path);
    }

    // The first box asks whether to replace the file; the last one is ours.
    QCOMPARE(f.watcher.count(), 2);
    QCOMPARE(f.watcher.title, QString("Visual Polvane"));
    QCOMPARE(f.watcher.text, "Cannot write " + path);
    QCOMPARE(readFile(path), good);
    // Hidden files are listed too, so a temporary file left by the failed save would be noticed.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList({"good.QX3"}));
}

void TestParamFile::fileThatCannotBeRead()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("socket.QX3");
    // A socket exists like a file, so the dialog takes it, but opening it fails.
    QLocalServer server;
    // Given a full path, listen() creates the socket there on Unix. The server has to outlive the
    // load, because closing it removes the socket file.
    QVERIFY(server.listen(path));
    PanelFixture f;
    QVERIFY(fillWithOld(f, dir));

    loadFile(f, path);

    QVERIFY(f.watcher.seen());
    QCOMPARE(f.watcher.title, QString("Visual Polvane"));
    QCOMPARE(f.watcher.text, "Cannot read " + path);
    // A file that cannot be opened must not cost the operator the values already in the table.
    QCOMPARE(valueColumn(memTable(f)).count("old"), 31);
}

QTEST_MAIN(TestParamFile)
#include "tst_paramfile.moc"
