/// @file
/// Keys as the kit's card work passes them around: six bytes, and a key with
/// the type it serves as in a sector.
#pragma once

#include "readerkit/win32/SystemHeaders.h"

#include <cstring>

/// Key A's authentication command code, as Login takes it.
const BYTE MIFARE_KEY_TYPE_A = 0x60;
/// Key B's authentication command code, as Login takes it.
const BYTE MIFARE_KEY_TYPE_B = 0x61;

/// A Mifare key: six bytes.
struct CMifareKey {
    BYTE bytes[6] = {}; ///< the key
    /// Whether both keys have the same bytes.
    bool operator==(const CMifareKey& other) const {
        return std::memcmp(bytes, other.bytes, sizeof bytes) == 0;
    }
    /// Whether the keys differ.
    bool operator!=(const CMifareKey& other) const { return !(*this == other); }
};

/// The key of six bytes.
inline CMifareKey MifareKeyOf(const BYTE bytes[6]) {
    CMifareKey key;
    std::memcpy(key.bytes, bytes, sizeof key.bytes);
    return key;
}

/// A key and the type it serves as.
struct CSectorKey {
    BYTE keyType = 0; ///< MIFARE_KEY_TYPE_A or MIFARE_KEY_TYPE_B; 0 for none
    CMifareKey key;   ///< the key's bytes
    /// Whether it is a key at all (keyType set).
    bool Known() const { return keyType != 0; }
};
