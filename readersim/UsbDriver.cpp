// ACR120U.dll: the USB reader driver's entry points over the simulation core.
#include "readersim/Simulator.h"
#include "readersim/ThisModule.h"

#include "readerkit/reader/ACR120Api.h"

#include <cstring>

using namespace readersim;

#define READERSIM_EXPORT extern "C" __declspec(dllexport)

const Bus readersim::THIS_BUS = Bus::Usb;

READERSIM_EXPORT INT16 ACR120_CALL ACR120_Open(INT16 port) {
    return DriverCall(
        "ACR120_Open", [&] { return Args({port}); }, [&]() -> INT16 { return Sim().Open(port); });
}

READERSIM_EXPORT INT16 ACR120_CALL ACR120_Close(INT16 handle) {
    return DriverCall(
        "ACR120_Close", [&] { return Args({handle}); },
        [&]() -> INT16 { return Sim().Close(handle); });
}

READERSIM_EXPORT INT16 ACR120_CALL ACR120_ListTags(INT16 handle, UINT8* count, UINT8* tagTypes,
                                                   UINT8* serialLengths, UINT8* serialNumbers) {
    return DriverCall(
        "ACR120_ListTags", [&] { return Args({handle}); },
        [&]() -> INT16 {
            if (count == nullptr || tagTypes == nullptr || serialLengths == nullptr ||
                serialNumbers == nullptr) {
                return acr120::ERR_INVALID_PARAMETER;
            }
            TagInfo tags[acr120::USB_TAG_ROOM];
            bool typed = true;
            int written = 0;
            const INT16 result =
                Sim().ListTags(handle, acr120::USB_TAG_ROOM, tags, &written, count, &typed);
            if (result < 0) {
                return result;
            }
            for (int i = 0; i < written; ++i) {
                tagTypes[i] = tags[i].type;
                serialLengths[i] = tags[i].serialLength;
                std::memcpy(serialNumbers + i * 10, tags[i].serial, 10);
            }
            return 0;
        });
}

READERSIM_EXPORT INT16 ACR120_CALL ACR120_Select(INT16 handle, UINT8* tagType, UINT8* serialLength,
                                                 UINT8* serialNumber) {
    return DriverCall(
        "ACR120_Select", [&] { return Args({handle}); },
        [&]() -> INT16 {
            TagInfo tag = {};
            const INT16 result = Sim().SelectFirst(handle, &tag);
            if (result >= 0 && tagType && serialLength && serialNumber) {
                *tagType = tag.type;
                *serialLength = tag.serialLength;
                std::memcpy(serialNumber, tag.serial, 10);
            }
            return result;
        });
}

READERSIM_EXPORT INT16 ACR120_CALL ACR120_MultiTagSelect(INT16 handle, UINT8 serialLength,
                                                         UINT8* serialNumber, UINT8* tagType,
                                                         UINT8* selectedLength,
                                                         UINT8* selectedSerialNumber) {
    return DriverCall(
        "ACR120_MultiTagSelect",
        [&] {
            return Args({handle, serialLength}) + ' ' + Hex(serialNumber, serialLength);
        },
        [&]() -> INT16 {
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
            return result;
        });
}

READERSIM_EXPORT INT16 ACR120_CALL ACR120_WriteMasterKey(INT16 handle, UINT8 keyNumber,
                                                         UINT8* key) {
    return DriverCall(
        "ACR120_WriteMasterKey",
        [&] {
            return Args({handle, keyNumber}) + ' ' + Hex(key, 6);
        },
        [&]() -> INT16 { return Sim().WriteStoredKey(handle, keyNumber, key); });
}

READERSIM_EXPORT INT16 ACR120_CALL ACR120_Login(INT16 handle, UINT8 sector, UINT8 keyType,
                                                UINT8 storedKeyNumber, UINT8* key) {
    return DriverCall(
        "ACR120_Login",
        [&] {
            return Args({handle, sector, keyType, storedKeyNumber}) + ' ' + Hex(key, 6);
        },
        [&]() -> INT16 {
            switch (keyType) {
            case acr120::USB_KEY_A:
            case acr120::USB_KEY_B:
            case acr120::USB_STORED_KEY_A:
            case acr120::USB_STORED_KEY_B:
                break;
            default:
                return acr120::ERR_INVALID_PARAMETER;
            }
            const bool keyB = keyType == acr120::USB_KEY_B || keyType == acr120::USB_STORED_KEY_B;
            const bool stored =
                keyType == acr120::USB_STORED_KEY_A || keyType == acr120::USB_STORED_KEY_B;
            return Sim().Login(handle, sector, keyB, stored, storedKeyNumber, key);
        });
}

READERSIM_EXPORT INT16 ACR120_CALL ACR120_Read(INT16 handle, UINT8 block, UINT8* data) {
    return DriverCall(
        "ACR120_Read",
        [&] {
            return Args({handle, block});
        },
        [&]() -> INT16 { return Sim().ReadBlock(handle, block, data); });
}

READERSIM_EXPORT INT16 ACR120_CALL ACR120_Write(INT16 handle, UINT8 block, UINT8* data) {
    return DriverCall(
        "ACR120_Write",
        [&] {
            return Args({handle, block}) + ' ' + Hex(data, 16);
        },
        [&]() -> INT16 { return Sim().WriteBlock(handle, block, data); });
}

READERSIM_EXPORT INT16 ACR120_CALL ACR120_ReadValue(INT16 handle, UINT8 block, INT32* value) {
    return DriverCall(
        "ACR120_ReadValue",
        [&] {
            return Args({handle, block});
        },
        [&]() -> INT16 { return Sim().ReadValue(handle, block, value); });
}

READERSIM_EXPORT INT16 ACR120_CALL ACR120_WriteValue(INT16 handle, UINT8 block, INT32 value) {
    return DriverCall(
        "ACR120_WriteValue",
        [&] {
            return Args({handle, block, value});
        },
        [&]() -> INT16 { return Sim().WriteValue(handle, block, value); });
}

READERSIM_EXPORT INT16 ACR120_CALL ACR120_Inc(INT16 handle, UINT8 block, INT32 amount,
                                              INT32* newValue) {
    return DriverCall(
        "ACR120_Inc",
        [&] {
            return Args({handle, block, amount});
        },
        [&]() -> INT16 { return Sim().AddToValue(handle, block, amount, newValue); });
}

READERSIM_EXPORT INT16 ACR120_CALL ACR120_Dec(INT16 handle, UINT8 block, INT32 amount,
                                              INT32* newValue) {
    return DriverCall(
        "ACR120_Dec",
        [&] {
            return Args({handle, block, amount});
        },
        [&]() -> INT16 { return Sim().AddToValue(handle, block, -amount, newValue); });
}

READERSIM_EXPORT INT16 ACR120_CALL ACR120_ReadEEPROM(INT16 handle, UINT8 reg, UINT8* value) {
    return DriverCall(
        "ACR120_ReadEEPROM",
        [&] {
            return Args({handle, reg});
        },
        [&]() -> INT16 { return Sim().ReadEeprom(handle, reg, value); });
}

READERSIM_EXPORT INT16 ACR120_CALL ACR120_WriteEEPROM(INT16 handle, UINT8 reg, UINT8 value) {
    return DriverCall(
        "ACR120_WriteEEPROM",
        [&] {
            return Args({handle, reg, value});
        },
        [&]() -> INT16 { return Sim().WriteEeprom(handle, reg, value); });
}
