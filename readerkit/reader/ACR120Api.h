// The entry points of the reader vendor's two driver libraries, as the kit
// calls them: ACR120.dll (serial readers) and ACR120U.dll (USB readers).
// Every entry point returns a 16-bit signed result; negative is an error code.
// The simulated drivers define their exports from these same types.
#pragma once

#include "readerkit/win32/SystemHeaders.h"

// Calling convention of the driver entry points.
#define ACR120_CALL WINAPI

namespace acr120 {

// ACR120.dll
using OpenFn = INT16(ACR120_CALL*)(INT16 port, INT16 option);
using CloseFn = INT16(ACR120_CALL*)(INT16 handle);
using GetIDFn = INT16(ACR120_CALL*)(INT16 handle, UINT8* stationCount, UINT8* stations);
using ListTagFn = INT16(ACR120_CALL*)(INT16 handle, UINT8 station, UINT8* tagCount,
                                      UINT32* haveType, UINT8* tagTypes, UINT8* serialNumbers);
using SelectFn = INT16(ACR120_CALL*)(INT16 handle, UINT8 station, UINT8* tagType,
                                     UINT8* serialLength, UINT8* serialNumber);
using MultiTagSelectFn = INT16(ACR120_CALL*)(INT16 handle, UINT8 station, UINT8* serialNumber,
                                             UINT32* haveType, UINT8* tagType,
                                             UINT8* selectedSerialNumber);
using WriteMasterKeyFn = INT16(ACR120_CALL*)(INT16 handle, UINT8 station, UINT8 keyNumber,
                                             UINT8* key);
using LoginFn = INT16(ACR120_CALL*)(INT16 handle, UINT8 station, UINT8 sector, UINT8 keyType,
                                    INT32 storedKeyNumber, UINT8* key);
using ReadFn = INT16(ACR120_CALL*)(INT16 handle, UINT8 station, UINT8 block, UINT8* data);
using WriteFn = INT16(ACR120_CALL*)(INT16 handle, UINT8 station, UINT8 block, UINT8* data);
using ReadValueFn = INT16(ACR120_CALL*)(INT16 handle, UINT8 station, UINT8 block, INT32* value);
using WriteValueFn = INT16(ACR120_CALL*)(INT16 handle, UINT8 station, UINT8 block, INT32 value);
using IncFn = INT16(ACR120_CALL*)(INT16 handle, UINT8 station, UINT8 block, INT32 amount,
                                  INT32* newValue);
using DecFn = IncFn;
using ReadEEPROMFn = INT16(ACR120_CALL*)(INT16 handle, UINT8 station, UINT8 reg, UINT8* value);
using WriteEEPROMFn = INT16(ACR120_CALL*)(INT16 handle, UINT8 station, UINT8 reg, UINT8 value);

// ACR120U.dll: no station argument anywhere.
namespace usb {
using OpenFn = INT16(ACR120_CALL*)(INT16 port);
using CloseFn = INT16(ACR120_CALL*)(INT16 handle);
using ListTagsFn = INT16(ACR120_CALL*)(INT16 handle, UINT8* tagCount, UINT8* tagTypes,
                                       UINT8* serialLengths, UINT8* serialNumbers);
using MultiTagSelectFn = INT16(ACR120_CALL*)(INT16 handle, UINT8 serialLength, UINT8* serialNumber,
                                             UINT8* tagType, UINT8* selectedLength,
                                             UINT8* selectedSerialNumber);
using SelectFn = INT16(ACR120_CALL*)(INT16 handle, UINT8* tagType, UINT8* serialLength,
                                     UINT8* serialNumber);
using WriteMasterKeyFn = INT16(ACR120_CALL*)(INT16 handle, UINT8 keyNumber, UINT8* key);
using LoginFn = INT16(ACR120_CALL*)(INT16 handle, UINT8 sector, UINT8 keyType,
                                    UINT8 storedKeyNumber, UINT8* key);
using ReadFn = INT16(ACR120_CALL*)(INT16 handle, UINT8 block, UINT8* data);
using WriteFn = INT16(ACR120_CALL*)(INT16 handle, UINT8 block, UINT8* data);
using ReadValueFn = INT16(ACR120_CALL*)(INT16 handle, UINT8 block, INT32* value);
using WriteValueFn = INT16(ACR120_CALL*)(INT16 handle, UINT8 block, INT32 value);
using IncFn = INT16(ACR120_CALL*)(INT16 handle, UINT8 block, INT32 amount, INT32* newValue);
using DecFn = IncFn;
using ReadEEPROMFn = INT16(ACR120_CALL*)(INT16 handle, UINT8 reg, UINT8* value);
using WriteEEPROMFn = INT16(ACR120_CALL*)(INT16 handle, UINT8 reg, UINT8 value);
} // namespace usb

// Room the kit gives the list calls.
const int SERIAL_TAG_ROOM = 16;
const int USB_TAG_ROOM = 4;
const int SERIAL_NUMBER_SIZE = 10;

// Results the kit knows by value.
const INT16 ERR_INTERNAL = -1000;
const INT16 ERR_PORT_INVALID = -2000;
const INT16 ERR_PORT_OCCUPIED = -2010;
const INT16 ERR_HANDLE_INVALID = -2020;
const INT16 ERR_INVALID_PARAMETER = -2030;
const INT16 ERR_NO_CARD = -3000;
const INT16 ERR_READ_AFTER_OPERATION = -3010;
const INT16 ERR_OPERATION_FAILED = -3030;
const INT16 ERR_UNKNOWN_READER_ERROR = -3040;
const INT16 ERR_LOGIN_FAILED = -4011;
const INT16 ERR_NOT_AUTHORIZED = -4012;

// Tag type bytes of the list calls.
const UINT8 TAG_MIFARE_1K = 2;
const UINT8 TAG_MIFARE_4K = 3;
const UINT8 TAG_MIFARE_ULTRALIGHT = 5;

// Key type codes of ACR120_Login.
const UINT8 SERIAL_KEY_A = 0, SERIAL_KEY_B = 1, SERIAL_STORED_KEY_A = 3, SERIAL_STORED_KEY_B = 4;
const UINT8 USB_KEY_A = 0xAA, USB_KEY_B = 0xBB, USB_STORED_KEY_A = 0xAF, USB_STORED_KEY_B = 0xBF;

} // namespace acr120
