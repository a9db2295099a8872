// ACR120.dll: the serial reader driver's entry points over the simulation core.
#include "readersim/Simulator.h"
#include "readersim/ThisModule.h"

#include "readerkit/reader/ACR120Api.h"

#include <cstring>

using namespace readersim;

#define READERSIM_EXPORT extern "C" __declspec(dllexport)

const Bus readersim::THIS_BUS = Bus::Serial;

namespace {

// Station check first, as a reader on a bus answers only to its own station.
INT16 WithStation(INT16 handle, UINT8 station) {
    return Sim().CheckStation(handle, station);
}

} // namespace

READERSIM_EXPORT INT16 ACR120_CALL ACR120_Open(INT16 port, INT16 option) {
    return DriverCall(
        "ACR120_Open",
        [&] {
            return Args({port, option});
        },
        [&]() -> INT16 { return Sim().Open(port); });
}

READERSIM_EXPORT INT16 ACR120_CALL ACR120_Close(INT16 handle) {
    return DriverCall(
        "ACR120_Close", [&] { return Args({handle}); },
        [&]() -> INT16 { return Sim().Close(handle); });
}

READERSIM_EXPORT INT16 ACR120_CALL ACR120_GetID(INT16 handle, UINT8* count, UINT8* stations) {
    return DriverCall(
        "ACR120_GetID", [&] { return Args({handle}); },
        [&]() -> INT16 { return Sim().GetStations(handle, count, stations); });
}

READERSIM_EXPORT INT16 ACR120_CALL ACR120_ListTag(INT16 handle, UINT8 station, UINT8* count,
                                                  UINT32* haveType, UINT8* tagTypes,
                                                  UINT8* serialNumbers) {
    return DriverCall(
        "ACR120_ListTag",
        [&] {
            return Args({handle, station});
        },
        [&]() -> INT16 {
            INT16 result = WithStation(handle, station);
            if (result < 0) {
                return result;
            }
            if (count == nullptr || haveType == nullptr || tagTypes == nullptr ||
                serialNumbers == nullptr) {
                return acr120::ERR_INVALID_PARAMETER;
            }
            TagInfo tags[acr120::SERIAL_TAG_ROOM];
            bool typed = true;
            int written = 0;
            result = Sim().ListTags(handle, acr120::SERIAL_TAG_ROOM, tags, &written, count, &typed);
            if (result < 0) {
                return result;
            }
            *haveType = typed ? 1 : 0;
            for (int i = 0; i < written; ++i) {
                tagTypes[i] = typed ? tags[i].type : 0;
                std::memcpy(serialNumbers + i * 10, tags[i].serial, 10);
            }
            return 0;
        });
}

READERSIM_EXPORT INT16 ACR120_CALL ACR120_Select(INT16 handle, UINT8 station, UINT8* tagType,
                                                 UINT8* serialLength, UINT8* serialNumber) {
    return DriverCall(
        "ACR120_Select",
        [&] {
            return Args({handle, station});
        },
        [&]() -> INT16 {
            INT16 result = WithStation(handle, station);
            TagInfo tag = {};
            if (result >= 0) {
                result = Sim().SelectFirst(handle, &tag);
            }
            if (result >= 0 && tagType && serialLength && serialNumber) {
                *tagType = tag.type;
                *serialLength = tag.serialLength;
                std::memcpy(serialNumber, tag.serial, 10);
            }
            return result;
        });
}

READERSIM_EXPORT INT16 ACR120_CALL ACR120_MultiTagSelect(INT16 handle, UINT8 station,
                                                         UINT8* serialNumber, UINT32* haveType,
                                                         UINT8* tagType,
                                                         UINT8* selectedSerialNumber) {
    return DriverCall(
        "ACR120_MultiTagSelect",
        [&] {
            return Args({handle, station}) + ' ' + Hex(serialNumber, 10) + ' ' +
                   (haveType ? std::to_string(*haveType) : "null");
        },
        [&]() -> INT16 {
            INT16 result = WithStation(handle, station);
            TagInfo tag = {};
            if (result >= 0) {
                result = Sim().SelectBySerial(handle, serialNumber, 10, &tag);
            }
            if (result >= 0) {
                if (tagType) {
                    *tagType = tag.type;
                }
                if (selectedSerialNumber) {
                    std::memcpy(selectedSerialNumber, tag.serial, 10);
                }
            }
            return result;
        });
}

READERSIM_EXPORT INT16 ACR120_CALL ACR120_WriteMasterKey(INT16 handle, UINT8 station,
                                                         UINT8 keyNumber, UINT8* key) {
    return DriverCall(
        "ACR120_WriteMasterKey",
        [&] {
            return Args({handle, station, keyNumber}) + ' ' + Hex(key, 6);
        },
        [&]() -> INT16 {
            INT16 result = WithStation(handle, station);
            return result < 0 ? result : Sim().WriteStoredKey(handle, keyNumber, key);
        });
}

