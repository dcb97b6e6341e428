// ventra.dll as the application uses it, against a real ferrybox-relay, built with MinGW and run
// under wine by scripts/check-windows-tls.sh:
//   ventra_relay_check_win <host:port> code   a public code comes within 20 s
//   ventra_relay_check_win <host:port> none   none comes within 4 s
// Exit status 0 when it went as named.

#include "tunnel/ventra.h"

#include <windows.h>

#include <cstdio>
#include <cstring>

int main(int argc, char **argv)
{
    if (argc < 3 || (std::strcmp(argv[2], "code") != 0 && std::strcmp(argv[2], "none") != 0)) {
        std::fprintf(stderr, "usage: ventra_relay_check_win <host:port> code|none\n");
        return 2;
    }
    const bool want = std::strcmp(argv[2], "code") == 0;
    if (VentraStart(argv[1], "wine2345", "Wine Laptop", "", "[]") != VENTRA_OK) {
        std::fprintf(stderr, "ventra_relay_check_win: VentraStart failed\n");
        return 1;
    }
    const int tenths = want ? 200 : 40;
    bool got = false;
    for (int i = 0; i < tenths && !got; ++i) {
        char *code = VentraCurrentCode();
        if (code && *code) {
            std::printf("public code %s after %d ms\n", code, i * 100);
            got = true;
        }
        VentraFree(code);
        if (!got)
            Sleep(100);
    }
    VentraStop();
    if (!got)
        std::printf("no public code\n");
    return got == want ? 0 : 1;
}
