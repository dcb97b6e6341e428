// The C functions: argument checks and text copies around the two sessions, the share and the
// receiving one. No exception leaves through the C interface.
#include "tunnel/ventra.h"

#include "protocol/log.h"
#include "protocol/utf8.h"
#include "tunnel/connection_sink.h"
#include "tunnel/secure_random.h"
#include "tunnel/session.h"
#include "tunnel/share_item.h"
#include "tunnel/tunnel_client.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>
#include <string_view>
#include <thread>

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

// A share of no files with a code and secret of its own, so a check never touches the user's
// shares or their stored secrets.
std::string checkRelay(const std::string &tunnel, int32_t timeoutMs)
{
    // A share code's form: four letters, then four digits.
    constexpr char letters[] = "abcdefghijkmnpqrstuvwxyz";
    constexpr char digits[] = "23456789";
    unsigned char bytes[8 + ventra::shareSecretSize];
    if (!ventra::fillRandom(bytes, sizeof bytes))
        throw std::runtime_error("no random bytes");
    ventra::TunnelClient::Options options;
    options.tunnel = tunnel;
    for (int i = 0; i < 8; ++i)
        options.shareCode += i < 4 ? letters[bytes[i] % 24] : digits[bytes[i] % 8];
    options.secret.assign(reinterpret_cast<const char *>(bytes + 8), ventra::shareSecretSize);
    options.summary.device = "check";
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max<int32_t>(timeoutMs, 1));
    ventra::LinkStatus status;
    {
        ventra::TunnelClient client(std::move(options));
        // The first attempt decides; the client's own retries are not waited for.
        while (std::chrono::steady_clock::now() < until) {
            status = client.linkStatus();
            if (status.registered || status.failures > 0)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    } // a registered check says goodbye here, so the relay drops it at once
    if (!status.registered && status.failures == 0) {
        status.reason = "no-answer";
        if (status.address.empty())
            status.address = tunnel;
    }
    return Session::linkJson(status);
}

void stopQuietly(Session &(*session)() = &Session::instance, std::string_view what = "stopping the share") noexcept
{
    try {
        session().stop();
    } catch (...) {
        logFailure(ventra::LogLevel::Warn, what);
    }
}

void stopReceivingQuietly() noexcept { stopQuietly(&Session::receiving, "stopping the receiving session"); }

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

VENTRA_API char *VentraCheckRelay(const char *tunnel, int32_t timeoutMs)
{
    try {
        if (!validText(tunnel) || !*tunnel)
            return copyOut(Session::linkJson(std::nullopt));
        return copyOut(checkRelay(tunnel, timeoutMs));
    } catch (...) {
        logFailure(ventra::LogLevel::Warn, "VentraCheckRelay");
        return nullptr;
    }
}

VENTRA_API void VentraStop(void) { stopQuietly(); }

VENTRA_API int32_t VentraReceiveStart(const char *tunnel, const char *code, const char *device, const char *lan)
{
    try {
        if (!validText(tunnel) || !validText(code) || !validText(device) || !validText(lan)) {
            stopReceivingQuietly();
            return VENTRA_ERROR_ARGUMENT;
        }
        // No items: no request has a size the list tells, so none is ever handed to the share's sink.
        Session::receiving().start({tunnel, code, device, lan}, {});
        return VENTRA_OK;
    } catch (...) {
        logFailure(ventra::LogLevel::Warn, "VentraReceiveStart");
        stopReceivingQuietly();
        return VENTRA_ERROR_INTERNAL;
    }
}

VENTRA_API char *VentraReceiveCode(void)
{
    try {
        return copyOut(Session::receiving().currentCode());
    } catch (...) {
        logFailure(ventra::LogLevel::Warn, "VentraReceiveCode");
        return nullptr;
    }
}

VENTRA_API char *VentraReceiveProgress(void)
{
    try {
        return copyOut(Session::receiving().progressJson());
    } catch (...) {
        logFailure(ventra::LogLevel::Warn, "VentraReceiveProgress");
        return nullptr;
    }
}

VENTRA_API void VentraReceiveStop(void) { stopReceivingQuietly(); }

VENTRA_API void VentraFree(char *text) { std::free(text); }

} // extern "C"
