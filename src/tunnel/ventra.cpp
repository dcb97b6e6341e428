// The C functions: argument checks and text copies around the one Session. No exception
// leaves through the C interface.
#include "ventra.h"

#include "connection_sink.h"
#include "log.h"
#include "session.h"
#include "share_item.h"
#include "utf8.h"

#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>
#include <string_view>

using ventra::Session;

namespace {

char *copyOut(const std::string &text)
{
    auto *out = static_cast<char *>(std::malloc(text.size() + 1));
    if (out)
        std::memcpy(out, text.c_str(), text.size() + 1);
    return out;
}

bool validText(const char *text) { return text && ventra::isValidUtf8(text); }

// One line for the failure being handled, which the C interface turns into a result. Called only
// inside a catch handler.
void logFailure(ventra::LogLevel level, std::string_view call) noexcept
{
    try {
        throw;
    } catch (const std::exception &e) {
        ventra::logLine(level, {call, " failed: ", e.what()});
    } catch (...) {
        ventra::logLine(level, {call, " failed"});
    }
}

void stopQuietly() noexcept
{
    try {
        Session::instance().stop();
    } catch (...) {
        logFailure(ventra::LogLevel::Warn, "stopping the share");
    }
}

} // namespace

extern "C" {

VENTRA_API int32_t VentraStart(const char *tunnel, const char *code, const char *device, const char *lan,
                               const char *items)
{
    try {
        if (!validText(tunnel) || !validText(code) || !validText(device) || !validText(lan) || !items) {
            stopQuietly();
            return VENTRA_ERROR_ARGUMENT;
        }
        auto parsed = ventra::parseShareItems(items);
        if (!parsed) {
            stopQuietly();
            return VENTRA_ERROR_ARGUMENT;
        }
        Session::instance().start({tunnel, code, device, lan}, std::move(*parsed));
        return VENTRA_OK;
    } catch (...) {
        logFailure(ventra::LogLevel::Warn, "VentraStart");
        stopQuietly();
        return VENTRA_ERROR_INTERNAL;
    }
}

VENTRA_API char *VentraCurrentCode(void)
{
    try {
        return copyOut(Session::instance().currentCode());
    } catch (...) {
        logFailure(ventra::LogLevel::Warn, "VentraCurrentCode");
        return nullptr;
    }
}

VENTRA_API char *VentraProgress(void)
{
    try {
        return copyOut(Session::instance().progressJson());
    } catch (...) {
        logFailure(ventra::LogLevel::Warn, "VentraProgress");
        return nullptr;
    }
}

VENTRA_API int32_t VentraUpdateFiles(const char *items)
{
    try {
        if (!items)
            return VENTRA_ERROR_ARGUMENT;
        auto parsed = ventra::parseShareItems(items);
        if (!parsed)
            return VENTRA_ERROR_ARGUMENT;
        return Session::instance().updateItems(std::move(*parsed)) ? VENTRA_OK : VENTRA_ERROR_NO_SHARE;
    } catch (...) {
        logFailure(ventra::LogLevel::Warn, "VentraUpdateFiles");
        return VENTRA_ERROR_INTERNAL;
    }
}

VENTRA_API int32_t VentraUpdateLan(const char *lan)
{
    try {
        if (!validText(lan))
            return VENTRA_ERROR_ARGUMENT;
        return Session::instance().updateLan(lan) ? VENTRA_OK : VENTRA_ERROR_NO_SHARE;
    } catch (...) {
        logFailure(ventra::LogLevel::Warn, "VentraUpdateLan");
        return VENTRA_ERROR_INTERNAL;
    }
}

VENTRA_API void VentraLanProgress(int32_t id, int64_t offset, int64_t length)
{
    // A piece lost to memory pressure only delays a count.
    try {
        Session::instance().reportPiece(id, offset, length);
    } catch (...) {
        logFailure(ventra::LogLevel::Debug, "VentraLanProgress");
    }
}

VENTRA_API void VentraSetConnectionSink(VentraConnectionSink sink, void *context)
{
    ventra::setConnectionSink(sink, context);
}

VENTRA_API void VentraStop(void) { stopQuietly(); }

VENTRA_API void VentraFree(char *text) { std::free(text); }

} // extern "C"
