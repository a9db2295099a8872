#include "readerkit/mifare/WritePlan.h"

#include <algorithm>
#include <map>

namespace {

const size_t kBlockSize = 16;
const BYTE kKeyTypes[2] = {MIFARE_KEY_TYPE_A, MIFARE_KEY_TYPE_B};

// True only when all bits of the part are in the mask: a mask of 0x0F does not cover a part of
// 0x3F.
bool Covers(WORD mask, WORD part) {
    return (mask & part) == part;
}

bool Equal(const BYTE* a, const BYTE* b, size_t count) {
    return std::equal(a, a + count, b);
}

// The card's bytes with the target's laid over them where its mask says.
void Merge(const BYTE card[16], const CMifareBlockTarget& target, BYTE merged[16]) {
    for (size_t i = 0; i < kBlockSize; ++i) {
        // Bit i of the mask stands for byte i: with a mask of 0x0003, bytes 0 and 1 come from the
        // target and the other 14 from the card.
        merged[i] = (target.mask >> i & 1) ? target.data[i] : card[i];
    }
}

// A data block's write before the order is decided: its own bytes and, for
// the staged block, the provisional ones, each with whether it changes the
// block (or is not known not to).
struct CDataWrite {
    BYTE block = 0;
    CSectorKey key; // none when no key found may write it
    BYTE data[16] = {};
    BYTE provisional[16] = {};
    bool changes = true;
    bool provisionalChanges = true;
    // Filled in ahead of time, because whether a staged block must be written is known only once
    // the other sectors have been planned.
    CMifarePlanProblem refusal; // the problem to report if it must be written
};

// One sector's planning: the card's side (its keys, conditions and blocks)
// against the targets.
class CSectorPlanner {
public:
    CSectorPlanner(CSectorLogin& login, const CMifareWriteRequest& request, BYTE sector,
                   CMifareWritePlan& plan, std::vector<CDataWrite>& dataWrites,
                   std::vector<CMifareWrite>& trailerWrites)
        : m_login(login), m_request(request), m_sector(sector), m_plan(plan),
          m_dataWrites(dataWrites), m_trailerWrites(trailerWrites) {}

    void Plan(const std::vector<const CMifareBlockTarget*>& targets) {
        m_keys = FindSectorKeys(m_login, m_sector, CandidateKeys(MIFARE_KEY_TYPE_A), {});
        // Key B is looked for only where key A cannot do it all: every login
        // tried is a command, and each refused one a selection of the card.
        if (m_request.searchKeyB && NeedsKeyB(targets)) {
            SearchKeyB();
        }
        m_loggedIn = m_keys.loggedInAs;
        if (m_keys.conditions.known) {
            CMifareShownTrailer shown;
            shown.sector = m_sector;
            std::copy_n(m_keys.shownTrailer, kBlockSize, shown.bytes);
            m_plan.shownTrailers.push_back(shown);
        }
        if (!m_keys.keyA.Known() && !m_keys.keyB.Known()) {
            Problem(MIFARE_PLAN_NO_KEY, MifareSectorBlocks(m_sector).back(), 0);
            return;
        }
        for (const CMifareBlockTarget* target : targets) {
            if (MifareIsTrailer(target->block)) {
                PlanTrailer(*target);
            } else {
                PlanData(*target);
            }
        }
    }

private:
    // Whether a key B could do what the found key A may not: read the
    // access bits, write a target (or read it to compare or merge), or
    // anything about the trailer, whose keys the planner checks with it.
    bool NeedsKeyB(const std::vector<const CMifareBlockTarget*>& targets) const {
        if (!m_keys.keyA.Known() || !m_keys.conditions.known) {
            return true;
        }
        if (m_keys.keyBShown) {
            return false; // a key B the card shows serves for nothing
        }
        const BYTE trailerCondition = m_keys.conditions.Trailer();
        for (const CMifareBlockTarget* target : targets) {
            if (MifareIsTrailer(target->block)) {
                return true;
            }
            const CMifareDataRights rights = MifareDataRights(m_keys.conditions.Of(target->block));
            const bool staged = m_request.staged && m_request.provisional.block == target->block;
            const bool reads = m_request.compare || target->mask != 0xFFFF ||
                               (staged && m_request.provisional.mask != 0xFFFF);
            if (!MifareKeyMay(rights.write, MIFARE_KEY_TYPE_A, trailerCondition) ||
                (reads && !MifareKeyMay(rights.read, MIFARE_KEY_TYPE_A, trailerCondition))) {
                return true;
            }
        }
        return false;
    }

