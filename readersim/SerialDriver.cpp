// ACR120.dll: the serial reader driver over the simulation core. The exports
// come from the driver's table (ACR120Api.h); here is what each one does and
// what the journal shows of it.
#include "readersim/Simulator.h"

#include <cstring>

using namespace readersim;

// Forwards each driver call to the one Simulator that Sim() returns and hands its result code
// back, negative for an error. Calls that name a station pass through AtStation first, so a failed
// station check ends the call before the core does any card or register work. The JOURNAL_ macros
// turn a call's arguments into text with Args and Hex. The export table near the end comes after
// the functions and macros, and after the renaming of ACR120_Inc for the test variants.
const Bus readersim::THIS_BUS = Bus::Serial;

namespace Entry {

namespace {

// Filled by position, so the order must match the members of KeyTypeCodes. Login passes these
// along with keyType because the core is shared with a driver on another bus.
const KeyTypeCodes kKeyTypeCodes = {acr120::SERIAL_KEY_A, acr120::SERIAL_KEY_B,
                                    acr120::SERIAL_STORED_KEY_A, acr120::SERIAL_STORED_KEY_B};

// A reader on a bus answers only to its own station.
template <class Work> INT16 AtStation(INT16 handle, UINT8 station, Work&& work) {
    // Only a negative check result stops the call; zero or more runs the work. The work runs
    // before this returns, so the lambdas below can capture their parameters by reference.
    const INT16 result = Sim().CheckStation(handle, station);
    return result < 0 ? result : work();
}

} // namespace

// The second parameter has no effect on the simulation, though the journal shows it as option.
INT16 Open(INT16 port, INT16) {
    return Sim().Open(port);
}

INT16 Close(INT16 handle) {
    return Sim().Close(handle);
}

INT16 GetID(INT16 handle, UINT8* count, UINT8* stations) {
    return Sim().GetStations(handle, count, stations);
}

INT16 ListTag(INT16 handle, UINT8 station, UINT8* count, UINT32* haveType, UINT8* tagTypes,
              UINT8* serialNumbers) {
    if (haveType == nullptr) {
        return acr120::ERR_PARAMETER_INVALID;
    }
    return AtStation(handle, station, [&] {
        return Sim().ListTagsInto(handle, acr120::SERIAL_TAG_ROOM, count, tagTypes, haveType,
                                  nullptr, serialNumbers);
    });
}

INT16 Select(INT16 handle, UINT8 station, UINT8* tagType, UINT8* serialLength,
             UINT8* serialNumber) {
    return AtStation(handle, station, [&]() -> INT16 {
        TagInfo tag = {};
        const INT16 result = Sim().SelectFirst(handle, &tag);
        // The three outputs are filled together or not at all: one null pointer leaves the other
        // two untouched, while the card stays selected and the result is still returned.
        if (result >= 0 && tagType && serialLength && serialNumber) {
            *tagType = tag.type;
            *serialLength = tag.serialLength;
            // Ten bytes are copied whatever the serial's length, so the buffer must hold ten. For
            // a 4-byte serial only serialLength tells the caller where it ends.
            std::memcpy(serialNumber, tag.serial, 10);
        }
        return result;
    });
}

// The unnamed UINT32 pointer plays no part in the selection; only the journal reads it. Unlike in
// Select, each output is filled on its own, so either may be null.
INT16 MultiTagSelect(INT16 handle, UINT8 station, UINT8* serialNumber, UINT32*, UINT8* tagType,
                     UINT8* selectedSerialNumber) {
    return AtStation(handle, station, [&]() -> INT16 {
        TagInfo tag = {};
        const INT16 result = Sim().SelectBySerial(handle, serialNumber, 10, &tag);
        if (result >= 0 && tagType) {
            *tagType = tag.type;
        }
        if (result >= 0 && selectedSerialNumber) {
            std::memcpy(selectedSerialNumber, tag.serial, 10);
        }
        return result;
    });
}

INT16 WriteMasterKey(INT16 handle, UINT8 station, UINT8 keyNumber, UINT8* key) {
    return AtStation(handle, station, [&] { return Sim().WriteStoredKey(handle, keyNumber, key); });
}

INT16 Login(INT16 handle, UINT8 station, UINT8 sector, UINT8 keyType, INT32 storedKeyNumber,
            UINT8* key) {
    return AtStation(handle, station, [&] {
        return Sim().Login(handle, sector, keyType, kKeyTypeCodes, storedKeyNumber, key);
    });
}

INT16 Read(INT16 handle, UINT8 station, UINT8 block, UINT8* data) {
    return AtStation(handle, station, [&] { return Sim().ReadBlock(handle, block, data); });
}

INT16 Write(INT16 handle, UINT8 station, UINT8 block, UINT8* data) {
    return AtStation(handle, station, [&] { return Sim().WriteBlock(handle, block, data); });
}

INT16 ReadValue(INT16 handle, UINT8 station, UINT8 block, INT32* value) {
    return AtStation(handle, station, [&] { return Sim().ReadValue(handle, block, value); });
}

INT16 WriteValue(INT16 handle, UINT8 station, UINT8 block, INT32 value) {
    return AtStation(handle, station, [&] { return Sim().WriteValue(handle, block, value); });
}

// Inc and Dec share ChangeValue and differ only in its flag. The amount is passed on unchanged: a
// Dec by 5 sends false and 5, not -5.
INT16 Inc(INT16 handle, UINT8 station, UINT8 block, INT32 amount, INT32* newValue) {
    return AtStation(handle, station,
                     [&] { return Sim().ChangeValue(handle, block, true, amount, newValue); });
}

INT16 Dec(INT16 handle, UINT8 station, UINT8 block, INT32 amount, INT32* newValue) {
    return AtStation(handle, station,
                     [&] { return Sim().ChangeValue(handle, block, false, amount, newValue); });
}

INT16 ReadEEPROM(INT16 handle, UINT8 station, UINT8 reg, UINT8* value) {
    return AtStation(handle, station, [&] { return Sim().ReadEeprom(handle, reg, value); });
}

INT16 WriteEEPROM(INT16 handle, UINT8 station, UINT8 reg, UINT8 value) {
    return AtStation(handle, station, [&] { return Sim().WriteEeprom(handle, reg, value); });
}

} // namespace Entry

