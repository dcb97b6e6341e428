#pragma once

#include <QLoggingCategory>

// The core's logging categories. All are off by default (the product keeps no log of its own);
// QT_LOGGING_RULES="ferrybox.*=true" turns them on for a diagnosis.
Q_DECLARE_LOGGING_CATEGORY(lcShare)
Q_DECLARE_LOGGING_CATEGORY(lcLan)
Q_DECLARE_LOGGING_CATEGORY(lcRelay)
Q_DECLARE_LOGGING_CATEGORY(lcTunnel)
Q_DECLARE_LOGGING_CATEGORY(lcSettings)
Q_DECLARE_LOGGING_CATEGORY(lcReceive)
