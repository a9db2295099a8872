// CardMemo's Save and Personalize when the card fails midway: at each call of
// the operation in turn the card leaves the field, before the call or right
// after it took effect, and what the card is left with is checked.
#include "support/ReaderFixture.h"

#include "cardmemo/NoteCard.h"

#include <algorithm>
#include <functional>

namespace {

const BYTE kNewKey[6] = {'n', 'e', 'w', 0xFF, 0xFF, 0xFF};

class NoteCardTest : public ReaderFixture<CACR120Mifare> {
protected:
    void SetUp() override {
        ReaderFixture::SetUp();
        ConnectTo(L"COM1", L"card1k");
    }

    void Save(const std::string& note) {
        CCardSession session(*reader);
        SaveNote(*reader, kTransportKey, note);
    }
    std::string Load(const BYTE key[6]) {
        CCardSession session(*reader);
        return LoadNote(*reader, key);
    }

    // The card with this memory on the reader again: a card lying there keeps
    // what the simulator read when it was put down.
    void Reset(const std::vector<BYTE>& memory) {
        serialSim.TakeCard(L"COM1", nullptr);
        ASSERT_TRUE(folder.WriteCardDump(L"card1k", memory));
        ASSERT_TRUE(serialSim.PutCard(L"COM1", L"card1k"));
    }

    // The driver calls the action makes when nothing fails.
    std::vector<SimJournalEntry> CallsOf(const std::function<void()>& action) {
        serialSim.ClearJournal();
        action();
        return serialSim.Journal();
    }

    // Where to break an action: before each of its calls, and after each
    // write took effect (after any other call, that is the same as before
    // the next one).
    static std::vector<std::pair<int, bool>>
    BreakPoints(const std::vector<SimJournalEntry>& calls) {
        std::vector<std::pair<int, bool>> points;
        for (size_t call = 0; call < calls.size(); ++call) {
            points.push_back({int(call), false});
            if (calls[call].entry == "ACR120_Write") {
                points.push_back({int(call), true});
            }
        }
        return points;
    }

    // Runs the action with the card leaving at its call number `call`, before
    // the call or once it took effect, then puts the card back. True when the
    // action reported success.
    bool RunBroken(int call, bool afterEffect, const std::function<void()>& action) {
        if (afterEffect) {
            serialSim.LeaveFieldDuring(call);
        } else {
            serialSim.LeaveFieldAfter(call);
        }
        bool done = false;
        try {
            action();
            done = true;
        } catch (const ICOMSrvException&) {
        }
        serialSim.LeaveFieldAfter(-1);
        serialSim.TakeCard(L"COM1", nullptr);
        EXPECT_TRUE(serialSim.PutCard(L"COM1", L"card1k"));
        return done;
    }

    // The sectors that open with the new key; each of the others must open
    // with the transport key.
    std::vector<BYTE> SectorsWithTheNewKey() {
        CCardSession session(*reader);
        CSectorLogin login(*reader, true);
        std::vector<BYTE> sectors;
        for (BYTE sector = 0; sector < 16; ++sector) {
            if (!login.Login(sector, {MIFARE_KEY_TYPE_A, MifareKeyOf(kTransportKey)})) {
                EXPECT_TRUE(login.Login(sector, {MIFARE_KEY_TYPE_A, MifareKeyOf(kNewKey)}))
                    << "sector " << int(sector) << " opens with neither key";
                sectors.push_back(sector);
            }
        }
        return sectors;
    }
};

// The record's length is written as 0 first, then the text, then the real
// length: a Save that breaks off never loads as the new text's start
// followed by the old note.
TEST_F(NoteCardTest, ATornSaveLeavesTheOldNoteAnEmptyOneOrTheNew) {
    const struct { size_t oldLength, newLength; } cases[] = {{300, 200}, {100, 400}, {20, 10}};
    for (const auto& c : cases) {
        const std::string oldNote(c.oldLength, 'o'), newNote(c.newLength, 'n');
        Save(oldNote);
        const std::vector<BYTE> before = folder.CardDump(L"card1k");
        ASSERT_EQ(Load(kTransportKey), oldNote);
        bool sawEmpty = false;
        for (const auto& point : BreakPoints(CallsOf([&] { Save(newNote); }))) {
            Reset(before);
            const bool done = RunBroken(point.first, point.second, [&] { Save(newNote); });
            const std::string loaded = Load(kTransportKey);
            EXPECT_TRUE(loaded == oldNote || loaded.empty() || loaded == newNote)
                << c.oldLength << " -> " << c.newLength << ", card leaving at call " << point.first
                << (point.second ? " after its effect" : "") << ": " << loaded.size()
                << " characters, \"" << loaded.substr(0, 20) << "...\"";
            if (done) {
                EXPECT_EQ(loaded, newNote) << "call " << point.first;
            }
            sawEmpty |= loaded.empty();
        }
        EXPECT_EQ(sawEmpty, c.newLength + 2 > 16)
            << "a record over more than one block reads as empty while it is written";
    }
}

// The note is emptied first, with the current key, and the trailers come
// last: whatever call the card leaves at, each sector opens with the old or
// the new key, the report names those with the new one, no sector has it
// while the note is still there, and the same Personalize again finishes.
TEST_F(NoteCardTest, APersonalizeThatStopsIsFinishedByRunningItAgain) {
    Save("a note");
    const std::vector<BYTE> before = folder.CardDump(L"card1k");
    const auto personalize = [&](CRekeyReport* report) {
        CCardSession session(*reader);
        PersonalizeCard(*reader, kTransportKey, kNewKey, report);
    };
    for (const auto& point : BreakPoints(CallsOf([&] { personalize(nullptr); }))) {
        const std::string when = "card leaving at call " + std::to_string(point.first) +
                                 (point.second ? " after its effect" : "");
        Reset(before);
        CRekeyReport report;
        const bool done = RunBroken(point.first, point.second, [&] { personalize(&report); });
        const std::vector<BYTE> rekeyed = SectorsWithTheNewKey();
        std::vector<BYTE> named = report.rekeyed;
        if (report.uncertain >= 0 &&
            std::count(rekeyed.begin(), rekeyed.end(), BYTE(report.uncertain)) != 0) {
            named.push_back(BYTE(report.uncertain));
            std::sort(named.begin(), named.end());
        }
        EXPECT_EQ(rekeyed, named) << when;
        if (done) {
            EXPECT_EQ(rekeyed.size(), 16u) << when;
        }
        const bool sectorZeroNew = !rekeyed.empty() && rekeyed.front() == 0;
        const std::string note = Load(sectorZeroNew ? kNewKey : kTransportKey);
        EXPECT_TRUE(note == "a note" || note.empty()) << when;
        if (!rekeyed.empty()) {
            EXPECT_EQ(note, "") << when << ": a sector has the new key, the note stays";
        }

        EXPECT_NO_THROW(personalize(nullptr)) << when << ", run again";
        EXPECT_EQ(SectorsWithTheNewKey().size(), 16u) << when;
        EXPECT_EQ(Load(kNewKey), "") << when;
    }
}

} // namespace
