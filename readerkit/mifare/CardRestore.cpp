#include "readerkit/mifare/CardRestore.h"

#include <algorithm>

namespace {

const size_t kBlockSize = 16;

// Keeps a reference, so the request must outlive it. It checks no bounds itself: PlanRestore
// compares the dump and known sizes with the card's before it builds one.
class CImage {
public:
    explicit CImage(const CRestoreRequest& request) : m_request(request) {}

    bool Known(size_t offset, size_t count) const {
        return m_request.known.empty() ||
               std::all_of(m_request.known.begin() + long(offset),
                           m_request.known.begin() + long(offset + count),
                           [](bool known) { return known; });
    }
    const BYTE* Block(BYTE block) const { return &m_request.dump[size_t(block) * kBlockSize]; }
    bool BlockKnown(BYTE block, size_t offset, size_t count) const {
        return Known(size_t(block) * kBlockSize + offset, count);
    }

private:
    const CRestoreRequest& m_request;
};

// The trailer's mask: a part counts as known only when all its bytes are.
WORD TrailerMask(const CImage& image, BYTE trailer) {
    // Bit i stands for trailer byte i. One unknown byte inside key A drops key A's whole part from
    // the mask and leaves the other parts as they are.
    WORD known = 0;
    for (size_t i = 0; i < kBlockSize; ++i) {
        known |= image.BlockKnown(trailer, i, 1) ? WORD(1u << i) : WORD(0);
    }
    WORD mask = 0;
    for (const WORD part :
         {MIFARE_TRAILER_KEY_A_BYTES, MIFARE_TRAILER_ACCESS_BYTES, MIFARE_TRAILER_KEY_B_BYTES}) {
        mask |= (known & part) == part ? part : WORD(0);
    }
    return mask;
}

bool IsZeroKey(const CMifareKey& key) {
    return std::all_of(std::begin(key.bytes), std::end(key.bytes), [](BYTE b) { return b == 0; });
}

// Skips a key already present and otherwise appends, so the order of adding is kept and no key is
// listed twice.
void AddKey(std::vector<CMifareKey>& keys, const BYTE* bytes) {
    const CMifareKey key = MifareKeyOf(bytes);
    if (std::find(keys.begin(), keys.end(), key) == keys.end()) {
        keys.push_back(key);
    }
}

} // namespace

CRestorePlan PlanRestore(CSectorLogin& login, const CRestoreRequest& request,
                         const std::function<void(int sector, int sectors)>& progress) {
    const BYTE sectors = login.Reader().GetSectorCount();
    const size_t cardSize = MifareBytesOfSectors(sectors);
    if (request.dump.size() != cardSize ||
        (!request.known.empty() && request.known.size() != cardSize)) {
        throw CCodedException(KERR_INVALID_PARAMETER, SOURCE_MIFARE);
    }
    const CImage image(request);
    CRestorePlan plan;
    CMifareWriteRequest writes;
    std::vector<CMifareKey> imageKeys, zeroKeys;
    for (BYTE sector = 0; sector < sectors; ++sector) {
        const std::vector<BYTE> blocks = MifareSectorBlocks(sector);
        const BYTE trailer = blocks.back();
        BYTE conditions[4];
        if (!MifareDecodeAccessBits(image.Block(trailer) + 6, conditions)) {
            plan.leftOut.push_back({RESTORE_SECTOR_UNREAD, sector, trailer});
            continue;
        }
        // The sector's own keys are tried first there, then the keys given,
        // then every other sector's. A key of zeros is a raw dump's
        // placeholder for key A as often as a key: it comes last.
        for (size_t offset : {size_t(0), size_t(10)}) {
            if (!image.BlockKnown(trailer, offset, 6)) {
                continue;
            }
            const CMifareKey key = MifareKeyOf(image.Block(trailer) + offset);
            if (IsZeroKey(key)) {
                AddKey(zeroKeys, key.bytes);
                continue;
            }
            writes.sectorKeys.push_back(
                {sector, offset == 0 ? MIFARE_KEY_TYPE_A : MIFARE_KEY_TYPE_B, key});
            AddKey(imageKeys, key.bytes);
        }
        for (BYTE block : blocks) {
            if (block == 0 || (block == trailer && !request.trailers)) {
                continue;
            }
            CMifareBlockTarget target;
            target.block = block;
            std::copy_n(image.Block(block), kBlockSize, target.data);
            if (block == trailer) {
                target.mask = TrailerMask(image, trailer);
            } else if (!image.BlockKnown(block, 0, kBlockSize)) {
                plan.leftOut.push_back({RESTORE_BLOCK_NOT_WHOLE, sector, block});
                continue;
            }
            writes.targets.push_back(target);
        }
    }
    const std::vector<CMifareKey>* const inOrder[] = {&request.keys, &imageKeys, &zeroKeys};
    for (const std::vector<CMifareKey>* keys : inOrder) {
        for (const CMifareKey& key : *keys) {
            AddKey(writes.keys, key.bytes);
        }
    }
    writes.trailerKeys = request.trailerKeys;
    writes.compare = true;
    writes.mayLockSectors = request.mayLockSectors;
    plan.writes = PlanWrites(login, writes, progress);
    for (BYTE trailer : plan.writes.trailersNotWhole) {
        plan.leftOut.push_back({RESTORE_TRAILER_NOT_WHOLE, MifareSectorOf(trailer), trailer});
    }
    std::sort(plan.leftOut.begin(), plan.leftOut.end(),
              [](const CRestoreLeftOut& a, const CRestoreLeftOut& b) { return a.block < b.block; });
    return plan;
}