    // The search for key B after key A's, its findings merged with A's.
    void SearchKeyB() {
        const std::vector<CMifareKey> candidates = CandidateKeys(MIFARE_KEY_TYPE_B);
        if (candidates.empty()) {
            return;
        }
        const CSectorKeys found = FindSectorKeys(m_login, m_sector, {}, candidates);
        if (!m_keys.keyA.Known()) {
            m_keys = found;
            return;
        }
        m_keys.keyB = found.keyB;
        m_keys.loggedInAs = found.loggedInAs;
    }

    // The keys to try as the type: the sector's own, then the request's and
    // those given as that type for this sector's trailer (a restore or format
    // that stopped may have written them), the one that opened the sector
    // before first.
    std::vector<CMifareKey> CandidateKeys(BYTE keyType) const {
        std::vector<CMifareKey> keys;
        const auto add = [&](const CMifareKey& key) {
            if (std::find(keys.begin(), keys.end(), key) == keys.end()) {
                keys.push_back(key);
            }
        };
        for (const CMifareTrailerKey& own : m_request.sectorKeys) {
            if (own.sector == m_sector && own.keyType == keyType) {
                add(own.key);
            }
        }
        std::vector<CMifareKey> others = m_request.keys;
        for (const CMifareTrailerKey& given : m_request.trailerKeys) {
            if (given.sector == m_sector && given.keyType == keyType) {
                others.push_back(given.key);
            }
        }
        for (const CMifareKey& key : WorkedKeyFirst(m_login, keyType, others)) {
            add(key);
        }
        return keys;
    }

    // The returned reference points into the plan's vector, so it must be used before another
    // problem is added.
    CMifarePlanProblem& Problem(MifarePlanProblemKind kind, BYTE block, BYTE condition) {
        CMifarePlanProblem problem;
        problem.kind = kind;
        problem.sector = m_sector;
        problem.block = block;
        problem.condition = condition;
        m_plan.problems.push_back(problem);
        return m_plan.problems.back();
    }

    // The found key of the type that the key set allows under the card's
    // current conditions; null when there is none.
    const CSectorKey* KeyThatMay(MifareKeys allowed, BYTE keyType) const {
        const CSectorKey* key = m_keys.OfType(keyType);
        return key != nullptr && MifareKeyMay(allowed, keyType, m_keys.conditions.Trailer())
                   ? key
                   : nullptr;
    }

    const CSectorKey* FirstKeyThatMay(MifareKeys allowed) const {
        for (BYTE keyType : kKeyTypes) {
            if (const CSectorKey* key = KeyThatMay(allowed, keyType)) {
                return key;
            }
        }
        return nullptr;
    }

    bool LoginAs(const CSectorKey& key) {
        // Logs in only when the type changes. A refusal stores 0, which matches neither key type,
        // so the comparison below then gives false and a later call tries again.
        if (m_loggedIn != key.keyType) {
            m_loggedIn = m_login.Login(m_sector, key) ? key.keyType : 0;
        }
        return m_loggedIn == key.keyType;
    }

    // The block's bytes, read with a found key its conditions let read;
    // false when none may, or the card refuses.
    bool ReadBlock(BYTE block, BYTE data[16]) {
        // Applies the rights of data blocks, so it must not be used for the trailer.
        const MifareKeys readers = MifareDataRights(m_keys.conditions.Of(block)).read;
        for (BYTE keyType : kKeyTypes) {
            const CSectorKey* key = KeyThatMay(readers, keyType);
            if (key == nullptr || !LoginAs(*key)) {
                continue;
            }
            if (m_login.Read(block, data)) {
                return true;
            }
            m_loggedIn = 0; // refused: the card waits for a new selection
        }
        return false;
    }

