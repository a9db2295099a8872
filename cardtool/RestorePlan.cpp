#include "cardtool/RestorePlan.h"

#include "cardtool/AccessText.h"
#include "cardtool/ToolError.h"

#include <algorithm>
#include <cstring>

namespace {

const size_t kBlockSize = 16;
const BYTE kKeyTypes[2] = {KEY_TYPE_A, KEY_TYPE_B};

const wchar_t* KeyName(BYTE keyType) {
    return keyType == KEY_TYPE_A ? L"key A" : L"key B";
}

CMifareKey KeyAt(const BYTE* bytes) {
    CMifareKey key;
    std::memcpy(key.bytes, bytes, 6);
    return key;
}

bool Contains(const std::vector<CMifareKey>& keys, const BYTE bytes[6]) {
    return std::find(keys.begin(), keys.end(), KeyAt(bytes)) != keys.end();
}

bool IsZero(const BYTE* bytes, size_t count) {
    return std::all_of(bytes, bytes + count, [](BYTE b) { return b == 0; });
}

// One sector's planning: the card's side (its keys and blocks) against the
// dump's.
class CSectorPlanner {
public:
    CSectorPlanner(CSectorLogin& login, const CRestoreRequest& request, BYTE sector,
                   CRestorePlan& plan)
        : m_login(login), m_request(request), m_sector(sector), m_plan(plan),
          m_blocks(SectorBlocks(sector)), m_trailer(m_blocks.back()),
          m_dumpTrailer(&request.dump[size_t(m_trailer) * kBlockSize]) {}

    void Plan() {
        BYTE newConditions[4];
        if (!MifareDecodeAccessBits(m_dumpTrailer + 6, newConditions)) {
            m_plan.leftOut.push_back(L"sector " + std::to_wstring(m_sector) +
                                     L": its trailer in the dump has no valid access bits "
                                     L"(a sector the dump did not read), left out");
            return;
        }
        m_keys = FindSectorKeys(m_login, m_sector, CandidateKeys());
        if (!m_keys.keyA.Known() && !m_keys.keyB.Known()) {
            Problem(L"sector " + std::to_wstring(m_sector) + L": no key given opens it");
            return;
        }
        for (BYTE block : m_blocks) {
            if (block == 0 || block == m_trailer) {
                continue;
            }
            if (!Known(block, 0, 16)) {
                m_plan.leftOut.push_back(L"block " + std::to_wstring(block) +
                                         L": the file does not know all of its bytes, left out");
            } else if (Differs(block)) {
                PlanDataBlock(block);
            }
        }
        if (m_request.trailers && !Known(m_trailer, 0, 16)) {
            m_plan.leftOut.push_back(L"trailer " + std::to_wstring(m_trailer) + L" (sector " +
                                     std::to_wstring(m_sector) +
                                     L"): the file does not know all of its bytes, left out");
        } else if (m_request.trailers) {
            PlanTrailer(newConditions);
        }
    }

private:
    bool Known(BYTE block, size_t offset, size_t count) const {
        const size_t first = size_t(block) * kBlockSize + offset;
        return m_request.known.empty() ||
               std::all_of(m_request.known.begin() + long(first),
                           m_request.known.begin() + long(first + count), [](bool k) { return k; });
    }

    // The dump's own keys for the sector first (those it knows), then the
    // keys to try.
    std::vector<CMifareKey> CandidateKeys() const {
        std::vector<CMifareKey> keys;
        for (size_t offset : {size_t(0), size_t(10)}) {
            if (Known(m_trailer, offset, 6) && !Contains(keys, m_dumpTrailer + offset)) {
                keys.push_back(KeyAt(m_dumpTrailer + offset));
            }
        }
        for (const CMifareKey& key : m_request.keys) {
            if (!Contains(keys, key.bytes)) {
                keys.push_back(key);
            }
        }
        return keys;
    }

    const BYTE* DumpBlock(BYTE block) const { return &m_request.dump[size_t(block) * kBlockSize]; }

    // The found key of a type that the key set allows, under the card's
    // current trailer condition; null when there is none.
    const CSectorKey* KeyThatMay(MifareKeys allowed, BYTE keyType) const {
        const CSectorKey* key = m_keys.OfType(keyType);
        return key != nullptr && MifareKeyMay(allowed, keyType, m_keys.conditions.Trailer())
                   ? key
                   : nullptr;
    }

