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

// Files of this program's folder, and the names they get in an installation.
using CInstallFile = std::pair<std::wstring, std::wstring>;
inline const CInstallFile kSerial = {L"ACR120.dll", L"ACR120.dll"};
inline const CInstallFile kUsb = {L"ACR120U.dll", L"ACR120U.dll"};
inline const bool kThis64 = sizeof(void*) == 8;
inline const std::wstring kQuotedPcscPort = L"\"" + std::wstring(kPcscPort) + L"\"";
// The same driver of the other build's word size.
inline const std::wstring kOtherSerial =
    std::wstring(L"..\\..\\") + (kThis64 ? L"mingw-x86" : L"mingw-x64") + L"\\bin\\ACR120.dll";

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
    // A fresh folder holding cardtool.exe and, under their names, the files
    // given (paths relative to this program's folder): the quoted path of
    // its cardtool.exe, to run as a user of that installation runs it.
    std::wstring Install(const std::vector<CInstallFile>& files) {
        const std::wstring place = folder.Path() + L"\\install" + std::to_wstring(++m_installs);
        CreateDirectoryW(place.c_str(), nullptr);
        const std::wstring home = ExecutableDirectory();
        EXPECT_TRUE(CopyFileW((home + L"cardtool.exe").c_str(), (place + L"\\cardtool.exe").c_str(),
                              FALSE));
        for (const CInstallFile& file : files) {
            EXPECT_TRUE(CopyFileW((home + file.first).c_str(),
                                  (place + L"\\" + file.second).c_str(), FALSE))
                << std::string(file.first.begin(), file.first.end());
        }
        return L"\"" + place + L"\\cardtool.exe\"";
    }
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
    int m_installs = 0;
};