    // Works out the block's final bytes and a key that may write them. A block that must change
    // but has no such key becomes a problem here; one that need not change is kept even without a
    // key, because staging may still call for it.
    void PlanData(const CMifareBlockTarget& target) {
        const BYTE condition = m_keys.conditions.Of(target.block);
        const bool staged = m_request.staged && m_request.provisional.block == target.block;
        // A mask other than 0xFFFF leaves some of the 16 bytes to the card, so the block has to be
        // read first.
        const bool merges =
            target.mask != 0xFFFF || (staged && m_request.provisional.mask != 0xFFFF);
        BYTE card[kBlockSize] = {};
        const bool read = (m_request.compare || merges) && ReadBlock(target.block, card);
        // Merging without the card's bytes would put the zeros of the empty buffer into the block.
        // When nothing merges, a failed read is harmless, as a full mask takes no byte from the
        // card.
        if (merges && !read) {
            Problem(MIFARE_PLAN_NOT_READABLE, target.block, condition);
            return;
        }
        CDataWrite write;
        write.block = target.block;
        Merge(card, target, write.data);
        // A block that was not read counts as changed, so it is written rather than skipped on a
        // guess.
        write.changes = !read || !Equal(write.data, card, kBlockSize);
        if (staged) {
            Merge(card, m_request.provisional, write.provisional);
            write.provisionalChanges = !read || !Equal(write.provisional, card, kBlockSize);
        }
        // The card's present conditions are the right ones to ask, because data blocks are written
        // before any trailer changes them.
        const MifareKeys writers = MifareDataRights(condition).write;
        if (const CSectorKey* key = FirstKeyThatMay(writers)) {
            write.key = *key;
        }
        write.refusal.kind = MIFARE_PLAN_NOT_WRITABLE;
        write.refusal.sector = m_sector;
        write.refusal.block = target.block;
        write.refusal.condition = condition;
        write.refusal.unread = m_request.compare && !read;
        // Tells the case where only key B may write but the trailer lets key B be read, so that no
        // key B could help.
        write.refusal.keyBServesNothing =
            writers == MIFARE_KEYS_B && MifareKeyBReadable(m_keys.conditions.Trailer());
        if (write.changes && !write.key.Known()) {
            m_plan.problems.push_back(write.refusal);
            return;
        }
        m_dataWrites.push_back(write);
    }

    // A key of the new trailer is confirmed when it opens the sector as that
    // type now, the card shows it, or the writer gave it for this sector. A
    // key a dictionary holds is none of these: it may be a placeholder.
    bool Confirmed(const CMifareBlockTarget& target, BYTE keyType) const {
        // Key A is at bytes 0 to 5 of a trailer and key B at bytes 10 to 15.
        const CMifareKey key = MifareKeyOf(target.data + (keyType == MIFARE_KEY_TYPE_A ? 0 : 10));
        const CSectorKey* opens = m_keys.OfType(keyType);
        if (opens != nullptr && opens->key == key) {
            return true;
        }
        if (keyType == MIFARE_KEY_TYPE_B && m_keys.keyBShown &&
            Equal(m_keys.shownTrailer + 10, key.bytes, 6)) {
            return true;
        }
        return std::any_of(m_request.trailerKeys.begin(), m_request.trailerKeys.end(),
                           [&](const CMifareTrailerKey& given) {
                               return given.sector == m_sector && given.keyType == keyType &&
                                      given.key == key;
                           });
    }

    void PlanTrailer(const CMifareBlockTarget& target) {
        const BYTE now = m_keys.conditions.Trailer();
        const bool knowsKeyA = Covers(target.mask, MIFARE_TRAILER_KEY_A_BYTES);
        const bool knowsAccess = Covers(target.mask, MIFARE_TRAILER_ACCESS_BYTES);
        const bool knowsKeyB = Covers(target.mask, MIFARE_TRAILER_KEY_B_BYTES);
        BYTE newConditions[4] = {};
        if (knowsAccess && !MifareDecodeAccessBits(target.data + 6, newConditions)) {
            Problem(MIFARE_PLAN_BAD_ACCESS_BITS, target.block, now);
            return;
        }
        // What the card lets be known of its trailer: its access bits, key A
        // when a key found is it, key B when found or shown.
        const BYTE* cardKeyA = m_keys.keyA.Known() ? m_keys.keyA.key.bytes : nullptr;
        const BYTE* cardKeyB = m_keys.keyB.Known() ? m_keys.keyB.key.bytes
                               : m_keys.keyBShown  ? m_keys.shownTrailer + 10
                                                   : nullptr;
        const bool keyAChanges =
            knowsKeyA && (cardKeyA == nullptr || !Equal(cardKeyA, target.data, 6));
        const bool accessChanges =
            knowsAccess && !Equal(m_keys.shownTrailer + 6, target.data + 6, 4);
        const bool keyBChanges =
            knowsKeyB && (cardKeyB == nullptr || !Equal(cardKeyB, target.data + 10, 6));
        if (!keyAChanges && !accessChanges && !keyBChanges) {
            m_plan.trailersUnchanged.push_back(target.block);
            return;
        }
        if (!knowsKeyA || !knowsAccess || !knowsKeyB) {
            m_plan.trailersNotWhole.push_back(target.block);
            return;
        }
        for (BYTE keyType : kKeyTypes) {
            if (!Confirmed(target, keyType)) {
                Problem(MIFARE_PLAN_KEY_NOT_CONFIRMED, target.block, now).keyType = keyType;
                return;
            }
        }
        // Access bits frozen already and kept as they are make nothing
        // irreversible that is not so already.
        const bool locks = MifareTrailerLocksSector(newConditions[3]);
        const bool frozenAsItIs = MifareTrailerLocksSector(now) && !accessChanges;
        if (locks && !m_request.mayLockSectors && !frozenAsItIs) {
            Problem(MIFARE_PLAN_LOCKS_SECTOR, target.block, now);
            return;
        }
        const CMifareTrailerRights rights = MifareTrailerRights(now);
        for (BYTE keyType : kKeyTypes) {
            const CSectorKey* key = m_keys.OfType(keyType);
            if (key != nullptr && (!keyAChanges || MifareKeyMay(rights.keyAWrite, keyType, now)) &&
                (!accessChanges || MifareKeyMay(rights.accessWrite, keyType, now)) &&
                (!keyBChanges || MifareKeyMay(rights.keyBWrite, keyType, now))) {
                CMifareWrite write;
                write.block = target.block;
                write.key = *key;
                std::copy_n(target.data, kBlockSize, write.data);
                write.locksSector = locks;
                m_trailerWrites.push_back(write);
                return;
            }
        }
        Problem(MIFARE_PLAN_TRAILER_NOT_WRITABLE, target.block, now);
    }

