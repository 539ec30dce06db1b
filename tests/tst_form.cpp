// SPDX-License-Identifier: MIT
#include "ui_mainwindow.h"

#include "app/visualpolvane.h"
#include "panelfixture.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QDir>
#include <QGroupBox>
#include <QKeySequence>
#include <QLabel>
#include <QMainWindow>
#include <QPainter>
#include <QPushButton>
#include <QTabWidget>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QtTest>

// The form's own facts are checked on a bare window, so nothing the panel does
// after setupUi (stored settings, limits, palette, title) hides them.
struct BareForm {
    // The window is declared before `ui` because `setupUi` needs it built. `ui` holds plain
    // pointers to widgets that the window owns, so neither those pointers nor a widget taken from
    // a `BareForm` may be used after the form goes out of scope.
    QMainWindow window;
    Ui_MainWindow ui;
    BareForm() { ui.setupUi(&window); }
    // Searches the whole widget tree below the window, not just its direct children. The result is
    // null when the name is missing or belongs to a widget of another type, so callers check it
    // before use.
    template <class T> T *find(const QString &name) const { return window.findChild<T *>(name); }
};

// Tests of the generated form, most of them on a `BareForm` built anew inside the test, so no
// widget state passes from one row to the next. Qt Test calls each `_data` slot first and then
// runs the test of the same name once per row. What tests can leak to each other is process-wide:
// the working directory and the icon theme, which the two icon tests change and put back. Tests of
// what the panel adds to the form use `PanelFixture` instead.
class TestForm : public QObject
{
    Q_OBJECT

private slots:
    void windowIsFixedSize();
    void objectNameOnlyWhenEmpty();
    void windowIconFromWorkingDirectory_data();
    void windowIconFromWorkingDirectory();
    void tabsInOrder();
    void fileMenu();
    void statusBarPalette_data();
    void statusBarPalette();
    void initialTexts_data();
    void initialTexts();
    void pushButtonsInitiallyEnabled_data();
    void pushButtonsInitiallyEnabled();
    void currentSetControls();
    void memoryTableHeaders();
    void memoryTableRows_data();
    void memoryTableRows();
    void passwordFieldMasked();
    void protocolRadioButtons();
    void progressBars_data();
    void progressBars();
    void assembledWindow();
    void windowIconFallsBackToTheme_data();
    void windowIconFallsBackToTheme();
    void inputsNamedForAssistiveTools_data();
    void inputsNamedForAssistiveTools();
    void tabLeavesTheTable();
};

void TestForm::windowIsFixedSize()
{
    BareForm form;
    QCOMPARE(form.window.size(), QSize(640, 480));
    QCOMPARE(form.window.minimumSize(), QSize(640, 480));
    QCOMPARE(form.window.maximumSize(), QSize(640, 480));
    // Equal minimum and maximum sizes are what fix the window: a request for 800 x 600 is clamped
    // to 640 x 480 without an error.
    form.window.resize(800, 600);
    QCOMPARE(form.window.size(), QSize(640, 480));
    // The form itself sets no title; `assembledWindow` checks the one that the panel gives.
    QVERIFY(form.window.windowTitle().isEmpty());
    QCOMPARE(form.window.centralWidget(), form.ui.centralwidget);
    QCOMPARE(form.window.menuBar(), form.ui.menubar);
    QCOMPARE(form.window.statusBar(), form.ui.statusbar);
}

void TestForm::objectNameOnlyWhenEmpty()
{
    BareForm unnamed;
    QCOMPARE(unnamed.window.objectName(), QStringLiteral("MainWindow"));

    // Built by hand, since `BareForm` runs `setupUi` in its constructor, before a test could name
    // the window.
    QMainWindow named;
    named.setObjectName(QStringLiteral("panel"));
    Ui_MainWindow ui;
    ui.setupUi(&named);
    QCOMPARE(named.objectName(), QStringLiteral("panel"));
}

// The icon is looked up relative to the working directory, so the rows differ just in where the
// form is built: the source tree, or an empty temporary folder.
void TestForm::windowIconFromWorkingDirectory_data()
{
    QTest::addColumn<bool>("fromSourceDir");
    QTest::addColumn<bool>("hasIcon");
    QTest::newRow("icon file present") << true << true;
    QTest::newRow("icon file missing") << false << false;
}

