// The entry points of the reader vendor's two driver libraries, each written
// once: ACR120.dll (serial readers) and ACR120U.dll (USB readers). Every entry
// point returns a 16-bit signed result; negative is an error code.
//
// The vendor's documentation names every entry point, but gives no argument
// lists for the value block calls (ReadValue, WriteValue, Inc, Dec): those
// lists are the kit's assumption, and the kit calls them as GUARDED rows.
//
// A table row is X(Name, (parameters), (arguments), use[, trace format, values]):
//   Name       the export is ACR120_<Name>, its pointer type acr120::<Name>Fn
//   use        CALLED: the kit calls it; GUARDED: the kit calls it through the
//              stack-restoring thunk (StackRestoringCall.h); RESOLVED: it must
//              exist, is never called
//   trace      serial CALLED and GUARDED rows: the call text of the trace, whose
//              values follow, the result last (see CACR120Dll)
// The bindings make their pointers, their loading and their members from the
// tables; the simulated drivers make their exports from them.
#pragma once

#include "readerkit/win32/SystemHeaders.h"

// Calling convention of the driver entry points.
#define ACR120_CALL WINAPI

// clang-format off
#define ACR120_SERIAL_ENTRY_POINTS(X)                                                              \
    X(Open, (INT16 port, INT16 option), (port, option), CALLED,                                    \
      L"ACR120_Open(%d,%d) = %d", port, option)                                                    \
    X(Close, (INT16 handle), (handle), CALLED,                                                     \
      L"ACR120_Close(%d) = %d", handle)                                                            \
    X(GetID, (INT16 handle, UINT8* stationCount, UINT8* stations),                                 \
      (handle, stationCount, stations), CALLED,                                                    \
      L"ACR120_GetID(%d,*(%08llX)=%u,*(%08llX)=%u) = %d", handle, Address(stationCount),          \
      Value(stationCount), Address(stations), Value(stations))                                     \
    X(ListTag, (INT16 handle, UINT8 station, UINT8* tagCount, UINT32* haveType, UINT8* tagTypes,   \
                UINT8* serialNumbers),                                                             \
      (handle, station, tagCount, haveType, tagTypes, serialNumbers), CALLED,                      \
      L"ACR120_ListTag(%d,%u,*(%08llX)=%u,*(%08llX)=%u,*(%08llX)=%u,*(%08llX)=%ls) = %d", handle,  \
      unsigned(station), Address(tagCount), Value(tagCount), Address(haveType), Value(haveType),   \
      Address(tagTypes), Value(tagTypes), Address(serialNumbers), HexSerial(serialNumbers).text)   \
    X(Select, (INT16 handle, UINT8 station, UINT8* tagType, UINT8* serialLength,                   \
               UINT8* serialNumber),                                                               \
      (handle, station, tagType, serialLength, serialNumber), RESOLVED)                            \
    X(MultiTagSelect, (INT16 handle, UINT8 station, UINT8* serialNumber, UINT32* haveType,         \
                       UINT8* tagType, UINT8* selectedSerialNumber),                               \
      (handle, station, serialNumber, haveType, tagType, selectedSerialNumber), CALLED,            \
      L"ACR120_MultiTagSelect(%d,%u,*(%08llX)=%ls,*(%08llX)=%u,*(%08llX)=%u,*(%08llX)=%ls) = %d",  \
      handle, unsigned(station), Address(serialNumber), HexSerial(serialNumber).text,              \
      Address(haveType), Value(haveType), Address(tagType), Value(tagType),                        \
      Address(selectedSerialNumber), HexSerial(selectedSerialNumber).text)                         \
    X(WriteMasterKey, (INT16 handle, UINT8 station, UINT8 keyNumber, UINT8* key),                  \
      (handle, station, keyNumber, key), CALLED,                                                   \
      L"ACR120_WriteMasterKey(%d,%u,%u,%08llX) = %d", handle, unsigned(station),                  \
      unsigned(keyNumber), Address(key))                                                           \
    X(Login, (INT16 handle, UINT8 station, UINT8 sector, UINT8 keyType, INT32 storedKeyNumber,     \
              UINT8* key),                                                                         \
      (handle, station, sector, keyType, storedKeyNumber, key), CALLED,                            \
      L"ACR120_Login(%d,%u,%u,%u,%d,%08llX) = %d", handle, unsigned(station), unsigned(sector),    \
      unsigned(keyType), int(storedKeyNumber), Address(key))                                       \
    X(Read, (INT16 handle, UINT8 station, UINT8 block, UINT8* data), (handle, station, block, data),\
      CALLED, L"ACR120_Read(%d,%u,%u,%08llX) = %d", handle, unsigned(station), unsigned(block),     \
      Address(data))                                                                               \
    X(Write, (INT16 handle, UINT8 station, UINT8 block, UINT8* data),                              \
      (handle, station, block, data), CALLED,                                                      \
      L"ACR120_Write(%d,%u,%u,%08llX) = %d", handle, unsigned(station), unsigned(block),           \
      Address(data))                                                                               \
    X(ReadValue, (INT16 handle, UINT8 station, UINT8 block, INT32* value),                         \
      (handle, station, block, value), GUARDED,                                                    \
      L"ACR120_ReadValue(%d,%u,%u,%08llX) = %d", handle, unsigned(station), unsigned(block),       \
      Address(value))                                                                              \
    X(WriteValue, (INT16 handle, UINT8 station, UINT8 block, INT32 value),                         \
      (handle, station, block, value), GUARDED,                                                    \
      L"ACR120_WriteValue(%d,%u,%u,%d) = %d", handle, unsigned(station), unsigned(block),          \
      int(value))                                                                                  \
    X(Inc, (INT16 handle, UINT8 station, UINT8 block, INT32 amount, INT32* newValue),              \
      (handle, station, block, amount, newValue), GUARDED,                                         \
      L"ACR120_Inc(%d,%u,%u,%d,%08llX) = %d", handle, unsigned(station), unsigned(block),          \
      int(amount), Address(newValue))                                                              \
    X(Dec, (INT16 handle, UINT8 station, UINT8 block, INT32 amount, INT32* newValue),              \
      (handle, station, block, amount, newValue), GUARDED,                                         \
      L"ACR120_Dec(%d,%u,%u,%d,%08llX) = %d", handle, unsigned(station), unsigned(block),          \
      int(amount), Address(newValue))                                                              \
    X(ReadEEPROM, (INT16 handle, UINT8 station, UINT8 reg, UINT8* value),                          \
      (handle, station, reg, value), CALLED,                                                       \
      L"ACR120_ReadEEPROM(%d,%u,%u,*(%08llX)=%u) = %d", handle, unsigned(station), unsigned(reg),  \
      Address(value), Value(value))                                                                \
    X(WriteEEPROM, (INT16 handle, UINT8 station, UINT8 reg, UINT8 value),                          \
      (handle, station, reg, value), CALLED,                                                       \
      L"ACR120_WriteEEPROM(%d,%u,%u,%u) = %d", handle, unsigned(station), unsigned(reg),           \
      unsigned(value))