    // Whether the card's block differs from the dump's; a block no found key
    // may read counts as differing, and is marked unread.
    bool Differs(BYTE block) {
        const MifareKeys readers = MifareDataRights(m_keys.conditions.Of(block)).read;
        for (BYTE keyType : kKeyTypes) {
            const CSectorKey* key = KeyThatMay(readers, keyType);
            BYTE data[kBlockSize];
            if (key == nullptr || !LoginAs(*key)) {
                continue;
            }
            if (m_login.Read(block, data)) {
                return std::memcmp(data, DumpBlock(block), kBlockSize) != 0;
            }
            m_loggedIn = 0; // refused: the card waits for a new selection
        }
        m_unread.push_back(block);
        return true;
    }

    bool LoginAs(const CSectorKey& key) {
        if (m_loggedIn != key.keyType) {
            m_loggedIn = m_login.Login(m_sector, key) ? key.keyType : 0;
        }
        return m_loggedIn == key.keyType;
    }

    void PlanDataBlock(BYTE block) {
        const BYTE condition = m_keys.conditions.Of(block);
        const MifareKeys writers = MifareDataRights(condition).write;
        for (BYTE keyType : kKeyTypes) {
            if (const CSectorKey* key = KeyThatMay(writers, keyType)) {
                m_plan.writes.push_back({block, *key});
                return;
            }
        }
        const bool unread = std::find(m_unread.begin(), m_unread.end(), block) != m_unread.end();
        Problem(L"block " + std::to_wstring(block) +
                (unread ? L" cannot be read to compare with the dump, and "
                        : L" differs from the dump, and ") +
                NoWriterWhy(writers) + L" (" + DescribeDataAccess(condition) + L")");
    }

    std::wstring NoWriterWhy(MifareKeys writers) const {
        if (writers == MIFARE_KEYS_NONE) {
            return L"the card lets no key write it";
        }
        if (writers == MIFARE_KEYS_B && MifareKeyBReadable(m_keys.conditions.Trailer())) {
            return L"only a key B that serves for nothing could write it";
        }
        return std::wstring(L"no key given opens it as ") +
               (writers == MIFARE_KEYS_B ? L"key B" : L"the key that may write it");
    }

    // A key of the dump's trailer is confirmed when it opens the sector now,
    // the card shows it, or the user named it. The zeros that stand for a
    // hidden key A are never confirmed.
    bool Confirmed(BYTE keyType) const {
        const BYTE* bytes = m_dumpTrailer + (keyType == KEY_TYPE_A ? 0 : 10);
        if (keyType == KEY_TYPE_A && IsZero(bytes, 6)) {
            return false;
        }
        const CSectorKey* opens = m_keys.OfType(keyType);
        const bool shown = keyType == KEY_TYPE_B && m_keys.keyBShown &&
                           std::memcmp(m_keys.shownTrailer + 10, bytes, 6) == 0;
        return (opens != nullptr && std::memcmp(opens->key.bytes, bytes, 6) == 0) || shown ||
               Contains(m_request.givenKeys, bytes);
    }

    // Under the new trailer, a confirmed key still writes every block of the
    // sector, the trailer whole included.
    bool KeepsAWriter(const BYTE conditions[4]) const {
        for (BYTE keyType : kKeyTypes) {
            bool writesAll = Confirmed(keyType);
            for (int group = 0; group < 3 && writesAll; ++group) {
                writesAll =
                    MifareKeyMay(MifareDataRights(conditions[group]).write, keyType, conditions[3]);
            }
            if (writesAll &&
                MifareKeyMay(MifareTrailerWriters(conditions[3]), keyType, conditions[3])) {
                return true;
            }
        }
        return false;
    }