// What the journal shows of each call: its input values, and the bytes of its
// serial number, key and block data in hexadecimal.
#define JOURNAL_Open(port, option) Args({port, option})
#define JOURNAL_Close(handle) Args({handle})
#define JOURNAL_GetID(handle, count, stations) Args({handle})
#define JOURNAL_ListTag(handle, station, ...) Args({handle, station})
#define JOURNAL_Select(handle, station, ...) Args({handle, station})
// Args puts a space before each number, so handle 1 and station 2 give " 1 2", and the serial
// follows as one word of 20 digits. A null pointer prints as "null", which keeps the number of
// words the same for whoever splits the line.
#define JOURNAL_MultiTagSelect(handle, station, serial, haveType, ...)                             \
    Args({handle, station}) + ' ' + Hex(serial, 10) + ' ' +                                        \
        (haveType ? std::to_string(*haveType) : "null")
#define JOURNAL_WriteMasterKey(handle, station, keyNumber, key)                                    \
    Args({handle, station, keyNumber}) + ' ' + Hex(key, 6)
// Six key bytes are read whenever key is not null, even if keyType selects a stored key, so a
// caller that passes a pointer must have six bytes behind it.
#define JOURNAL_Login(handle, station, sector, keyType, storedKeyNumber, key)                      \
    Args({handle, station, sector, keyType, storedKeyNumber}) + ' ' + Hex(key, 6)
#define JOURNAL_Read(handle, station, block, data) Args({handle, station, block})
#define JOURNAL_Write(handle, station, block, data)                                                \
    Args({handle, station, block}) + ' ' + Hex(data, 16)
// Here value is a pointer the call fills, so it is left out; in WriteValue it is an input and is
// shown.
#define JOURNAL_ReadValue(handle, station, block, value) Args({handle, station, block})
#define JOURNAL_WriteValue(handle, station, block, value) Args({handle, station, block, value})
#define JOURNAL_Inc(handle, station, block, amount, newValue) Args({handle, station, block, amount})
#define JOURNAL_Dec(handle, station, block, amount, newValue) Args({handle, station, block, amount})
#define JOURNAL_ReadEEPROM(handle, station, reg, value) Args({handle, station, reg})
#define JOURNAL_WriteEEPROM(handle, station, reg, value) Args({handle, station, reg, value})

// The test variants of the driver lack the table's ACR120_Inc: they export
// it under another name.
#if defined(READERSIM_WITHOUT_INC) || defined(READERSIM_WIDE_INC)
#define ACR120_Inc ACR120_Inc_Left_Out
#endif

// The renaming of ACR120_Inc must stand before this expansion to affect the table, and the wide
// variant's #undef after it, to free the plain name again.
ACR120_SERIAL_ENTRY_POINTS(READERSIM_DRIVER_EXPORT)

// The variant whose ACR120_Inc takes one argument more than the kit's list,
// as a vendor driver might: on x86 it removes 4 bytes more from the stack.
#ifdef READERSIM_WIDE_INC
#undef ACR120_Inc
READERSIM_WIDE_INC_EXPORT((INT16 handle, UINT8 station, UINT8 block, INT32 amount, INT32* newValue),
                          (handle, station, block, amount, newValue))
#endif
