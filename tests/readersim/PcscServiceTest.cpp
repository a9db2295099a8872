// The simulated smart card service, called directly as a program calls
// Windows' winscard.dll: the API's contracts, and the storage card commands
// on the strict card.
#include "support/SimFixture.h"

#include "readerkit/reader/PcscApi.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

namespace {

class PcscServiceTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(sim.IsComplete());
        bool complete = true;
        pcsc::ForEachEntryPoint(calls, [&](const char* name, auto& pointer) {
            pointer = driver.Get<std::remove_reference_t<decltype(pointer)>>(name);
            complete &= pointer != nullptr;
        });
        ASSERT_TRUE(complete);
        ASSERT_TRUE(sim.CreateCard(L"card1k", 1, kUid1K));
        ASSERT_TRUE(sim.SetReader(kPcscPort, TRUE));
        ASSERT_EQ(DWORD(calls.EstablishContext(pcsc::SCOPE_USER, nullptr, nullptr, &context)),
                  pcsc::S_SUCCESS);
    }
    void TearDown() override { calls.ReleaseContext(context); }

    // The command's answer as hex, its status word last; the service's result
    // when it is not success.
    std::string Send(pcsc::CardHandle card, const std::vector<BYTE>& command) {
        BYTE answer[64];
        DWORD length = sizeof answer;
        const pcsc::IoRequest header = {pcsc::PROTOCOL_T1, sizeof(pcsc::IoRequest)};
        const DWORD result = DWORD(calls.Transmit(card, &header, command.data(),
                                                  DWORD(command.size()), nullptr, answer, &length));
        if (result != pcsc::S_SUCCESS) {
            char text[16];
            std::snprintf(text, sizeof text, "%08lX", static_cast<unsigned long>(result));
            return text;
        }
        std::string hex;
        for (DWORD i = 0; i < length; ++i) {
            char pair[3];
            std::snprintf(pair, sizeof pair, "%02X", answer[i]);
            hex += pair;
        }
        return hex;
    }
    pcsc::CardHandle Connect() {
        pcsc::CardHandle card = 0;
        DWORD protocol = 0;
        EXPECT_EQ(DWORD(calls.ConnectW(context, kReader, pcsc::SHARE_SHARED,
                                       pcsc::PROTOCOL_T0 | pcsc::PROTOCOL_T1, &card, &protocol)),
                  pcsc::S_SUCCESS);
        EXPECT_EQ(protocol, pcsc::PROTOCOL_T1);
        return card;
    }

    const wchar_t* const kReader = kPcscPort + 5;
    SimStateFolder folder;
    LoadedDriver driver{L"winscard.dll"};
    CSimControl& sim = driver.Control();
    pcsc::EntryPoints calls;
    pcsc::Context context = 0;
};

TEST_F(PcscServiceTest, ReaderListsAreMultiStrings) {
    ASSERT_TRUE(sim.SetReader(L"PCSC:Second Reader", TRUE));
    const std::wstring expected = std::wstring(kReader) + L'\0' + L"Second Reader" + L'\0' + L'\0';
    DWORD length = 0;
    ASSERT_EQ(DWORD(calls.ListReadersW(context, nullptr, nullptr, &length)), pcsc::S_SUCCESS);
    EXPECT_EQ(length, expected.size());
    std::wstring small(length - 1, L'x');
    DWORD smallLength = length - 1;
    EXPECT_EQ(DWORD(calls.ListReadersW(context, nullptr, &small[0], &smallLength)),
              pcsc::E_INSUFFICIENT_BUFFER);
    EXPECT_EQ(smallLength, length);
    std::wstring names(length, L'x');
    ASSERT_EQ(DWORD(calls.ListReadersW(context, nullptr, &names[0], &length)), pcsc::S_SUCCESS);
    EXPECT_EQ(names, expected);
    wchar_t* allocated = nullptr;
    DWORD automatic = pcsc::AUTOALLOCATE;
    ASSERT_EQ(DWORD(calls.ListReadersW(context, nullptr, reinterpret_cast<wchar_t*>(&allocated),
                                       &automatic)),
              pcsc::S_SUCCESS);
    EXPECT_EQ(std::wstring(allocated, automatic), expected);
    const auto freeMemory =
        driver.Get<LONG(WINAPI*)(pcsc::Context, const void*)>("SCardFreeMemory");
    ASSERT_NE(freeMemory, nullptr);
    EXPECT_EQ(DWORD(freeMemory(context, allocated)), pcsc::S_SUCCESS);

    ASSERT_TRUE(sim.SetReader(kPcscPort, FALSE));
    ASSERT_TRUE(sim.SetReader(L"PCSC:Second Reader", FALSE));
    EXPECT_EQ(DWORD(calls.ListReadersW(context, nullptr, nullptr, &length)),
              pcsc::E_NO_READERS_AVAILABLE);
}

