// cardtool as a user runs it, against the simulated drivers: a program of its
// own, on the state folder the fixture sets up.
#pragma once

#include "support/ChildProcess.h"
#include "support/SimFixture.h"

#include "readersim/MifareCard.h"
#include "readersim/SimState.h"
#include "tools/wholefile/WholeFile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

inline const BYTE kSecret[6] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66};

class CardToolTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(sim.IsComplete() && usbSim.IsComplete() && pcscSim.IsComplete());
        ASSERT_TRUE(pcscSim.SetReader(kPcscPort, TRUE));
        ASSERT_TRUE(sim.CreateCard(L"card1k", 1, kUid1K));
        ASSERT_TRUE(sim.CreateCard(L"other1k", 1, kUid4K));
        ASSERT_TRUE(sim.CreateCard(L"card4k", 2, kUid4K));
    }

    // Runs cardtool; its exit code, its output (with LF line ends) in output.
    long Run(const std::wstring& arguments) {
        const long code = RunProgram(L"cardtool.exe " + arguments, output);
        output.erase(std::remove(output.begin(), output.end(), '\r'), output.end());
        return code;
    }
    std::wstring File(const wchar_t* name) const { return folder.Path() + L"\\" + name; }
    std::vector<BYTE> Read(const wchar_t* name) const {
        std::vector<BYTE> bytes;
        ReadWholeFile(File(name), bytes);
        return bytes;
    }
    bool Exists(const wchar_t* name) const {
        return GetFileAttributesW(File(name).c_str()) != INVALID_FILE_ATTRIBUTES;
    }
    // Sets a trailer of a card's memory: key A, access conditions, and key B
    // when one is given.
    void SetTrailer(const wchar_t* card, int sector, const BYTE keyA[6], int trailerCondition,
                    const BYTE* keyB = nullptr) {
        std::vector<BYTE> dump = folder.CardDump(card);
        BYTE* trailer = &dump[size_t(readersim::TrailerBlockOfSector(sector)) * 16];
        std::memcpy(trailer, keyA, 6);
        const auto bits = readersim::ComposeAccessBits(0, 0, 0, trailerCondition);
        std::memcpy(trailer + 6, bits.data(), 3);
        if (keyB != nullptr) {
            std::memcpy(trailer + 10, keyB, 6);
        }
        ASSERT_TRUE(folder.WriteCardDump(card, dump));
    }

    SimStateFolder folder;
    LoadedDriver serialDriver{L"ACR120.dll"};
    LoadedDriver usbDriver{L"ACR120U.dll"};
    LoadedDriver pcscDriver{L"winscard.dll"};
    CSimControl& sim = serialDriver.Control();
    CSimControl& usbSim = usbDriver.Control();
    CSimControl& pcscSim = pcscDriver.Control();
    std::string output;
};
