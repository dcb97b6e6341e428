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
// the item went out.
VENTRA_API char *VentraProgress(void);
// Replaces the item list; items that remain keep their counts. On failure the old list stays.
VENTRA_API int32_t VentraUpdateFiles(const char *items);
// "host:port" of the LAN server, or "" for none.
VENTRA_API int32_t VentraUpdateLan(const char *lan);
// One piece of an item the LAN server sent: length bytes starting at offset. A zero-length
// piece at 0 is one complete GET of an empty item. Pieces sent while no share runs, or for an
// id the share does not list yet, wait (within a bound) until VentraStart or VentraUpdateFiles
// brings the item.
VENTRA_API void VentraLanProgress(int32_t id, int64_t offset, int64_t length);
// Ends the share and forgets it, and any pieces still waiting; harmless when none runs.
VENTRA_API void VentraStop(void);
VENTRA_API void VentraFree(char *text);

#ifdef __cplusplus
}
#endif