    CSectorLogin& m_login;
    const CMifareWriteRequest& m_request;
    const BYTE m_sector;
    CMifareWritePlan& m_plan;
    std::vector<CDataWrite>& m_dataWrites;
    std::vector<CMifareWrite>& m_trailerWrites;
    CSectorKeys m_keys;
    BYTE m_loggedIn = 0;
};

[[noreturn]] void ThrowInvalid() {
    throw CCodedException(KERR_INVALID_PARAMETER, SOURCE_MIFARE);
}

// The targets by sector, each sector's in block order; kit error 0 for a
// request no card could carry out.
std::map<BYTE, std::vector<const CMifareBlockTarget*>>
TargetsBySector(const CMifareWriteRequest& request, BYTE sectors) {
    // The map visits sectors in ascending order. It holds pointers into request.targets, so the
    // request must stay alive and unchanged while it is used.
    std::map<BYTE, std::vector<const CMifareBlockTarget*>> bySector;
    bool seen[256] = {};
    bool stagedIsTarget = false;
    for (const CMifareBlockTarget& target : request.targets) {
        // Refuses block 0, which holds the manufacturer's data, as well as sectors the card does
        // not have and a block given twice.
        if (target.block == 0 || MifareSectorOf(target.block) >= sectors || seen[target.block]) {
            ThrowInvalid();
        }
        seen[target.block] = true;
        stagedIsTarget |= request.staged && target.block == request.provisional.block;
        bySector[MifareSectorOf(target.block)].push_back(&target);
    }
    // The staged block must also be a target, since its final bytes come from there, and it must
    // be a data block.
    if (request.staged && (!stagedIsTarget || MifareIsTrailer(request.provisional.block))) {
        ThrowInvalid();
    }
    for (auto& sector : bySector) {
        std::sort(sector.second.begin(), sector.second.end(),
                  [](const CMifareBlockTarget* a, const CMifareBlockTarget* b) {
                      return a->block < b->block;
                  });
    }
    return bySector;
}

CMifareWrite WriteOf(const CDataWrite& data, bool provisional) {
    CMifareWrite write;
    write.block = data.block;
    write.key = data.key;
    std::copy_n(provisional ? data.provisional : data.data, kBlockSize, write.data);
    return write;
}

// The data writes in their order: a staged block's provisional bytes before
// the other blocks that change and its own bytes after them.
void OrderDataWrites(const CMifareWriteRequest& request, const std::vector<CDataWrite>& dataWrites,
                     CMifareWritePlan& plan) {
    const CDataWrite* staged = nullptr;
    std::vector<const CDataWrite*> others;
    for (const CDataWrite& write : dataWrites) {
        if (request.staged && write.block == request.provisional.block) {
            staged = &write;
        } else if (write.changes) {
            others.push_back(&write);
        }
    }
    // The provisional bytes are needed when more than one block changes. Two other blocks are
    // enough even if the staged one ends as it was; one other block needs the staged one to change
    // too, or stageLoneBlock. With no other block, the staged one is simply written once.
    const bool bracket =
        staged != nullptr &&
        (others.size() > 1 || (others.size() == 1 && (staged->changes || request.stageLoneBlock)));
    // PlanData lets a staged block without a key pass when its final bytes match the card. Only
    // now is it certain that it must be written after all.
    if (bracket && !staged->key.Known()) {
        plan.problems.push_back(staged->refusal);
        return;
    }
    if (bracket && staged->provisionalChanges) {
        plan.writes.push_back(WriteOf(*staged, true));
    }
    for (const CDataWrite* write : others) {
        plan.writes.push_back(WriteOf(*write, false));
    }
    // Once the provisional bytes are written, the block's own must follow even if they equal what
    // the card held before. With block 4 staged and 5 and 6 changing, the order is 4 provisional,
    // 5, 6, 4 final.
    if (staged != nullptr && (staged->changes || (bracket && staged->provisionalChanges))) {
        plan.writes.push_back(WriteOf(*staged, false));
    }
}

} // namespace

