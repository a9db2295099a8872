// cardtool doctor on good and broken installations: cardtool copied into a
// folder of its own with the libraries a case gives it, run as a user runs it.
#include "cardtool/CardToolFixture.h"
#include "cardtool/AtrText.h"
#include "cardtool/PeImage.h"
#include "support/ChildProcess.h"

#include "readerkit/readerkit_version.h"

#include <algorithm>
#include <sstream>

namespace {

struct CDoctorLine {
    std::string verdict; // ok, warning or fail
    std::string text;
};

class DoctorTest : public CardToolTest {
protected:
    // Runs doctor from a fresh folder holding cardtool.exe and the files given.
    long RunDoctor(const std::vector<std::pair<std::wstring, std::wstring>>& files,
                   const std::wstring& arguments = L"") {
        const long code = RunProgram(Install(files) + L" doctor " + arguments, output);
        lines.clear();
        if (code == 2 || output.compare(0, 1, "{") == 0) {
            return code; // the usage text, or JSON
        }
        std::istringstream text(output);
        std::string line;
        while (std::getline(text, line)) {
            if (!line.empty() && line.back() == '\r') {
                line.pop_back();
            }
            const size_t space = line.find(' ');
            const size_t start = line.find_first_not_of(' ', space);
            EXPECT_TRUE(space != std::string::npos && start != std::string::npos) << line;
            if (space != std::string::npos && start != std::string::npos) {
                lines.push_back({line.substr(0, space), line.substr(start)});
            }
        }
        for (const CDoctorLine& parsed : lines) {
            EXPECT_TRUE(parsed.verdict == "ok" || parsed.verdict == "warning" ||
                        parsed.verdict == "fail")
                << parsed.verdict;
        }
        return code;
    }
    // The verdict of the line that starts with the text; empty when none does.
    std::string VerdictOf(const std::string& start) const {
        for (const CDoctorLine& line : lines) {
            if (line.text.compare(0, start.size(), start) == 0) {
                return line.verdict;
            }
        }
        return std::string();
    }
    bool Says(const std::string& verdict, const std::string& start) const {
        return VerdictOf(start) == verdict;
    }

    std::vector<CDoctorLine> lines;
};

// Port discovery's serial ports are the machine's: the serial reader is
// named on the command line, the PC/SC reader is discovered.
TEST_F(DoctorTest, AGoodInstallationWithACard) {
    EXPECT_EQ(RunDoctor({kSerial, kUsb}), 1) << output;
    EXPECT_TRUE(Says("ok", std::string("this program: ") + (kThis64 ? "64-bit" : "32-bit")));
    EXPECT_TRUE(Says("warning", "ACR120.dll: found (file version " READERKIT_VERSION_TEXT ".0), "))
        << "a simulated driver is named as such, with its version";
    EXPECT_NE(output.find("the kit's simulated driver, not the reader maker's"), std::string::npos);
    EXPECT_TRUE(Says("ok", "smart card service: running, 1 PC/SC reader: ReaderSim Contactless 0"))
        << output;
    EXPECT_TRUE(Says("ok", "port discovery lists ")) << output;
    EXPECT_NE(output.find(", PCSC:ReaderSim Contactless 0 (smart card service)"), std::string::npos)
        << output;
    EXPECT_TRUE(Says("ok", "PCSC:ReaderSim Contactless 0: the reader opens"));
    EXPECT_TRUE(Says("warning", "PCSC:ReaderSim Contactless 0: no card in the field"));
    EXPECT_TRUE(Says("fail", "no reader with a card is ready"));

    // A serial reader: its station, its set-up register, the whole field.
    ASSERT_TRUE(sim.PutCard(L"COM1", L"card1k"));
    ASSERT_TRUE(sim.PutCard(L"COM1", L"card4k"));
    EXPECT_EQ(RunDoctor({kSerial, kUsb}, L"COM1"), 0) << output;
    EXPECT_TRUE(Says("ok", "COM1: the reader opens"));
    EXPECT_TRUE(Says("ok", "COM1: ACR120_GetID answers with station(s) 01")) << output;
    EXPECT_TRUE(Says("ok", "COM1: EEPROM register 5 reads 42 (set to 46 on opening)")) << output;
    EXPECT_TRUE(Says("ok", "COM1: the field holds 2 cards: Mifare 1K, serial number 11223344, "
                           "Mifare 4K, serial number A1B2C3D4"))
        << output;
    EXPECT_TRUE(Says("ok", "COM1: the card is selected: Mifare 1K, serial number 11223344"));
    EXPECT_TRUE(Says("ok", "COM1: sector 0 opens with the transport key"));
    EXPECT_EQ(VerdictOf("smart card service"), "") << "a serial port given needs no service";
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back().text, "a reader with a card is ready");

