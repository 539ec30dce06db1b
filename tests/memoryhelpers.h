// SPDX-License-Identifier: MIT
#ifndef MEMORYHELPERS_H
#define MEMORYHELPERS_H

// Steps and views shared by the parameter memory suites.

#include "panelfixture.h"

#include "app/visualpolvane.h"

#include <QDialog>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QStatusBar>
#include <QTableWidget>
#include <QTest>
#include <QTimer>

#include <functional>

namespace memorytest {

/// Marks a Value cell that holds no item at all, as opposed to an empty text.
inline const QString noItem = QStringLiteral("<no item>");

inline QTableWidget *memTable(const PanelFixture &f)
{
    return f.widget<QTableWidget>("tableWidget");
}

inline QString statusText(const PanelFixture &f)
{
    return f.window()->statusBar()->currentMessage();
}

/// The Value column as the operator sees it, rows without an item marked noItem.
inline QStringList valueColumn(const QTableWidget *table)
{
    QStringList values;
    for (int row = 0; row < table->rowCount(); ++row) {
        const QTableWidgetItem *item = table->item(row, 1);
        values << (item ? item->text() : noItem);
    }
    return values;
}

/// The Value column of a table in which no row holds an item.
inline QStringList emptyColumn()
{
    QStringList values;
    for (int row = 0; row < 31; ++row)
        values << noItem;
    return values;
}

inline QStringList withPrefix(const QStringList &commands, const QString &prefix)
{
    QStringList found;
    for (const QString &command : commands) {
        if (command.startsWith(prefix))
            found << command;
    }
    return found;
}

/// Tries to open an editor on the cell, as a double click would, and closes it again.
inline bool opensEditor(QTableWidget *table, int row, int column)
{
    const QModelIndex index = table->model()->index(row, column);
    table->edit(index);
    const bool open = table->indexWidget(index) != nullptr;
    table->reset();
    return open;
}

/// Writes content to path; false when the file could not be written whole.
inline bool writeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

inline QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

/// A watcher handler that types the path into a file dialog and accepts it. The
/// accept is deferred so that a question it raises reaches the watcher too.
inline std::function<void(QWidget *)> choosePath(const QString &path)
{
    return [path](QWidget *dialog) {
        auto *files = qobject_cast<QFileDialog *>(dialog);
        if (!files)
            return;
        files->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"))->setText(path);
        QTimer::singleShot(0, files, [files] { static_cast<QDialog *>(files)->accept(); });
    };
}

/// Loads a parameter file through the Load button and its dialog.
inline void loadFile(PanelFixture &f, const QString &path)
{
    f.watcher.arm(choosePath(path));
    f.widget<QPushButton>("load_mem_button")->click();
    f.watcher.disarm();
}

/// Unlocks the memory with the simulator's own password; true when the panel
/// shows it unlocked.
inline bool unlock(PanelFixture &f)
{
    f.widget<QLineEdit>("password_lineEdit")->setText(sim::SupplyOptions().password);
    f.widget<QPushButton>("set_pass_button")->click();
    f.tick();
    return f.widget<QPushButton>("set_pass_button")->text() == QLatin1String("Reset Password");
}

} // namespace memorytest

#endif
