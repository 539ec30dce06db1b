// SPDX-License-Identifier: MIT
#ifndef POLVANE_SAMPLER_H
#define POLVANE_SAMPLER_H

#include "decisions.h"
#include "report.h"

#include "protocol/linkrules.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

class QAbstractSocket;

namespace cli {

/// Samples one supply without blocking: its own socket, driven by the event
/// loop, so any number of supplies are sampled side by side and a slow or dead
/// one never holds up the others. One sample is the six periodic readings, in
/// the panel's exchange rules: after a reply that did not come whole, first its
/// late line; then drain, send, and collect up to the CR, bounded, without the
/// lines that answer another command. A link gone silent or flooding is opened
/// afresh.
class Sampler : public QObject
{
    Q_OBJECT
public:
    Sampler(const QString &host, quint16 port, Transport transport, int answerWaitMs,
            QObject *parent = nullptr);

    /// Starts a sample, connecting first when the link is down; false while one runs.
    bool start();

signals:
    /// A sample ended; readings that were missed are empty.
    void sampled(const cli::Snapshot &sample);
    /// The supply stopped answering (false) or answers again (true).
    void answeringChanged(bool answering);

private:
    enum class Stage { Down, ConnectingTcp, Probing, Ready };

    void connectLink();
    void connectTcp();
    void connectUdp();
    void resetLink();
    void probe();
    void linkFailed();
    void nextExchange();
    void send();
    void onReadyRead();
    void onTimeout();
    void exchangeDone();
    void discard(const QByteArray &bytes);
    void hear();
    void finish(bool answered);
    void dropSocket();

    QString address;
    quint16 port;
    Transport transport;
    int waitMs;

    QAbstractSocket *socket = nullptr;
    Stage stage = Stage::Down;
    bool running = false;
    bool awaitingLateLine = false;
    int exchange = 0;
    bool anyReply = false;
    std::optional<bool> answering;
    devlink::ReplyCollector reply;
    devlink::LinkHealth health;
    // Since the peer last sent a byte, for the link's verdict.
    QElapsedTimer sinceByte;
    // Bytes thrown away since the last command went out, up to just beyond replyLimit.
    int drained = 0;
    QElapsedTimer exchangeClock;
    QTimer timer;
    Snapshot sample;
};

} // namespace cli

#endif
