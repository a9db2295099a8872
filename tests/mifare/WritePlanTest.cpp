// The kit's write planner on the strict simulated card, and the restore of a
// card image that plans through it: which blocks it writes, with which key,
// in what order, and that a request any block defeats writes nothing.
#include "support/ReaderFixture.h"

#include <algorithm>
#include <cstring>

namespace {

const BYTE kKeyA[6] = {0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5};
const BYTE kKeyB[6] = {0xB0, 0xB1, 0xB2, 0xB3, 0xB4, 0xB5};
const BYTE kZeros[6] = {};

class WritePlanTest : public ReaderFixture<CACR120Mifare> {
protected:
    void SetUp() override {
        ReaderFixture::SetUp();
        ConnectTo(L"COM1", L"card1k");
    }

    std::vector<BYTE> Card() { return folder.CardDump(L"card1k"); }
    size_t Writes() { return serialSim.Calls("ACR120_Write").size(); }

    // Plans on a card fresh from its selection, and carries the plan out
    // when it has no problem.
    CMifareWritePlan Plan(const CMifareWriteRequest& request) {
        reader->ReleaseCard();
        reader->ConnectCard();
        CSectorLogin login(*reader, true);
        CMifareWritePlan plan = PlanWrites(login, request);
        if (plan.problems.empty()) {
            CMifareWriteProgress progress;
            CarryOutWrites(login, plan, progress);
        }
        return plan;
    }

    CRestorePlan Restore(const std::vector<BYTE>& dump, const std::vector<CMifareKey>& keys,
                         bool trailers, const std::vector<CMifareTrailerKey>& trailerKeys = {},
                         const std::vector<bool>& known = {}, bool mayLockSectors = false) {
        CRestoreRequest request;
        request.dump = dump;
        request.known = known;
        request.keys = keys;
        request.trailerKeys = trailerKeys;
        request.trailers = trailers;
        request.mayLockSectors = mayLockSectors;
        reader->ReleaseCard();
        reader->ConnectCard();
        CSectorLogin login(*reader, true);
        CRestorePlan plan = PlanRestore(login, request);
        if (plan.writes.problems.empty()) {
            CMifareWriteProgress progress;
            CarryOutWrites(login, plan.writes, progress);
        }
        return plan;
    }

