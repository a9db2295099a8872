#include "readerkit/mifare/MifareGeometry.h"

#include "readerkit/reader/ReaderTypes.h"

#include <array>

namespace {

const BYTE kSmallSectorBlocks = 128;
const BYTE kLastSector = 39;

// The counter is an int because a BYTE could never reach an end of 256. Starting at 1 leaves out
// block 0.
template <size_t N> std::array<BYTE, N> DataBlocksBelow(int end) {
    std::array<BYTE, N> blocks = {};
    size_t next = 0;
    for (int block = 1; block < end && next < N; ++block) {
        if (!MifareIsTrailer(BYTE(block))) {
            blocks[next++] = BYTE(block);
        }
    }
    return blocks;
}

const std::array<BYTE, 14> kDefaultMini = DataBlocksBelow<14>(20);
const std::array<BYTE, 47> kDefault1K = DataBlocksBelow<47>(64);
const std::array<BYTE, 95> kDefault2K = DataBlocksBelow<95>(128);
const std::array<BYTE, 215> kDefault4K = DataBlocksBelow<215>(256);

template <size_t N> const BYTE* ListOf(const std::array<BYTE, N>& list, BYTE& count) {
    count = BYTE(N);
    return list.data();
}

} // namespace

BYTE MifareSectorOf(BYTE block) {
    // Block 128 gives 8 + 24 = 32 and block 255 gives 15 + 24 = 39.
    return block < kSmallSectorBlocks ? BYTE(block / 4) : BYTE(block / 16 + 24);
}

bool MifareFirstBlockOf(BYTE sector, BYTE& block) {
    if (sector > kLastSector) {
        return false;
    }
    // Both formulas give 128 for sector 32.
    block = sector <= 32 ? BYTE(sector * 4) : BYTE((sector - 24) * 16);
    return true;
}

BYTE MifareTrailerBlockOf(BYTE block) {
    return block < kSmallSectorBlocks ? BYTE(block | 3) : BYTE(block | 15);
}

bool MifareIsTrailer(BYTE block) {
    return block == MifareTrailerBlockOf(block);
}

// Sector 39 gives 60. Callers must check the range first: sector 88 would give 256, which wraps to
// 0.
BYTE MifareLoginSectorArgument(BYTE sector) {
    return sector <= 32 ? sector : BYTE((sector - 24) * 4);
}

BYTE MifareSectorCount(WORD cardType) {
    switch (cardType) {
    case CARD_TYPE_MIFARE_MINI:
        return 5;
    case CARD_TYPE_MIFARE_1K:
        return 16;
    case CARD_TYPE_MIFARE_2K:
        return 32;
    case CARD_TYPE_MIFARE_4K:
        return 40;
    default:
        return 0;
    }
}

WORD MifareBytesOfSectors(BYTE sectors) {
    return sectors <= 32 ? WORD(sectors * 64) : WORD(2048 + (sectors - 32) * 256);
}

const BYTE* MifareDefaultBlockList(WORD cardType, BYTE& count) {
    switch (cardType) {
    case CARD_TYPE_MIFARE_MINI:
        return ListOf(kDefaultMini, count);
    case CARD_TYPE_MIFARE_1K:
        return ListOf(kDefault1K, count);
    case CARD_TYPE_MIFARE_2K:
        return ListOf(kDefault2K, count);
    case CARD_TYPE_MIFARE_4K:
        return ListOf(kDefault4K, count);
    default:
        count = 0;
        return nullptr;
    }
}