void TestForm::windowIconFromWorkingDirectory()
{
    QFETCH(bool, fromSourceDir);
    QFETCH(bool, hasIcon);
    QTemporaryDir empty;
    QVERIFY(empty.isValid());
    // The working directory belongs to the whole process, so it is saved here and changed only
    // while the form is constructed.
    const QString previous = QDir::currentPath();
    QVERIFY(QDir::setCurrent(fromSourceDir ? QStringLiteral(VP_SOURCE_DIR) : empty.path()));
    BareForm form;
    // Put back before the icon is checked: a failed `QCOMPARE` returns from the function at once
    // and would leave later tests running in the wrong directory.
    QDir::setCurrent(previous);
    // A missing file still leaves an icon object, but one with nothing to draw.
    QCOMPARE(!form.window.windowIcon().pixmap(32).isNull(), hasIcon);
}

void TestForm::tabsInOrder()
{
    BareForm form;
    // Object names and visible captions are separate lists matched by position, and they need not
    // agree: page 3 is named "tab" but reads "Tools". The order matters beyond this test, as
    // `tabLeavesTheTable` opens the table's page by index 2.
    const QStringList pages{"Main", "Settings", "PS_Mem", "tab", "tab_Info"};
    const QStringList texts{"Main", "Settings", "PS Mem", "Tools", "Device Info"};
    QCOMPARE(form.ui.tabWidget->count(), pages.size());
    for (int i = 0; i < pages.size(); ++i) {
        QCOMPARE(form.ui.tabWidget->widget(i)->objectName(), pages.at(i));
        QCOMPARE(form.ui.tabWidget->tabText(i), texts.at(i));
    }
    QCOMPARE(form.ui.tabWidget->currentIndex(), 0);
}

void TestForm::fileMenu()
{
    BareForm form;
    const QList<QAction *> bar = form.ui.menubar->actions();
    QCOMPARE(bar.size(), 1);
    // Compares pointers, so the entry on the bar must be the File menu's own action and not just
    // one with the same text.
    QCOMPARE(bar.first(), form.ui.menu_File->menuAction());
    QCOMPARE(form.ui.menu_File->title(), QStringLiteral("&File"));
    QCOMPARE(QKeySequence::mnemonic(form.ui.menu_File->title()), QKeySequence(Qt::ALT | Qt::Key_F));

    const QList<QAction *> entries = form.ui.menu_File->actions();
    // The separator is an action too, so three commands give four entries and Quit sits at index
    // 3.
    QCOMPARE(entries.size(), 4);
    QCOMPARE(entries.at(0), form.ui.actionAbout);
    QCOMPARE(entries.at(1), form.ui.actionSave);
    QVERIFY(entries.at(2)->isSeparator());
    QCOMPARE(entries.at(3), form.ui.actionQuit);
    QCOMPARE(form.ui.actionAbout->text(), QStringLiteral("About"));
    QCOMPARE(form.ui.actionSave->text(), QStringLiteral("Save"));
    QCOMPARE(form.ui.actionQuit->text(), QStringLiteral("&Quit"));
    // A mnemonic comes from the `&` in the text, here Alt+Q, while a shortcut is a separate
    // property of the action. The loop below checks that none of the three commands has a
    // shortcut, so a mnemonic alone does not make it fail.
    QCOMPARE(QKeySequence::mnemonic(form.ui.actionQuit->text()), QKeySequence(Qt::ALT | Qt::Key_Q));
    for (QAction *action : {form.ui.actionAbout, form.ui.actionSave, form.ui.actionQuit})
        QVERIFY(action->shortcut().isEmpty());
}

