/// @file
/// The names of the C interface's statuses (readerkit/readerkit_c.h), for a
/// program of the C++ kit that reports failures in that interface's numbers.
/// readerkit.dll's rk_status_name gives the same names.
#pragma once

#include <cstdint>

/// The status's name in readerkit_c.h: "RK_E_DRIVER_LOGIN_FAILED" for -4011,
/// "RK_E_KIT_CARD_IN_USE" for kit error 26 (10026), "RK_OK" for 0; null for a
/// status that has none there (a driver result the kit has no text for, a
/// system error other than the interface's own, a number of no table). The
/// text is static ASCII.
const char* StatusName(int32_t status) noexcept;

/// The status's stable code, as bindings give it (see rk_status_name): its
/// name without "RK_E_" ("RK_" for RK_OK) and without its table's "KIT_",
/// "DRIVER_" or "MIFARE_" ("LOGIN_FAILED", "CARD_IN_USE", "READER_CLOSED",
/// "OK"), unique for each status. A status without a name is "SYSTEM_ERROR"
/// below -32768 (an HRESULT), "DRIVER_ERROR" from -32768 to -1 (the driver's)
/// and "UNKNOWN_STATUS" above 0. Never null; static ASCII.
const char* StatusCode(int32_t status) noexcept;
