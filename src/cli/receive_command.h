#pragma once

#include <QStringList>

// ferrybox-share --receive DIR [--accept-all]: takes files that browsers send into DIR until
// Ctrl+C, asking on the terminal before each sender's files unless --accept-all.
int runReceive(const QStringList &args);
