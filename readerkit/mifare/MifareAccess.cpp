#include "readerkit/mifare/MifareAccess.h"

#include <cstring>

namespace {

const BYTE kKeyTypeA = 0x60;
const BYTE kKeyTypeB = 0x61;
const BYTE kSmallSectorBlocks = 128;
const BYTE kTrailerGroup = 3;

const MifareKeys N = MIFARE_KEYS_NONE, A = MIFARE_KEYS_A, B = MIFARE_KEYS_B, AB = MIFARE_KEYS_AB;

// Indexed by C1C2C3 (C1 the high bit).
const CMifareDataRights kDataRights[8] = {
    /* 000 */ {AB, AB, AB, AB},
    /* 001 */ {AB, N, N, AB},
    /* 010 */ {AB, N, N, N},
    /* 011 */ {B, B, N, N},
    /* 100 */ {AB, B, N, N},
    /* 101 */ {B, N, N, N},
    /* 110 */ {AB, B, B, AB},
    /* 111 */ {N, N, N, N},
};

// keyA write, access bits read / write, key B read / write.
const CMifareTrailerRights kTrailerRights[8] = {
    /* 000 */ {A, A, N, A, A},
    /* 001 */ {A, A, A, A, A},
    /* 010 */ {N, A, N, A, N},
    /* 011 */ {B, AB, B, N, B},
    /* 100 */ {B, AB, N, N, B},
    /* 101 */ {N, AB, B, N, N},
    /* 110 */ {N, AB, N, N, N},
    /* 111 */ {N, AB, N, N, N},
};

} // namespace

// Turns four conditions of three bits into three groups of four bits, where bit i belongs to
// condition i. Conditions 4, 4, 4, 3 give the C1 group 7 and the C2 and C3 groups 8, and so the
// bytes 78 77 88.
std::array<BYTE, 3> MifareAccessBits(BYTE c0, BYTE c1, BYTE c2, BYTE c3) {
    const BYTE conditions[4] = {BYTE(c0 & 7), BYTE(c1 & 7), BYTE(c2 & 7), BYTE(c3 & 7)};
    BYTE c1Group = 0, c2Group = 0, c3Group = 0;
    for (int i = 0; i < 4; ++i) {
        c1Group |= BYTE((conditions[i] >> 2 & 1) << i);
        c2Group |= BYTE((conditions[i] >> 1 & 1) << i);
        c3Group |= BYTE((conditions[i] & 1) << i);
    }
    return {BYTE((~c2Group & 0x0F) << 4 | (~c1Group & 0x0F)),
            BYTE(c1Group << 4 | (~c3Group & 0x0F)), BYTE(c3Group << 4 | c2Group)};
}

// The conditions are filled in even when the result is false, so a caller must test the result
// before using them.
bool MifareDecodeAccessBits(const BYTE bits[3], BYTE conditions[4]) {
    const BYTE c1Group = bits[1] >> 4;
    const BYTE c2Group = bits[2] & 0x0F;
    const BYTE c3Group = bits[2] >> 4;
    const bool consistent = (~bits[0] & 0x0F) == c1Group && (~bits[0] >> 4 & 0x0F) == c2Group &&
                            (~bits[1] & 0x0F) == c3Group;
    for (int i = 0; i < 4; ++i) {
        conditions[i] =
            BYTE((c1Group >> i & 1) << 2 | (c2Group >> i & 1) << 1 | (c3Group >> i & 1));
    }
    return consistent;
}

BYTE MifareAccessGroupOf(BYTE block) {
    if (block < kSmallSectorBlocks) {
        return BYTE(block % 4);
    }
    const BYTE offset = BYTE(block % 16);
    // In a 16-block sector five data blocks share a group: block 200 has offset 8 and falls in
    // group 1.
    return offset == 15 ? kTrailerGroup : BYTE(offset / 5);
}

bool MifareBlockCondition(const BYTE bits[3], BYTE block, BYTE& condition) {
    BYTE conditions[4];
    if (!MifareDecodeAccessBits(bits, conditions)) {
        // The condition is left untouched here.
        return false;
    }
    condition = conditions[MifareAccessGroupOf(block)];
    return true;
}