// ACR120U.dll: no station argument anywhere, and nothing traced.
#define ACR120_USB_ENTRY_POINTS(X)                                                                 \
    X(Open, (INT16 port), (port), CALLED)                                                          \
    X(Close, (INT16 handle), (handle), CALLED)                                                     \
    X(ListTags, (INT16 handle, UINT8* tagCount, UINT8* tagTypes, UINT8* serialLengths,             \
                 UINT8* serialNumbers),                                                            \
      (handle, tagCount, tagTypes, serialLengths, serialNumbers), CALLED)                          \
    X(MultiTagSelect, (INT16 handle, UINT8 serialLength, UINT8* serialNumber, UINT8* tagType,      \
                       UINT8* selectedLength, UINT8* selectedSerialNumber),                        \
      (handle, serialLength, serialNumber, tagType, selectedLength, selectedSerialNumber), CALLED)  \
    X(Select, (INT16 handle, UINT8* tagType, UINT8* serialLength, UINT8* serialNumber),            \
      (handle, tagType, serialLength, serialNumber), RESOLVED)                                     \
    X(WriteMasterKey, (INT16 handle, UINT8 keyNumber, UINT8* key), (handle, keyNumber, key), CALLED)\
    X(Login, (INT16 handle, UINT8 sector, UINT8 keyType, UINT8 storedKeyNumber, UINT8* key),       \
      (handle, sector, keyType, storedKeyNumber, key), CALLED)                                     \
    X(Read, (INT16 handle, UINT8 block, UINT8* data), (handle, block, data), CALLED)               \
    X(Write, (INT16 handle, UINT8 block, UINT8* data), (handle, block, data), CALLED)              \
    X(ReadValue, (INT16 handle, UINT8 block, INT32* value), (handle, block, value), GUARDED)       \
    X(WriteValue, (INT16 handle, UINT8 block, INT32 value), (handle, block, value), GUARDED)       \
    X(Inc, (INT16 handle, UINT8 block, INT32 amount, INT32* newValue),                             \
      (handle, block, amount, newValue), GUARDED)                                                  \
    X(Dec, (INT16 handle, UINT8 block, INT32 amount, INT32* newValue),                             \
      (handle, block, amount, newValue), GUARDED)                                                  \
    X(ReadEEPROM, (INT16 handle, UINT8 reg, UINT8* value), (handle, reg, value), RESOLVED)         \
    X(WriteEEPROM, (INT16 handle, UINT8 reg, UINT8 value), (handle, reg, value), RESOLVED)