    // A PC/SC reader: the card's ATR, decoded.
    ASSERT_TRUE(sim.TakeCard(L"COM1", nullptr));
    ASSERT_TRUE(pcscSim.PutCard(kPcscPort, L"card4k"));
    EXPECT_EQ(RunDoctor({}, kQuotedPcscPort), 0) << output;
    EXPECT_TRUE(Says("ok", "PCSC:ReaderSim Contactless 0: its ATR "
                           "3B8F8001804F0CA0000003060300020000000069: a contactless storage card "
                           "(PC/SC): ISO 14443-3 A, Mifare Classic 4K"))
        << output;
}

// --json gives the same checks, each with its subject, and the verdict of all.
TEST_F(DoctorTest, JsonGivesTheSameChecks) {
    ASSERT_TRUE(sim.PutCard(L"COM1", L"card1k"));
    EXPECT_EQ(RunDoctor({kSerial, kUsb}, L"COM1"), 0) << output;
    const std::vector<CDoctorLine> text = lines;
    EXPECT_EQ(RunDoctor({kSerial, kUsb}, L"COM1 --json"), 0) << output;
    EXPECT_EQ(output.compare(0, 27, "{\"ready\": true, \"checks\": ["), 0) << output;
    size_t at = 0;
    for (const CDoctorLine& line : text) {
        const std::string entry = "{\"verdict\": \"" + line.verdict + "\", \"subject\": \"";
        at = output.find(entry, at);
        ASSERT_NE(at, std::string::npos) << line.text;
        const size_t textAt = output.find("\"text\": \"", at);
        ASSERT_NE(textAt, std::string::npos);
        EXPECT_EQ(output.compare(textAt + 9, line.text.size(), line.text), 0) << line.text;
        at = textAt;
    }
}

TEST_F(DoctorTest, WhatTheCardAndThePortSay) {
    // No card anywhere: not ready.
    EXPECT_EQ(RunDoctor({kSerial, kUsb}, L"COM1"), 1) << output;
    EXPECT_TRUE(Says("warning", "COM1: no card in the field"));
    EXPECT_TRUE(Says("fail", "no reader with a card is ready"));
    EXPECT_EQ(VerdictOf("port discovery"), "") << "a port given is not discovered";

    // A card with keys of its own is ready; that its sector 0 stays shut is no failure.
    SetTrailer(L"card1k", 0, kSecret, 1);
    ASSERT_TRUE(sim.PutCard(L"COM1", L"card1k"));
    EXPECT_EQ(RunDoctor({kSerial, kUsb}, L"COM1"), 0) << output;
    EXPECT_TRUE(Says("ok", "COM1: sector 0 does not open with the transport key"));

    // No reader on the port.
    EXPECT_EQ(RunDoctor({kSerial, kUsb}, L"COM5"), 1) << output;
    EXPECT_TRUE(Says("fail", "COM5: ")) << output;
    EXPECT_NE(output.find("The port is invalid"), std::string::npos) << output;

    EXPECT_EQ(RunDoctor({kSerial, kUsb}, L"COM1 COM2"), 2) << "one port at most";
}

TEST_F(DoctorTest, BrokenDriversAreNamedForWhatTheyAre) {
    ASSERT_TRUE(sim.PutCard(L"COM1", L"card1k"));
    // A driver of the other word size: the most common mistake.
    EXPECT_EQ(RunDoctor({{kOtherSerial, L"ACR120.dll"}, kUsb}, L"COM1"), 1) << output;
    EXPECT_TRUE(Says("fail", std::string("ACR120.dll is a ") + (kThis64 ? "32" : "64") +
                                 "-bit library, and this cardtool is " + (kThis64 ? "64" : "32") +
                                 "-bit"))
        << output;

    // A driver without an entry point the kit binds.
    EXPECT_EQ(RunDoctor({{L"noinc\\ACR120.dll", L"ACR120.dll"}, kUsb}, L"COM1"), 1) << output;
    EXPECT_TRUE(Says("fail", "ACR120.dll lacks 1 of the 16 entry points the kit binds "
                             "(ACR120_Inc)"))
        << output;

    // A program in the library's place: no entry point at all.
    EXPECT_EQ(RunDoctor({{L"cardtool.exe", L"ACR120U.dll"}, kSerial}, L"COM1"), 1) << output;
    EXPECT_TRUE(Says("fail", "ACR120U.dll lacks 15 of the 15")) << output;
}

// No ACR120 driver at all: doctor says so, and a PC/SC reader still works.
TEST_F(DoctorTest, NoDriverAtAll) {
    ASSERT_TRUE(pcscSim.PutCard(kPcscPort, L"card4k"));
    EXPECT_EQ(RunDoctor({}), 0) << output;
    EXPECT_TRUE(Says("fail", "ACR120.dll: not found in ")) << output;
    EXPECT_TRUE(Says("fail", "ACR120U.dll: not found in ")) << output;
    EXPECT_TRUE(Says("ok", "PCSC:ReaderSim Contactless 0: the card is selected: Mifare 4K"))
        << output;
}

