#pragma once

#include <QObject>

// Turns SIGINT/SIGTERM (console close and Ctrl+C on Windows) into a Qt signal on the main loop.
class TerminationSignals : public QObject
{
    Q_OBJECT
public:
    explicit TerminationSignals(QObject *parent = nullptr);
    ~TerminationSignals() override;

signals:
    void requested(int signalNumber);

private:
    struct Impl;
    Impl *_impl;
};