TEST_F(PcscServiceTest, StatusChangesCountEventsTimeOutAndCancel) {
    pcsc::ReaderState state = {};
    state.reader = kReader;
    ASSERT_EQ(DWORD(calls.GetStatusChangeW(context, 0, &state, 1)), pcsc::S_SUCCESS);
    EXPECT_EQ(state.eventState & 0xFFFF, pcsc::STATE_EMPTY | pcsc::STATE_CHANGED);
    const DWORD empty = state.eventState & ~pcsc::STATE_CHANGED;

    state.currentState = empty;
    EXPECT_EQ(DWORD(calls.GetStatusChangeW(context, 50, &state, 1)), pcsc::E_TIMEOUT);

    ASSERT_TRUE(sim.PutCard(kPcscPort, L"card1k"));
    ASSERT_EQ(DWORD(calls.GetStatusChangeW(context, 2000, &state, 1)), pcsc::S_SUCCESS);
    EXPECT_EQ(state.eventState & 0xFFFF, pcsc::STATE_PRESENT | pcsc::STATE_CHANGED);
    EXPECT_EQ(state.eventState >> 16, (empty >> 16) + 1) << "one insertion more";
    const BYTE atr1k[] = {0x3B, 0x8F, 0x80, 0x01, 0x80, 0x4F, 0x0C, 0xA0, 0x00, 0x00,
                          0x03, 0x06, 0x03, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x6A};
    ASSERT_EQ(state.atrLength, sizeof atr1k);
    EXPECT_EQ(std::memcmp(state.atr, atr1k, sizeof atr1k), 0);

    // A wait with nothing to change ends when another thread cancels it.
    state.currentState = state.eventState & ~pcsc::STATE_CHANGED;
    std::thread canceller([&] {
        Sleep(200);
        calls.Cancel(context);
    });
    EXPECT_EQ(DWORD(calls.GetStatusChangeW(context, pcsc::INFINITE_WAIT, &state, 1)),
              pcsc::E_CANCELLED);
    canceller.join();

    // Readers coming and going: the pseudo reader's count, and a reader the
    // service does not know.
    pcsc::ReaderState states[2] = {};
    states[0].reader = pcsc::PNP_NOTIFICATION;
    states[1].reader = L"No Such Reader";
    ASSERT_EQ(DWORD(calls.GetStatusChangeW(context, 0, states, 2)), pcsc::S_SUCCESS);
    EXPECT_EQ(states[0].eventState >> 16, 1u);
    EXPECT_NE(states[1].eventState & pcsc::STATE_UNKNOWN, 0u);
    states[0].currentState = states[0].eventState & ~pcsc::STATE_CHANGED;
    states[1].currentState = states[1].eventState & ~pcsc::STATE_CHANGED;
    ASSERT_TRUE(sim.SetReader(L"PCSC:No Such Reader", TRUE));
    ASSERT_EQ(DWORD(calls.GetStatusChangeW(context, 2000, states, 2)), pcsc::S_SUCCESS);
    EXPECT_EQ(states[0].eventState >> 16, 2u);
    EXPECT_NE(states[1].eventState & pcsc::STATE_EMPTY, 0u);
}

TEST_F(PcscServiceTest, NoCardNoReaderAndNoService) {
    pcsc::CardHandle card = 0;
    DWORD protocol = 0;
    const auto connect = [&](const wchar_t* reader) {
        return DWORD(calls.ConnectW(context, reader, pcsc::SHARE_SHARED, pcsc::PROTOCOL_T1, &card,
                                    &protocol));
    };
    EXPECT_EQ(connect(kReader), pcsc::W_REMOVED_CARD);
    sim.SetPcscProfile(1);
    EXPECT_EQ(connect(kReader), pcsc::E_NO_SMARTCARD);
    EXPECT_EQ(connect(L"No Such Reader"), pcsc::E_UNKNOWN_READER);
    ASSERT_TRUE(sim.SetServiceRunning(FALSE));
    EXPECT_EQ(connect(kReader), pcsc::E_SERVICE_STOPPED);
    pcsc::Context another = 0;
    EXPECT_EQ(DWORD(calls.EstablishContext(pcsc::SCOPE_USER, nullptr, nullptr, &another)),
              pcsc::E_NO_SERVICE);
    ASSERT_TRUE(sim.SetServiceRunning(TRUE));
}