CMifareWritePlan PlanWrites(CSectorLogin& login, const CMifareWriteRequest& request,
                            const std::function<void(int sector, int sectors)>& progress) {
    const BYTE sectors = login.Reader().GetSectorCount();
    const auto bySector = TargetsBySector(request, sectors);
    CMifareWritePlan plan;
    std::vector<CDataWrite> dataWrites;
    std::vector<CMifareWrite> trailerWrites;
    for (const auto& sector : bySector) {
        if (progress) {
            progress(sector.first, sectors);
        }
        CSectorPlanner(login, request, sector.first, plan, dataWrites, trailerWrites)
            .Plan(sector.second);
        // Nothing has been put into plan.writes yet, so this early plan carries problems but no
        // writes.
        if (request.stopAtFirstProblem && !plan.problems.empty()) {
            return plan;
        }
    }
    // Ordering can add a problem of its own, for a staged block without a key, so the problems are
    // checked again after it.
    if (plan.problems.empty()) {
        OrderDataWrites(request, dataWrites, plan);
    }
    if (!plan.problems.empty()) {
        plan.writes.clear();
        return plan;
    }
    // Trailers go last because a new trailer may change the keys and conditions that the planned
    // data writes rely on.
    plan.writes.insert(plan.writes.end(), trailerWrites.begin(), trailerWrites.end());
    return plan;
}

void ThrowPlanProblem(const CSectorLogin& login, const CMifareWritePlan& plan) {
    // The first problem alone decides what is thrown. When no key opened the sector, the card's
    // own refusal is passed on.
    if (!plan.problems.empty() && plan.problems.front().kind == MIFARE_PLAN_NO_KEY) {
        login.ThrowLastRefusal();
    }
    throw CCodedException(KERR_TOKEN_ACCESS_DENIED, SOURCE_MIFARE);
}

bool MifareWriteMayHaveTakenEffect(const ICOMSrvException& error) {
    const auto* kit = dynamic_cast<const CCodedException*>(&error);
    if (kit == nullptr) {
        return dynamic_cast<const CMifareException*>(&error) == nullptr;
    }
    // The service or the reader went, or another program took the card,
    // while the command may have been on its way.
    switch (kit->GetKitCode()) {
    case KERR_SMART_CARD_SERVICE:
    case KERR_READER_UNAVAILABLE:
    case KERR_CARD_IN_USE:
        return true;
    default:
        return false; // the kit's own checks, before anything is sent
    }
}

void CarryOutWrites(CSectorLogin& login, const CMifareWritePlan& plan,
                    CMifareWriteProgress& progress) {
    progress = CMifareWriteProgress();
    int loggedSector = -1;
    CSectorKey loggedKey;
    for (const CMifareWrite& write : plan.writes) {
        const BYTE sector = MifareSectorOf(write.block);
        if (sector != loggedSector || write.key.keyType != loggedKey.keyType ||
            write.key.key != loggedKey.key) {
            loggedSector = -1;
            login.Require(sector, write.key);
            loggedSector = sector;
            loggedKey = write.key;
        }
        try {
            if (write.locksSector) {
                login.Reader().WriteBlock(write.block, write.data, MIFARE_IRREVERSIBLE_CONFIRMED);
            } else {
                login.Reader().WriteBlock(write.block, write.data);
            }
        } catch (const ICOMSrvException& error) {
            // The card may have taken the block before the answer was lost.
            progress.unknown = MifareWriteMayHaveTakenEffect(error);
            throw;
        }
        ++progress.written;
    }
}

void WritePlanned(CSectorLogin& login, const CMifareWritePlan& plan) {
    if (!plan.problems.empty()) {
        ThrowPlanProblem(login, plan);
    }
    CMifareWriteProgress progress;
    CarryOutWrites(login, plan, progress);
}

void WriteAsPlanned(CACR120Mifare& reader, const CMifareWriteRequest& request) {
    // One login object serves both planning and writing, so a refusal during planning makes the
    // first login of the writes select the card again.
    CSectorLogin login(reader);
    WritePlanned(login, PlanWrites(login, request));
}