void TestForm::statusBarPalette_data()
{
    QTest::addColumn<QPalette::ColorGroup>("group");
    QTest::addColumn<QPalette::ColorRole>("role");
    QTest::addColumn<QColor>("colour");

    // One palette role with two expected colours: `normal` serves both the Active and the Inactive
    // group, `disabled` the Disabled one.
    struct Row {
        const char *name;
        QPalette::ColorRole role;
        QColor normal;
        QColor disabled;
    };
    const QColor black(0, 0, 0), white(255, 255, 255), grey(104, 114, 114), face(209, 228, 228),
        pale(232, 241, 241);
    const Row rows[] = {
        {"WindowText", QPalette::WindowText, black, grey},
        {"Button", QPalette::Button, face, face},
        {"Light", QPalette::Light, white, white},
        {"Midlight", QPalette::Midlight, pale, pale},
        {"Dark", QPalette::Dark, grey, grey},
        {"Mid", QPalette::Mid, QColor(139, 152, 152), QColor(139, 152, 152)},
        {"Text", QPalette::Text, black, grey},
        {"BrightText", QPalette::BrightText, white, white},
        {"ButtonText", QPalette::ButtonText, black, grey},
        {"Base", QPalette::Base, white, face},
        {"Window", QPalette::Window, face, face},
        {"Shadow", QPalette::Shadow, black, black},
        {"AlternateBase", QPalette::AlternateBase, pale, face},
        {"PlaceholderText", QPalette::PlaceholderText, QColor(0, 0, 0, 128), QColor(0, 0, 0, 128)},
    };
    const struct {
        const char *name;
        QPalette::ColorGroup group;
    } groups[] = {{"Active", QPalette::Active},
                  {"Inactive", QPalette::Inactive},
                  {"Disabled", QPalette::Disabled}};
    // Crosses the three groups with the 14 roles into 42 rows named after both. For example,
    // "Active Base" expects white, while "Disabled Base" expects `face`, (209, 228, 228).
    for (const auto &g : groups) {
        for (const Row &r : rows) {
            QTest::addRow("%s %s", g.name, r.name)
                << g.group << r.role << (g.group == QPalette::Disabled ? r.disabled : r.normal);
        }
    }
}

void TestForm::statusBarPalette()
{
    QFETCH(QPalette::ColorGroup, group);
    QFETCH(QPalette::ColorRole, role);
    QFETCH(QColor, colour);
    BareForm form;
    // The brush is fetched rather than just its colour, because the style is checked as well.
    const QBrush brush = form.ui.statusbar->palette().brush(group, role);
    QCOMPARE(brush.color(), colour);
    // The placeholder role carries a colour, half-transparent black, on a brush whose style is
    // `NoBrush`; the other roles must be solid. A check of the colour alone would miss a change of
    // style.
    QCOMPARE(brush.style(), role == QPalette::PlaceholderText ? Qt::NoBrush : Qt::SolidPattern);
    QVERIFY(!form.ui.statusbar->autoFillBackground());
}

void TestForm::initialTexts_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("text");
    // Built from its code point, so the expected text does not depend on the encoding the compiler
    // assumes for this source file.
    const QString degree(QChar(0x00B0));
    // Texts are compared character for character, so the leading space of `label_ip_address_3` and
    // the double spaces in "Refresh  [msec]:" and "TCP/IP  UDP" count. So does case:
    // `connect_button` and `apply_ip_button` differ in nothing else.
    const QPair<const char *, QString> texts[] = {
        {"voltage_display_label", "0"},
        {"current_display_label", "0"},
        {"dc_link_label", "0.0"},
        {"temp_label_S", "0.0"},
        {"temp_label_M", "0.0"},
        {"on_off_label", "OFF"},
        {"fault_label", "No"},
        {"conn_type_label", "None"},
        {"ps_version_label", ""},
        {"firmware_version_label", "0.0"},
        {"MACaddres_label", "00-00-00-00-00-00"},
        {"temperature_label_2", "Temp S [" + degree + "C]:"},
        {"temperature_label", "Temp M [" + degree + "C]:"},
        {"label_refresh_time", "Refresh  [msec]:"},
        {"label_ip_address_3", " Set communication protocol:"},
        {"groupBox_11", "TCP/IP  UDP"},
        {"groupBox_7", "Power Supply Memory Menagement"},
        {"connect_button", "CONNECT"},
        {"apply_ip_button", "Connect"},
        {"ramp_checkBox", "Ramp"},
        {"tcp_radioButton", "TCP/IP"},
    };
    for (const auto &t : texts)
        QTest::newRow(t.first) << QString::fromLatin1(t.first) << t.second;
}

void TestForm::initialTexts()
{
    QFETCH(QString, name);
    QFETCH(QString, text);
    BareForm form;
    // Looked up as a plain `QWidget` because the rows mix types. The casts below then choose the
    // property to read: the text of a label, the title of a group box, or the text of a button,
    // which covers push buttons, check boxes and radio buttons alike.
    QWidget *widget = form.find<QWidget>(name);
    QVERIFY2(widget, qPrintable(name));
    if (auto *label = qobject_cast<QLabel *>(widget))
        QCOMPARE(label->text(), text);
    else if (auto *box = qobject_cast<QGroupBox *>(widget))
        QCOMPARE(box->title(), text);
    else if (auto *button = qobject_cast<QAbstractButton *>(widget))
        QCOMPARE(button->text(), text);
    else
        QFAIL("widget shows no text");
}

