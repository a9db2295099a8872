/// @file
/// The TLV blocks of an NDEF area (the data blocks of the NDEF sectors, one
/// run of bytes): NULL and Terminator of one byte, Lock Control, Memory
/// Control, NDEF Message and Proprietary with a length of 1 byte (00-FE) or 3
/// (FF HH LL). Pure functions, no card I/O.
#pragma once

#include "readerkit/win32/SystemHeaders.h"

#include <string>
#include <vector>

/// The longest message a TLV holds: its length FF HH LL, with FFFF reserved.
const size_t NDEF_MESSAGE_MAX = 0xFFFE;

/// The tag of a TLV.
enum NdefTlvType : BYTE {
    NDEF_TLV_NULL = 0x00,           ///< padding, one byte
    NDEF_TLV_LOCK_CONTROL = 0x01,   ///< lock control
    NDEF_TLV_MEMORY_CONTROL = 0x02, ///< memory control
    NDEF_TLV_MESSAGE = 0x03,        ///< an NDEF message
    NDEF_TLV_PROPRIETARY = 0xFD,    ///< proprietary data
    NDEF_TLV_TERMINATOR = 0xFE,     ///< the end, one byte
};

/// What a search of the area found.
enum NdefTlvSearch {
    NDEF_TLV_FOUND,     ///< the message is at offset, length bytes
    NDEF_TLV_NEED_MORE, ///< the first needed bytes of the area are needed to tell
    NDEF_TLV_ABSENT,    ///< a terminator, or the area's end, before any message
    NDEF_TLV_MALFORMED, ///< why says what
};

/// The answer of FindNdefMessage.
struct CNdefTlvFind {
    NdefTlvSearch result = NDEF_TLV_MALFORMED; ///< what was found
    size_t offset = 0; ///< NDEF_TLV_FOUND: where the message's bytes begin in the area
    size_t length = 0; ///< NDEF_TLV_FOUND: the message's length
    size_t needed = 0; ///< NDEF_TLV_NEED_MORE: how many of the area's first bytes are needed
    std::wstring why;  ///< NDEF_TLV_MALFORMED: what is wrong
};

/// The first NDEF Message TLV among the first available bytes of an area of
/// areaSize bytes, skipping the TLVs before it by their lengths. A message
/// that runs past the area is malformed. Reading a card, call it again with
/// more bytes while it answers NDEF_TLV_NEED_MORE.
CNdefTlvFind FindNdefMessage(const BYTE* area, size_t available, size_t areaSize);

/// The TLV of a message (T, L, V) and a terminator.
std::vector<BYTE> NdefMessageTlv(const std::vector<BYTE>& message);
/// The largest message an area of areaSize bytes holds (with its T and L; the
/// terminator only where there is room).
size_t NdefCapacity(size_t areaSize);