READERSIM_EXPORT INT16 ACR120_CALL ACR120_Login(INT16 handle, UINT8 station, UINT8 sector,
                                                UINT8 keyType, INT32 storedKeyNumber, UINT8* key) {
    return DriverCall(
        "ACR120_Login",
        [&] {
            return Args({handle, station, sector, keyType, storedKeyNumber}) + ' ' + Hex(key, 6);
        },
        [&]() -> INT16 {
            INT16 result = WithStation(handle, station);
            if (result < 0) {
                return result;
            }
            switch (keyType) {
            case acr120::SERIAL_KEY_A:
            case acr120::SERIAL_KEY_B:
            case acr120::SERIAL_STORED_KEY_A:
            case acr120::SERIAL_STORED_KEY_B:
                break;
            default:
                return acr120::ERR_INVALID_PARAMETER;
            }
            const bool keyB =
                keyType == acr120::SERIAL_KEY_B || keyType == acr120::SERIAL_STORED_KEY_B;
            const bool stored = keyType >= acr120::SERIAL_STORED_KEY_A;
            return Sim().Login(handle, sector, keyB, stored, storedKeyNumber, key);
        });
}

READERSIM_EXPORT INT16 ACR120_CALL ACR120_Read(INT16 handle, UINT8 station, UINT8 block,
                                               UINT8* data) {
    return DriverCall(
        "ACR120_Read",
        [&] {
            return Args({handle, station, block});
        },
        [&]() -> INT16 {
            INT16 result = WithStation(handle, station);
            return result < 0 ? result : Sim().ReadBlock(handle, block, data);
        });
}

READERSIM_EXPORT INT16 ACR120_CALL ACR120_Write(INT16 handle, UINT8 station, UINT8 block,
                                                UINT8* data) {
    return DriverCall(
        "ACR120_Write",
        [&] {
            return Args({handle, station, block}) + ' ' + Hex(data, 16);
        },
        [&]() -> INT16 {
            INT16 result = WithStation(handle, station);
            return result < 0 ? result : Sim().WriteBlock(handle, block, data);
        });
}

READERSIM_EXPORT INT16 ACR120_CALL ACR120_ReadValue(INT16 handle, UINT8 station, UINT8 block,
                                                    INT32* value) {
    return DriverCall(
        "ACR120_ReadValue",
        [&] {
            return Args({handle, station, block});
        },
        [&]() -> INT16 {
            INT16 result = WithStation(handle, station);
            return result < 0 ? result : Sim().ReadValue(handle, block, value);
        });
}

READERSIM_EXPORT INT16 ACR120_CALL ACR120_WriteValue(INT16 handle, UINT8 station, UINT8 block,
                                                     INT32 value) {
    return DriverCall(
        "ACR120_WriteValue",
        [&] {
            return Args({handle, station, block, value});
        },
        [&]() -> INT16 {
            INT16 result = WithStation(handle, station);
            return result < 0 ? result : Sim().WriteValue(handle, block, value);
        });
}

#ifndef READERSIM_WITHOUT_INC
READERSIM_EXPORT INT16 ACR120_CALL ACR120_Inc(INT16 handle, UINT8 station, UINT8 block,
                                              INT32 amount, INT32* newValue) {
    return DriverCall(
        "ACR120_Inc",
        [&] {
            return Args({handle, station, block, amount});
        },
        [&]() -> INT16 {
            INT16 result = WithStation(handle, station);
            return result < 0 ? result : Sim().AddToValue(handle, block, amount, newValue);
        });
}
#endif

READERSIM_EXPORT INT16 ACR120_CALL ACR120_Dec(INT16 handle, UINT8 station, UINT8 block,
                                              INT32 amount, INT32* newValue) {
    return DriverCall(
        "ACR120_Dec",
        [&] {
            return Args({handle, station, block, amount});
        },
        [&]() -> INT16 {
            INT16 result = WithStation(handle, station);
            return result < 0 ? result : Sim().AddToValue(handle, block, -amount, newValue);
        });
}

READERSIM_EXPORT INT16 ACR120_CALL ACR120_ReadEEPROM(INT16 handle, UINT8 station, UINT8 reg,
                                                     UINT8* value) {
    return DriverCall(
        "ACR120_ReadEEPROM",
        [&] {
            return Args({handle, station, reg});
        },
        [&]() -> INT16 {
            INT16 result = WithStation(handle, station);
            return result < 0 ? result : Sim().ReadEeprom(handle, reg, value);
        });
}

READERSIM_EXPORT INT16 ACR120_CALL ACR120_WriteEEPROM(INT16 handle, UINT8 station, UINT8 reg,
                                                      UINT8 value) {
    return DriverCall(
        "ACR120_WriteEEPROM",
        [&] {
            return Args({handle, station, reg, value});
        },
        [&]() -> INT16 {
            INT16 result = WithStation(handle, station);
            return result < 0 ? result : Sim().WriteEeprom(handle, reg, value);
        });
}