// The 19 rows must keep step with the count compared in `pushButtonsInitiallyEnabled`. A new push
// button on the form fails every row until that count is raised; raising it without adding a row
// here would leave the new button unchecked. The states are those of the form before any panel
// code has run.
void TestForm::pushButtonsInitiallyEnabled_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("enabled");
    const struct {
        const char *name;
        bool enabled;
    } buttons[] = {
        {"on_button", false},           {"off_button", false},
        {"reset_button", false},        {"reboot_button", false},
        {"connect_button", true},       {"setcurrent_button", false},
        {"stopramp_button", false},     {"setslewrate_button", false},
        {"apply_ip_button", true},      {"apply_timing_button", false},
        {"apply_limits_button", false}, {"save_mem_button", true},
        {"load_mem_button", true},      {"clear_table_button", true},
        {"set_pass_button", false},     {"read_mem_button", false},
        {"write_mem_button", false},    {"apply_tcp_udp_button", true},
        {"apply_new_ip_button", true},
    };
    for (const auto &b : buttons)
        QTest::newRow(b.name) << QString::fromLatin1(b.name) << b.enabled;
}

void TestForm::pushButtonsInitiallyEnabled()
{
    QFETCH(QString, name);
    QFETCH(bool, enabled);
    BareForm form;
    // The table above must name every push button of the form, so none is left unchecked.
    QCOMPARE(form.window.findChildren<QPushButton *>().size(), 19);
    auto *button = form.find<QPushButton>(name);
    QVERIFY2(button, qPrintable(name));
    QCOMPARE(button->isEnabled(), enabled);
}

void TestForm::currentSetControls()
{
    BareForm form;
    QDoubleSpinBox *current = form.ui.current_spin;
    QCOMPARE(current->minimum(), -20.0);
    QCOMPARE(current->maximum(), 20.0);
    QCOMPARE(current->decimals(), 4);
    QCOMPARE(current->singleStep(), 1.0);
    QCOMPARE(current->value(), 0.0);
    // A value outside the range is clamped to the nearest limit, not rejected, so 25 becomes 20
    // and, below, -25 becomes -20.
    current->setValue(25.0);
    QCOMPARE(current->value(), 20.0);
    current->setValue(-25.0);
    QCOMPARE(current->value(), -20.0);
    // The spin box rounds the stored value, not just the displayed one: with four decimals,
    // 1.23456 is kept as 1.2346.
    current->setValue(1.23456);
    QCOMPARE(current->value(), 1.2346);

    QCOMPARE(form.ui.slewrate_spin->decimals(), 0);
    // With no decimals, 7.6 is rounded up to 8 rather than cut to 7.
    form.ui.slewrate_spin->setValue(7.6);
    QCOMPARE(form.ui.slewrate_spin->value(), 8.0);
    QVERIFY(form.ui.current_spin->isEnabled());
    QVERIFY(form.ui.slewrate_spin->isEnabled());
    QVERIFY(form.ui.ramp_checkBox->isEnabled());
    QVERIFY(form.ui.ramp_checkBox->isChecked());

    // The ramp controls resize these two spacers, so they must be the rows' own items.
    QCOMPARE(form.ui.horizontalLayout_10->indexOf(form.ui.currentRowSpacer), 5);
    QCOMPARE(form.ui.horizontalLayout->indexOf(form.ui.slewRateRowSpacer), 3);
    // 40 x 20 is the size the spacers start from, before any ramp control has resized them.
    QCOMPARE(form.ui.currentRowSpacer->sizeHint(), QSize(40, 20));
    QCOMPARE(form.ui.slewRateRowSpacer->sizeHint(), QSize(40, 20));
}