    // The found key that may write every part of the trailer that changes,
    // under the card's current condition; null when there is none.
    const CSectorKey* TrailerWriter() const {
        const CMifareTrailerRights rights = MifareTrailerRights(m_keys.conditions.Trailer());
        const bool keyAChanges =
            !(m_keys.keyA.Known() && std::memcmp(m_keys.keyA.key.bytes, m_dumpTrailer, 6) == 0);
        const bool accessChanges = std::memcmp(m_keys.shownTrailer + 6, m_dumpTrailer + 6, 4) != 0;
        const BYTE* cardKeyB = m_keys.keyB.Known() ? m_keys.keyB.key.bytes
                               : m_keys.keyBShown  ? m_keys.shownTrailer + 10
                                                   : nullptr;
        const bool keyBChanges =
            cardKeyB == nullptr || std::memcmp(cardKeyB, m_dumpTrailer + 10, 6) != 0;
        for (BYTE keyType : kKeyTypes) {
            const CSectorKey* key = m_keys.OfType(keyType);
            const BYTE now = m_keys.conditions.Trailer();
            if (key != nullptr && (!keyAChanges || MifareKeyMay(rights.keyAWrite, keyType, now)) &&
                (!accessChanges || MifareKeyMay(rights.accessWrite, keyType, now)) &&
                (!keyBChanges || MifareKeyMay(rights.keyBWrite, keyType, now))) {
                return key;
            }
        }
        return nullptr;
    }

    void PlanTrailer(const BYTE newConditions[4]) {
        const std::wstring name = L"trailer " + std::to_wstring(m_trailer) + L" (sector " +
                                  std::to_wstring(m_sector) + L")";
        for (BYTE keyType : kKeyTypes) {
            if (!Confirmed(keyType)) {
                Problem(name + L": its " + KeyName(keyType) +
                        L" is not known to be the card's or a key given (" +
                        KeyToHex(m_dumpTrailer + (keyType == KEY_TYPE_A ? 0 : 10)) +
                        (keyType == KEY_TYPE_A ? L"; a dump never learns a hidden key A)" : L")"));
                return;
            }
        }
        if (!KeepsAWriter(newConditions)) {
            Problem(name + L": under its access conditions no key of it could write every "
                           L"block of the sector again");
            return;
        }
        const CSectorKey* writer = TrailerWriter();
        if (writer == nullptr) {
            Problem(name + L": no key given may write it under the card's conditions (" +
                    DescribeAccess(m_keys.shownTrailer + 6) + L")");
            return;
        }
        m_plan.writes.push_back({m_trailer, *writer});
    }

    void Problem(const std::wstring& text) { m_plan.problems.push_back(text); }

    CSectorLogin& m_login;
    const CRestoreRequest& m_request;
    const BYTE m_sector;
    CRestorePlan& m_plan;
    const std::vector<BYTE> m_blocks;
    const BYTE m_trailer;
    const BYTE* const m_dumpTrailer;
    CSectorKeys m_keys;
    BYTE m_loggedIn = 0;
    std::vector<BYTE> m_unread;
};

} // namespace

CRestorePlan PlanRestore(CSectorLogin& login, BYTE sectors, const CRestoreRequest& request,
                         const std::function<void(int sector, int sectors)>& progress) {
    CRestorePlan plan;
    for (BYTE sector = 0; sector < sectors; ++sector) {
        if (progress) {
            progress(sector, sectors);
        }
        CSectorPlanner(login, request, sector, plan).Plan();
    }
    return plan;
}

void CarryOut(CACR120Mifare& reader, CSectorLogin& login, const std::vector<BYTE>& dump,
              const CRestorePlan& plan) {
    int loggedSector = -1;
    BYTE loggedType = 0;
    for (const CPlannedWrite& write : plan.writes) {
        const BYTE sector = CACR120Mifare::SectorOf(write.block);
        const std::wstring block = L"block " + std::to_wstring(write.block) + L" was not written: ";
        try {
            if (sector != loggedSector || write.key.keyType != loggedType) {
                if (!login.Login(sector, write.key)) {
                    throw CToolError(block + L"its " + KeyName(write.key.keyType) +
                                     L" no longer opens sector " + std::to_wstring(sector));
                }
                loggedSector = sector;
                loggedType = write.key.keyType;
            }
            reader.WriteBlock(write.block, &dump[size_t(write.block) * kBlockSize]);
        } catch (const ICOMSrvException& error) {
            throw CToolError(block + DescribeKitError(error));
        }
    }
}
