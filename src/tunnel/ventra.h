#pragma once

// The C interface of the tunnel library. Texts are zero-terminated UTF-8; every text the
// library returns is a malloc'd copy that the caller releases with VentraFree. All functions
// are thread-safe and return at once.

#include <stdint.h>

#if defined(_WIN32)
#if defined(VENTRA_BUILDING)
#define VENTRA_API __declspec(dllexport)
#else
#define VENTRA_API __declspec(dllimport)
#endif
#else
#define VENTRA_API __attribute__((visibility("default")))
#endif

#define VENTRA_OK 0
// A null pointer, text that is not UTF-8, or items that are not a JSON array.
#define VENTRA_ERROR_ARGUMENT 1
// An update while no share runs.
#define VENTRA_ERROR_NO_SHARE 2
// Out of memory or another internal failure; the state is as before the call.
#define VENTRA_ERROR_INTERNAL 3

#ifdef __cplusplus
extern "C" {
#endif

// Ends any running share, then records the new one. items is a JSON array of item maps
// ({"id", "name", "size", "path", "kind", "text"}). Pieces that waited while no share ran count
// for the listed items; a start over a running share drops them. On failure no share runs.
VENTRA_API int32_t VentraStart(const char *tunnel, const char *code, const char *device, const char *lan,
                               const char *items);
// The public code the relay gave, "" until then. Null only when out of memory.
VENTRA_API char *VentraCurrentCode(void);
// JSON array in item order: [{"id":<id>,"completions":<n>}, ...]; "[]" without a share.
// completions is the number of complete copies sent: the least number of times every byte of
// the item went out. While a share runs, one entry without an "id" ends the array:
// {"link":{"registered":bool,"version":n,"reason":"...","address":"host:port","failures":n}}
// says what the relay link is doing (readers of the counts alone skip it). "version" is there
// while registered; "reason" says why the last attempt found no link: "no-server" (no relay
// address given), "resolve", "refused", "no-answer", "certificate", "version-old",
// "version-new", "draining", "full", "protocol" (not a relay), "turned-away". Libraries
// before this entry send none.
VENTRA_API char *VentraProgress(void);
// Blocks up to timeoutMs (the one function that does not return at once): says hello to the
// relay at tunnel ("host:port") with a share of its own, says goodbye when welcomed, and
// answers {"link":{...}} as in VentraProgress, from the first attempt. Nothing of the running
// share changes. Null only when out of memory.
VENTRA_API char *VentraCheckRelay(const char *tunnel, int32_t timeoutMs);
// Replaces the item list; items that remain keep their counts. On failure the old list stays.
VENTRA_API int32_t VentraUpdateFiles(const char *items);
// "host:port" of the LAN server, or "" for none.
VENTRA_API int32_t VentraUpdateLan(const char *lan);
// One piece of an item the LAN server sent: length bytes starting at offset. A zero-length
// piece at 0 is one complete GET of an empty item. Pieces sent while no share runs, or for an
// id the share does not list yet, wait (within a bound) until VentraStart or VentraUpdateFiles
// brings the item.
VENTRA_API void VentraLanProgress(int32_t id, int64_t offset, int64_t length);
// Optional: where relayed requests may go to be answered by the application's LAN server itself.
// The library calls sink on its own thread with a connected socket to the relay (a descriptor:
// a file descriptor, or a SOCKET on Windows) and the request to answer on it: length bytes of
// HTTP/1.1 with "Connection: close", not zero-terminated. The server answers as it would a LAN
// client, head and body, and closes. The sink returns nonzero when it took the descriptor (the
// application owns it from then on), 0 to leave it with the library, which then answers through
// the LAN address as before. It must return at once and not call this function. A null sink
// ends the intake: once this returns, no call to the old one runs or starts. ventra.dll takes
// a sink but never calls it: on Windows bodies keep to the library's own path.
typedef int32_t (*VentraConnectionSink)(void *context, int64_t descriptor, const char *request, int32_t length);
VENTRA_API void VentraSetConnectionSink(VentraConnectionSink sink, void *context);
// Ends the share and forgets it, and any pieces still waiting; harmless when none runs.
VENTRA_API void VentraStop(void);
// The receiving session (files a browser sends to this computer) runs beside the share, with a
// link, threads and public code of its own. It lists no items and has no counts; its relayed
// requests go to its LAN server and never to the connection sink, which is the share's.
// Ends any running receiving session, then records the new one; the share stays as it is. On
// failure no receiving session runs.
VENTRA_API int32_t VentraReceiveStart(const char *tunnel, const char *code, const char *device, const char *lan);
// The receiving session's public code, as VentraCurrentCode. Null only when out of memory.
VENTRA_API char *VentraReceiveCode(void);
// [{"link":{...}}], the link entry as in VentraProgress, while a receiving session runs; "[]"
// without one.
VENTRA_API char *VentraReceiveProgress(void);
// Ends the receiving session; harmless when none runs.
VENTRA_API void VentraReceiveStop(void);
VENTRA_API void VentraFree(char *text);

#ifdef __cplusplus
}
#endif