void TestForm::memoryTableHeaders()
{
    BareForm form;
    QTableWidget *table = form.ui.tableWidget;
    // tst_faultmatrix.cpp relies on this number too: its `commandPortFails` expects 31 unread
    // values after a failed connection.
    QCOMPARE(table->rowCount(), 31);
    QCOMPARE(table->columnCount(), 2);
    QCOMPARE(table->horizontalHeaderItem(0)->text(), QStringLiteral("Field"));
    QCOMPARE(table->horizontalHeaderItem(1)->text(), QStringLiteral("Value"));
    QCOMPARE(table->horizontalHeader()->minimumSectionSize(), 23);
    QCOMPARE(table->horizontalHeader()->defaultSectionSize(), 150);
    // The last column, Value, takes up the width that the 150-pixel default sections leave over,
    // while the rows keep their own height.
    QVERIFY(table->horizontalHeader()->stretchLastSection());
    QVERIFY(!table->verticalHeader()->stretchLastSection());
    QVERIFY(!table->isSortingEnabled());
    QVERIFY(table->alternatingRowColors());
}

void TestForm::memoryTableRows_data()
{
    QTest::addColumn<int>("row");
    QTest::addColumn<QString>("label");
    const QString degree(QChar(0x00B0));
    // A label's position is also its cell's address on the supply: tst_faultmatrix.cpp expects
    // `MRG:10` for row 10 and `MWG:13:` with the value of row 13. The "N.A." entries at 16, 17, 24
    // and 25 therefore hold their places; dropping one would shift each label after it onto the
    // wrong cell.
    const QStringList labels{"Iset coeff. 0",
                             "Iset coeff. 1",
                             "Iset coeff. 2",
                             "Iset coeff. 3",
                             "Iset MAX",
                             "Vread coeff. 0",
                             "Vread coeff. 1",
                             "Vread coeff. 2",
                             "Vread coeff. 3",
                             "Vdc coeff. 0",
                             "Vdc coeff. 1",
                             "Vdc coeff. 2",
                             "Vdc coeff. 3",
                             "Kp",
                             "Ki",
                             "Kd",
                             "N.A.",
                             "N.A.",
                             "N. R. iteration",
                             "Diagnostic iter.",
                             "Max MOSFET temp. [" + degree + "C]",
                             "Max shunt temp. [" + degree + "C]",
                             "Serial number",
                             "Undervoltage alarm",
                             "N.A.",
                             "N.A.",
                             "Cal. date",
                             "Identification",
                             "Custom Model",
                             "Ext. Int. Level ",
                             "Slew rate [A/sec]"};
    for (int row = 0; row < labels.size(); ++row)
        QTest::addRow("row %d", row) << row << labels.at(row);
}

void TestForm::memoryTableRows()
{
    QFETCH(int, row);
    QFETCH(QString, label);
    BareForm form;
    QTableWidget *table = form.ui.tableWidget;
    // Checked first because the next line dereferences the item; an empty cell returns a null
    // pointer.
    QVERIFY(table->item(row, 0));
    QCOMPARE(table->item(row, 0)->text(), label);
    // Rows are numbered from 0 to match the cell addresses. A `QTableWidget` header without an
    // item of its own would count from 1, so row 0 would read "1".
    QCOMPARE(table->verticalHeaderItem(row)->text(), QString::number(row));
    // Reads the same number through the model, which is where the header view gets the text it
    // draws.
    QCOMPARE(table->model()->headerData(row, Qt::Vertical).toString(), QString::number(row));
    // An empty Value cell is no item at all, not an item with empty text.
    QVERIFY(!table->item(row, 1));
}

void TestForm::passwordFieldMasked()
{
    BareForm form;
    QLineEdit *field = form.ui.password_lineEdit;
    QVERIFY(field->text().isEmpty());
    QCOMPARE(field->echoMode(), QLineEdit::Password);
    QVERIFY(!field->acceptDrops());
    // The key events go straight to the field, so the window need not be shown or active. The
    // field must keep what was typed while `displayText`, the text it draws, differs from it.
    QTest::keyClicks(field, QStringLiteral("secret"));
    QCOMPARE(field->text(), QStringLiteral("secret"));
    QVERIFY(field->displayText() != field->text());
}

void TestForm::protocolRadioButtons()
{
    BareForm form;
    QRadioButton *tcp = form.ui.tcp_radioButton;
    QRadioButton *udp = form.ui.udp_radioButton;
    // The reversed direction puts each caption to the left of its button.
    QCOMPARE(tcp->layoutDirection(), Qt::RightToLeft);
    QCOMPARE(udp->layoutDirection(), Qt::RightToLeft);
    QVERIFY(tcp->isChecked());
    QVERIFY(!udp->isChecked());
    // UDP is clicked first because TCP starts checked and clicking it would change nothing. The
    // two clicks show that choosing either button releases the other.
    udp->click();
    QVERIFY(udp->isChecked());
    QVERIFY(!tcp->isChecked());
    tcp->click();
    QVERIFY(tcp->isChecked());
    QVERIFY(!udp->isChecked());
}

