// SPDX-License-Identifier: MIT
#include "panelfixture.h"

#include "app/translation.h"
#include "app/visualpolvane.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCoreApplication>
#include <QDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QTest>
#include <QTimer>

#include <unistd.h>

// Gives a test one panel window and one simulated supply, and answers the dialogs that would
// otherwise block it. A modal dialog runs its own event loop inside the click that opened it, so a
// 20 ms timer polls from within that loop, records a message box and closes it. The fixture writes
// a private settings store before it builds the window, because the window reads its address from
// there. Teardown removes the window before the supply stops.
ModalWatcher::ModalWatcher(QObject *parent) : QObject(parent), timer(new QTimer(this))
{
    timer->setInterval(20);
    connect(timer, &QTimer::timeout, this, &ModalWatcher::poll);
}

void ModalWatcher::arm(std::function<void(QWidget *)> handler)
{
    otherDialog = std::move(handler);
    boxes = 0;
    title.clear();
    text.clear();
    buttons = QMessageBox::NoButton;
    defaultButton = QMessageBox::NoButton;
    lastAnswered = nullptr;
    timer->start();
}

void ModalWatcher::disarm()
{
    timer->stop();
}

void ModalWatcher::poll()
{
    QWidget *modal = QApplication::activeModalWidget();
    // An answered dialog can stay the active modal widget for a few polls, so it is skipped.
    // lastAnswered is a QPointer and turns null once that dialog is deleted, so a new one at the
    // same address still counts.
    if (!modal || modal == lastAnswered)
        return;
    if (auto *box = qobject_cast<QMessageBox *>(modal)) {
        // Set before the click, since the click may run an event loop in which this poll fires
        // again.
        lastAnswered = box;
        ++boxes;
        title = box->windowTitle();
        text = box->text();
        buttons = box->standardButtons();
        defaultButton = box->defaultButton() ? box->standardButton(box->defaultButton())
                                             : QMessageBox::NoButton;
        const auto all = box->buttons();
        if (QAbstractButton *chosen = box->button(answer))
            chosen->click();
        else if (!all.isEmpty())
            all.first()->click();
        else
            box->accept();
        return;
    }
    if (otherDialog) {
        lastAnswered = modal;
        otherDialog(modal);
    } else if (auto *dialog = qobject_cast<QDialog *>(modal)) {
        lastAnswered = modal;
        dialog->reject();
    }
}

QString PanelFixture::uniqueAddress()
{
    // The process id spreads concurrently running suites over distinct
    // 127.a.b.0/24 blocks; within one process each fixture takes the next host.
    static int next = 0;
    // Example: process id 4660 is 0x1234, which gives 18 and 52, so the first fixture gets
    // 127.18.52.1. The host part stays within 1 to 254, leaving out 0 and 255.
    const int pid = int(::getpid()) & 0xffff;
    next = next % 254 + 1;
    return QStringLiteral("127.%1.%2.%3").arg(pid >> 8).arg(pid & 0xff).arg(next);
}

PanelFixture *PanelFixture::connectedOnce(std::unique_ptr<PanelFixture> &slot,
                                          const QMap<QString, QVariant> &settings)
{
    if (!slot) {
        slot = std::make_unique<PanelFixture>(settings);
        if (!slot->connectPanel())
            return nullptr;
        slot->tickThroughConnect();
    }
    return slot.get();
}

bool PanelFixture::seedSettings(const QString &dir, const QMap<QString, QVariant> &settings)
{
    // setPath reaches only QSettings objects made afterwards, and holds for the whole process, so
    // it has to come before the store.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, dir);
    QSettings store(QStringLiteral("Korvint Instruments srl"), QStringLiteral("Visual Polvane"));
    for (auto it = settings.constBegin(); it != settings.constEnd(); ++it)
        store.setValue(it.key(), it.value());
    store.sync();
    return store.status() == QSettings::NoError;
}

PanelFixture::PanelFixture(const QMap<QString, QVariant> &settings, sim::SupplyOptions options,
                           bool startSupply)
    : supplyAddress(uniqueAddress())
{
    options.address = supplyAddress;
    QMap<QString, QVariant> seeded;
    seeded.insert(QStringLiteral("ip_address"), supplyAddress);
    seeded.insert(QStringLiteral("ip_port"), QString::number(options.commandPort));
    for (auto it = settings.constBegin(); it != settings.constEnd(); ++it)
        seeded.insert(it.key(), it.value());
    // Without its seeded store the panel would read the default, a private address.
    if (!seedSettings(settingsHome.path(), seeded))
        qFatal("settings could not be seeded in %s", qPrintable(settingsHome.path()));

    // Built even when it is not started, so that supply() and the destructor's stop() have an
    // object to work on.
    simulated = std::make_unique<sim::SimulatedSupply>(options);
    if (startSupply && !simulated->start())
        qFatal("simulated supply at %s did not start: %s", qPrintable(supplyAddress),
               qPrintable(simulated->errorString()));
    // As main does before it builds the window.
    panel::installTranslation();
    panel = std::make_unique<VisualPolvane>();
    panel->show();
}

PanelFixture::~PanelFixture()
{
    watcher.disarm();
    panel.reset();
    simulated->stop();
}

void PanelFixture::rebuildWindow()
{
    panel.reset();
    // Set again because the path is shared by the process and another fixture or test may have
    // moved it since.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settingsHome.path());
    panel = std::make_unique<VisualPolvane>();
    panel->show();
}

bool PanelFixture::connectPanel(bool holdPolling)
{
    watcher.arm();
    widget<QPushButton>("connect_button")->click();
    QCoreApplication::processEvents();
    watcher.disarm();
    const bool up = widget<QPushButton>("connect_button")->text() == QLatin1String("Disconnect");
    if (holdPolling)
        pollTimer()->stop();
    return up;
}

void PanelFixture::tick(int n)
{
    // A direct connection runs the slot before invokeMethod returns, so its effects can be checked
    // right after. The slot is looked up by name at run time, so renaming it still compiles.
    for (int i = 0; i < n; ++i)
        QMetaObject::invokeMethod(panel.get(), "read_write_socket", Qt::DirectConnection);
}

QTimer *PanelFixture::pollTimer() const
{
    return panel->findChild<QTimer *>(QStringLiteral("pollTimer"));
}

QStringList PanelFixture::commands() const
{
    QStringList texts;
    for (const QByteArray &item : simulated->received(sim::Port::Command))
        texts << QString::fromLatin1(item);
    return texts;
}
