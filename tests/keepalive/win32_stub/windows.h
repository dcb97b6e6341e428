#pragma once

// The part of the Win32 power API the Windows wake lock uses, so that it can run on Linux.
// Flag values as documented for SetThreadExecutionState; the test defines the function.

using EXECUTION_STATE = unsigned long;

inline constexpr EXECUTION_STATE ES_SYSTEM_REQUIRED = 0x00000001;
inline constexpr EXECUTION_STATE ES_DISPLAY_REQUIRED = 0x00000002;
inline constexpr EXECUTION_STATE ES_CONTINUOUS = 0x80000000;

EXECUTION_STATE SetThreadExecutionState(EXECUTION_STATE flags);
