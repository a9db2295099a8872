// A reader object over the simulated drivers, with their test controls and a
// private state folder holding a Mifare 1K, a 4K and an UltraLight card. A
// PC/SC reader (kPcscPort) is attached beside COM1 and USB1: kBusPorts names
// one reader of each bus, for the tests that run on every bus.
#pragma once

#include "support/SimFixture.h"

#include "readerkit/readerkit.h"
#include "readerkit/reader/PcscKeyLayout.h"
#include "readersim/MifareCard.h"

#include <gtest/gtest.h>

#include <cstring>
#include <cwchar>
#include <string>
#include <memory>

template <class Reader> class ReaderFixture : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(serialSim.IsComplete() && usbSim.IsComplete() && pcscSim.IsComplete());
        for (CSimControl* sim : {&serialSim, &usbSim}) {
            ASSERT_TRUE(sim->CreateCard(L"card1k", 1, kUid1K));
            ASSERT_TRUE(sim->CreateCard(L"card4k", 2, kUid4K));
            ASSERT_TRUE(sim->CreateCard(L"cardul", 3, kUidUltraLight));
        }
        ASSERT_TRUE(pcscSim.SetReader(kPcscPort, TRUE));
        // Each test's PC/SC reader is a reader of its own.
        ForgetPcscKeyLayouts();
        reader = std::make_unique<Reader>();
    }

    // Opens the reader on the port; the card, if any, is put on it first.
    void ConnectTo(const wchar_t* port, const wchar_t* card = nullptr) {
        if (card != nullptr) {
            ASSERT_TRUE(SimFor(port).PutCard(port, card));
        }
        reader->SetPort(port);
        reader->Connect();
    }

    // Gives a sector of a card its keys and conditions (data areas, trailer)
    // and marks its first data block, before the card is on the reader.
    void SetSector(int sector, const BYTE keyA[6], const BYTE keyB[6], int c0, int c1, int c2,
                   int c3, const wchar_t* card = L"card1k") {
        std::vector<BYTE> dump = folder.CardDump(card);
        BYTE* trailer = &dump[size_t(readersim::TrailerBlockOfSector(sector)) * 16];
        std::memcpy(trailer, keyA, 6);
        const auto bits = readersim::ComposeAccessBits(c0, c1, c2, c3);
        std::memcpy(trailer + 6, bits.data(), 3);
        std::memcpy(trailer + 10, keyB, 6);
        dump[size_t(readersim::FirstBlockOfSector(sector)) * 16 + 1] = BYTE(0x40 + sector);
        ASSERT_TRUE(folder.WriteCardDump(card, dump));
    }

    CSimControl& SimFor(const wchar_t* port) {
        if (IsPcscPort(port)) {
            return pcscSim;
        }
        return IsUsb(port) ? usbSim : serialSim;
    }

    // The blocks written on the port's reader since its journal was cleared,
    // in order, whatever its bus calls a write.
    std::vector<int> WrittenBlocks(const wchar_t* port) {
        std::vector<int> blocks;
        if (IsPcscPort(port)) {
            for (const auto& call : pcscSim.Calls("SCardTransmit")) {
                const std::string& command = call.arguments[0];
                if (command.compare(0, 4, "FFD6") == 0) {
                    blocks.push_back(std::stoi(command.substr(6, 2), nullptr, 16));
                }
            }
            return blocks;
        }
        const size_t blockArgument = IsUsb(port) ? 1 : 2;
        for (const auto& call : SimFor(port).Calls("ACR120_Write")) {
            blocks.push_back(std::stoi(call.arguments[blockArgument]));
        }
        return blocks;
    }

    static bool IsUsb(const wchar_t* port) { return port[0] == L'U' || port[0] == L'u'; }

    SimStateFolder folder;
    LoadedDriver serialDriver{L"ACR120.dll"};
    LoadedDriver usbDriver{L"ACR120U.dll"};
    LoadedDriver pcscDriver{L"winscard.dll"};
    CSimControl& serialSim = serialDriver.Control();
    CSimControl& usbSim = usbDriver.Control();
    CSimControl& pcscSim = pcscDriver.Control();
    std::unique_ptr<Reader> reader;
};

// Runs the call and expects a kit exception with this code text and source.
#define EXPECT_KIT_ERROR(call, text, source)                                                       \
    do {                                                                                           \
        try {                                                                                      \
            call;                                                                                  \
            ADD_FAILURE() << #call " did not throw";                                               \
        } catch (const ICOMSrvException& e) {                                                      \
            EXPECT_EQ(e.GetDescription().str(), std::wstring(text)) << #call;                      \
            EXPECT_EQ(e.GetSource().str(), std::wstring(source)) << #call;                         \
        }                                                                                          \
    } while (0)
