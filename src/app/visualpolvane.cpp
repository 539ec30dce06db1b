// SPDX-License-Identifier: MIT
#include "app/visualpolvane.h"

#include "link/exchange.h"

#include "memory/memtabledelegate.h"
#include "protocol/address.h"
#include "protocol/timing.h"

#include <QAction>
#include <QApplication>
#include <QHeaderView>
#include <QIcon>
#include <QMessageBox>
#include <QStyle>
#include <QStyleFactory>
#include <QTcpSocket>
#include <QTimer>
#include <QUdpSocket>

VisualPolvane::VisualPolvane(QMainWindow *parent) : QMainWindow(parent), connInfoLabel(nullptr)
{
    pollInterval = 50;
    answerWait = protocol::defaultAnswerWaitMs;
    passwordAccepted = false;
    memDelegate = nullptr;
    currentSetText.clear();
    deviceIdentification.clear();
    commandQueue.clear();

    // The window's own palette and style instance are set before the form
    // exists: a style change afterwards sends a font and palette update
    // through every widget again, a fifth of the start-up time, for the same
    // result.
    setPalette(QApplication::palette());
    // A style the factory does not make (the style-sheet style of -stylesheet)
    // leaves the window on the application's own.
    QStyle *ownStyle = QStyleFactory::create(QApplication::style()->objectName());
    if (ownStyle)
        setStyle(ownStyle);

    ui.setupUi(this);
    // Owned by the window, and adopted after the form so that it is deleted
    // after the form's widgets, which use it to the end.
    if (ownStyle)
        ownStyle->setParent(this);

    // The operator types numbers with "." whatever the desktop's language, as
    // the supply reads them.
    ui.current_spin->setLocale(QLocale::c());
    ui.slewrate_spin->setLocale(QLocale::c());

    ui.horizontalLayout_5->setStretch(0, 1);
    ui.horizontalLayout_5->setStretch(1, 0);
    ui.horizontalLayout_8->setStretch(0, 1);
    ui.groupBox_7->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    ui.widgetPsMemLeft->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    ui.tableWidget->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);

    memDelegate = new MemTableDelegate(ui.tableWidget);
    ui.tableWidget->setItemDelegate(memDelegate);

    setWindowTitle(QStringLiteral("Visual Polvane"));
    // Started away from its data folder the panel has no icon file at hand; the packages
    // install the same picture in the icon theme.
    if (windowIcon().pixmap(32).isNull())
        setWindowIcon(QIcon::fromTheme(QStringLiteral("visual-polvane")));

    readSettings();
    init_variables();

    connect(pollTimer, &QTimer::timeout, this, &VisualPolvane::read_write_socket);
    connect(ui.actionQuit, &QAction::triggered, this, &VisualPolvane::close_Polvane);
    connect(ui.actionSave, &QAction::triggered, this, &VisualPolvane::save_Polvane);
    connect(ui.actionAbout, &QAction::triggered, this, &VisualPolvane::about_Polvane);
    connect(tcpUdpTimer, &QTimer::timeout, this, &VisualPolvane::set_tcp_udp);
    connect(newIpTimer, &QTimer::timeout, this, &VisualPolvane::new_ip);

    connInfoLabel.setAutoFillBackground(true);
    connInfoLabel.setPalette(QPalette(QColor(250, 250, 60)));
    ui.statusbar->addPermanentWidget(&connInfoLabel, 0);
    showConnectionInfo(ui.ip_lineEdit->text());

    updateRampControlsVisibility(ui.ramp_checkBox->isChecked());
}

VisualPolvane::~VisualPolvane()
{
    // The children's teardown drops an open connection, and its state change
    // would reach setTcpState after this object's members are gone.
    detachSockets();
}

void VisualPolvane::detachSockets()
{
    for (QAbstractSocket *socket : findChildren<QAbstractSocket *>())
        socket->disconnect(this);
}

void VisualPolvane::warnNotNumericAddress(const QString &typed)
{
    QMessageBox::warning(this, QStringLiteral("Visual Polvane"),
                         protocol::notNumericIpv4Message(typed), QMessageBox::Ok);
}

void VisualPolvane::init_variables()
{
    udpSocket = new QUdpSocket(this);
    tcpSocket = new QTcpSocket(this);
    activeSocket = new QTcpSocket(this);
    configSocket = new QTcpSocket(this);

    pollTimer = new QTimer(this);
    tcpUdpTimer = new QTimer(this);
    newIpTimer = new QTimer(this);
    silenceTimer = new QTimer(this);
    silenceTimer->setSingleShot(true);
    connect(silenceTimer, &QTimer::timeout, this, [this] {
        // Inside an exchange the link is judged when it ends, by its tick.
        if (!panel::exchangeRunning() && checkLink())
            armSilenceCheck();
    });
    // Named so that tests and benchmarks can find them; nothing in the panel looks them up.
    pollTimer->setObjectName(QStringLiteral("pollTimer"));
    tcpUdpTimer->setObjectName(QStringLiteral("tcpUdpTimer"));
    newIpTimer->setObjectName(QStringLiteral("newIpTimer"));
    // A coarse timer drifts a few percent slow at 10 ms ticks; the protocol's
    // pace is one exchange per tick, so keep it exact.
    pollTimer->setTimerType(Qt::PreciseTimer);

    currentTurn = false;
    readRowCursor = 0;
    writeRowCursor = 0;

    on_apply_limits_button_clicked();

    currentSetText = QString::number(0);

    tcpUdpStep = 0;
    newIpStep = 0;
    passwordAccepted = false;
}

static int clampField(QLineEdit *field, int low, int high)
{
    const protocol::TimingValue timing = protocol::clampedTiming(field->text(), low, high);
    if (timing.corrected)
        field->setText(QString::number(timing.value));
    return timing.value;
}

void VisualPolvane::initTimers()
{
    pollTimer->stop();
    pollInterval =
        clampField(ui.refresh_lineEdit, protocol::refreshMinMs, protocol::refreshMaxMs) / 2;
    answerWait =
        clampField(ui.ans_wait_lineEdit, protocol::answerWaitMinMs, protocol::answerWaitMaxMs);
    pollTimer->start(pollInterval);
}

void VisualPolvane::on_apply_timing_button_clicked()
{
    initTimers();
}

void VisualPolvane::close_Polvane()
{
    activeSocket = nullptr;
    configSocket = nullptr;
    pollTimer->stop();
    writeSettings();
    close();
}

void VisualPolvane::save_Polvane()
{
    writeSettings();
}
