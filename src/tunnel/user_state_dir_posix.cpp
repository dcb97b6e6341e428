/*
 * Finds the per-user state folder on POSIX systems from the environment.
 */
#include "tunnel/user_state_dir.h"

#include <cstdlib>

namespace ventra {

std::filesystem::path userStateDir()
{
    // Only an absolute path counts; an empty or relative value falls through to HOME.
    if (const char *state = std::getenv("XDG_STATE_HOME"); state && *state == '/')
        return std::filesystem::path(state) / "ferrybox";
    if (const char *home = std::getenv("HOME"); home && *home == '/')
        return std::filesystem::path(home) / ".local" / "state" / "ferrybox";
    return {};
}

} // namespace ventra
