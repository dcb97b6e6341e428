// The C functions: argument checks and text copies around the one Session. No exception
// leaves through the C interface.
#include "ventra.h"

#include "session.h"
#include "share_item.h"
#include "utf8.h"

#include <cstdlib>
#include <cstring>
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

void stopQuietly() noexcept
{
    try {
        Session::instance().stop();
    } catch (...) { }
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
        stopQuietly();
        return VENTRA_ERROR_INTERNAL;
    }
}

VENTRA_API char *VentraCurrentCode(void)
{
    try {
        return copyOut(Session::instance().currentCode());
    } catch (...) {
        return nullptr;
    }
}

VENTRA_API char *VentraProgress(void)
{
    try {
        return copyOut(Session::instance().progressJson());
    } catch (...) {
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
        return VENTRA_ERROR_INTERNAL;
    }
}

VENTRA_API void VentraLanProgress(int32_t id, int64_t offset, int64_t length)
{
    // A piece lost to memory pressure only delays a count.
    try {
        Session::instance().reportPiece(id, offset, length);
    } catch (...) { }
}

VENTRA_API void VentraStop(void) { stopQuietly(); }

VENTRA_API void VentraFree(char *text) { std::free(text); }

} // extern "C"
