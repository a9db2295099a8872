// ACR120.dll: the serial reader driver's entry points over the simulation core.
#include "readersim/Simulator.h"
#include "readersim/ThisModule.h"

#include "readerkit/reader/ACR120Api.h"

#include <cstring>

using namespace readersim;

#define READERSIM_EXPORT extern "C" __declspec(dllexport)

Simulator& readersim::Sim() {
    static Simulator instance(Bus::Serial, ThisModule());
    return instance;
}

namespace {

// Station check first, as a reader on a bus answers only to its own station.
INT16 WithStation(INT16 handle, UINT8 station) {
    return Sim().CheckStation(handle, station);
}

} // namespace

READERSIM_EXPORT INT16 ACR120_CALL ACR120_Open(INT16 port, INT16 option) {
    CallScope call("ACR120_Open", Args({port, option}));
    return call.Injected() ? call.InjectedResult() : call.Result(Sim().Open(port));
}

READERSIM_EXPORT INT16 ACR120_CALL ACR120_Close(INT16 handle) {
    CallScope call("ACR120_Close", Args({handle}));
    return call.Injected() ? call.InjectedResult() : call.Result(Sim().Close(handle));
}

READERSIM_EXPORT INT16 ACR120_CALL ACR120_GetID(INT16 handle, UINT8* count, UINT8* stations) {
    CallScope call("ACR120_GetID", Args({handle}));
    return call.Injected() ? call.InjectedResult()
                           : call.Result(Sim().GetStations(handle, count, stations));
}

READERSIM_EXPORT INT16 ACR120_CALL ACR120_ListTag(INT16 handle, UINT8 station, UINT8* count,
                                                  UINT32* haveType, UINT8* tagTypes,
                                                  UINT8* serialNumbers) {
    CallScope call("ACR120_ListTag", Args({handle, station}));
    if (call.Injected()) {
        return call.InjectedResult();
    }
    INT16 result = WithStation(handle, station);
    if (result < 0) {
        return call.Result(result);
    }
    if (count == nullptr || haveType == nullptr || tagTypes == nullptr ||
        serialNumbers == nullptr) {
        return call.Result(acr120::ERR_INVALID_PARAMETER);
    }
    TagInfo tags[acr120::SERIAL_TAG_ROOM];
    bool typed = true;
    int written = 0;
    result = Sim().ListTags(handle, acr120::SERIAL_TAG_ROOM, tags, &written, count, &typed);
    if (result < 0) {
        return call.Result(result);
    }
    *haveType = typed ? 1 : 0;
    for (int i = 0; i < written; ++i) {
        tagTypes[i] = typed ? tags[i].type : 0;
        std::memcpy(serialNumbers + i * 10, tags[i].serial, 10);
    }
    return call.Result(0);
}

READERSIM_EXPORT INT16 ACR120_CALL ACR120_Select(INT16 handle, UINT8 station, UINT8* tagType,
                                                 UINT8* serialLength, UINT8* serialNumber) {
    CallScope call("ACR120_Select", Args({handle, station}));
    if (call.Injected()) {
        return call.InjectedResult();
    }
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
    return call.Result(result);
}

READERSIM_EXPORT INT16 ACR120_CALL ACR120_MultiTagSelect(INT16 handle, UINT8 station,
                                                         UINT8* serialNumber, UINT32* haveType,
                                                         UINT8* tagType,
                                                         UINT8* selectedSerialNumber) {
    CallScope call("ACR120_MultiTagSelect", Args({handle, station}) + ' ' + Hex(serialNumber, 10) +
                                                ' ' +
                                                (haveType ? std::to_string(*haveType) : "null"));
    if (call.Injected()) {
        return call.InjectedResult();
    }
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
    return call.Result(result);
}

READERSIM_EXPORT INT16 ACR120_CALL ACR120_WriteMasterKey(INT16 handle, UINT8 station,
                                                         UINT8 keyNumber, UINT8* key) {
    CallScope call("ACR120_WriteMasterKey", Args({handle, station, keyNumber}) + ' ' + Hex(key, 6));
    if (call.Injected()) {
        return call.InjectedResult();
    }
    INT16 result = WithStation(handle, station);
    return call.Result(result < 0 ? result : Sim().WriteStoredKey(handle, keyNumber, key));
}

