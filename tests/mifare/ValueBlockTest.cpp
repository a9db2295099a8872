// Value blocks through the kit on both reader kinds: each operation and key
// under every access condition, the card's refusals, the kit's own refusals
// before any driver call, and a card leaving during an increment.
#include "support/CallRecorder.h"
#include "support/ReaderFixture.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <functional>
#include <optional>
#include <string>

namespace {

// Drives value operations through the kit against a simulated serial and a simulated USB driver,
// and judges them from two sides: what the kit returns or throws, and the bytes left in the card's
// dump. Each test first calls StartPurse, directly or through StartPurseUnder, for a fresh card
// with 100 in block 4. DriverCodeOf turns a driver failure into a number to compare, and Block and
// ValueOnCard read the card without going through the reader. Where driver calls are counted, the
// journal is cleared after the setup and login, so that it holds just the operation under test.
const BYTE kKeyB[6] = {0xB0, 0xB1, 0xB2, 0xB3, 0xB4, 0xB5};
const wchar_t* const kPorts[] = {L"COM1", L"USB1"};
const BYTE kKeyTypeA = 0x60;
const BYTE kKeyTypeB = 0x61;

// The driver code a call failed with; 0 when it did not throw.
int DriverCodeOf(const std::function<void()>& call) {
    // Only driver failures are caught here: another type of exception goes on to the test and
    // fails it. A call that yields a value hands it out through a captured variable.
    try {
        call();
    } catch (const CACR120Exception& e) {
        return e.GetDriverCode();
    }
    return 0;
}

// The helpers share one card image, card1k, whichever port it lies on, so a test has one purse at
// a time.
class ValueTest : public ReaderFixture<CACR120Mifare> {
protected:
    // A blank 1K card on the port, selected, logged in to sector 1 with key
    // A, and block 4 a value block of 100.
    void StartPurse(const wchar_t* port) {
        reader->Disconnect();
        // The pass before may have left the card on the other port, and a card lying there keeps
        // what was read when it was put down. It is taken off both before the image is made anew.
        for (const wchar_t* other : kPorts) {
            SimFor(other).TakeCard(other, nullptr);
        }
        ASSERT_TRUE(SimFor(port).CreateCard(L"card1k", 1, kUid1K));
        ConnectTo(port, L"card1k");
        reader->ConnectCard();
        reader->SetKey(FALSE, kKeyTypeA, 0, kTransportKey);
        // Key B is loaded now so that a later Login need only name its type; the card's trailer
        // gets this key in StartPurseUnder.
        reader->SetKey(FALSE, kKeyTypeB, 0, kKeyB);
        reader->Login(1, FALSE, kKeyTypeA, 0);
        reader->WriteValue(4, 100);
    }
    // The purse, then sector 1's block 4 under the data condition and its
    // trailer under 011: key B can log in and rewrites the trailer.
    void StartPurseUnder(const wchar_t* port, BYTE condition) {
        // The value must be in place before the trailer changes: under 010, 101 or 111, for
        // example, no key may write it afterwards.
        StartPurse(port);
        reader->WriteTrailer(1, kTransportKey, kKeyB, condition, 0, 0, 3);
    }
    std::vector<BYTE> Block(int block) {
        // Taken from the dump, so it works even under 111, where no key reads the block, and adds
        // nothing to the driver journal. Block 4 is bytes 64 to 79.
        const std::vector<BYTE> dump = folder.CardDump(L"card1k");
        return std::vector<BYTE>(dump.begin() + block * 16, dump.begin() + block * 16 + 16);
    }
    // The value block 4 holds, or nothing when its bytes are not a value
    // block of address 4 (a torn or overwritten block).
    std::optional<INT32> ValueOnCard() {
        const std::vector<BYTE> b = Block(4);
        INT32 value = 0, inverted = 0, copy = 0;
        // The value is stored low byte first, three times, the second time inverted. For 100 the
        // block is 64 00 00 00, 9B FF FF FF, 64 00 00 00, then 04 FB 04 FB for the address.
        std::memcpy(&value, b.data(), 4);
        std::memcpy(&inverted, b.data() + 4, 4);
        std::memcpy(&copy, b.data() + 8, 4);
        // The casts matter: ~4 is the int -5, which a byte of 0xFB, promoted to 251, would never
        // equal.
        const bool valid = inverted == ~value && copy == value && b[12] == 4 && b[13] == BYTE(~4) &&
                           b[14] == 4 && b[15] == BYTE(~4);
        return valid ? std::optional<INT32>(value) : std::nullopt;
    }
};

// The card's rules for data blocks, as the access condition table gives them.
struct DataRights {
    BYTE condition;
    // The key letters are searched for as characters, so a rule must name its keys in capitals;
    // "never" contains neither A nor B.
    const char* read;
    const char* write;
    const char* increment;
    const char* decrement;
};
// The columns are read, write, increment and decrement. Under 110, for example, key A may take
// value off but needs key B to add any.
const DataRights kDataRights[] = {
    {0b000, "A/B", "A/B", "A/B", "A/B"},     {0b010, "A/B", "never", "never", "never"},
    {0b100, "A/B", "B", "never", "never"},   {0b110, "A/B", "B", "B", "A/B"},
    {0b001, "A/B", "never", "never", "A/B"}, {0b011, "B", "B", "never", "never"},
    {0b101, "B", "never", "never", "never"}, {0b111, "never", "never", "never", "never"},
};

TEST_F(ValueTest, EachOperationFollowsItsOwnAccessRule) {
    // The order is shared with entries and rules, which are indexed by it, and the loop below runs
    // from READ to DECREMENT.
    enum Operation { READ, WRITE, INCREMENT, DECREMENT };
    const char* const entries[] = {"ACR120_ReadValue", "ACR120_WriteValue", "ACR120_Inc",
                                   "ACR120_Dec"};
    for (const wchar_t* port : kPorts) {
        for (const DataRights& rights : kDataRights) {
            StartPurseUnder(port, rights.condition);
            const char* const rules[] = {rights.read, rights.write, rights.increment,
                                         rights.decrement};
            for (int operation = READ; operation <= DECREMENT; ++operation) {
                for (const char key : {'A', 'B'}) {
                    // The condition is printed in decimal, so 110 shows up as 6 in a failure
                    // message.
                    const std::string what = std::string(port[0] == L'C' ? "COM1 " : "USB1 ") +
                                             entries[operation] + " key " + key + " condition " +
                                             std::to_string(rights.condition);
                    reader->Login(1, FALSE, key == 'A' ? kKeyTypeA : kKeyTypeB, 0);
                    const std::vector<BYTE> before = Block(4);
                    // The purse is not reset between operations, so the expected value starts from
                    // what the card holds now. Under 000 the two writes make 101 and 102, the
                    // increments 103 and 104, the decrements 103 and 102.
                    const INT32 old = ValueOnCard().value_or(-1);
                    SimFor(port).ClearJournal();
                    LONG answer = 0;
                    const int code = DriverCodeOf([&] {
                        switch (operation) {
                        case READ:
                            answer = reader->ReadValue(4);
                            break;
                        case WRITE:
                            reader->WriteValue(4, old + 1);
                            // The number written serves as the answer here, so for a write the
                            // proof is the card's content, checked below.
                            answer = old + 1;
                            break;
                        case INCREMENT:
                            answer = reader->IncrementValue(4, 1);
                            break;
                        default:
                            answer = reader->DecrementValue(4, 1);
                        }
                    });
                    const auto calls = SimFor(port).Journal();
                    // A refused operation must also reach the driver once: the refusal is the
                    // card's, not a check in the kit. The assertion stops the test before calls[0]
                    // is read from an empty journal.
                    ASSERT_EQ(calls.size(), 1u) << what << ": one driver call";
                    EXPECT_EQ(calls[0].entry, entries[operation]) << what;
                    // With condition 110 and key A, "B" for increment has no A, so a refusal is
                    // expected, while "A/B" for decrement has one and the operation must succeed.
                    if (std::strchr(rules[operation], key) != nullptr) {
                        EXPECT_EQ(code, 0) << what;
                        const INT32 expected = operation == READ        ? old
                                               : operation == DECREMENT ? old - 1
                                                                        : old + 1;
                        EXPECT_EQ(answer, expected) << what;
                        EXPECT_EQ(ValueOnCard(), std::optional<INT32>(expected)) << what;
                    } else {
                        EXPECT_EQ(code, operation == READ || operation == WRITE ? -4012 : -4034)
                            << what;
                        // All 16 bytes are compared, which also covers blocks that hold no valid
                        // value.
                        EXPECT_EQ(Block(4), before) << what << ": the block is unchanged";
                    }
                }
            }
        }
    }
}

TEST_F(ValueTest, TheCardsRefusalsKeepTheValueAndCarryTheDriversMessage) {
    for (const wchar_t* port : kPorts) {
        StartPurse(port);
        struct Case {
            const char* what;
            std::function<void()> call;
            int code;
            const wchar_t* message;
        };
        // The first two amounts miss by one: 100 + (INT_MAX - 99) is INT_MAX + 1, and 100 - 101 is
        // -1. They rely on the purse still holding 100, as it is not refilled between cases. A
        // decrement by 0 still needs a value block.
        const Case cases[] = {
            {"past the largest value", [&] { reader->IncrementValue(4, INT_MAX - 99); }, -4031,
             L"Increment overflow"},
            {"below 0", [&] { reader->DecrementValue(4, 101); }, -4030,
             L"Decrement failure (empty)"},
            {"read of no value block", [&] { reader->ReadValue(5); }, -3020,
             L"Invalid value block format"},
            {"increment of no value block", [&] { reader->IncrementValue(5, 1); }, -4033,
             L"Invalid value block format"},
            {"decrement of no value block", [&] { reader->DecrementValue(6, 0); }, -4033,
             L"Invalid value block format"},
        };
        for (const Case& c : cases) {
            // Each case starts from a new login, whatever the refusal before it did to the last
            // one.
            reader->Login(1, FALSE, kKeyTypeA, 0);
            const std::vector<BYTE> purse = Block(4), plain = Block(5);
            try {
                c.call();
                ADD_FAILURE() << c.what << " did not throw";
            } catch (const CACR120Exception& e) {
                // The code is needed beside the text: -3020 and -4033 carry the same message.
                EXPECT_EQ(e.GetDriverCode(), c.code) << c.what;
                EXPECT_EQ(e.GetDescription().str(), c.message) << c.what;
            }
            EXPECT_EQ(Block(4), purse) << c.what;
            EXPECT_EQ(Block(5), plain) << c.what;
        }
        // The limits themselves are values.
        reader->Login(1, FALSE, kKeyTypeA, 0);
        // These steps build on each other: 100 + (INT_MAX - 100) is exactly INT_MAX, and taking
        // INT_MAX off again gives exactly 0.
        EXPECT_EQ(reader->IncrementValue(4, INT_MAX - 100), INT_MAX);
        EXPECT_EQ(reader->DecrementValue(4, INT_MAX), 0);
        EXPECT_EQ(reader->IncrementValue(4, 0), 0);
        // A write takes a negative value, although a decrement may not go below 0.
        reader->WriteValue(4, INT_MIN);
        EXPECT_EQ(reader->ReadValue(4), INT_MIN);
        EXPECT_EQ(ValueOnCard(), std::optional<INT32>(INT_MIN));
        reader->ReleaseCard();
    }
}

TEST_F(ValueTest, TheKitRefusesBlock0TrailersNegativeAmountsAndNoLoginBeforeAnyCall) {
    StartPurse(L"USB1");
    struct Case {
        const char* what;
        std::function<void()> call;
        const wchar_t* message;
    };
    // Blocks 0 and 3 lie in sector 0, which is not logged in, yet give "Invalid parameter": the
    // block number is checked before the login. Blocks 8 and 1 are ordinary data blocks, so there
    // the missing login is what counts.
    const Case cases[] = {
        {"read of block 0", [&] { reader->ReadValue(0); }, L"Invalid parameter"},
        {"write of a trailer", [&] { reader->WriteValue(7, 1); }, L"Invalid parameter"},
        {"increment of a trailer", [&] { reader->IncrementValue(3, 1); }, L"Invalid parameter"},
        {"negative increment", [&] { reader->IncrementValue(4, -1); }, L"Invalid parameter"},
        {"negative decrement", [&] { reader->DecrementValue(4, INT_MIN); }, L"Invalid parameter"},
        {"other sector", [&] { reader->ReadValue(8); }, L"Token access denied"},
        {"other sector", [&] { reader->DecrementValue(1, 1); }, L"Token access denied"},
    };
    usbSim.ClearJournal();
    for (const Case& c : cases) {
        EXPECT_KIT_ERROR(c.call(), c.message, L"PCSCCard_Mifare");
    }
    // The journal is still running, so the release itself must make no driver call either. After
    // it the missing connection is reported, by another source.
    reader->ReleaseCard();
    EXPECT_KIT_ERROR(reader->IncrementValue(4, 1), L"Card was not connected", L"ACR120Base");
    EXPECT_TRUE(usbSim.Journal().empty()) << "no driver call";
    EXPECT_EQ(ValueOnCard(), std::optional<INT32>(100));
}

// However the card leaves, the block holds the old value or the new one.
TEST_F(ValueTest, ACardLeavingDuringAnIncrementLeavesTheOldOrTheNewValue) {
    for (const wchar_t* port : kPorts) {
        for (const bool afterEffect : {false, true}) {
            StartPurse(port);
            if (afterEffect) {
                // Call 0 is the next driver call, so this has to be set after StartPurse, whose
                // own calls would otherwise use it up.
                SimFor(port).LeaveFieldDuring(0);
            } else {
                SimFor(port).LeaveFieldAfter(0);
            }
            // The code is the same whether or not the 5 was added, so a caller can learn the
            // outcome only by reading the block again.
            EXPECT_EQ(DriverCodeOf([&] { reader->IncrementValue(4, 5); }), -3000);
            EXPECT_EQ(ValueOnCard(), std::optional<INT32>(afterEffect ? 105 : 100))
                << (afterEffect ? "left after the increment" : "left before it");
            EXPECT_EQ(DriverCodeOf([&] { reader->Login(1, FALSE, kKeyTypeA, 0); }), -3000)
                << "the card is gone";
            reader->ReleaseCard();
        }
    }
}

// The drivers of value_abi_test take a pointer more in ACR120_Inc and, on
// x86, read and write through it. The kit's thunk gives that slot a zeroed
// scratch area: what the driver writes lands there, and the caller's frame
// stays whole. On x64 there is no thunk, and those drivers leave it alone.
TEST_F(ValueTest, ADriverWithALongerListWritesIntoScratchNotIntoTheCaller) {
    [[maybe_unused]] const bool wide = serialDriver.Get<void*>("ACR120_Inc_Left_Out") != nullptr;
    for (const wchar_t* port : kPorts) {
        StartPurse(port);
        const std::vector<BYTE> before = folder.CardDump(L"card1k");
        volatile UINT32 canary[4] = {0x0C0FFEE0, 0x1C0FFEE1, 0x2C0FFEE2, 0x3C0FFEE3};
        CCallRecorder log;
        reader->SetCallLog(&log);
        EXPECT_EQ(reader->IncrementValue(4, 5), 105) << port;
        EXPECT_EQ(reader->ReadValue(4), 105) << port;
        reader->SetCallLog(nullptr);
        // What the call log measured of each call: the bytes the driver took
        // off the stack against the kit's list, and the guard slot it wrote.
        const std::vector<CDriverCall> calls = log.Calls();
        ASSERT_EQ(calls.size(), 2u) << port;
        for (const CDriverCall& call : calls) {
#if defined(__i386__)
            const DWORD incList = port[0] == L'C' ? 20 : 16;
            const bool inc = call.entry == "ACR120_Inc";
            EXPECT_TRUE(call.stackMeasured) << call.entry;
            EXPECT_EQ(call.stackBytesDeclared, inc ? incList : incList - 4) << call.entry;
            EXPECT_EQ(call.stackBytesRemoved, LONG(call.stackBytesDeclared) + (inc && wide ? 4 : 0))
                << call.entry;
            EXPECT_EQ(call.guardSlotsWritten, inc && wide ? 1 : 0) << call.entry;
#else
            EXPECT_FALSE(call.stackMeasured) << call.entry << ": x64 has no thunk";
#endif
        }
        EXPECT_EQ(Returned(calls[0], "newValue"), "105");
        EXPECT_EQ(Returned(calls[1], "value"), "105");
        EXPECT_EQ(ValueOnCard(), std::optional<INT32>(105)) << port;
        UINT32 read = 1, readBack = 0;
        const bool touched = SimFor(port).GetExtraArgument(&read, &readBack) != FALSE;
#if defined(__i386__)
        EXPECT_EQ(touched, wide) << port;
        if (wide) {
            EXPECT_EQ(read, 0u) << port << ": a zeroed scratch area";
            EXPECT_EQ(readBack, SIM_EXTRA_ARGUMENT_MARK) << port << ": written and read back";
        }
#else
        EXPECT_FALSE(touched) << port;
#endif
        const UINT32 expected[4] = {0x0C0FFEE0, 0x1C0FFEE1, 0x2C0FFEE2, 0x3C0FFEE3};
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(canary[i], expected[i]) << port << ": the caller's frame";
        }
        std::vector<BYTE> after = folder.CardDump(L"card1k");
        std::copy(before.begin() + 4 * 16, before.begin() + 5 * 16, after.begin() + 4 * 16);
        EXPECT_EQ(after, before) << port << ": nothing but block 4 changed";
    }
}

} // namespace