CMifareDataRights MifareDataRights(BYTE condition) {
    // The mask keeps the index inside the eight entries whatever the upper bits hold.
    return kDataRights[condition & 7];
}

CMifareTrailerRights MifareTrailerRights(BYTE condition) {
    return kTrailerRights[condition & 7];
}

MifareKeys MifareTrailerWriters(BYTE condition) {
    const CMifareTrailerRights rights = MifareTrailerRights(condition);
    // The key sets are bit masks, so the AND leaves the keys that may write all three parts. Under
    // 000 key A may write both keys but nobody the access bits, which gives none.
    return MifareKeys(rights.keyAWrite & rights.accessWrite & rights.keyBWrite);
}

bool MifareKeyBReadable(BYTE trailerCondition) {
    return MifareTrailerRights(trailerCondition).keyBRead != MIFARE_KEYS_NONE;
}

// Key B is refused whenever the trailer lets it be read, even if the set includes it: with trailer
// condition 1 and the set AB, key A may and key B may not. A key type other than these two is
// refused.
bool MifareKeyMay(MifareKeys allowed, BYTE keyType, BYTE trailerCondition) {
    if (keyType == kKeyTypeA) {
        return (allowed & MIFARE_KEYS_A) != 0;
    }
    return keyType == kKeyTypeB && (allowed & MIFARE_KEYS_B) != 0 &&
           !MifareKeyBReadable(trailerCondition);
}

// One refused group is enough for false. Conditions 0, 0, 0, 1 pass for key A only, and 4, 4, 4, 3
// for key B only.
bool MifareKeyWritesSector(const BYTE conditions[4], BYTE keyType) {
    for (int group = 0; group < 3; ++group) {
        if (!MifareKeyMay(MifareDataRights(conditions[group]).write, keyType, conditions[3])) {
            return false;
        }
    }
    return MifareKeyMay(MifareTrailerWriters(conditions[3]), keyType, conditions[3]);
}

bool MifareTrailerLocksSector(BYTE trailerCondition) {
    const MifareKeys writers = MifareTrailerRights(trailerCondition).accessWrite;
    return !MifareKeyMay(writers, kKeyTypeA, trailerCondition) &&
           !MifareKeyMay(writers, kKeyTypeB, trailerCondition);
}

void MifareComposeTrailer(const BYTE keyA[6], BYTE c0, BYTE c1, BYTE c2, BYTE c3,
                          BYTE generalPurpose, const BYTE keyB[6], BYTE trailer[16]) {
    std::memcpy(trailer, keyA, 6);
    const std::array<BYTE, 3> bits = MifareAccessBits(c0, c1, c2, c3);
    std::memcpy(trailer + 6, bits.data(), 3);
    trailer[9] = generalPurpose;
    std::memcpy(trailer + 10, keyB, 6);
}

void MifareComposeValueBlock(LONG value, BYTE address, BYTE block[16]) {
    for (int i = 0; i < 4; ++i) {
        // The shift works on the unsigned value, so negative numbers split into bytes the same
        // way: -2 is stored as FE FF FF FF, with 01 00 00 00 as its inverse.
        const BYTE byte = BYTE(ULONG(value) >> (8 * i));
        block[i] = byte;
        block[4 + i] = BYTE(~byte);
        block[8 + i] = byte;
    }
    block[12] = block[14] = address;
    block[13] = block[15] = BYTE(~address);
}

bool MifareDecodeValueBlock(const BYTE block[16], LONG& value, BYTE& address) {
    for (int i = 0; i < 4; ++i) {
        // The cast is needed because ~ works on an int, whose set upper bits would never equal a
        // BYTE.
        if (block[4 + i] != BYTE(~block[i]) || block[8 + i] != block[i]) {
            return false;
        }
    }
    if (block[13] != BYTE(~block[12]) || block[14] != block[12] || block[15] != block[13]) {
        return false;
    }
    ULONG bits = 0;
    // Goes from the highest byte down, since the lowest is stored first. The outputs are set only
    // after all the copies have matched.
    for (int i = 3; i >= 0; --i) {
        bits = bits << 8 | block[i];
    }
    value = LONG(bits);
    address = block[12];
    return true;
}