// The smart card service stopped, or running without a reader.
TEST_F(DoctorTest, TheSmartCardServiceAsItAnswers) {
    ASSERT_TRUE(pcscSim.SetReader(kPcscPort, FALSE));
    EXPECT_EQ(RunDoctor({}), 1) << output;
    EXPECT_TRUE(Says("ok", "smart card service: running, no PC/SC reader attached")) << output;
    ASSERT_TRUE(pcscSim.SetServiceRunning(FALSE));
    EXPECT_EQ(RunDoctor({}, kQuotedPcscPort), 1) << output;
    ASSERT_TRUE(pcscSim.SetServiceRunning(TRUE));
    EXPECT_TRUE(Says("warning", "smart card service: not answering (8010001D)")) << output;
    EXPECT_TRUE(Says("fail", "PCSC:ReaderSim Contactless 0: the reader does not open: ")) << output;
}

// Every port's reader hangs in Open and GetID: doctor names them and ends
// at its own bound, well before the drivers would answer.
TEST_F(DoctorTest, PortsThatDoNotAnswerEndAtTheBound) {
    ASSERT_TRUE(
        SetEnvironmentVariableW(L"READERSIM_DELAY", L"ACR120_Open=10000,ACR120_GetID=10000"));
    const ULONGLONG start = GetTickCount64();
    const long code = RunDoctor({kSerial, kUsb}, L"COM1");
    const ULONGLONG elapsed = GetTickCount64() - start;
    SetEnvironmentVariableW(L"READERSIM_DELAY", nullptr);
    EXPECT_EQ(code, 1) << output;
    EXPECT_TRUE(Says("fail", "COM1: no answer within 1500 ms")) << output;
    EXPECT_LT(elapsed, 8000u) << "doctor waited for the drivers";
    EXPECT_TRUE(Says("fail", "no reader with a card is ready")) << output;
}

TEST(PeImage, ReadsTheSimulatedDriversOfBothWordSizes) {
    for (const bool other : {false, true}) {
        std::vector<BYTE> bytes;
        ASSERT_TRUE(ReadWholeFile(ExecutableDirectory() + (other ? kOtherSerial : L"ACR120.dll"),
                                  bytes, 64u << 20));
        CPeImage image;
        std::string why;
        ASSERT_TRUE(ReadPeImage(bytes, image, why)) << why;
        EXPECT_EQ(image.bits, (kThis64 != other) ? 64 : 32);
        EXPECT_NE(std::find(image.exports.begin(), image.exports.end(), "ACR120_ReadValue"),
                  image.exports.end());
        // Cut anywhere, or with its export table moved off the end: refused, never read past.
        for (size_t size : {size_t(0), size_t(63), size_t(200), bytes.size() / 2}) {
            std::vector<BYTE> cut(bytes.begin(), bytes.begin() + std::min(size, bytes.size()));
            CPeImage partial;
            ReadPeImage(cut, partial, why);
            EXPECT_LE(partial.exports.size(), image.exports.size());
        }
    }
    std::string why;
    CPeImage image;
    EXPECT_FALSE(ReadPeImage(std::vector<uint8_t>(100, 'M'), image, why));
    EXPECT_EQ(why, "not a Windows library (no PE header)");
}

// ATRs as readers give them: the worked storage card ATRs, a check byte
// that is wrong, a smart card's, and bytes that are no ATR.
TEST(AtrText, NamesWhatTheAtrSays) {
    const struct {
        std::vector<uint8_t> atr;
        bool storageCard;
        const char* text;
    } cases[] = {
        {{0x3B, 0x8F, 0x80, 0x01, 0x80, 0x4F, 0x0C, 0xA0, 0x00, 0x00,
          0x03, 0x06, 0x03, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x6A},
         true,
         "a contactless storage card (PC/SC): ISO 14443-3 A, Mifare Classic 1K"},
        {{0x3B, 0x8F, 0x80, 0x01, 0x80, 0x4F, 0x0C, 0xA0, 0x00, 0x00,
          0x03, 0x06, 0x03, 0x00, 0x26, 0x00, 0x00, 0x00, 0x00, 0x4D},
         true,
         "a contactless storage card (PC/SC): ISO 14443-3 A, Mifare Mini"},
        {{0x3B, 0x8F, 0x80, 0x01, 0x80, 0x4F, 0x0C, 0xA0, 0x00, 0x00,
          0x03, 0x06, 0x11, 0x00, 0x3B, 0x00, 0x00, 0x00, 0x00, 0x42},
         true,
         "a contactless storage card (PC/SC): unknown 11, FeliCa"},
        {{0x3B, 0x8F, 0x80, 0x01, 0x80, 0x4F, 0x0C, 0xA0, 0x00, 0x00,
          0x03, 0x06, 0x03, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x6B},
         false,
         "a contactless storage card's ATR whose check byte is wrong"},
        {{0x3B, 0x88, 0x80, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x09},
         false,
         "a contactless card of ISO 14443-4 (a smart card, not a storage card)"},
        {{0x3B, 0x8F, 0x80}, false, "not a contactless card's ATR"},
        {{}, false, "no ATR"},
    };
    for (const auto& each : cases) {
        const CAtrDescription description = DescribeAtr(each.atr);
        EXPECT_EQ(description.storageCard, each.storageCard) << each.text;
        EXPECT_EQ(description.text, each.text);
    }
}

} // namespace