void TestForm::progressBars_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("protocol") << "tcp_progressBar";
    QTest::newRow("address") << "new_ip_progressBar";
}

void TestForm::progressBars()
{
    QFETCH(QString, name);
    BareForm form;
    auto *bar = form.find<QProgressBar>(name);
    QVERIFY(bar);
    QCOMPARE(bar->minimum(), 0);
    QCOMPARE(bar->maximum(), 100);
    // A `QProgressBar` that was never given a value reports -1 and an empty text, so 0 here and
    // "0%" below show that the form sets the value itself.
    QCOMPARE(bar->value(), 0);
    QCOMPARE(bar->format(), QStringLiteral("%p%"));
    QCOMPARE(bar->text(), QStringLiteral("0%"));
    // With a range of 0 to 100 the percentage equals the value, so 57 must read "57%".
    bar->setValue(57);
    QCOMPARE(bar->text(), QStringLiteral("57%"));
}

// Repeats the size and name checks on the complete panel, to show that the code running after
// `setupUi` adds the title but keeps the form's object name and fixed size.
void TestForm::assembledWindow()
{
    PanelFixture f;
    VisualPolvane *window = f.window();
    QCOMPARE(window->windowTitle(), QStringLiteral("Visual Polvane"));
    QCOMPARE(window->objectName(), QStringLiteral("MainWindow"));
    QCOMPARE(window->minimumSize(), QSize(640, 480));
    QCOMPARE(window->maximumSize(), QSize(640, 480));
    window->resize(1024, 768);
    QCOMPARE(window->size(), QSize(640, 480));
}

// `themeName` is the name the icon must report. An icon loaded from a file has no theme name, so
// the empty one in the first row shows that the file was preferred even though the theme offers an
// icon as well.
void TestForm::windowIconFallsBackToTheme_data()
{
    QTest::addColumn<bool>("fromSourceDir");
    QTest::addColumn<QString>("themeName");
    QTest::newRow("icon file present") << true << QString();
    QTest::newRow("icon file missing") << false << "visual-polvane";
}

void TestForm::windowIconFallsBackToTheme()
{
    QFETCH(bool, fromSourceDir);
    QFETCH(QString, themeName);
    // An icon theme laid out as the packages install it, in the test's own folder.
    QTemporaryDir themes;
    QVERIFY(themes.isValid());
    QDir root(themes.path());
    QVERIFY(root.mkpath("hicolor/32x32/apps"));
    // Qt recognises a folder as a theme by its `index.theme`, and looks for pictures in the
    // folders listed under `Directories`, so that entry must match the path made above.
    QFile index(root.filePath("hicolor/index.theme"));
    QVERIFY(index.open(QIODevice::WriteOnly));
    index.write("[Icon Theme]\nName=hicolor\nDirectories=32x32/apps\n\n"
                "[32x32/apps]\nSize=32\nType=Fixed\n");
    index.close();
    // 32 pixels matches both the `Size=32` entry of the index and the size requested below.
    QPixmap picture(32, 32);
    picture.fill(Qt::red);
    QVERIFY(picture.save(root.filePath("hicolor/32x32/apps/visual-polvane.png")));
    // Search paths and theme name are settings of the whole process, so both are saved before they
    // are replaced.
    const QStringList searchPaths = QIcon::themeSearchPaths();
    const QString theme = QIcon::themeName();
    // The list is replaced, not extended, so that a theme installed on the machine cannot supply
    // the icon instead.
    QIcon::setThemeSearchPaths({themes.path()});
    QIcon::setThemeName("hicolor");

    QTemporaryDir empty;
    QVERIFY(empty.isValid());
    const QString previous = QDir::currentPath();
    QVERIFY(QDir::setCurrent(fromSourceDir ? QStringLiteral(VP_SOURCE_DIR) : empty.path()));
    // The panel must be built after both the theme and the directory are set, because its icon is
    // chosen during construction.
    PanelFixture f;
    QDir::setCurrent(previous);
    // A theme icon is looked up again once the theme changes, so it is read before the
    // process's own theme comes back.
    const QIcon icon = f.window()->windowIcon();
    const QString name = icon.name();
    // Drawn here and kept as a plain bool, so the check below no longer depends on which theme is
    // active.
    const bool drawn = !icon.pixmap(32).isNull();
    // Restored ahead of the two final checks, since a failing one would return before reaching
    // these lines.
    QIcon::setThemeSearchPaths(searchPaths);
    QIcon::setThemeName(theme);

    QCOMPARE(name, themeName);
    QVERIFY(drawn);
}

