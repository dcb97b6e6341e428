#pragma once

// The one Win32 power call the Windows wake lock makes, declared here so that it builds and
// runs on Linux. The flags carry the Windows SDK's values; the test defines the function.

using EXECUTION_STATE = unsigned long;

inline constexpr EXECUTION_STATE ES_SYSTEM_REQUIRED = 0x00000001;
inline constexpr EXECUTION_STATE ES_DISPLAY_REQUIRED = 0x00000002;
inline constexpr EXECUTION_STATE ES_CONTINUOUS = 0x80000000;

EXECUTION_STATE SetThreadExecutionState(EXECUTION_STATE flags);
