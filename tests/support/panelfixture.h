// SPDX-License-Identifier: MIT
#ifndef PANELFIXTURE_H
#define PANELFIXTURE_H

#include "app/visualpolvane.h"
#include "simulatedsupply.h"

#include <QMap>
#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTemporaryDir>
#include <QVariant>
#include <QWidget>

#include <functional>
#include <memory>

class QTimer;

/// Answers the next modal dialog that opens while it is armed: a message box
/// has its title, text and buttons recorded and the `answer` button (or else its
/// first one) pressed; any other dialog goes to the handler given (or is rejected).
class ModalWatcher : public QObject
{
    Q_OBJECT
public:
    explicit ModalWatcher(QObject *parent = nullptr);
    /// Starts watching; `handler`, when given, deals with a dialog that is not a message box.
    void arm(std::function<void(QWidget *)> handler = {});
    void disarm();
    bool seen() const { return boxes > 0; }
    int count() const { return boxes; }
    QString title;
    QString text;
    /// The standard buttons and the default button of the last message box.
    QMessageBox::StandardButtons buttons;
    QMessageBox::StandardButton defaultButton = QMessageBox::NoButton;
    /// The button to press on a message box that has it; otherwise the first one is pressed.
    QMessageBox::StandardButton answer = QMessageBox::NoButton;

private:
    void poll();
    QTimer *timer;
    std::function<void(QWidget *)> otherDialog;
    QPointer<QWidget> lastAnswered;
    int boxes = 0;
};

/// One panel and one simulated supply for a test: a private settings location
/// seeded with the supply's loopback address (never the panel's default), a
/// supply on its own thread at a 127.x.y.z address no other running test uses,
/// and the window built on top.
class PanelFixture
{
public:
    /// `settings` overrides or adds stored keys before the window is built;
    /// with startSupply false the address is reserved but nothing listens.
    explicit PanelFixture(const QMap<QString, QVariant> &settings = {},
                          sim::SupplyOptions options = sim::SupplyOptions(),
                          bool startSupply = true);
    ~PanelFixture();

    /// A loopback address not handed out before in this process.
    static QString uniqueAddress();
    /// The suite's shared panel in slot, built, connected and ticked through its
    /// connection reads on first use; null when it could not connect.
    static PanelFixture *connectedOnce(std::unique_ptr<PanelFixture> &slot,
                                       const QMap<QString, QVariant> &settings = {});
    /// Points the settings store at dir and writes the given keys there; false
    /// when they could not be stored.
    static bool seedSettings(const QString &dir, const QMap<QString, QVariant> &settings);

    VisualPolvane *window() const { return panel.get(); }
    sim::SimulatedSupply &supply() { return *simulated; }
    const QString &address() const { return supplyAddress; }
    QString settingsDir() const { return settingsHome.path(); }

    template <class T> T *widget(const char *name) const
    {
        return panel->findChild<T *>(QString::fromLatin1(name));
    }

    /// Presses CONNECT and returns whether the link came up; a warning box that
    /// opens meanwhile is answered and left in `watcher`. With holdPolling the
    /// poll timer is stopped afterwards, so the test drives the ticks itself.
    bool connectPanel(bool holdPolling = true);
    /// Runs the scheduler's tick n times.
    void tick(int n = 1);
    /// Runs the ticks a fresh connection queued (the firmware version, one
    /// current reading and the 31 cells) and one idle cycle, so the panel has
    /// read a status word on this link; the queue is empty again afterwards.
    void tickThroughConnect() { tick(33 + 9); }
    /// The window's poll timer.
    QTimer *pollTimer() const;
    /// Builds the window again on the same settings (as a restart would).
    void rebuildWindow();
    /// The items the supply received on its command port, as text.
    QStringList commands() const;

    ModalWatcher watcher;

private:
    QTemporaryDir settingsHome;
    QString supplyAddress;
    std::unique_ptr<sim::SimulatedSupply> simulated;
    std::unique_ptr<VisualPolvane> panel;
};

#endif
