// ACR120U.dll: the USB reader driver's entry points over the simulation core.
#include "readersim/Simulator.h"
#include "readersim/ThisModule.h"

#include "readerkit/reader/ACR120Api.h"

#include <cstring>

using namespace readersim;

#define READERSIM_EXPORT extern "C" __declspec(dllexport)

Simulator& readersim::Sim() {
    static Simulator instance(Bus::Usb, ThisModule());
    return instance;
}

READERSIM_EXPORT INT16 ACR120_CALL ACR120_Open(INT16 port) {
    CallScope call("ACR120_Open", Args({port}));
    return call.Injected() ? call.InjectedResult() : call.Result(Sim().Open(port));
}

READERSIM_EXPORT INT16 ACR120_CALL ACR120_Close(INT16 handle) {
    CallScope call("ACR120_Close", Args({handle}));
    return call.Injected() ? call.InjectedResult() : call.Result(Sim().Close(handle));
}

READERSIM_EXPORT INT16 ACR120_CALL ACR120_ListTags(INT16 handle, UINT8* count, UINT8* tagTypes,
                                                   UINT8* serialLengths, UINT8* serialNumbers) {
    CallScope call("ACR120_ListTags", Args({handle}));
    if (call.Injected()) {
        return call.InjectedResult();
    }
    if (count == nullptr || tagTypes == nullptr || serialLengths == nullptr ||
        serialNumbers == nullptr) {
        return call.Result(acr120::ERR_INVALID_PARAMETER);
    }
    TagInfo tags[acr120::USB_TAG_ROOM];
    bool typed = true;
    int written = 0;
    const INT16 result =
        Sim().ListTags(handle, acr120::USB_TAG_ROOM, tags, &written, count, &typed);
    if (result < 0) {
        return call.Result(result);
    }
    for (int i = 0; i < written; ++i) {
        tagTypes[i] = tags[i].type;
        serialLengths[i] = tags[i].serialLength;
        std::memcpy(serialNumbers + i * 10, tags[i].serial, 10);
    }
    return call.Result(0);
}

READERSIM_EXPORT INT16 ACR120_CALL ACR120_Select(INT16 handle, UINT8* tagType, UINT8* serialLength,
                                                 UINT8* serialNumber) {
    CallScope call("ACR120_Select", Args({handle}));
    if (call.Injected()) {
        return call.InjectedResult();
    }
    TagInfo tag = {};
    const INT16 result = Sim().SelectFirst(handle, &tag);
    if (result >= 0 && tagType && serialLength && serialNumber) {
        *tagType = tag.type;
        *serialLength = tag.serialLength;
        std::memcpy(serialNumber, tag.serial, 10);
    }
    return call.Result(result);
}

READERSIM_EXPORT INT16 ACR120_CALL ACR120_MultiTagSelect(INT16 handle, UINT8 serialLength,
                                                         UINT8* serialNumber, UINT8* tagType,
                                                         UINT8* selectedLength,
                                                         UINT8* selectedSerialNumber) {
    CallScope call("ACR120_MultiTagSelect",
                   Args({handle, serialLength}) + ' ' + Hex(serialNumber, serialLength));
    if (call.Injected()) {
        return call.InjectedResult();
    }
    TagInfo tag = {};
    const INT16 result = Sim().SelectBySerial(handle, serialNumber, serialLength, &tag);
    if (result >= 0) {
        if (tagType) {
            *tagType = tag.type;
        }
        if (selectedLength) {
            *selectedLength = tag.serialLength;
        }
        if (selectedSerialNumber) {
            std::memcpy(selectedSerialNumber, tag.serial, 10);
        }
    }
    return call.Result(result);
}

READERSIM_EXPORT INT16 ACR120_CALL ACR120_WriteMasterKey(INT16 handle, UINT8 keyNumber,
                                                         UINT8* key) {
    CallScope call("ACR120_WriteMasterKey", Args({handle, keyNumber}) + ' ' + Hex(key, 6));
    return call.Injected() ? call.InjectedResult()
                           : call.Result(Sim().WriteStoredKey(handle, keyNumber, key));
}

