// cardtool value: a purse on the card, the key its conditions allow for each
// operation, the card's refusals, and arguments checked before any card work.
#include "cardtool/CardToolFixture.h"

namespace {

// Sets up a purse card and reads its blocks back from the folder's dump rather than through the
// tool, so a test can compare what the card holds with what the command printed.
class CardToolValueTest : public CardToolTest {
protected:
    // card1k on the port, sector 1 a purse: block 4 under condition 110 (key
    // A pays, key B tops up), the trailer under 011 with key B kSecret. The
    // keys file holds the transport key and kSecret.
    void MakePurse(const wchar_t* port) {
        std::vector<BYTE> dump = folder.CardDump(L"card1k");
        // Sector 1 is blocks 4 to 7, so its trailer starts at byte 7 * 16 = 112. Bytes 6 to 8 take
        // the access bits and 10 to 15 key B; key A in bytes 0 to 5 stays as the card had it.
        BYTE* trailer = &dump[7 * 16];
        const auto bits = readersim::ComposeAccessBits(6, 0, 0, 3);
        std::memcpy(trailer + 6, bits.data(), 3);
        std::memcpy(trailer + 10, kSecret, 6);
        ASSERT_TRUE(folder.WriteCardDump(L"card1k", dump));
        ASSERT_TRUE(SimFor(port).PutCard(port, L"card1k"));
        const std::string keys = "FFFFFFFFFFFF\n112233445566\n";
        ASSERT_TRUE(WriteWholeFile(File(L"keys.txt"), std::vector<BYTE>(keys.begin(), keys.end())));
    }
    // Only the first letter counts: COM1 gives sim, any name that does not start with a capital C
    // gives usbSim.
    CSimControl& SimFor(const wchar_t* port) { return port[0] == L'C' ? sim : usbSim; }
    std::vector<BYTE> Block(int block) {
        const std::vector<BYTE> dump = folder.CardDump(L"card1k");
        return std::vector<BYTE>(dump.begin() + block * 16, dump.begin() + block * 16 + 16);
    }
    // The value block 4 holds as a card keeps it: value, inverted, value, and
    // its address four times.
    std::vector<BYTE> ValueBlock(INT32 value) {
        // For 100 this builds 64 00 00 00, 9B FF FF FF, 64 00 00 00, then 04 FB 04 FB. The copies
        // put the low byte first because the host does, which is also the card's order.
        std::vector<BYTE> block(16);
        const INT32 inverted = ~value;
        std::memcpy(&block[0], &value, 4);
        std::memcpy(&block[4], &inverted, 4);
        std::memcpy(&block[8], &value, 4);
        block[12] = block[14] = 4;
        block[13] = block[15] = BYTE(~4);
        return block;
    }
};

TEST_F(CardToolValueTest, APurseIsToppedUpWithKeyBAndPaidFromWithKeyAOnBothBuses) {
    for (const wchar_t* port : {L"COM1", L"USB1"}) {
        SimFor(port).TakeCard(L"COM1", nullptr);
        SimFor(port).TakeCard(L"USB1", nullptr);
        // The card is created before MakePurse, which edits the dump of an existing card.
        ASSERT_TRUE(sim.CreateCard(L"card1k", 1, kUid1K));
        MakePurse(port);
        const std::wstring value = std::wstring(L"value ") + port + L" 4 ";
        const std::wstring keys = L" --keys " + File(L"keys.txt");
        // The amounts run 100, 150, 120 and back to 100, so each step depends on the one before it
        // having been stored.
        ASSERT_EQ(Run(value + L"--set 100" + keys), 0) << output;
        EXPECT_EQ(output, "100\n");
        EXPECT_EQ(Block(4), ValueBlock(100)) << "only key B may write";
        ASSERT_EQ(Run(value + L"--add 50" + keys), 0) << output;
        EXPECT_EQ(output, "150\n");
        ASSERT_EQ(Run(value + L"--sub 30" + keys), 0) << output;
        EXPECT_EQ(output, "120\n");
        ASSERT_EQ(Run(value + L"--sub 20"), 0) << "key A, the transport key, pays: " << output;
        EXPECT_EQ(output, "100\n");
        ASSERT_EQ(Run(value), 0) << output;
        EXPECT_EQ(output, "100\n");
        EXPECT_EQ(Block(4), ValueBlock(100));

        // Key A alone may not top up: nothing reaches the block.
        EXPECT_EQ(Run(value + L"--add 5"), 1) << output;
        EXPECT_NE(output.find("no key given may add to block 4"), std::string::npos) << output;
        EXPECT_EQ(Block(4), ValueBlock(100));
    }
}

// Every refused command must exit with 1 and leave both blocks alone. The cases share one card, so
// the value of 100 checked after each is also the starting point of the next.
TEST_F(CardToolValueTest, TheCardsRefusalsExitWithTheDriversMessageAndKeepTheValue) {
    MakePurse(L"COM1");
    const std::wstring keys = L" --keys " + File(L"keys.txt");
    ASSERT_EQ(Run(L"value COM1 4 --set 100" + keys), 0) << output;
    // Block 5 has never been set as a value, which makes it the badly formatted block of the last
    // two cases.
    const std::vector<BYTE> plain = Block(5);
    struct Case {
        const wchar_t* arguments;
        const char* message;
    };
    // Both limits are crossed from 100: taking 101 would leave -1, and adding 2147483647 would
    // pass the largest 32-bit value.
    const Case cases[] = {
        {L"value COM1 4 --sub 101", "Decrement failure (empty)"},
        {L"value COM1 4 --add 2147483647", "Increment overflow"},
        {L"value COM1 5", "Invalid value block format"},
        {L"value COM1 5 --sub 1", "Invalid value block format"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Run(c.arguments + keys), 1) << output;
        EXPECT_NE(output.find(c.message), std::string::npos) << output;
        EXPECT_EQ(Block(4), ValueBlock(100)) << output;
        EXPECT_EQ(Block(5), plain) << output;
    }
}

// The card leaves at each call of a top-up in turn: a failure before the
// increment reached the card exits 1 with the block as it was; one in the
// increment itself exits 3, saying the block may or may not have changed
// (it holds the old value or the new), never exit 1 over a changed block.
TEST_F(CardToolValueTest, ACardLeavingDuringAChangeSaysTheBlockMayHaveChanged) {
    MakePurse(L"COM1");
    const std::wstring keys = L" --keys " + File(L"keys.txt");
    ASSERT_EQ(Run(L"value COM1 4 --set 100" + keys), 0) << output;
    bool stoppedInTheChange = false;
    for (int call = 0; call < 40; ++call) {
        sim.TakeCard(L"COM1", nullptr);
        ASSERT_TRUE(sim.PutCard(L"COM1", L"card1k"));
        SetEnvironmentVariableW(L"READERSIM_LEAVE_DURING", std::to_wstring(call).c_str());
        const long code = Run(L"value COM1 4 --add 5" + keys);
        SetEnvironmentVariableW(L"READERSIM_LEAVE_DURING", nullptr);
        const std::string where = "leaving during call " + std::to_string(call) + ": " + output;
        const std::vector<BYTE> block = Block(4);
        if (code == 0) {
            EXPECT_EQ(output, "105\n") << where;
            EXPECT_EQ(block, ValueBlock(105)) << where;
            break;
        }
        if (code == 1) {
            EXPECT_EQ(block, ValueBlock(100)) << where;
            continue;
        }
        ASSERT_EQ(code, 3) << where;
        stoppedInTheChange = true;
        EXPECT_NE(output.find("COM1: the change of block 4 stopped: "), std::string::npos) << where;
        EXPECT_NE(output.find("the block may or may not have changed: read it first (cardtool "
                              "value COM1 4, with its keys)"),
                  std::string::npos)
            << where;
        EXPECT_TRUE(block == ValueBlock(100) || block == ValueBlock(105)) << where;
        // Put back for the next round.
        sim.TakeCard(L"COM1", nullptr);
        ASSERT_TRUE(sim.PutCard(L"COM1", L"card1k"));
        ASSERT_EQ(Run(L"value COM1 4 --set 100" + keys), 0) << output;
    }
    EXPECT_TRUE(stoppedInTheChange) << "the increment itself was interrupted once";
}

// Exit code 1 goes with a message naming the bad argument, 2 with the usage text when the command
// line has the wrong shape. The dump is compared once, after all cases, so a write by any of them
// would show.
TEST_F(CardToolValueTest, ArgumentsAreCheckedBeforeTheCardIsTouched) {
    MakePurse(L"COM1");
    const std::vector<BYTE> before = folder.CardDump(L"card1k");
    struct Case {
        const wchar_t* arguments;
        long code;
        const char* message;
    };
    // The numbers sit just past their limits: a 1K card ends at block 63, BLOCK at 255 and an
    // amount at 2147483647. The key has 14 hex digits where 12 are wanted.
    const Case cases[] = {
        {L"value COM1 0 --set 1", 1, "block 0 holds the card's serial number"},
        {L"value COM1 7 --set 1", 1, "block 7 is a sector trailer"},
        {L"value COM1 64", 1, "block 64 is not on this card (64 blocks)"},
        {L"value COM1 256", 1, "BLOCK takes a whole number from 0 to 255"},
        {L"value COM1 four", 1, "BLOCK takes a whole number"},
        {L"value COM1 4 --add -5", 1, "--add takes a whole number from 0 to 2147483647"},
        {L"value COM1 4 --sub 2147483648", 1, "--sub takes a whole number"},
        {L"value COM1 4 --set 1e3", 1, "--set takes a whole number from -2147483648"},
        {L"value COM1 4 --set -", 1, "--set takes a whole number"},
        {L"value COM1 4 --add 1 --sub 1", 2, "usage:"},
        {L"value COM1 4 --add", 2, "usage:"},
        {L"value COM1", 2, "usage:"},
        {L"value COM1 5 --key-hex 00112233445566 --set 1", 1, "--key-hex takes 12"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Run(c.arguments), c.code) << output;
        EXPECT_NE(output.find(c.message), std::string::npos) << output;
    }
    EXPECT_EQ(folder.CardDump(L"card1k"), before);
    // The lowest value is one too.
    ASSERT_EQ(Run(L"value COM1 5 --set -2147483648 --keys " + File(L"keys.txt")), 0) << output;
    // The magnitude of -2147483648 does not fit a positive 32-bit integer, so parsing the digits
    // first and negating them in 32 bits would fail here.
    EXPECT_EQ(output, "-2147483648\n");
}

} // namespace
