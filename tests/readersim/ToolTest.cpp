// The readersim tool as a user runs it: its commands, their refusals, and
// several of them at once.
#include "support/ChildProcess.h"
#include "support/SimFixture.h"

#include "readerkit/reader/EnumPorts.h"
#include "readersim/SimState.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

namespace {

class ToolTest : public testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(Run(L"list"), 0) << output; }
    // The USB readers a state shows to port discovery live in the prefix's
    // registry, which every test shares: none is left behind.
    void TearDown() override {
        for (int n = 1; n <= 8; ++n) {
            RegDeleteKeyW(HKEY_LOCAL_MACHINE,
                          (L"SYSTEM\\CurrentControlSet\\Enum\\USB\\VID_072F&PID_8003\\READERSIM" +
                           std::to_wstring(n))
                              .c_str());
        }
    }

    // Runs readersim with the arguments; its exit code, its output in output.
    long Run(const std::wstring& arguments) {
        return RunProgram(L"readersim.exe " + arguments, output);
    }
    std::string File(const std::wstring& name) const {
        std::vector<BYTE> bytes;
        ReadWholeFile(folder.Path() + L"\\" + name, bytes);
        return std::string(bytes.begin(), bytes.end());
    }
    bool Listed(const std::string& port) {
        std::vector<std::wstring> ports;
        EnumPorts(ports);
        return std::find(ports.begin(), ports.end(), std::wstring(port.begin(), port.end())) !=
               ports.end();
    }

    SimStateFolder folder;
    std::string output;
};

TEST_F(ToolTest, EveryCommandTakesOnlyValidCardNames) {
    const std::wstring refused[] = {L"..\\..\\outside\\evil",
                                    L"a/b",
                                    L"NUL",
                                    L"con",
                                    L"com1",
                                    L"LPT9",
                                    L"x.mfd",
                                    L"\"\"",
                                    L"\"a b\"",
                                    L"карта",
                                    std::wstring(65, L'n')};
    for (const std::wstring& name : refused) {
        EXPECT_EQ(Run(L"new 1k " + name), 1) << output;
        EXPECT_EQ(Run(L"put " + name + L" COM1"), 1) << output;
        EXPECT_EQ(Run(L"take COM1 " + name), 1) << output;
    }
    EXPECT_EQ(File(L"field.txt"), "");
    EXPECT_EQ(GetFileAttributesW((folder.Path() + L"\\..\\outside").c_str()),
              INVALID_FILE_ATTRIBUTES);
    const std::wstring longest(64, L'n');
    EXPECT_EQ(Run(L"new 4k " + longest), 0) << output;
    EXPECT_EQ(Run(L"new ul Card-2_b"), 0) << output;
    EXPECT_EQ(Run(L"put " + longest + L" COM1"), 0) << output;
}

TEST_F(ToolTest, UidsAreStrictlyHexadecimal) {
    for (const wchar_t* uid : {L"\" 1 2 3 4\"", L"-1-1-1-1", L"+1+1+1+1", L"0x123456", L"1234567g",
                               L"1234567", L"123456789"}) {
        EXPECT_EQ(Run(std::wstring(L"new 1k card ") + uid), 1) << output;
    }
    EXPECT_EQ(Run(L"new 1k card a1B2c3D4"), 0) << output;
    EXPECT_NE(folder.CardDump(L"card").size(), 0u);
    EXPECT_EQ(folder.CardDump(L"card")[1], 0xB2);
}

// Each kind "new" makes: its dump's size, a Plus's note beside it, a 7-byte
// UID in block 0 without a check byte, and list naming each.
TEST_F(ToolTest, NewMakesEveryKindOfCard) {
    const struct {
        const wchar_t* kind;
        const wchar_t* card;
        const wchar_t* uid;
        size_t size;
        bool plus;
        const char* listed;
    } cases[] = {
        {L"mini", L"mini", L"A1B2C3D4", 320, false, "mini: Mifare Mini, UID A1B2C3D4"},
        {L"2k", L"classic2k", L"A1B2C3D4", 2048, false, "classic2k: Mifare 2K, UID A1B2C3D4"},
        {L"plus2k", L"plus2k", L"A1B2C3D4", 2048, true, "plus2k: Mifare Plus SL1 2K, UID A1B2C3D4"},
        {L"plus4k", L"plus4k", L"04112233445566", 4096, true,
         "plus4k: Mifare Plus SL1 4K, UID 04112233445566"},
        {L"1k", L"long1k", L"04112233445566", 1024, false, "long1k: Mifare 1K, UID 04112233445566"},
        {L"4k", L"random4k", L"", 4096, false, "random4k: Mifare 4K, UID "},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(Run(std::wstring(L"new ") + c.kind + L" " + c.card + L" " + c.uid), 0) << output;
    }
    ASSERT_EQ(Run(L"list"), 0) << output;
    for (const auto& c : cases) {
        EXPECT_EQ(folder.CardDump(c.card).size(), c.size) << c.listed;
        EXPECT_EQ(GetFileAttributesW((folder.Path() + L"\\cards\\" + c.card + L".plus").c_str()) !=
                      INVALID_FILE_ATTRIBUTES,
                  c.plus)
            << c.listed;
        EXPECT_NE(output.find(c.listed), std::string::npos) << output;
    }
    const std::vector<BYTE> long1k = folder.CardDump(L"long1k");
    EXPECT_EQ(std::vector<BYTE>(long1k.begin(), long1k.begin() + 10),
              (std::vector<BYTE>{0x04, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x08, 0x44, 0x00}));

    EXPECT_EQ(Run(L"new 3k card"), 1) << output;
    EXPECT_NE(output.find("mini, 1k, 2k, 4k, plus2k, plus4k or ul"), std::string::npos) << output;
    EXPECT_EQ(Run(L"new ul card 11223344"), 1) << output;
    EXPECT_NE(output.find("14 hex digits"), std::string::npos) << output;
    EXPECT_EQ(Run(L"new 1k card 010204080F0506"), 1) << output;
    EXPECT_NE(output.find("would read as a 4-byte UID"), std::string::npos) << output;
    EXPECT_EQ(Run(L""), 2) << output;
    EXPECT_NE(output.find("mini, 1k, 2k or 4k"), std::string::npos) << "the usage names the kinds";
    EXPECT_NE(output.find("plus2k or plus4k"), std::string::npos) << output;
}