// clang-format on

namespace acr120 {

#define ACR120_POINTER_TYPE(Name, parameters, ...) using Name##Fn = INT16(ACR120_CALL*) parameters;
ACR120_SERIAL_ENTRY_POINTS(ACR120_POINTER_TYPE)
namespace usb {
ACR120_USB_ENTRY_POINTS(ACR120_POINTER_TYPE)
} // namespace usb
#undef ACR120_POINTER_TYPE

// The entry point addresses of a loaded library, in table order.
#define ACR120_POINTER(Name, ...) Name##Fn Name = nullptr;
struct SerialEntryPoints {
    ACR120_SERIAL_ENTRY_POINTS(ACR120_POINTER)
};
namespace usb {
struct UsbEntryPoints {
    ACR120_USB_ENTRY_POINTS(ACR120_POINTER)
};
} // namespace usb
#undef ACR120_POINTER

// Calls visit("ACR120_<Name>", pointer) for every entry point, in table order.
#define ACR120_VISIT(Name, ...) visit("ACR120_" #Name, entries.Name);
template <class Visitor> void ForEachEntryPoint(SerialEntryPoints& entries, Visitor&& visit) {
    ACR120_SERIAL_ENTRY_POINTS(ACR120_VISIT)
}
template <class Visitor> void ForEachEntryPoint(usb::UsbEntryPoints& entries, Visitor&& visit) {
    ACR120_USB_ENTRY_POINTS(ACR120_VISIT)
}
#undef ACR120_VISIT

// Room the kit gives the list calls.
const int SERIAL_TAG_ROOM = 16;
const int USB_TAG_ROOM = 4;
const int SERIAL_NUMBER_SIZE = 10;

// The drivers' results, one constant for each code the kit has a text for
// (readerkit/errors/MessageTables.cpp); the C interface names ERR_<name>
// RK_E_DRIVER_<name>.
const INT16 ERR_INTERNAL = -1000;
const INT16 ERR_PORT_INVALID = -2000;
const INT16 ERR_PORT_OCCUPIED = -2010;
const INT16 ERR_HANDLE_INVALID = -2020;
const INT16 ERR_PARAMETER_INVALID = -2030;
const INT16 ERR_NO_CARD = -3000;
const INT16 ERR_READ_AFTER_OPERATION = -3010;
const INT16 ERR_VALUE_BLOCK_FORMAT = -3020;
const INT16 ERR_OPERATION_FAILED = -3030;
const INT16 ERR_UNKNOWN_READER_ERROR = -3040;
const INT16 ERR_STORED_KEY_FORMAT = -4010;
const INT16 ERR_LOGIN_FAILED = -4011;
const INT16 ERR_NOT_AUTHORIZED = -4012;
const INT16 ERR_READ_AFTER_WRITE = -4020;
const INT16 ERR_DECREMENT_EMPTY = -4030;
const INT16 ERR_INCREMENT_OVERFLOW = -4031;
const INT16 ERR_VALUE_OPERATION = -4032;
const INT16 ERR_VALUE_FORMAT = -4033;
const INT16 ERR_VALUE_ACCESS = -4034;

// Tag type bytes of the list calls.
const UINT8 TAG_MIFARE_1K = 2;
const UINT8 TAG_MIFARE_4K = 3;
const UINT8 TAG_MIFARE_ULTRALIGHT = 5;
// The drivers name no type for a Mini or a 2K card. The PC/SC bus, which
// answers in the drivers' codes, gives these two of its own from the ATR's
// card name: values the drivers are not known to report (0xF0 | the card type).
const UINT8 TAG_MIFARE_MINI = 0xF4;
const UINT8 TAG_MIFARE_2K = 0xF5;

// Key type codes of ACR120_Login.
const UINT8 SERIAL_KEY_A = 0, SERIAL_KEY_B = 1, SERIAL_STORED_KEY_A = 3, SERIAL_STORED_KEY_B = 4;
const UINT8 USB_KEY_A = 0xAA, USB_KEY_B = 0xBB, USB_STORED_KEY_A = 0xAF, USB_STORED_KEY_B = 0xBF;

} // namespace acr120