READERSIM_EXPORT INT16 ACR120_CALL ACR120_Login(INT16 handle, UINT8 sector, UINT8 keyType,
                                                UINT8 storedKeyNumber, UINT8* key) {
    CallScope call("ACR120_Login",
                   Args({handle, sector, keyType, storedKeyNumber}) + ' ' + Hex(key, 6));
    if (call.Injected()) {
        return call.InjectedResult();
    }
    switch (keyType) {
    case acr120::USB_KEY_A:
    case acr120::USB_KEY_B:
    case acr120::USB_STORED_KEY_A:
    case acr120::USB_STORED_KEY_B:
        break;
    default:
        return call.Result(acr120::ERR_INVALID_PARAMETER);
    }
    const bool keyB = keyType == acr120::USB_KEY_B || keyType == acr120::USB_STORED_KEY_B;
    const bool stored = keyType == acr120::USB_STORED_KEY_A || keyType == acr120::USB_STORED_KEY_B;
    return call.Result(Sim().Login(handle, sector, keyB, stored, storedKeyNumber, key));
}

READERSIM_EXPORT INT16 ACR120_CALL ACR120_Read(INT16 handle, UINT8 block, UINT8* data) {
    CallScope call("ACR120_Read", Args({handle, block}));
    return call.Injected() ? call.InjectedResult()
                           : call.Result(Sim().ReadBlock(handle, block, data));
}

READERSIM_EXPORT INT16 ACR120_CALL ACR120_Write(INT16 handle, UINT8 block, UINT8* data) {
    CallScope call("ACR120_Write", Args({handle, block}) + ' ' + Hex(data, 16));
    return call.Injected() ? call.InjectedResult()
                           : call.Result(Sim().WriteBlock(handle, block, data));
}

READERSIM_EXPORT INT16 ACR120_CALL ACR120_ReadValue(INT16 handle, UINT8 block, INT32* value) {
    CallScope call("ACR120_ReadValue", Args({handle, block}));
    return call.Injected() ? call.InjectedResult()
                           : call.Result(Sim().ReadValue(handle, block, value));
}

READERSIM_EXPORT INT16 ACR120_CALL ACR120_WriteValue(INT16 handle, UINT8 block, INT32 value) {
    CallScope call("ACR120_WriteValue", Args({handle, block, value}));
    return call.Injected() ? call.InjectedResult()
                           : call.Result(Sim().WriteValue(handle, block, value));
}

READERSIM_EXPORT INT16 ACR120_CALL ACR120_Inc(INT16 handle, UINT8 block, INT32 amount,
                                              INT32* newValue) {
    CallScope call("ACR120_Inc", Args({handle, block, amount}));
    return call.Injected() ? call.InjectedResult()
                           : call.Result(Sim().AddToValue(handle, block, amount, newValue));
}

READERSIM_EXPORT INT16 ACR120_CALL ACR120_Dec(INT16 handle, UINT8 block, INT32 amount,
                                              INT32* newValue) {
    CallScope call("ACR120_Dec", Args({handle, block, amount}));
    return call.Injected() ? call.InjectedResult()
                           : call.Result(Sim().AddToValue(handle, block, -amount, newValue));
}

READERSIM_EXPORT INT16 ACR120_CALL ACR120_ReadEEPROM(INT16 handle, UINT8 reg, UINT8* value) {
    CallScope call("ACR120_ReadEEPROM", Args({handle, reg}));
    return call.Injected() ? call.InjectedResult()
                           : call.Result(Sim().ReadEeprom(handle, reg, value));
}

READERSIM_EXPORT INT16 ACR120_CALL ACR120_WriteEEPROM(INT16 handle, UINT8 reg, UINT8 value) {
    CallScope call("ACR120_WriteEEPROM", Args({handle, reg, value}));
    return call.Injected() ? call.InjectedResult()
                           : call.Result(Sim().WriteEeprom(handle, reg, value));
}
