// Parameter files: the line format, saving and loading through the dialogs, and
// what the operator sees when a file cannot be written or read.

#include "memoryhelpers.h"
#include "panelfixture.h"

#include "protocol/paramfile.h"

#include <QDir>
#include <QFileDialog>
#include <QLocalServer>
#include <QPushButton>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTextStream>
#include <QTimer>

#include <csignal>
#include <sys/resource.h>

using namespace memorytest;

namespace {

void saveFile(PanelFixture &f, const QString &path)
{
    f.watcher.arm(choosePath(path));
    f.widget<QPushButton>("save_mem_button")->click();
    f.watcher.disarm();
}

// The file as text in the encoding the panel writes it with.
QString readText(const QString &path)
{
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
    explicit FileSizeCap(rlim_t bytes)
    {
        getrlimit(RLIMIT_FSIZE, &saved);
        previousHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit capped = saved;
        capped.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &capped);
    }
    ~FileSizeCap()
    {
        setrlimit(RLIMIT_FSIZE, &saved);
        std::signal(SIGXFSZ, previousHandler);
    }

private:
    rlimit saved{};
    void (*previousHandler)(int) = nullptr;
};

} // namespace

class TestParamFile : public QObject
{
    Q_OBJECT

private slots:
    void fileLine_data();
    void fileLine();
    void parseLine_data();
    void parseLine();

    void dialogsAndCancel_data();
    void dialogsAndCancel();
    void saveThenLoadRoundTrip();
    void rowsWithoutItemSavedEmpty();
    void lineBreakInValueStaysOutOfFile();
    void loadFillsNamedRows_data();
    void loadFillsNamedRows();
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
    QTest::newRow("value with colons") << 26 << "2024-01-31 10:15"
                                       << "26:2024-01-31 10:15";
    QTest::newRow("value with blanks") << 27 << " PS 7 "
                                       << "27: PS 7 ";
}

void TestParamFile::fileLine()
{
    QFETCH(int, row);
    QFETCH(QString, value);
    QFETCH(QString, line);
    QCOMPARE(memory::paramFileLine(row, value), line);
    const memory::ParamLine back = memory::parseParamFileLine(line);
    QCOMPARE(back.row, row);
    QCOMPARE(back.value, value);
}

void TestParamFile::parseLine_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<int>("row");
    QTest::addColumn<QString>("value");
    QTest::newRow("plain") << "14:0.25" << 14 << "0.25";
    QTest::newRow("everything after the first colon") << "22:SN:0042:b" << 22 << "SN:0042:b";
    QTest::newRow("no colon") << "7" << 7 << "";
    QTest::newRow("empty line") << "" << 0 << "";
    QTest::newRow("not a number") << "abc:x" << 0 << "x";
    QTest::newRow("no row") << ":x" << 0 << "x";
    QTest::newRow("negative row") << "-1:x" << -1 << "x";
    QTest::newRow("row past the table") << "31:x" << 31 << "x";
    QTest::newRow("fraction is no row") << "1.5:x" << 0 << "x";
}

void TestParamFile::parseLine()
{
    QFETCH(QString, line);
    const memory::ParamLine parsed = memory::parseParamFileLine(line);
    QTEST(parsed.row, "row");
    QTEST(parsed.value, "value");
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
    if (button == "load_mem_button")
        QVERIFY(writeFile(typed, "13:new\n"));

    QString title;
    QString directory;
    QStringList filters;
    int mode = -1;
    bool confirms = false;
    f.watcher.arm([&](QWidget *dialog) {
        auto *files = qobject_cast<QFileDialog *>(dialog);
        if (!files)
            return;
        title = files->windowTitle();
        directory = files->directory().canonicalPath();
        filters = files->nameFilters();
        mode = files->acceptMode();
        confirms = !files->testOption(QFileDialog::DontConfirmOverwrite);
        files->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"))->setText(typed);
        QTimer::singleShot(0, files, &QDialog::reject);
    });
    f.widget<QPushButton>(button.constData())->click();
    f.watcher.disarm();

    QTEST(title, "caption");
    QTEST(mode, "mode");
    QCOMPARE(directory, QDir("..").canonicalPath());
    QCOMPARE(filters, QStringList({"K71 EEPROM (*.QX3)", "All (*.*)"}));
    QVERIFY(confirms);
    QVERIFY(!f.watcher.seen());
    QCOMPARE(valueColumn(memTable(f)).count("old"), 31);
    QCOMPARE(QFile::exists(typed), button == "load_mem_button");
}

void TestParamFile::saveThenLoadRoundTrip()
{
    QTemporaryDir dir;
    PanelFixture f;
    f.supply().setCell(22, "SN:0042");
    f.supply().setCell(26, "2024-01-31 10:15");
    QVERIFY(f.connectPanel());
    f.tickThroughConnect();
    const QStringList read = valueColumn(memTable(f));
    QVERIFY(!read.contains(noItem));
    const QString path = dir.filePath("read.QX3");

    saveFile(f, path);

    QString expected;
    for (int row = 0; row < 31; ++row)
        expected += QString("%1:%2\n").arg(row).arg(read.at(row));
    QCOMPARE(readText(path), expected);
    QVERIFY(!readFile(path).contains('\r'));

    f.widget<QPushButton>("clear_table_button")->click();
    loadFile(f, path);
    QCOMPARE(valueColumn(memTable(f)), read);
    QCOMPARE(memTable(f)->item(22, 1)->text(), QString("SN:0042"));
}