TEST_F(ToolTest, ACardIsOneCardWhateverTheCaseOfItsName) {
    EXPECT_EQ(Run(L"put blank1k COM1"), 0) << output;
    EXPECT_EQ(Run(L"put BLANK1K USB1"), 1) << output;
    EXPECT_NE(output.find("already lies on COM1"), std::string::npos) << output;
    EXPECT_EQ(Run(L"new 1k Blank1K"), 1) << output;
    EXPECT_EQ(Run(L"take COM1 BlAnK1k"), 0) << output;
    EXPECT_EQ(File(L"field.txt"), "");
}

TEST_F(ToolTest, NothingFailsSilently) {
    EXPECT_EQ(Run(L"take COM1 nosuchcard"), 1) << output;
    EXPECT_NE(output.find("does not lie on COM1"), std::string::npos) << output;
    EXPECT_EQ(Run(L"take COM1"), 0) << "an empty reader stays empty";

    // A field file over 1 MiB is an error, and is not replaced.
    const std::vector<BYTE> huge((1 << 20) + 1, '#');
    ASSERT_TRUE(WriteWholeFile(folder.Path() + L"\\field.txt", huge));
    EXPECT_EQ(Run(L"put blank1k COM1"), 1) << output;
    EXPECT_NE(output.find("over 1 MiB"), std::string::npos) << output;
    WIN32_FILE_ATTRIBUTE_DATA field = {};
    ASSERT_TRUE(GetFileAttributesExW((folder.Path() + L"\\field.txt").c_str(),
                                     GetFileExInfoStandard, &field));
    EXPECT_EQ(field.nFileSizeLow, huge.size()) << "not replaced";
    EXPECT_EQ(Run(L"list"), 1) << output;

    // A card file whose name is not a card name is shown, as it is.
    ASSERT_TRUE(WriteWholeFile(folder.Path() + L"\\cards\\карта.mfd", std::vector<BYTE>(1024)));
    ASSERT_TRUE(WriteWholeFile(folder.Path() + L"\\field.txt", {}));
    EXPECT_EQ(Run(L"list"), 0) << output;
    EXPECT_NE(output.find(u8"карта: unusable (not a card name)"), std::string::npos) << output;
}

TEST_F(ToolTest, AStateFolderPathTooLongIsAnError) {
    const std::wstring tooLong = folder.Path() + L"\\" + std::wstring(300, L'd');
    SetEnvironmentVariableW(L"READERSIM_HOME", tooLong.c_str());
    EXPECT_EQ(Run(L"list"), 1) << output;
    EXPECT_NE(output.find("cannot create the simulator state in"), std::string::npos) << output;
    EXPECT_NE(output.find(std::string(300, 'd')), std::string::npos) << "the folder named";
    SetEnvironmentVariableW(L"READERSIM_HOME", folder.Path().c_str());
}

// Eight tools at once, each putting its own card on one reader, then taking it
// off: every success is on disk.
TEST_F(ToolTest, ParallelCommandsLoseNothing) {
    const int count = 8;
    for (int i = 0; i < count; ++i) {
        ASSERT_EQ(Run(L"new 1k card" + std::to_wstring(i)), 0) << output;
    }
    for (const wchar_t* command : {L"put card%d COM1", L"take COM1 card%d"}) {
        std::vector<std::unique_ptr<CChildProgram>> tools;
        for (int i = 0; i < count; ++i) {
            wchar_t arguments[64];
            swprintf(arguments, 64, command, i);
            tools.push_back(
                std::make_unique<CChildProgram>(std::wstring(L"readersim.exe ") + arguments));
            ASSERT_TRUE(tools.back()->Started());
        }
        for (auto& tool : tools) {
            EXPECT_EQ(tool->Wait(), 0) << tool->Output();
        }
        std::vector<readersim::FieldEntry> field;
        std::wstring why;
        ASSERT_TRUE(readersim::SimState(folder.Path()).Field(field, why));
        EXPECT_EQ(field.size(), command[0] == L'p' ? size_t(count) : 0u);
    }
}