    static std::vector<int> Blocks(const CMifareWritePlan& plan) {
        std::vector<int> blocks;
        for (const CMifareWrite& write : plan.writes) {
            blocks.push_back(write.block);
        }
        return blocks;
    }
};

CMifareBlockTarget Target(BYTE block, BYTE fill, WORD mask = 0xFFFF) {
    CMifareBlockTarget target;
    target.block = block;
    std::memset(target.data, fill, 16);
    target.mask = mask;
    return target;
}

TEST_F(WritePlanTest, RestoreWritesWithKeyBWhereOnlyKeyBMay) {
    SetSector(1, kTransportKey, kKeyB, 4, 4, 4, 3); // data: read A|B, write B
    const std::vector<BYTE> before = Card();
    std::vector<BYTE> expected = before;
    expected[1 * 16] = 0x11; // sector 0, any key
    expected[5 * 16] = 0x55; // sector 1, key B only
    std::vector<BYTE> dump = expected;
    std::memset(&dump[7 * 16 + 10], 0, 6); // key B hidden from the dump

    CRestorePlan plan = Restore(dump, {MifareKeyOf(kTransportKey)}, false);
    ASSERT_EQ(plan.writes.problems.size(), 1u);
    EXPECT_EQ(plan.writes.problems[0].kind, MIFARE_PLAN_NOT_WRITABLE);
    EXPECT_EQ(plan.writes.problems[0].block, 5);
    EXPECT_EQ(Card(), before) << "nothing is written";

    plan = Restore(dump, {MifareKeyOf(kTransportKey), MifareKeyOf(kKeyB)}, false);
    EXPECT_TRUE(plan.writes.problems.empty());
    EXPECT_EQ(Blocks(plan.writes), (std::vector<int>{1, 5})) << "only the blocks that differ";
    EXPECT_EQ(plan.writes.writes[1].key.keyType, MIFARE_KEY_TYPE_B);
    EXPECT_EQ(Card(), expected);
}

// Each case is a dump that cannot be written whole: nothing is written at
// all, and the plan names the block and why.
TEST_F(WritePlanTest, RestoreWritesNothingWhenAnyBlockCannotBeWritten) {
    SetSector(2, kTransportKey, kTransportKey, 2, 0, 0, 1); // block 8 read-only
    SetSector(4, kTransportKey, kKeyB, 0, 0, 0, 3);         // trailer: key B only
    struct Case {
        const char* what;
        void (*change)(std::vector<BYTE>& dump);
        bool trailers;
        MifarePlanProblemKind kind;
        int block;
        BYTE keyType;
    };
    const Case cases[] = {
        {"a read-only block", [](std::vector<BYTE>& dump) { dump[8 * 16] = 0x88; }, false,
         MIFARE_PLAN_NOT_WRITABLE, 8, 0},
        {"a placeholder key A", [](std::vector<BYTE>& dump) { std::memset(&dump[3 * 16], 0, 6); },
         true, MIFARE_PLAN_KEY_NOT_CONFIRMED, 3, MIFARE_KEY_TYPE_A},
        {"a new key A not given", [](std::vector<BYTE>& dump) { dump[7 * 16] = 0x77; }, true,
         MIFARE_PLAN_KEY_NOT_CONFIRMED, 7, MIFARE_KEY_TYPE_A},
        {"a hidden key B", [](std::vector<BYTE>& dump) { std::memset(&dump[19 * 16 + 10], 0, 6); },
         true, MIFARE_PLAN_KEY_NOT_CONFIRMED, 19, MIFARE_KEY_TYPE_B},
        {"a trailer that locks its sector",
         [](std::vector<BYTE>& dump) {
             const auto locking = readersim::ComposeAccessBits(0, 0, 0, 2);
             std::memcpy(&dump[11 * 16 + 6], locking.data(), 3);
         },
         true, MIFARE_PLAN_LOCKS_SECTOR, 11, 0},
    };
    const std::vector<BYTE> before = Card();
    for (const Case& c : cases) {
        std::vector<BYTE> dump = before;
        dump[1 * 16] = 0x11; // writable: it must stay unwritten too
        c.change(dump);
        const CRestorePlan plan =
            Restore(dump, {MifareKeyOf(kTransportKey), MifareKeyOf(kZeros)}, c.trailers);
        ASSERT_EQ(plan.writes.problems.size(), 1u) << c.what;
        EXPECT_EQ(plan.writes.problems[0].kind, c.kind) << c.what;
        EXPECT_EQ(plan.writes.problems[0].block, c.block) << c.what;
        EXPECT_EQ(plan.writes.problems[0].keyType, c.keyType) << c.what;
        EXPECT_TRUE(plan.writes.writes.empty()) << c.what;
        EXPECT_EQ(Card(), before) << c.what;
    }
}

// A trailer that freezes its sector is written only when confirmed; one whose
// access bits are frozen already and stay so changes only keys, and needs
// no confirmation. The confirmed write reaches the card through the
// confirming overload.
TEST_F(WritePlanTest, ATrailerThatFreezesItsSectorIsPlannedOnlyWhenConfirmed) {
    SetSector(3, kTransportKey, kTransportKey, 0, 0, 0, 0); // frozen: key A changes the keys
    const std::vector<BYTE> before = Card();
    std::vector<BYTE> dump = before;
    const auto frozen = readersim::ComposeAccessBits(2, 2, 2, 6);
    std::memcpy(&dump[7 * 16 + 6], frozen.data(), 3); // sector 1 locked
    const std::vector<CMifareKey> keys = {MifareKeyOf(kTransportKey)};
    CRestorePlan plan = Restore(dump, keys, true);
    ASSERT_EQ(plan.writes.problems.size(), 1u);
    EXPECT_EQ(plan.writes.problems[0].kind, MIFARE_PLAN_LOCKS_SECTOR);
    EXPECT_EQ(Card(), before);

    const CRestorePlan confirmed = Restore(dump, keys, true, {}, {}, true);
    ASSERT_TRUE(confirmed.writes.problems.empty());
    ASSERT_EQ(confirmed.writes.writes.size(), 1u);
    EXPECT_TRUE(confirmed.writes.writes[0].locksSector);
    EXPECT_EQ(Card(), dump) << "written through the confirming overload";

    // Sector 3's access bits are frozen as they are: a new key A changes
    // nothing that is not so already.
    std::vector<BYTE> rekeyed = Card();
    std::memcpy(&rekeyed[15 * 16], kKeyA, 6);
    plan = Restore(rekeyed, keys, true, {{3, MIFARE_KEY_TYPE_A, MifareKeyOf(kKeyA)}});
    EXPECT_TRUE(plan.writes.problems.empty());
    EXPECT_EQ(Card(), rekeyed) << "the new key A is on the card";
}

// A raw partial dump holds zeros for the sectors it could not read: restoring
// it leaves those sectors as they are, and names them.
TEST_F(WritePlanTest, RestoreOfAPartialDumpLeavesItsUnreadSectorsAlone) {
    SetSector(6, kKeyA, kKeyB, 0, 0, 0, 1);
    const std::vector<BYTE> before = Card();
    std::vector<BYTE> dump = before;
    std::fill(dump.begin() + 24 * 16, dump.begin() + 28 * 16, 0);
    dump[4 * 16] = 0x44;

    const CRestorePlan plan = Restore(dump, {MifareKeyOf(kTransportKey), MifareKeyOf(kKeyA)}, true);
    EXPECT_TRUE(plan.writes.problems.empty());
    ASSERT_EQ(plan.leftOut.size(), 1u);
    EXPECT_EQ(plan.leftOut[0].reason, RESTORE_SECTOR_UNREAD);
    EXPECT_EQ(plan.leftOut[0].sector, 6);
    std::vector<BYTE> expected = before;
    expected[4 * 16] = 0x44;
    EXPECT_EQ(Card(), expected) << "sector 6 untouched, block 4 written";
}

// A trailer write is the one write that can lock a sector when it is torn:
// only a trailer that changes is written, and after every data block.
TEST_F(WritePlanTest, OnlyTheTrailersThatChangeAreWrittenAndLast) {
    std::vector<BYTE> dump = Card();
    EXPECT_TRUE(Restore(dump, {MifareKeyOf(kTransportKey)}, true).writes.writes.empty())
        << "the card's own image changes nothing";

    std::memcpy(&dump[7 * 16], kKeyA, 6); // sector 1: a new key A, given for it
    dump[4 * 16] = 0x44;
    dump[40 * 16] = 0x40;
    serialSim.ClearJournal();
    const CRestorePlan plan = Restore(dump, {MifareKeyOf(kTransportKey)}, true,
                                      {{1, MIFARE_KEY_TYPE_A, MifareKeyOf(kKeyA)}});
    EXPECT_TRUE(plan.writes.problems.empty());
    EXPECT_EQ(Blocks(plan.writes), (std::vector<int>{4, 40, 7}));
    EXPECT_EQ(Writes(), 3u);
    EXPECT_EQ(plan.writes.trailersUnchanged.size(), 15u);
    EXPECT_EQ(Card(), dump);
}

// A key B the card hides is unknown to a dump, which holds a placeholder in
// its place (zeros in a raw file). A dictionary that holds the placeholder
// too must not make it a key to write over the card's secret key B.
TEST_F(WritePlanTest, ADictionaryHitIsNotAConfirmedTrailerKey) {
    const BYTE kSecret[6] = {0x5E, 0xC2, 0xE7, 0x00, 0x11, 0x22};
    const BYTE kNewB[6] = {0x0B, 0x0B, 0x0B, 0x0B, 0x0B, 0x0B};
    SetSector(3, kTransportKey, kSecret, 0, 0, 0, 3); // key B hidden, writes the trailer
    const std::vector<BYTE> card = Card();
    std::vector<BYTE> raw = card;
    std::memset(&raw[15 * 16 + 10], 0, 6);
    const std::vector<CMifareKey> dictionary = {MifareKeyOf(kTransportKey), MifareKeyOf(kZeros)};

    CRestorePlan plan = Restore(raw, dictionary, true);
    ASSERT_EQ(plan.writes.problems.size(), 1u);
    EXPECT_EQ(plan.writes.problems[0].kind, MIFARE_PLAN_KEY_NOT_CONFIRMED);
    EXPECT_EQ(plan.writes.problems[0].block, 15);
    EXPECT_EQ(plan.writes.problems[0].keyType, MIFARE_KEY_TYPE_B);
    EXPECT_EQ(Card(), card);

    // A dump that marks the hidden key unknown (.mct, .nfc): the rest of the
    // trailer equals the card's, so it is left alone.
    std::vector<bool> known(raw.size(), true);
    std::fill(known.begin() + 15 * 16 + 10, known.begin() + 16 * 16, false);
    plan = Restore(raw, dictionary, true, {}, known);
    EXPECT_TRUE(plan.writes.problems.empty());
    EXPECT_TRUE(plan.writes.writes.empty());

    // A new key B is written only when given for that sector; the card's own
    // key B, which only may write the trailer under 011, writes it.
    std::vector<BYTE> rekeyed = card;
    std::memcpy(&rekeyed[15 * 16 + 10], kNewB, 6);
    const std::vector<CMifareKey> keys = {MifareKeyOf(kTransportKey), MifareKeyOf(kSecret)};
    plan = Restore(rekeyed, keys, true, {{4, MIFARE_KEY_TYPE_B, MifareKeyOf(kNewB)}});
    ASSERT_EQ(plan.writes.problems.size(), 1u) << "given for another sector";
    EXPECT_EQ(plan.writes.problems[0].kind, MIFARE_PLAN_KEY_NOT_CONFIRMED);
    EXPECT_EQ(Card(), card);
    plan = Restore(rekeyed, keys, true, {{3, MIFARE_KEY_TYPE_B, MifareKeyOf(kNewB)}});
    EXPECT_TRUE(plan.writes.problems.empty());
    ASSERT_EQ(Blocks(plan.writes), std::vector<int>{15});
    EXPECT_EQ(plan.writes.writes[0].key.keyType, MIFARE_KEY_TYPE_B);
    EXPECT_EQ(Card(), rekeyed);
}

// The staged block (a record's length) brackets the other blocks: the record
// reads as empty while they are written.
TEST_F(WritePlanTest, AStagedBlockIsWrittenFirstAsProvisionalAndLastAsItsOwn) {
    CMifareWriteRequest request;
    request.keys = {MifareKeyOf(kTransportKey)};
    request.searchKeyB = false;
    request.targets = {Target(1, 0x11), Target(2, 0x22), Target(4, 0x44)};
    request.staged = true;
    request.provisional = Target(1, 0x11);
    request.provisional.data[0] = request.provisional.data[1] = 0;
    serialSim.ClearJournal();
    CMifareWritePlan plan = Plan(request);
    ASSERT_TRUE(plan.problems.empty());
    EXPECT_EQ(Blocks(plan), (std::vector<int>{1, 2, 4, 1}));
    const std::vector<BYTE> provisional = {0,    0,    0x11, 0x11, 0x11, 0x11, 0x11, 0x11,
                                           0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11};
    EXPECT_EQ(std::vector<BYTE>(plan.writes[0].data, plan.writes[0].data + 16), provisional);
    EXPECT_EQ(serialSim.Calls("ACR120_Read").size(), 2u) << "the trailers of sectors 0 and 1";
    EXPECT_EQ(Card()[16], 0x11);

    // With the card compared: only block 2 differs now, and still it is
    // bracketed; a staged block alone is one write.
    request.compare = true;
    request.targets[1] = Target(2, 0x2F);
    EXPECT_EQ(Blocks(Plan(request)), (std::vector<int>{1, 2, 1}));
    // Unless the writer takes a block write for old or new bytes: a lone
    // block is then written alone, and two or more are still bracketed.
    request.stageLoneBlock = false;
    request.targets[1] = Target(2, 0x2E);
    EXPECT_EQ(Blocks(Plan(request)), std::vector<int>{2});
    request.targets[1] = Target(2, 0x2D);
    request.targets.push_back(Target(5, 0x5F));
    EXPECT_EQ(Blocks(Plan(request)), (std::vector<int>{1, 2, 5, 1}));
    request.stageLoneBlock = true;
    request.targets = {Target(1, 0x1F)};
    EXPECT_EQ(Blocks(Plan(request)), std::vector<int>{1});
    EXPECT_TRUE(Plan(request).writes.empty()) << "nothing differs";
}

// Where a mask leaves bytes, the card's are kept: the block is read, and
// without a key that may read it nothing is written.
TEST_F(WritePlanTest, APartialBlockKeepsTheCardsBytes) {
    SetSector(2, kTransportKey, kKeyB, 3, 0, 0, 3); // block 8: read and write B only
    CMifareWriteRequest request;
    request.keys = {MifareKeyOf(kTransportKey)};
    request.targets = {Target(5, 0x55, 0x00F0)};
    std::vector<BYTE> expected = Card();
    std::fill(expected.begin() + 5 * 16 + 4, expected.begin() + 5 * 16 + 8, 0x55);
    EXPECT_EQ(Blocks(Plan(request)), std::vector<int>{5});
    EXPECT_EQ(Card(), expected);

    const std::vector<BYTE> before = Card();
    request.targets = {Target(8, 0x88, 0x0001)};
    const CMifareWritePlan plan = Plan(request);
    ASSERT_EQ(plan.problems.size(), 1u);
    EXPECT_EQ(plan.problems[0].kind, MIFARE_PLAN_NOT_READABLE);
    EXPECT_EQ(Card(), before);
}

TEST_F(WritePlanTest, RequestsNoCardCouldCarryOutAreRefusedBeforeAnyCall) {
    const std::vector<std::vector<CMifareBlockTarget>> targets = {
        {Target(0, 0)},               // the maker's block
        {Target(64, 0)},              // beyond a 1K card
        {Target(4, 0), Target(4, 1)}, // twice
    };
    for (const auto& each : targets) {
        CMifareWriteRequest request;
        request.targets = each;
        serialSim.ClearJournal();
        EXPECT_KIT_ERROR(Plan(request), L"Invalid parameter", L"PCSCCard_Mifare");
        EXPECT_TRUE(serialSim.Calls("ACR120_Login").empty());
    }
    CMifareWriteRequest staged;
    staged.targets = {Target(4, 0), Target(7, 0)};
    staged.staged = true;
    staged.provisional = Target(7, 0); // a trailer
    EXPECT_KIT_ERROR(Plan(staged), L"Invalid parameter", L"PCSCCard_Mifare");
    staged.provisional = Target(5, 0); // not a target
    EXPECT_KIT_ERROR(Plan(staged), L"Invalid parameter", L"PCSCCard_Mifare");
}

// A real card takes a trailer whose access bits contradict their inverted
// copies and refuses that sector for ever: neither the planner nor
// WriteBlock lets one reach the card.
TEST_F(WritePlanTest, ATrailerThatContradictsItselfNeverReachesTheCard) {
    CMifareBlockTarget trailer = Target(7, 0xFF);
    MifareComposeTrailer(kTransportKey, 0, 0, 0, 1, 0x69, kTransportKey, trailer.data);
    trailer.data[7] ^= 0x01;
    CMifareWriteRequest request;
    request.keys = {MifareKeyOf(kTransportKey)};
    request.targets = {trailer};
    request.trailerKeys = {{1, MIFARE_KEY_TYPE_A, MifareKeyOf(kTransportKey)}};
    const std::vector<BYTE> before = Card();
    const CMifareWritePlan plan = Plan(request);
    ASSERT_EQ(plan.problems.size(), 1u);
    EXPECT_EQ(plan.problems[0].kind, MIFARE_PLAN_BAD_ACCESS_BITS);

    reader->SetKey(FALSE, 0x60, 0, kTransportKey);
    reader->Login(1, FALSE, 0x60, 0);
    serialSim.ClearJournal();
    EXPECT_KIT_ERROR(reader->WriteBlock(7, trailer.data), L"Invalid parameter", L"PCSCCard_Mifare");
    EXPECT_TRUE(serialSim.Calls("ACR120_Write").empty());
    EXPECT_EQ(Card(), before);
    EXPECT_NO_THROW(reader->Login(1, FALSE, 0x60, 0)) << "sector 1 still opens";
}

} // namespace
