// The few Windows types the kit's pure card code names, for the native
// fuzzing builds on Linux. Nothing else of Windows is there.
#pragma once

#include <cstdint>

typedef std::uint8_t BYTE;
typedef std::uint16_t WORD;
typedef std::uint32_t DWORD;
typedef std::int32_t LONG;
typedef std::uint32_t ULONG;
typedef int BOOL;
