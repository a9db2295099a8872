#include "readerkit/mifare/SectorKeys.h"

#include <algorithm>
#include <cstring>

namespace {

const size_t kBlockSize = 16;

// The trailer's access bits, read after a login with the key; false when
// the card refuses the read or they are inconsistent.
bool ReadConditions(CSectorLogin& login, BYTE trailer, CSectorConditions& conditions,
                    BYTE data[16]) {
    if (!login.Read(trailer, data)) {
        return false;
    }
    // The access bits start at byte 6 of the trailer, right after the six bytes of key A.
    conditions.known = MifareDecodeAccessBits(data + 6, conditions.conditions);
    return conditions.known;
}

// Decides from the decoded conditions without touching the card; one block the key may not read is
// enough to fail. For the trailer the right to read the access bits counts, since key A cannot be
// read at all.
bool MayReadWhole(const CSectorConditions& conditions, const std::vector<BYTE>& blocks,
                  BYTE keyType) {
    for (BYTE block : blocks) {
        const MifareKeys allowed = MifareIsTrailer(block)
                                       ? MifareTrailerRights(conditions.Of(block)).accessRead
                                       : MifareDataRights(conditions.Of(block)).read;
        if (!MifareKeyMay(allowed, keyType, conditions.Trailer())) {
            return false;
        }
    }
    return true;
}

// The key and type pairs to try, key A then key B of each key in turn, with
// the key that opened a sector last first (as key A first: a sector read
// with key A has its key A known).
std::vector<CSectorKey> PairsToTry(const CSectorLogin& login, const std::vector<CMifareKey>& keys) {
    const BYTE lastType = login.LastWorkedType();
    const CSectorKey* last = lastType != 0 ? login.Worked(lastType) : nullptr;
    std::vector<CMifareKey> ordered = keys;
    if (last != nullptr) {
        const auto found = std::find(ordered.begin(), ordered.end(), last->key);
        if (found != ordered.end()) {
            std::rotate(ordered.begin(), found, found + 1);
        }
    }
    std::vector<CSectorKey> pairs;
    for (const CMifareKey& key : ordered) {
        for (BYTE keyType : {MIFARE_KEY_TYPE_A, MIFARE_KEY_TYPE_B}) {
            pairs.push_back({keyType, key});
        }
    }
    return pairs;
}

} // namespace

std::vector<CMifareKey> WorkedKeyFirst(const CSectorLogin& login, BYTE keyType,
                                       const std::vector<CMifareKey>& keys) {
    const CSectorKey* worked = login.Worked(keyType);
    if (worked == nullptr) {
        return keys;
    }
    const auto found = std::find(keys.begin(), keys.end(), worked->key);
    if (found == keys.end()) {
        return keys;
    }
    std::vector<CMifareKey> ordered = {worked->key};
    for (auto key = keys.begin(); key != keys.end(); ++key) {
        if (key != found) {
            ordered.push_back(*key);
        }
    }
    return ordered;
}

std::vector<BYTE> MifareSectorBlocks(BYTE sector) {
    const BYTE first = CACR120Mifare::FirstBlockOf(sector);
    const BYTE trailer = CACR120Mifare::TrailerBlockOf(first);
    std::vector<BYTE> blocks;
    // The counter is an int because the last trailer of a 4K card is block 255: a BYTE would wrap
    // to 0 and the loop would not end.
    for (int block = first; block <= trailer; ++block) {
        blocks.push_back(BYTE(block));
    }
    return blocks;
}

const CSectorKey* CSectorKeys::OfType(BYTE keyType) const {
    const CSectorKey& key = keyType == MIFARE_KEY_TYPE_A ? keyA : keyB;
    return key.Known() ? &key : nullptr;
}

bool ReadSector(CSectorLogin& login, BYTE sector, const std::vector<CMifareKey>& keys,
                CSectorRead& read) {
    const std::vector<BYTE> blocks = MifareSectorBlocks(sector);
    const BYTE trailer = blocks.back();
    for (const CSectorKey& tried : PairsToTry(login, keys)) {
        BYTE data[kBlockSize];
        CSectorConditions conditions;
        if (!login.Login(sector, tried) || !ReadConditions(login, trailer, conditions, data) ||
            !MayReadWhole(conditions, blocks, tried.keyType)) {
            continue;
        }
        read.key = tried;
        read.conditions = conditions;
        read.blocks.assign(blocks.size() * kBlockSize, 0);
        for (size_t i = 0; i + 1 < blocks.size(); ++i) {
            // The rules say this key may: a refusal now is the card's fault.
            if (!login.Read(blocks[i], &read.blocks[i * kBlockSize])) {
                return false;
            }
        }
        std::memcpy(&read.blocks[(blocks.size() - 1) * kBlockSize], data, kBlockSize);
        return true;
    }
    return false;
}

CSectorKeys FindSectorKeys(CSectorLogin& login, BYTE sector, const std::vector<CMifareKey>& keys) {
    return FindSectorKeys(login, sector, WorkedKeyFirst(login, MIFARE_KEY_TYPE_A, keys),
                          WorkedKeyFirst(login, MIFARE_KEY_TYPE_B, keys));
}

CSectorKeys FindSectorKeys(CSectorLogin& login, BYTE sector,
                           const std::vector<CMifareKey>& keyACandidates,
                           const std::vector<CMifareKey>& keyBCandidates) {
    const BYTE trailer = MifareSectorBlocks(sector).back();
    CSectorKeys found;
    BYTE data[kBlockSize];
    // Key A always reads the access bits.
    for (const CMifareKey& key : keyACandidates) {
        CSectorKey tried;
        tried.keyType = MIFARE_KEY_TYPE_A;
        tried.key = key;
        // Cleared before each attempt, so a refused login or a refused read leaves 0 and not the
        // type of an earlier login.
        found.loggedInAs = 0;
        if (login.Login(sector, tried) && ReadConditions(login, trailer, found.conditions, data)) {
            found.keyA = tried;
            found.loggedInAs = MIFARE_KEY_TYPE_A;
            found.keyBShown = MifareKeyBReadable(found.conditions.Trailer());
            std::memcpy(found.shownTrailer, data, kBlockSize);
            break;
        }
    }
    if (found.conditions.known && found.keyBShown) {
        return found; // a shown key B serves for nothing
    }
    // A key B that serves reads the access bits under every condition that
    // keeps it hidden; one that cannot is readable and serves for nothing.
    for (const CMifareKey& key : keyBCandidates) {
        CSectorKey tried;
        tried.keyType = MIFARE_KEY_TYPE_B;
        tried.key = key;
        // Kept apart from found.conditions so that a key B that fails does not spoil what key A
        // read.
        CSectorConditions conditions;
        // A try with key B ends key A's login. When no candidate serves, the result is 0 even
        // though keyA may be known, and the caller has to log in again.
        found.loggedInAs = 0;
        if (login.Login(sector, tried) && ReadConditions(login, trailer, conditions, data)) {
            found.keyB = tried;
            found.loggedInAs = MIFARE_KEY_TYPE_B;
            found.conditions = conditions;
            std::memcpy(found.shownTrailer, data, kBlockSize);
            break;
        }
    }
    return found;
}
