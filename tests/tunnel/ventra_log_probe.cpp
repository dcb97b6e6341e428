// Starts a share towards the relay named on the command line and keeps it until standard input
// closes. Whatever the library logs goes to standard error, for tst_ventra_log to read.
#include "tunnel/ventra.h"

#include <cstdio>

int main(int argc, char *argv[])
{
    if (argc != 2)
        return 2;
    if (VentraStart(argv[1], "abcd2345", "probe", "127.0.0.1:9", "[]") != VENTRA_OK)
        return 1;
    while (std::getchar() != EOF) { }
    VentraStop();
    return 0;
}