void TestForm::inputsNamedForAssistiveTools_data()
{
    QTest::addColumn<QString>("object");
    QTest::addColumn<QString>("name");
    QTest::newRow("current setpoint") << "current_spin"
                                      << "Current setpoint";
    QTest::newRow("slew rate") << "slewrate_spin"
                               << "Slew rate";
    QTest::newRow("address") << "ip_lineEdit"
                             << "IP address";
    QTest::newRow("port") << "ip_port_lineEdit"
                          << "Command port";
    QTest::newRow("refresh") << "refresh_lineEdit"
                             << "Refresh time";
    QTest::newRow("time-out") << "ans_wait_lineEdit"
                              << "Time-out";
    QTest::newRow("password") << "password_lineEdit"
                              << "Password";
    QTest::newRow("table") << "tableWidget"
                           << "Parameter cells";
    QTest::newRow("old module address") << "old_ip_lineEdit"
                                        << "Old IP address";
    QTest::newRow("new module address") << "new_ip_lineEdit"
                                        << "New IP address";
}

void TestForm::inputsNamedForAssistiveTools()
{
    QFETCH(QString, object);
    QFETCH(QString, name);
    // Needs the complete panel, because these names are checked as a user's screen reader would
    // meet them in the running window.
    PanelFixture f;
    QWidget *input = f.window()->findChild<QWidget *>(object);
    QVERIFY(input);
    // Qt keeps ownership of the interface, so it is not deleted here.
    QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(input);
    QVERIFY(accessible);
    QCOMPARE(accessible->text(QAccessible::Name), name);
    // A name for assistive tools only: nothing on screen reads it.
    for (const QLabel *label : f.window()->findChildren<QLabel *>())
        QVERIFY2(label->text() != name, qPrintable(label->objectName()));
}

void TestForm::tabLeavesTheTable()
{
    PanelFixture f;
    VisualPolvane *window = f.window();
    auto *tabs = f.widget<QTabWidget>("tabWidget");
    auto *table = f.widget<QTableWidget>("tableWidget");
    // The table has to be on the visible page, since a widget on a hidden page cannot receive the
    // focus.
    tabs->setCurrentIndex(2);
    QCOMPARE(tabs->tabText(tabs->currentIndex()), QStringLiteral("PS Mem"));
    window->show();
    QApplication::setActiveWindow(window);
    // `focusWidget` returns null while no window of the application is active, so the focus checks
    // below would be meaningless without this wait.
    QVERIFY(QTest::qWaitForWindowActive(window));

    // The arrow keys walk the cells.
    table->setFocus();
    // Starts in the Value column of row 0: Down must lead to row 1 and Up back to row 0, which is
    // also the cell the last two checks expect.
    table->setCurrentCell(0, 1);
    QTest::keyClick(table, Qt::Key_Down);
    QCOMPARE(table->currentRow(), 1);
    QTest::keyClick(table, Qt::Key_Up);
    QCOMPARE(table->currentRow(), 0);

    // Tab goes on to a control beside the table, on the same page.
    QTest::keyClick(table, Qt::Key_Tab);
    QWidget *next = QApplication::focusWidget();
    QVERIFY(next);
    // The ancestor check also rules out the table's inner widgets, such as a cell editor, which
    // would count as still being in the table.
    QVERIFY2(next != table && !table->isAncestorOf(next), qPrintable(next->objectName()));
    QVERIFY2(tabs->currentWidget()->isAncestorOf(next), qPrintable(next->objectName()));
    // The current cell is still row 0, column 1, so Tab moved the focus without also moving the
    // selection point.
    QCOMPARE(table->currentRow(), 0);
    QCOMPARE(table->currentColumn(), 1);
}

// Supplies `main` and the `QApplication` that widgets need before they can be created. The moc
// file is included after it because the `Q_OBJECT` class is declared in this source file and not
// in a header.
QTEST_MAIN(TestForm)
#include "tst_form.moc"
