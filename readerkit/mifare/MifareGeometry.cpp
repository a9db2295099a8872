#include "readerkit/mifare/MifareGeometry.h"

#include "readerkit/monitor/MonThread.h"

namespace {

const BYTE kSmallSectorBlocks = 128;
const BYTE kLastSector = 39;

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

const std::array<BYTE, 47> kDefault1K = DataBlocksBelow<47>(64);
const std::array<BYTE, 215> kDefault4K = DataBlocksBelow<215>(256);

} // namespace

BYTE MifareSectorOf(BYTE block) {
    return block < kSmallSectorBlocks ? BYTE(block / 4) : BYTE(block / 16 + 24);
}

bool MifareFirstBlockOf(BYTE sector, BYTE& block) {
    if (sector > kLastSector) {
        return false;
    }
    block = sector <= 32 ? BYTE(sector * 4) : BYTE((sector - 24) * 16);
    return true;
}

BYTE MifareTrailerBlockOf(BYTE block) {
    return block < kSmallSectorBlocks ? BYTE(block | 3) : BYTE(block | 15);
}

bool MifareIsTrailer(BYTE block) {
    return block == MifareTrailerBlockOf(block);
}

BYTE MifareLoginSectorArgument(BYTE sector) {
    return sector <= 32 ? sector : BYTE((sector - 24) * 4);
}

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

const BYTE* MifareDefaultBlockList(WORD cardType, BYTE& count) {
    switch (cardType) {
    case CARD_TYPE_MIFARE_1K:
        count = BYTE(kDefault1K.size());
        return kDefault1K.data();
    case CARD_TYPE_MIFARE_4K:
        count = BYTE(kDefault4K.size());
        return kDefault4K.data();
    default:
        count = 0;
        return nullptr;
    }
}