void TestParamFile::rowsWithoutItemSavedEmpty()
{
    QTemporaryDir dir;
    QVERIFY(writeFile(dir.filePath("pid.QX3"), "13:0.5\n14:0.25\n15:\n"));
    PanelFixture f;
    loadFile(f, dir.filePath("pid.QX3"));

    saveFile(f, dir.filePath("saved.QX3"));

    QString expected;
    for (int row = 0; row < 31; ++row)
        expected += QString::number(row) + ':' +
                    (row == 13   ? "0.5"
                     : row == 14 ? "0.25"
                                 : "") +
                    '\n';
    QCOMPARE(readText(dir.filePath("saved.QX3")), expected);
    QVERIFY(f.commands().isEmpty());
}

void TestParamFile::lineBreakInValueStaysOutOfFile()
{
    // A reply can carry a line feed before its CR; saved as it stands, its
    // second half would land in row 5 on loading.
    QTemporaryDir dir;
    PanelFixture f;
    QVERIFY(fillWithOld(f, dir));
    memTable(f)->setItem(27, 1, new QTableWidgetItem("PS\n5:x"));
    const QString path = dir.filePath("saved.QX3");

    saveFile(f, path);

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
    QCOMPARE(loaded.takeAt(27), noItem);
    QCOMPARE(loaded.count("old"), 30);
}

void TestParamFile::loadFillsNamedRows_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QStringList>("values");

    QByteArray ascending;
    QByteArray descending;
    QStringList all;
    for (int row = 0; row < 31; ++row) {
        const QByteArray line = QByteArray::number(row) + ":v" + QByteArray::number(row) + "\n";
        ascending += line;
        descending.prepend(line);
        all << QString("v%1").arg(row);
    }
    const auto only = [](const QMap<int, QString> &rows) {
        QStringList values = emptyColumn();
        for (auto it = rows.constBegin(); it != rows.constEnd(); ++it)
            values[it.key()] = it.value();
        return values;
    };

    QTest::newRow("ascending") << ascending << all;
    QTest::newRow("descending") << descending << all;
    QTest::newRow("rows 13 to 15 only") << QByteArray("13:0.5\n14:0.25\n15:0.125\n")
                                        << only({{13, "0.5"}, {14, "0.25"}, {15, "0.125"}});
    QTest::newRow("rows outside the table")
        << QByteArray("31:x\n-1:y\n100:z\n5:kept\n") << only({{5, "kept"}});
    QTest::newRow("values with colons") << QByteArray("26:2024-01-31 10:15\n22:SN:0042\n")
                                        << only({{22, "SN:0042"}, {26, "2024-01-31 10:15"}});
    QTest::newRow("CR LF line ends")
        << QByteArray("13:0.5\r\n14:0.25\r\n") << only({{13, "0.5"}, {14, "0.25"}});
    QTest::newRow("later line wins") << QByteArray("13:a\n13:b\n") << only({{13, "b"}});
    QTest::newRow("no number counts as row 0")
        << QByteArray("abc\n13:x\n") << only({{0, ""}, {13, "x"}});
    QTest::newRow("no final line feed") << QByteArray("13:0.5") << only({{13, "0.5"}});
    QTest::newRow("empty file") << QByteArray() << emptyColumn();
}

void TestParamFile::loadFillsNamedRows()
{
    QFETCH(QByteArray, content);
    QTemporaryDir dir;
    PanelFixture f;
    QVERIFY(fillWithOld(f, dir));
    QVERIFY(writeFile(dir.filePath("set.QX3"), content));

    loadFile(f, dir.filePath("set.QX3"));

    QTEST(valueColumn(memTable(f)), "values");
    QVERIFY(!f.watcher.seen());
    QVERIFY(f.commands().isEmpty());
}

void TestParamFile::pathThatCannotBeCreated()
{
    QTemporaryDir dir;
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
    QFile::remove(dir.filePath("old.QX3"));

    {
        // Room for less than the 31 lines of the new file.
        const FileSizeCap cap(40);
        saveFile(f, path);
    }

    // The first box asks whether to replace the file; the last one is ours.
    QCOMPARE(f.watcher.count(), 2);
    QCOMPARE(f.watcher.title, QString("Visual Polvane"));
    QCOMPARE(f.watcher.text, "Cannot write " + path);
    QCOMPARE(readFile(path), good);
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList({"good.QX3"}));
}

void TestParamFile::fileThatCannotBeRead()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("socket.QX3");
    // A socket exists like a file, so the dialog takes it, but opening it fails.
    QLocalServer server;
    QVERIFY(server.listen(path));
    PanelFixture f;
    QVERIFY(fillWithOld(f, dir));

    loadFile(f, path);

    QVERIFY(f.watcher.seen());
    QCOMPARE(f.watcher.title, QString("Visual Polvane"));
    QCOMPARE(f.watcher.text, "Cannot read " + path);
    QCOMPARE(valueColumn(memTable(f)).count("old"), 31);
}

QTEST_MAIN(TestParamFile)
#include "tst_paramfile.moc"
