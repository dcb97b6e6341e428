#include "core/log_categories.h"

// Critical as the threshold: nothing below it is printed unless a logging rule asks for it,
// and the core never logs at critical level.
Q_LOGGING_CATEGORY(lcShare, "ferrybox.share", QtCriticalMsg)
Q_LOGGING_CATEGORY(lcLan, "ferrybox.lan", QtCriticalMsg)
Q_LOGGING_CATEGORY(lcRelay, "ferrybox.relay", QtCriticalMsg)
Q_LOGGING_CATEGORY(lcTunnel, "ferrybox.tunnel", QtCriticalMsg)
Q_LOGGING_CATEGORY(lcSettings, "ferrybox.settings", QtCriticalMsg)
Q_LOGGING_CATEGORY(lcReceive, "ferrybox.receive", QtCriticalMsg)
