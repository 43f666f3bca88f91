#pragma once

#include <QObject>

class QSocketNotifier;

// Turns SIGTERM, SIGHUP and SIGINT into a Qt signal on the event thread, where
// the window can close and save as it does for its close box. SIGPIPE and
// SIGXFSZ are ignored, so that they fail a write instead of ending the program.
class TerminationSignals : public QObject
{
    Q_OBJECT

public:
    explicit TerminationSignals(QObject *parent = nullptr);

signals:
    void received();

private:
    void readSignal();

    QSocketNotifier *notifier = nullptr;
};
