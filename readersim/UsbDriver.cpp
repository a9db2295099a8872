// ACR120U.dll: the USB reader driver over the simulation core. The exports
// come from the driver's table (ACR120Api.h); here is what each one does and
// what the journal shows of it.
#include "readersim/Simulator.h"

#include <cstring>

using namespace readersim;

// Presents the USB driver's functions as thin calls on the simulation core that Sim() returns. The
// Entry functions pass their arguments on and add what this driver's signatures need: its own key
// type codes, its tag room, and outputs filled after a success. The entry table near the end is
// expanded into the exports, so the Entry functions and the JOURNAL_ macros have to stand before
// it. Results are INT16, and a negative one is a failure.
const Bus readersim::THIS_BUS = Bus::Usb;

namespace Entry {

INT16 Open(INT16 port) {
    return Sim().Open(port);
}

INT16 Close(INT16 handle) {
    return Sim().Close(handle);
}

INT16 ListTags(INT16 handle, UINT8* count, UINT8* tagTypes, UINT8* serialLengths,
               UINT8* serialNumbers) {
    if (serialLengths == nullptr) {
        return acr120::ERR_PARAMETER_INVALID;
    }
    return Sim().ListTagsInto(handle, acr120::USB_TAG_ROOM, count, tagTypes, nullptr, serialLengths,
                              serialNumbers);
}

INT16 MultiTagSelect(INT16 handle, UINT8 serialLength, UINT8* serialNumber, UINT8* tagType,
                     UINT8* selectedLength, UINT8* selectedSerialNumber) {
    // Zeroed first, so that serial bytes the core leaves unset are copied out as zeros.
    TagInfo tag = {};
    const INT16 result = Sim().SelectBySerial(handle, serialNumber, serialLength, &tag);
    // The three outputs are optional one by one, and a negative result leaves them as the caller
    // had them.
    if (result >= 0 && tagType) {
        *tagType = tag.type;
    }
    if (result >= 0 && selectedLength) {
        *selectedLength = tag.serialLength;
    }
    if (result >= 0 && selectedSerialNumber) {
        // Ten bytes are copied whatever the serial's length, so the caller's buffer must hold ten
        // even for a 4-byte serial.
        std::memcpy(selectedSerialNumber, tag.serial, 10);
    }
    return result;
}

INT16 Select(INT16 handle, UINT8* tagType, UINT8* serialLength, UINT8* serialNumber) {
    TagInfo tag = {};
    const INT16 result = Sim().SelectFirst(handle, &tag);
    // All three outputs or none: one null pointer leaves the other two unwritten as well, while
    // the result still reports the selection.
    if (result >= 0 && tagType && serialLength && serialNumber) {
        *tagType = tag.type;
        *serialLength = tag.serialLength;
        std::memcpy(serialNumber, tag.serial, 10);
    }
    return result;
}

INT16 WriteMasterKey(INT16 handle, UINT8 keyNumber, UINT8* key) {
    return Sim().WriteStoredKey(handle, keyNumber, key);
}

INT16 Login(INT16 handle, UINT8 sector, UINT8 keyType, UINT8 storedKeyNumber, UINT8* key) {
    // The core takes the key type codes as an argument; these four let it read keyType in this
    // driver's own numbering.
    const KeyTypeCodes codes = {acr120::USB_KEY_A, acr120::USB_KEY_B, acr120::USB_STORED_KEY_A,
                                acr120::USB_STORED_KEY_B};
    return Sim().Login(handle, sector, keyType, codes, storedKeyNumber, key);
}

INT16 Read(INT16 handle, UINT8 block, UINT8* data) {
    return Sim().ReadBlock(handle, block, data);
}

INT16 Write(INT16 handle, UINT8 block, UINT8* data) {
    return Sim().WriteBlock(handle, block, data);
}

INT16 ReadValue(INT16 handle, UINT8 block, INT32* value) {
    return Sim().ReadValue(handle, block, value);
}

INT16 WriteValue(INT16 handle, UINT8 block, INT32 value) {
    return Sim().WriteValue(handle, block, value);
}

INT16 Inc(INT16 handle, UINT8 block, INT32 amount, INT32* newValue) {
    // Inc and Dec share one core call: true adds the amount, false takes it away.
    return Sim().ChangeValue(handle, block, true, amount, newValue);
}

INT16 Dec(INT16 handle, UINT8 block, INT32 amount, INT32* newValue) {
    return Sim().ChangeValue(handle, block, false, amount, newValue);
}

INT16 ReadEEPROM(INT16 handle, UINT8 reg, UINT8* value) {
    return Sim().ReadEeprom(handle, reg, value);
}

INT16 WriteEEPROM(INT16 handle, UINT8 reg, UINT8 value) {
    return Sim().WriteEeprom(handle, reg, value);
}

} // namespace Entry

// What the journal shows of each call: its input values, and the bytes of its
// serial number, key and block data in hexadecimal.
#define JOURNAL_Open(port) Args({port})
#define JOURNAL_Close(handle) Args({handle})
#define JOURNAL_ListTags(handle, ...) Args({handle})
// At most ten serial bytes are dumped. A serialLength of 4 shows 4 bytes; one of 200 is journaled
// as 200, but 10 bytes are read.
#define JOURNAL_MultiTagSelect(handle, serialLength, serial, ...)                                  \
    Args({handle, serialLength}) + ' ' + Hex(serial, serialLength < 10 ? serialLength : 10)
#define JOURNAL_Select(handle, ...) Args({handle})
#define JOURNAL_WriteMasterKey(handle, keyNumber, key) Args({handle, keyNumber}) + ' ' + Hex(key, 6)
#define JOURNAL_Login(handle, sector, keyType, storedKeyNumber, key)                               \
    Args({handle, sector, keyType, storedKeyNumber}) + ' ' + Hex(key, 6)
#define JOURNAL_Read(handle, block, data) Args({handle, block})
#define JOURNAL_Write(handle, block, data) Args({handle, block}) + ' ' + Hex(data, 16)
#define JOURNAL_ReadValue(handle, block, value) Args({handle, block})
#define JOURNAL_WriteValue(handle, block, value) Args({handle, block, value})
#define JOURNAL_Inc(handle, block, amount, newValue) Args({handle, block, amount})
#define JOURNAL_Dec(handle, block, amount, newValue) Args({handle, block, amount})
#define JOURNAL_ReadEEPROM(handle, reg, value) Args({handle, reg})
#define JOURNAL_WriteEEPROM(handle, reg, value) Args({handle, reg, value})

#ifdef READERSIM_WIDE_INC
// While this macro stands, the name ACR120_Inc written in an expansion becomes
// ACR120_Inc_Left_Out. It is undefined after the table, so that the wide export can use the real
// name.
#define ACR120_Inc ACR120_Inc_Left_Out
#endif

ACR120_USB_ENTRY_POINTS(READERSIM_DRIVER_EXPORT)

// The variant whose ACR120_Inc takes one argument more (see SerialDriver.cpp).
#ifdef READERSIM_WIDE_INC
#undef ACR120_Inc
READERSIM_WIDE_INC_EXPORT((INT16 handle, UINT8 block, INT32 amount, INT32* newValue),
                          (handle, block, amount, newValue))
#endif
