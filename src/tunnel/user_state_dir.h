#pragma once

#include <filesystem>

namespace ventra {

// The folder for small per-user state of the library ("ferrybox" inside the platform's state
// folder); empty when the platform names none.
std::filesystem::path userStateDir();

} // namespace ventra