READERSIM_EXPORT INT16 ACR120_CALL ACR120_Login(INT16 handle, UINT8 station, UINT8 sector,
                                                UINT8 keyType, INT32 storedKeyNumber, UINT8* key) {
    CallScope call("ACR120_Login",
                   Args({handle, station, sector, keyType, storedKeyNumber}) + ' ' + Hex(key, 6));
    if (call.Injected()) {
        return call.InjectedResult();
    }
    INT16 result = WithStation(handle, station);
    if (result < 0) {
        return call.Result(result);
    }
    switch (keyType) {
    case acr120::SERIAL_KEY_A:
    case acr120::SERIAL_KEY_B:
    case acr120::SERIAL_STORED_KEY_A:
    case acr120::SERIAL_STORED_KEY_B:
        break;
    default:
        return call.Result(acr120::ERR_INVALID_PARAMETER);
    }
    const bool keyB = keyType == acr120::SERIAL_KEY_B || keyType == acr120::SERIAL_STORED_KEY_B;
    const bool stored = keyType >= acr120::SERIAL_STORED_KEY_A;
    return call.Result(Sim().Login(handle, sector, keyB, stored, storedKeyNumber, key));
}

READERSIM_EXPORT INT16 ACR120_CALL ACR120_Read(INT16 handle, UINT8 station, UINT8 block,
                                               UINT8* data) {
    CallScope call("ACR120_Read", Args({handle, station, block}));
    if (call.Injected()) {
        return call.InjectedResult();
    }
    INT16 result = WithStation(handle, station);
    return call.Result(result < 0 ? result : Sim().ReadBlock(handle, block, data));
}

READERSIM_EXPORT INT16 ACR120_CALL ACR120_Write(INT16 handle, UINT8 station, UINT8 block,
                                                UINT8* data) {
    CallScope call("ACR120_Write", Args({handle, station, block}) + ' ' + Hex(data, 16));
    if (call.Injected()) {
        return call.InjectedResult();
    }
    INT16 result = WithStation(handle, station);
    return call.Result(result < 0 ? result : Sim().WriteBlock(handle, block, data));
}

READERSIM_EXPORT INT16 ACR120_CALL ACR120_ReadValue(INT16 handle, UINT8 station, UINT8 block,
                                                    INT32* value) {
    CallScope call("ACR120_ReadValue", Args({handle, station, block}));
    if (call.Injected()) {
        return call.InjectedResult();
    }
    INT16 result = WithStation(handle, station);
    return call.Result(result < 0 ? result : Sim().ReadValue(handle, block, value));
}

READERSIM_EXPORT INT16 ACR120_CALL ACR120_WriteValue(INT16 handle, UINT8 station, UINT8 block,
                                                     INT32 value) {
    CallScope call("ACR120_WriteValue", Args({handle, station, block, value}));
    if (call.Injected()) {
        return call.InjectedResult();
    }
    INT16 result = WithStation(handle, station);
    return call.Result(result < 0 ? result : Sim().WriteValue(handle, block, value));
}

#ifndef READERSIM_WITHOUT_INC
READERSIM_EXPORT INT16 ACR120_CALL ACR120_Inc(INT16 handle, UINT8 station, UINT8 block,
                                              INT32 amount, INT32* newValue) {
    CallScope call("ACR120_Inc", Args({handle, station, block, amount}));
    if (call.Injected()) {
        return call.InjectedResult();
    }
    INT16 result = WithStation(handle, station);
    return call.Result(result < 0 ? result : Sim().AddToValue(handle, block, amount, newValue));
}
#endif

READERSIM_EXPORT INT16 ACR120_CALL ACR120_Dec(INT16 handle, UINT8 station, UINT8 block,
                                              INT32 amount, INT32* newValue) {
    CallScope call("ACR120_Dec", Args({handle, station, block, amount}));
    if (call.Injected()) {
        return call.InjectedResult();
    }
    INT16 result = WithStation(handle, station);
    return call.Result(result < 0 ? result : Sim().AddToValue(handle, block, -amount, newValue));
}

READERSIM_EXPORT INT16 ACR120_CALL ACR120_ReadEEPROM(INT16 handle, UINT8 station, UINT8 reg,
                                                     UINT8* value) {
    CallScope call("ACR120_ReadEEPROM", Args({handle, station, reg}));
    if (call.Injected()) {
        return call.InjectedResult();
    }
    INT16 result = WithStation(handle, station);
    return call.Result(result < 0 ? result : Sim().ReadEeprom(handle, reg, value));
}

READERSIM_EXPORT INT16 ACR120_CALL ACR120_WriteEEPROM(INT16 handle, UINT8 station, UINT8 reg,
                                                      UINT8 value) {
    CallScope call("ACR120_WriteEEPROM", Args({handle, station, reg, value}));
    if (call.Injected()) {
        return call.InjectedResult();
    }
    INT16 result = WithStation(handle, station);
    return call.Result(result < 0 ? result : Sim().WriteEeprom(handle, reg, value));
}
