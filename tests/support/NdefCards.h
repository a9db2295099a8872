// Cards laid out as the NFC Forum mapping lays them out, as test fixtures
// build them: a directory, public keys, the user's key B, an NDEF area.
#pragma once

#include "readerkit/ndef/MifareDirectory.h"

#include <algorithm>
#include <string>
#include <vector>

inline const BYTE kUserKeyB[6] = {0xB0, 0xB1, 0xB2, 0xB3, 0xB4, 0xB5};
inline const BYTE kUriMessage[] = {0xD1, 0x01, 0x0D, 0x55, 0x02, 0x65, 0x78, 0x61, 0x6D,
                                   0x70, 0x6C, 0x65, 0x2E, 0x63, 0x6F, 0x6D, 0x2F};

// A card's memory, block by block.
class CCardMemory {
public:
    explicit CCardMemory(size_t size) : bytes(size) {}
    BYTE* Block(int block) { return &bytes[size_t(block) * 16]; }
    void Trailer(int sector, const BYTE keyA[6], const char* access, BYTE gpb) {
        const int block = sector < 32 ? sector * 4 + 3 : 128 + (sector - 32) * 16 + 15;
        BYTE* trailer = Block(block);
        std::copy(keyA, keyA + 6, trailer);
        for (int i = 0; i < 3; ++i) {
            trailer[6 + i] = BYTE(std::stoul(std::string(access + 2 * i, 2), nullptr, 16));
        }
        trailer[9] = gpb;
        std::copy(kUserKeyB, kUserKeyB + 6, trailer + 10);
    }
    // The area's bytes from its first block on, across trailers and sector 16.
    void Area(const std::vector<BYTE>& sectors, const std::vector<BYTE>& content) {
        size_t at = 0;
        for (BYTE sector : sectors) {
            const int first = sector < 32 ? sector * 4 : 128 + (sector - 32) * 16;
            const int count = sector < 32 ? 3 : 15;
            for (int block = first; block < first + count && at < content.size(); ++block) {
                const size_t take = std::min<size_t>(16, content.size() - at);
                std::copy(content.begin() + long(at), content.begin() + long(at + take),
                          Block(block));
                at += take;
            }
        }
    }
    std::vector<BYTE> bytes;
};

// Formatted as the formatters write it: a directory naming the sectors,
// public keys, key B the user's, the message's TLV at the area's start.
inline CCardMemory Formatted(size_t size, const std::vector<BYTE>& ndefSectors,
                             const char* madAccess, BYTE info, const std::vector<BYTE>& area) {
    CCardMemory card(size);
    const BYTE block0[16] = {0xBA, 0xE2, 0x7C, 0x9D, 0xB9, 0x08, 0x04, 0x00};
    std::copy(block0, block0 + 16, card.Block(0));
    CMifareDirectory directory;
    directory.info = info;
    directory.info2 = info;
    for (BYTE sector : ndefSectors) {
        directory.aids[sector] = MAD_AID_NDEF;
    }
    EncodeDirectorySector0(directory, card.Block(1));
    const int sectors = size == 4096 ? 40 : 16;
    card.Trailer(0, MAD_KEY_A, madAccess, size == 4096 ? MAD_GPB_VERSION_2 : MAD_GPB_VERSION_1);
    if (size == 4096) {
        directory.version = 2;
        EncodeDirectorySector16(directory, card.Block(64));
        card.Trailer(16, MAD_KEY_A, madAccess, 0x00);
    }
    for (int sector = 1; sector < sectors; ++sector) {
        if (sector != 16) {
            card.Trailer(sector, NDEF_KEY_A, "7F0788", NDEF_GPB_READ_WRITE);
        }
    }
    card.Area(ndefSectors, area);
    return card;
}

inline std::vector<BYTE> Range(BYTE first, BYTE last) {
    std::vector<BYTE> sectors;
    for (int sector = first; sector <= last; ++sector) {
        sectors.push_back(BYTE(sector));
    }
    return sectors;
}