// The card is as strict as a real one: a refused login halts it, and only a
// new selection (a reset) brings it back.
// Each kind of card answers with the ATR of its PC/SC card name (bytes 13-14,
// the check byte last) and GET DATA with its whole UID. A Classic 2K has no
// card name: 00 00.
TEST_F(PcscServiceTest, EachCardKindHasTheAtrOfItsCardNameAndItsUid) {
    const BYTE uid7[7] = {0x04, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66};
    const struct {
        int kind;
        int uidLength;
        const char* atr;
        const char* uid;
    } cases[] = {
        {1, 4, "3B8F8001804F0CA000000306030001000000006A", "11223344"},
        {1, 7, "3B8F8001804F0CA000000306030001000000006A", "04112233445566"},
        {2, 7, "3B8F8001804F0CA0000003060300020000000069", "04112233445566"},
        {3, 7, "3B8F8001804F0CA0000003060300030000000068", "04112233445566"},
        {4, 4, "3B8F8001804F0CA000000306030026000000004D", "11223344"},
        {5, 4, "3B8F8001804F0CA000000306030000000000006B", "11223344"},
        {6, 4, "3B8F8001804F0CA000000306030036000000005D", "11223344"},
        {7, 7, "3B8F8001804F0CA000000306030037000000005C", "04112233445566"},
    };
    for (const auto& c : cases) {
        const std::string what =
            "kind " + std::to_string(c.kind) + ", UID of " + std::to_string(c.uidLength);
        ASSERT_TRUE(
            sim.CreateCardWithUid(L"card", c.kind, c.uidLength == 4 ? kUid1K : uid7, c.uidLength))
            << what;
        ASSERT_TRUE(sim.PutCard(kPcscPort, L"card")) << what;
        const pcsc::CardHandle card = Connect();
        BYTE atr[36] = {};
        DWORD atrLength = sizeof atr, state = 0, protocol = 0, readersLength = 0;
        ASSERT_EQ(
            DWORD(calls.StatusW(card, nullptr, &readersLength, &state, &protocol, atr, &atrLength)),
            pcsc::S_SUCCESS)
            << what;
        std::string hex;
        for (DWORD i = 0; i < atrLength; ++i) {
            char pair[3];
            std::snprintf(pair, sizeof pair, "%02X", atr[i]);
            hex += pair;
        }
        EXPECT_EQ(hex, c.atr) << what;
        EXPECT_EQ(Send(card, {0xFF, 0xCA, 0x00, 0x00, 0x00}), std::string(c.uid) + "9000") << what;
        EXPECT_EQ(DWORD(calls.Disconnect(card, pcsc::LEAVE_CARD)), pcsc::S_SUCCESS);
        sim.TakeCard(kPcscPort, nullptr);
    }
}

TEST_F(PcscServiceTest, StorageCardCommandsOnTheStrictCard) {
    ASSERT_TRUE(sim.PutCard(kPcscPort, L"card1k"));
    const pcsc::CardHandle card = Connect();
    EXPECT_EQ(Send(card, {0xFF, 0xCA, 0x00, 0x00, 0x00}), "11223344"
                                                          "9000");
    EXPECT_EQ(Send(card, {0xFF, 0xCA, 0x00, 0x00, 0x02}), "6C04");
    EXPECT_EQ(Send(card, {0xFF, 0xCA, 0x01, 0x00, 0x00}), "6A81") << "no ATS on Mifare Classic";
    EXPECT_EQ(Send(card, {0xFF, 0x82, 0x00, 0x00, 0x06, 1, 2, 3, 4, 5, 6}), "9000");
    EXPECT_EQ(Send(card, {0xFF, 0x86, 0x00, 0x00, 0x05, 0x01, 0x00, 0x04, 0x60, 0x00}), "6300");
    EXPECT_EQ(Send(card, {0xFF, 0x82, 0x00, 0x01, 0x06, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}),
              "9000");
    EXPECT_EQ(Send(card, {0xFF, 0x86, 0x00, 0x00, 0x05, 0x01, 0x00, 0x04, 0x60, 0x01}), "6300")
        << "halted: even the right key is refused";
    DWORD protocol = 0;
    ASSERT_EQ(DWORD(calls.Reconnect(card, pcsc::SHARE_SHARED, pcsc::PROTOCOL_T1, pcsc::RESET_CARD,
                                    &protocol)),
              pcsc::S_SUCCESS);
    EXPECT_EQ(Send(card, {0xFF, 0x86, 0x00, 0x00, 0x05, 0x01, 0x00, 0x04, 0x60, 0x01}), "9000");
    EXPECT_EQ(Send(card, {0xFF, 0xB0, 0x00, 0x04, 0x10}), std::string(32, '0') + "9000");
    EXPECT_EQ(Send(card, {0xFF, 0xB0, 0x00, 0x08, 0x10}), "6982") << "another sector";
    EXPECT_EQ(Send(card, {0xFF, 0xB0, 0x00, 0x40, 0x10}), "6A82") << "past the card";
    EXPECT_EQ(Send(card, {0xFF, 0x20, 0x00, 0x00}), "6D00");
    EXPECT_EQ(Send(card, {0x00, 0xB0, 0x00, 0x04, 0x10}), "6E00");

    // The card taken away: the connection's card is gone.
    sim.TakeCard(kPcscPort, nullptr);
    EXPECT_EQ(Send(card, {0xFF, 0xB0, 0x00, 0x04, 0x10}), "80100069");
    EXPECT_EQ(DWORD(calls.Disconnect(card, pcsc::LEAVE_CARD)), pcsc::S_SUCCESS);
}

} // namespace
