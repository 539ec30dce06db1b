// SPDX-License-Identifier: MIT
#ifndef VISUALPOLVANE_H
#define VISUALPOLVANE_H

#include "ui_mainwindow.h"

#include "protocol/settingskeys.h"

#include <QAbstractSocket>
#include <QElapsedTimer>
#include <QLabel>
#include <QList>
#include <QMainWindow>
#include <QString>

#include <optional>

class QProgressBar;
class QTcpSocket;
class QTimer;
class QUdpSocket;
class MemTableDelegate;

/// The panel's one window: the form, the link to the supply, the timers, the
/// queue of pending command codes and every operation of the program. Its
/// methods live in the file of their subsystem (src/link, src/supply,
/// src/memory, src/netconfig); this header is the whole class.
class VisualPolvane : public QMainWindow
{
    Q_OBJECT

public:
    explicit VisualPolvane(QMainWindow *parent = nullptr);
    ~VisualPolvane() override;

private slots:
    void on_connect_button_clicked();
    void on_on_button_clicked();
    void on_off_button_clicked();
    void on_reset_button_clicked();
    void on_current_spin_valueChanged(double current_set);
    void on_setslewrate_button_clicked();
    void on_setcurrent_button_clicked();
    void on_stopramp_button_clicked();
    void on_ramp_checkBox_toggled(bool checked);
    void on_apply_ip_button_clicked();
    void on_apply_timing_button_clicked();
    void on_apply_limits_button_clicked();
    void on_read_mem_button_clicked();
    void on_write_mem_button_clicked();
    void on_clear_table_button_clicked();
    void on_save_mem_button_clicked();
    void on_load_mem_button_clicked();
    void on_set_pass_button_clicked();
    void read_current();
    void read_write_socket();
    void setTcpState();
    void close_Polvane();
    void save_Polvane();
    void about_Polvane();
    void on_reboot_button_clicked();
    void on_apply_tcp_udp_button_clicked();
    void on_apply_new_ip_button_clicked();
    void set_tcp_udp();
    void new_ip();
    void getMacAddress();

private:
    // Application shell (src/app)
    void init_variables();
    void initTimers();
    void readSettings();
    void writeSettings();
    void enableUiIfConnected(bool connected);
    /// Shows the connection in the status bar's permanent label, cut short so that the
    /// messages beside it keep their room.
    void showConnectionInfo(const QString &text);
    QString readVersionAndBuildnumber(const QString &versionPath, const QString &buildPath);

    // Output switching and current control (src/supply)
    void updateRampControlsVisibility(bool visible);
    void on_button();
    void off_button();
    void reset_button();
    void current_change_value();
    void stop_ramp_value();
    void set_slew_rate();
    void get_slew_rate();

    // Readings and status (src/supply)
    void read_output_voltage();
    void read_M_temp();
    void read_S_temp();
    void read_dc_link_voltage();
    void read_firm_version();
    void read_ps_status();
    /// Greys the Main tab's readings and state labels, the output state as
    /// unknown: nothing there is live until fresh values replace them.
    void showReadingsStale();

    // Parameter memory (src/memory)
    void readMem(int cell);
    void write_mem(int cell);
    void setPassword();
    void updateMemTable();

    // Ethernet module (src/netconfig)
    bool set_Xport_gpio(int value, QProgressBar *progressBar);

    // Small shared steps of the handlers above
    void showCommandReply(const QByteArray &reply);
    void detachSockets();
    /// Refuses an address text that is not a numeric IPv4 address, the same way from every
    /// button that would reach the supply or its module.
    void warnNotNumericAddress(const QString &typed);

    // The link's health (src/link)
    /// Connects the socket's state changes and errors to the display.
    void attachSocket(QAbstractSocket *socket);
    /// Makes the display follow a socket error that ended the link.
    void linkFailed(QAbstractSocket::SocketError error);
    /// True while the link is up and healthy; closes a silent or flooding
    /// link with its warning, and shows a link that is down as unconnected.
    bool checkLink();
    /// Runs the exchange a tick is due for.
    void runScheduledExchange();
    /// Arms silenceTimer for the moment the link would count as silent.
    void armSilenceCheck();

    Ui_MainWindow ui;
    QLabel connInfoLabel;
    QUdpSocket *udpSocket = nullptr;
    QTcpSocket *tcpSocket = nullptr;
    QAbstractSocket *activeSocket = nullptr;
    QTcpSocket *configSocket = nullptr;
    QString currentSetText;
    QString deviceIdentification;
    QTimer *pollTimer = nullptr;
    QTimer *tcpUdpTimer = nullptr;
    QTimer *newIpTimer = nullptr;
    /// Gives the silence verdict between ticks, so a long refresh does not delay it.
    QTimer *silenceTimer = nullptr;
    QList<int> commandQueue;
    int readRowCursor = 0;
    int writeRowCursor = 0;
    int pollInterval = 50;
    int statusWord = 0;
    bool currentTurn = false;
    int tcpUdpStep = 0;
    int newIpStep = 0;
    bool passwordAccepted = false;
    MemTableDelegate *memDelegate = nullptr;
    int answerWait = protocol::defaultAnswerWaitMs;
    /// The last status word read on the present link; none until one is read.
    std::optional<int> linkStatusWord;
    /// A status reply on the present link could not be read as a status word since the last
    /// one that could.
    bool linkStatusUnreadable = false;
    /// Runs since linkStatusWord was read.
    QElapsedTimer statusWordAge;
    /// The display shows a connected link.
    bool shownConnected = false;
};

#endif