// A USB reader added with the tool is listed by port discovery; removed, it is
// not, and the cards on it leave with it.
TEST_F(ToolTest, UsbReadersAppearInPortDiscovery) {
    EXPECT_TRUE(Listed("USB1")) << "the default USB reader is plugged in from the start";
    EXPECT_EQ(Run(L"reader remove USB1"), 0) << output;
    EXPECT_FALSE(Listed("USB1"));
    EXPECT_EQ(Run(L"reader add usb1"), 0) << output;
    EXPECT_TRUE(Listed("USB1"));
    EXPECT_EQ(Run(L"put blank4k USB1"), 0) << output;
    EXPECT_EQ(Run(L"reader remove USB1"), 0) << output;
    EXPECT_FALSE(Listed("USB1"));
    EXPECT_EQ(File(L"field.txt"), "");
    EXPECT_EQ(Run(L"reader add LPT1"), 1) << output;
}

// A fresh state shows its USB1 to port discovery, even where an earlier one
// had removed it.
TEST_F(ToolTest, ANewStateShowsItsUsbReaderToPortDiscovery) {
    EXPECT_EQ(Run(L"reader remove USB1"), 0) << output;
    ASSERT_FALSE(Listed("USB1"));
    SimStateFolder fresh;
    EXPECT_EQ(Run(L"list"), 0) << output;
    EXPECT_TRUE(Listed("USB1"));
}

// Port discovery numbers USB readers 1..n by position: the simulator allows no
// gap, so each port it lists opens the reader it names.
TEST_F(ToolTest, UsbReadersAreNumberedWithoutGaps) {
    EXPECT_EQ(Run(L"reader add USB3"), 1) << output;
    EXPECT_NE(output.find("the next one is USB2"), std::string::npos) << output;
    EXPECT_EQ(Run(L"reader add USB2"), 0) << output;
    EXPECT_EQ(Run(L"reader add USB3"), 0) << output;
    EXPECT_EQ(Run(L"reader remove USB2"), 1) << output;
    EXPECT_NE(output.find("only the last one, USB3"), std::string::npos) << output;
    EXPECT_EQ(Run(L"reader remove USB3"), 0) << output;
    EXPECT_EQ(Run(L"reader remove USB2"), 0) << output;
    EXPECT_EQ(File(L"readers.txt"), "COM1\nUSB1\n");
    EXPECT_EQ(Run(L"reader remove USB1"), 0) << output;
}

// Temporary files of writers that died mid-write go at the next start; those
// of a running process stay.
TEST_F(ToolTest, TemporaryFilesOfEndedWritersAreRemoved) {
    const std::wstring cards = folder.Path() + L"\\cards\\";
    // A process that has ended: a child run to its end.
    PROCESS_INFORMATION child = {};
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    wchar_t command[] = L"readersim.exe list";
    ASSERT_TRUE(CreateProcessW(nullptr, command, nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr,
                               nullptr, &startup, &child));
    WaitForSingleObject(child.hProcess, 30000);
    const std::wstring ended =
        cards + L"blank1k.mfd." + std::to_wstring(child.dwProcessId) + L"-1.new";
    const std::wstring running =
        cards + L"blank4k.mfd." + std::to_wstring(GetCurrentProcessId()) + L"-1.new";
    ASSERT_TRUE(WriteWholeFile(ended, std::vector<BYTE>(7)));
    ASSERT_TRUE(WriteWholeFile(running, std::vector<BYTE>(7)));
    ASSERT_TRUE(WriteWholeFile(folder.Path() + L"\\field.txt.1-1.txt", std::vector<BYTE>(7)));
    EXPECT_EQ(Run(L"list"), 0) << output;
    CloseHandle(child.hThread);
    CloseHandle(child.hProcess);
    EXPECT_EQ(GetFileAttributesW(ended.c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_NE(GetFileAttributesW(running.c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_NE(GetFileAttributesW((folder.Path() + L"\\field.txt.1-1.txt").c_str()),
              INVALID_FILE_ATTRIBUTES)
        << "not a temporary file";
}

// One folder, one lock, however its name is spelt.
TEST(StateLock, OneNameForEverySpellingOfTheFolder) {
    using readersim::StateLockName;
    EXPECT_EQ(StateLockName(L"Z:\\sim"), StateLockName(L"Z:/sim/"));
    EXPECT_EQ(StateLockName(L"Z:\\sim"), StateLockName(L"z:\\SIM\\"));
    EXPECT_EQ(StateLockName(L"Z:\\sim"), StateLockName(L"Z:\\other\\..\\sim"));
    EXPECT_NE(StateLockName(L"Z:\\sim"), StateLockName(L"Z:\\sim2"));
    EXPECT_NE(StateLockName(L"Z:\\sim"), StateLockName(L"Z:\\"));
}

} // namespace
