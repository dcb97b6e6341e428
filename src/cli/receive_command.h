#pragma once

#include <QStringList>

// ferrybox-share [--server HOST] --receive DIR [--accept-all]: takes files that browsers send
// into DIR until Ctrl+C, on the LAN and through the relay server, asking on the terminal before
// each sender's files unless --accept-all.
int runReceive(const QStringList &args);
