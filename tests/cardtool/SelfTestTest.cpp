// cardtool selftest on the simulated readers: a pass on every bus, the cards
// and installations it refuses before any write, a card taken away midway
// and brought back with the report's own restore command, the field step
// with a card taken away and put back, and drivers whose value calls take
// another argument list. Every report is parsed as a program would.
#include "cardtool/CardToolFixture.h"
#include "readerkit/readerkit.h"
#include "support/ChildProcess.h"

#include <array>
#include <cstring>
#include <functional>
#include <map>
#include <sstream>

namespace {

struct CRecord {
    std::string name;
    std::map<std::string, std::string> fields;
    std::string operator[](const std::string& field) const {
        const auto found = fields.find(field);
        return found == fields.end() ? std::string() : found->second;
    }
};

// The report's records; a line that breaks the format fails the test.
std::vector<CRecord> ParseReport(const std::vector<BYTE>& bytes) {
    std::vector<CRecord> records;
    std::istringstream text(std::string(bytes.begin(), bytes.end()));
    std::string line;
    int calls = 0;
    while (std::getline(text, line)) {
        EXPECT_FALSE(line.empty() || line.back() != '\r') << "CRLF line ends: " << line;
        line.pop_back();
        if (line.compare(0, 2, "# ") == 0) {
            continue;
        }
        std::istringstream fields(line);
        std::string field;
        CRecord record;
        std::getline(fields, record.name, '\t');
        while (std::getline(fields, field, '\t')) {
            const size_t equals = field.find('=');
            EXPECT_NE(equals, std::string::npos) << line;
            EXPECT_EQ(record.fields.count(field.substr(0, equals)), 0u) << "twice: " << line;
            record.fields[field.substr(0, equals)] = field.substr(equals + 1);
        }
        if (record.name == "call") {
            EXPECT_EQ(record["n"], std::to_string(++calls)) << "calls are numbered in order";
            for (const char* number : {"step", "result", "us"}) {
                EXPECT_NE(record[number], "") << line;
                EXPECT_EQ(record[number].find_first_not_of("-0123456789"), std::string::npos)
                    << line;
            }
            EXPECT_FALSE(record["entry"].empty()) << line;
        }
        records.push_back(record);
    }
    EXPECT_FALSE(records.empty());
    if (!records.empty()) {
        EXPECT_EQ(records.front().name, "readerkit-selftest");
        EXPECT_EQ(records.front()["format"], "1");
    }
    return records;
}

std::vector<CRecord> Named(const std::vector<CRecord>& records, const std::string& name) {
    std::vector<CRecord> named;
    for (const CRecord& record : records) {
        if (record.name == name) {
            named.push_back(record);
        }
    }
    return named;
}

class SelfTestTest : public CardToolTest {
protected:
    // Runs selftest with a new report in the test's folder (the last run's
    // report and dump moved away first); the records.
    long RunSelfTest(const std::wstring& arguments, const std::wstring& program = L"cardtool.exe") {
        DeleteFileW(File(L"report.txt").c_str());
        DeleteFileW(File(L"report-card.mfd").c_str());
        return RunSelfTestAgain(arguments, L"report.txt", program);
    }
    // Runs selftest with the report given, leaving whatever is there.
    long RunSelfTestAgain(const std::wstring& arguments, const wchar_t* report,
                          const std::wstring& program = L"cardtool.exe") {
        const long code = RunProgram(program + L" selftest " + arguments + L" --report \"" +
                                         File(report) + L"\" --wait 0",
                                     output);
        records = ParseReport(Read(report));
        return code;
    }
    CRecord End() const {
        EXPECT_FALSE(records.empty());
        return records.empty() ? CRecord() : records.back();
    }
    // The step's result; its verdict is empty when it has none.
    CRecord Result(const std::string& step) const {
        for (const CRecord& record : Named(records, "result")) {
            if (record["name"] == step) {
                return record;
            }
        }
        return CRecord();
    }
    std::string StepNumber(const std::string& step) const {
        for (const CRecord& record : Named(records, "step")) {
            if (record["name"] == step) {
                return record["n"];
            }
        }
        return std::string();
    }
    std::vector<CRecord> CallsOf(const std::string& entry) const {
        std::vector<CRecord> calls;
        for (const CRecord& call : Named(records, "call")) {
            if (call["entry"] == entry) {
                calls.push_back(call);
            }
        }
        return calls;
    }

    std::vector<CRecord> records;
};

const char* const kExercises[] = {"open",    "blank", "dump",    "select", "login-a",
                                  "blocks",  "value", "trailer", "key-b",  "refused",
                                  "restore", "field", "proof"};

// The whole test on each bus: every step in order, every call the bus makes,
// and the card as it was, proven by the test and by its memory.
TEST_F(SelfTestTest, APassOnEveryBusLeavesTheCardAsItWas) {
    for (const wchar_t* port : kBusPorts) {
        const bool pcsc = IsPcscPort(port);
        CSimControl& control = pcsc ? pcscSim : port[0] == L'U' ? usbSim : sim;
        ASSERT_TRUE(control.PutCard(port, L"card1k"));
        const std::vector<BYTE> before = folder.CardDump(L"card1k");
        const std::wstring quoted = L"\"" + std::wstring(port) + L"\"";
        EXPECT_EQ(RunSelfTest(quoted + L" --destructive"), 0) << output;
        EXPECT_EQ(folder.CardDump(L"card1k"), before) << "the card as it was";
        EXPECT_EQ(Read(L"report-card.mfd"), before) << "the dump beside the report";
        EXPECT_EQ(End().name, "end");
        EXPECT_EQ(End()["verdict"], "passed");
        EXPECT_EQ(End()["card"], "transport");
        const std::vector<CRecord> steps = Named(records, "step");
        ASSERT_EQ(steps.size(), std::size(kExercises) + 1) << "the doctor's, then the test's";
        for (size_t i = 0; i < std::size(kExercises); ++i) {
            EXPECT_EQ(steps[i + 1]["name"], kExercises[i]);
            EXPECT_EQ(Result(kExercises[i])["verdict"],
                      std::string(kExercises[i]) == "field" ? "skipped" : "ok")
                << kExercises[i] << ": " << Result(kExercises[i])["text"];
        }
        ASSERT_EQ(Named(records, "restore").size(), 1u);
        EXPECT_NE(Named(records, "restore")[0]["command"].find(" --trailers --trailer-key 1:B:"),
                  std::string::npos);
        // No key in the clear in any call.
        for (const CRecord& call : Named(records, "call")) {
            for (const auto& field : call.fields) {
                EXPECT_EQ(field.second.find("FFFFFFFFFFFF"), std::string::npos) << field.second;
                EXPECT_EQ(field.second.find("B0B1B2B3B4B5"), std::string::npos) << field.second;
            }
        }
        if (pcsc) {
            const std::vector<CRecord> commands = CallsOf("SCardTransmit");
            ASSERT_FALSE(commands.empty());
            for (const CRecord& command : commands) {
                EXPECT_EQ(command["sw"].size(), 4u) << command["args"];
            }
            EXPECT_NE(Result("value")["text"].find("not on this bus (kit error 19)"),
                      std::string::npos);
        } else {
            const bool serial = port[0] == L'C';
            for (const char* entry :
                 {"ACR120_Open", "ACR120_Close", serial ? "ACR120_ListTag" : "ACR120_ListTags",
                  "ACR120_MultiTagSelect", "ACR120_Login", "ACR120_Read", "ACR120_Write",
                  "ACR120_ReadValue", "ACR120_WriteValue", "ACR120_Inc", "ACR120_Dec"}) {
                EXPECT_FALSE(CallsOf(entry).empty()) << entry;
            }
            const std::vector<CRecord> refused = CallsOf("ACR120_Login");
            EXPECT_TRUE(std::any_of(refused.begin(), refused.end(),
                                    [](const CRecord& call) { return call["result"] == "-4011"; }));
            const std::vector<CRecord> abi = Named(records, "abi");
#if defined(__i386__)
            ASSERT_EQ(abi.size(), 4u) << "the four value calls, measured";
            for (const CRecord& each : abi) {
                EXPECT_EQ(each["verdict"], "as-assumed") << each["entry"];
                EXPECT_EQ(each["removed"], each["declared"]) << each["entry"];
                EXPECT_EQ(each["guards"], "none");
            }
            EXPECT_EQ(CallsOf("ACR120_Inc")[0]["stack.declared"], serial ? "20" : "16");
#else
            EXPECT_TRUE(abi.empty()) << "nothing to measure on x64";
            EXPECT_EQ(CallsOf("ACR120_Inc")[0]["stack.declared"], "");
#endif
        }
        control.TakeCard(port, nullptr);
    }
}

TEST_F(SelfTestTest, WithoutDestructiveOnlyDataBlocksAreWritten) {
    ASSERT_TRUE(sim.PutCard(L"COM1", L"card1k"));
    const std::vector<BYTE> before = folder.CardDump(L"card1k");
    EXPECT_EQ(RunSelfTest(L"COM1"), 0) << output;
    EXPECT_EQ(folder.CardDump(L"card1k"), before);
    for (const char* step : {"value", "trailer", "key-b"}) {
        EXPECT_EQ(Result(step)["verdict"], "skipped") << step;
    }
    for (const char* entry : {"ACR120_WriteValue", "ACR120_Inc", "ACR120_Dec"}) {
        EXPECT_TRUE(CallsOf(entry).empty()) << entry;
    }
    for (const CRecord& write : CallsOf("ACR120_Write")) {
        const std::string block = write["args"].substr(4, write["args"].find(',', 4) - 4);
        EXPECT_TRUE(block == "4" || block == "5" || block == "6") << write["args"];
    }
    const std::wstring dump = File(L"report-card.mfd");
    EXPECT_EQ(Named(records, "restore")[0]["command"],
              "cardtool restore \"COM1\" \"" + std::string(dump.begin(), dump.end()) + "\"");
}

// A card that is not blank, an empty field, a port without a reader and
// broken installations: refused before the test opens the reader, or
// before any write, with the report saying why.
TEST_F(SelfTestTest, WhatIsRefusedBeforeAnyWrite) {
    const struct {
        const char* what;
        std::function<void()> arrange;
        std::wstring port;
        std::vector<CInstallFile> files;
        const char* why;
    } cases[] = {
        {"a sector with its own key",
         [&] { SetTrailer(L"card1k", 3, kSecret, 1); },
         L"COM1",
         {kSerial, kUsb},
         "sector 3 does not open with the transport key A"},
        {"a sector with other access bits",
         [&] { SetTrailer(L"card1k", 5, kTransportKey, 0); },
         L"COM1",
         {kSerial, kUsb},
         "sector 5's access bits are FF0F00, not the transport ones"},
        {"an empty field",
         [&] { sim.TakeCard(L"COM1", nullptr); },
         L"COM1",
         {kSerial, kUsb},
         "no reader with a Mifare 1K or 4K card is ready"},
        {"no reader on the port",
         [] {},
         L"COM5",
         {kSerial, kUsb},
         "no reader with a Mifare 1K or 4K card is ready"},
        {"a driver of the other word size",
         [] {},
         L"COM1",
         {{kOtherSerial, L"ACR120.dll"}, kUsb},
         "no reader with a Mifare 1K or 4K card is ready"},
        {"a driver without an entry point",
         [] {},
         L"COM1",
         {{L"noinc\\ACR120.dll", L"ACR120.dll"}, kUsb},
         "no reader with a Mifare 1K or 4K card is ready"},
        {"no driver at all", [] {}, L"COM1", {}, "no reader with a Mifare 1K or 4K card is ready"},
    };
    for (const auto& each : cases) {
        ASSERT_TRUE(sim.CreateCard(L"card1k", 1, kUid1K));
        ASSERT_TRUE(sim.PutCard(L"COM1", L"card1k"));
        each.arrange();
        const std::vector<BYTE> before = folder.CardDump(L"card1k");
        DeleteFileW(File(L"report-card.mfd").c_str());
        EXPECT_EQ(RunSelfTest(each.port, Install(each.files)), 1) << each.what << "\n" << output;
        EXPECT_EQ(End()["verdict"], "refused") << each.what;
        EXPECT_EQ(End()["card"], "unchanged") << each.what;
        EXPECT_NE(End()["text"].find(each.why), std::string::npos)
            << each.what << ": " << End()["text"];
        EXPECT_TRUE(CallsOf("ACR120_Write").empty()) << each.what;
        EXPECT_FALSE(Exists(L"report-card.mfd")) << each.what << ": no dump of a refused card";
        EXPECT_EQ(folder.CardDump(L"card1k"), before) << each.what;
        EXPECT_FALSE(Named(records, "doctor").empty()) << "the doctor's findings";
        EXPECT_EQ(Named(records, "driver").size(), 2u);
        sim.TakeCard(L"COM1", nullptr);
    }
}

// A run that stopped left its report and dump, the only word on how to put
// the card back: the same command again refuses before any card access, and
// a run under another name refuses the card the first left its patterns on,
// saying how to put it back.
TEST_F(SelfTestTest, ARunNeverGoesOverWhatAnEarlierRunLeft) {
    ASSERT_TRUE(sim.PutCard(L"COM1", L"card1k"));
    const std::vector<BYTE> before = folder.CardDump(L"card1k");
    ASSERT_EQ(RunSelfTest(L"COM1 --destructive"), 0) << output;
    // Stopped at its first write: the blocks step.
    int doctorCalls = 0, firstWrite = 0;
    for (const CRecord& call : Named(records, "call")) {
        doctorCalls += call["step"] == "0" ? 1 : 0;
        if (firstWrite == 0 && call["entry"] == "ACR120_Write") {
            firstWrite = std::stoi(call["n"]) - 1;
        }
    }
    ASSERT_GT(firstWrite, doctorCalls);
    SetEnvironmentVariableW(L"READERSIM_LEAVE_DURING",
                            std::to_wstring(firstWrite - doctorCalls).c_str());
    ASSERT_EQ(RunSelfTest(L"COM1 --destructive"), 3) << output;
    SetEnvironmentVariableW(L"READERSIM_LEAVE_DURING", nullptr);
    const std::string command = Named(records, "restore")[0]["command"];
    const std::vector<BYTE> report = Read(L"report.txt"), dump = Read(L"report-card.mfd");
    ASSERT_TRUE(sim.PutCard(L"COM1", L"card1k"));
    const std::vector<BYTE> interrupted = folder.CardDump(L"card1k");
    ASSERT_NE(interrupted, before) << "the blocks step's pattern is on the card";

    const long again = RunProgram(L"cardtool.exe selftest COM1 --destructive --report \"" +
                                      File(L"report.txt") + L"\" --wait 0",
                                  output);
    EXPECT_EQ(again, 1) << output;
    const std::wstring reportPath = File(L"report.txt");
    EXPECT_NE(output.find("selftest did not start, and touched no card: " +
                          std::string(reportPath.begin(), reportPath.end()) + " and "),
              std::string::npos)
        << output;
    EXPECT_EQ(Read(L"report.txt"), report) << "the report is untouched";
    EXPECT_EQ(Read(L"report-card.mfd"), dump) << "the dump is untouched";
    EXPECT_EQ(folder.CardDump(L"card1k"), interrupted);

    EXPECT_EQ(RunSelfTestAgain(L"COM1 --destructive", L"other.txt"), 1) << output;
    EXPECT_EQ(End()["verdict"], "refused");
    EXPECT_NE(End()["text"].find("sector 1 holds this test's own patterns: an earlier selftest "
                                 "stopped before it put the card back"),
              std::string::npos)
        << End()["text"];
    // It stopped before the trailer step: the plain restore puts it back.
    EXPECT_NE(End()["text"].find("such as: cardtool restore \"COM1\" \"<that report's name without "
                                 "its extension>-card.mfd\""),
              std::string::npos)
        << End()["text"];
    EXPECT_EQ(End()["text"].find("--trailers"), std::string::npos) << End()["text"];
    EXPECT_TRUE(CallsOf("ACR120_Write").empty());
    EXPECT_EQ(folder.CardDump(L"card1k"), interrupted);

    ASSERT_EQ(Run(std::wstring(command.begin() + 9, command.end())), 0) << output;
    EXPECT_EQ(folder.CardDump(L"card1k"), before) << "the first run's command puts it back";
}

// The blank proof covers every block the run writes: the test sector's data
// blocks in every mode, its key B with --destructive.
TEST_F(SelfTestTest, TheBlankProofCoversEveryBlockTheRunWrites) {
    const BYTE kTestKeyB[6] = {0xB0, 0xB1, 0xB2, 0xB3, 0xB4, 0xB5};
    const struct {
        const char* what;
        int block;              // a data block given bytes, or -1
        const BYTE* keyB;       // sector 1's key B when not the transport key
        bool testAccessBits;    // sector 1's access bits the trailer step's
        bool refusedPlain;      // refused without --destructive
        bool refusedDestroying; // refused with it
        const char* why;
    } cases[] = {
        {"data in block 5", 5, nullptr, false, true, true, "block 5 holds data (112233445566"},
        {"data in block 4", 4, nullptr, false, true, true, "block 4 holds data (112233445566"},
        {"data in block 8, which no step writes", 8, nullptr, false, false, false, ""},
        {"its own key B", -1, kSecret, false, false, true, "sector 1's key B is 112233445566"},
        // Nothing but the test's own bytes is taken for an earlier run's:
        // a value block of the value the value step writes is data, and the
        // trailer step's access bits are the test's only under its key B.
        {"a value block of 1000 in block 4", 4, nullptr, false, true, true,
         "block 4 holds data (E8030000"},
        {"the trailer step's access bits, another key B", -1, kSecret, true, true, true,
         "sector 1's access bits are "},
        // Beside the test's own bytes, the value step's value is the test's
        // too: an earlier run stopped after its value step.
        {"a value block of 1000 in block 4 and the blocks step's pattern in 5", 4, nullptr, false,
         true, true, "an earlier selftest stopped before it put the card back"},
        {"the trailer step's access bits and key B", -1, kTestKeyB, true, true, true,
         "an earlier selftest stopped before it put the card back. Put it back with the restore "
         "command that run's report and its stderr gave, such as: cardtool restore \"COM1\" "
         "\"<that report's name without its extension>-card.mfd\" --key-hex B0B1B2B3B4B5 "
         "--trailers --trailer-key 1:B:FFFFFFFFFFFF"},
    };
    // The value step's value block: 1000 at block 4.
    const BYTE value1000[16] = {0xE8, 0x03, 0x00, 0x00, 0x17, 0xFC, 0xFF, 0xFF,
                                0xE8, 0x03, 0x00, 0x00, 0x04, 0xFB, 0x04, 0xFB};
    for (const auto& c : cases) {
        for (const bool destructive : {false, true}) {
            ASSERT_TRUE(sim.CreateCard(L"card1k", 1, kUid1K));
            std::vector<BYTE> memory = folder.CardDump(L"card1k");
            if (c.block >= 0 && std::string(c.what).find("value block") != std::string::npos) {
                std::memcpy(&memory[size_t(c.block) * 16], value1000, 16);
            } else if (c.block >= 0) {
                std::memcpy(&memory[size_t(c.block) * 16], kSecret, 6);
            }
            if (std::string(c.what).find("pattern in 5") != std::string::npos) {
                for (BYTE i = 0; i < 16; ++i) {
                    memory[5 * 16 + i] = BYTE((5 << 4 | i) ^ 0x5A); // the blocks step's bytes
                }
            }
            if (c.keyB != nullptr) {
                std::memcpy(&memory[7 * 16 + 10], c.keyB, 6);
            }
            if (c.testAccessBits) {
                const std::array<BYTE, 3> bits = MifareAccessBits(0, 0, 0, 3);
                std::copy(bits.begin(), bits.end(), &memory[7 * 16 + 6]);
            }
            ASSERT_TRUE(folder.WriteCardDump(L"card1k", memory));
            ASSERT_TRUE(sim.PutCard(L"COM1", L"card1k"));
            const bool refused = destructive ? c.refusedDestroying : c.refusedPlain;
            const long code = RunSelfTest(destructive ? L"COM1 --destructive" : L"COM1");
            const std::string what = std::string(c.what) + (destructive ? ", --destructive" : "");
            EXPECT_EQ(code, refused ? 1 : 0) << what << "\n" << output;
            if (refused) {
                EXPECT_EQ(End()["verdict"], "refused") << what;
                EXPECT_NE(End()["text"].find(c.why), std::string::npos)
                    << what << ": " << End()["text"];
                EXPECT_TRUE(CallsOf("ACR120_Write").empty()) << what;
            }
            EXPECT_EQ(folder.CardDump(L"card1k"), memory) << what << ": the card as it was";
            sim.TakeCard(L"COM1", nullptr);
        }
    }
}

// The card leaves at each write the test makes (blocks, value calls, the
// trailer, key B's write, the restore's own writes), once it has taken
// effect: the test stops with exit 3, and the command the report gives
// brings the card back to its dump every time.
TEST_F(SelfTestTest, ACardLeavingAtAnyWriteIsBroughtBackByTheReportsRestoreCommand) {
    ASSERT_TRUE(sim.PutCard(L"COM1", L"card1k"));
    const std::vector<BYTE> before = folder.CardDump(L"card1k");
    ASSERT_EQ(RunSelfTest(L"COM1 --destructive"), 0) << output;
    const std::string keyBStep = StepNumber("key-b");
    // The doctor's probe loads the driver and unloads it again: the driver
    // the test loads counts its calls from 0.
    int doctorCalls = 0;
    std::vector<std::pair<int, std::string>> writes; // the call before each, and its step
    for (const CRecord& call : Named(records, "call")) {
        doctorCalls += call["step"] == "0" ? 1 : 0;
        const std::string entry = call["entry"];
        if (entry == "ACR120_Write" || entry == "ACR120_WriteValue" || entry == "ACR120_Inc" ||
            entry == "ACR120_Dec") {
            writes.push_back({std::stoi(call["n"]) - 1, call["step"]});
        }
    }
    ASSERT_GE(writes.size(), 10u) << "blocks, values, trailer, key B, restore";
    for (const auto& write : writes) {
        const std::wstring leaveAt = std::to_wstring(write.first - doctorCalls);
        SetEnvironmentVariableW(L"READERSIM_LEAVE_DURING", leaveAt.c_str());
        const long code = RunSelfTest(L"COM1 --destructive");
        SetEnvironmentVariableW(L"READERSIM_LEAVE_DURING", nullptr);
        const std::string where = "leaving at call " + std::to_string(write.first + 1);
        if (End()["card"] == "restored") {
            // The restore's last write took effect and the reader answered it as
            // ever (a trailer's read-back result): the card is back as it was,
            // and only its proof could not be made.
            EXPECT_EQ(write.second, StepNumber("restore")) << where;
            EXPECT_EQ(code, 1) << where << "\n" << output;
            EXPECT_EQ(End()["verdict"], "stopped") << where;
            EXPECT_EQ(folder.CardDump(L"card1k"), before) << where << ": the card as it was";
            ASSERT_TRUE(sim.PutCard(L"COM1", L"card1k"));
            continue;
        }
        EXPECT_EQ(code, 3) << where << "\n" << output;
        EXPECT_EQ(End()["verdict"], "stopped") << where;
        EXPECT_EQ(End()["card"], "changed") << where;
        EXPECT_EQ(Named(records, "result").back()["step"], write.second)
            << where << ": stopped where the card left";
        if (write.second == keyBStep) {
            EXPECT_NE(folder.CardDump(L"card1k"), before)
                << "the trailer step's key B is on the card";
        }
        ASSERT_FALSE(Named(records, "restore").empty()) << where;
        const std::string command = Named(records, "restore")[0]["command"];
        EXPECT_NE(output.find(command), std::string::npos) << where << ": stderr gives it too";

        ASSERT_TRUE(sim.PutCard(L"COM1", L"card1k"));
        ASSERT_EQ(command.compare(0, 9, "cardtool "), 0);
        EXPECT_EQ(Run(std::wstring(command.begin() + 9, command.end())), 0) << where << "\n"
                                                                            << output;
        EXPECT_EQ(folder.CardDump(L"card1k"), before) << where << ": the card as it was";
    }
}

// The field step: the card taken away and put back while the test waits,
// as a user does it, with no key to press.
TEST_F(SelfTestTest, TheFieldStepSeesTheCardLeaveAndComeBack) {
    ASSERT_TRUE(sim.PutCard(L"COM1", L"card1k"));
    const std::vector<BYTE> before = folder.CardDump(L"card1k");
    CChildProgram test(L"cardtool.exe selftest COM1 --report \"" + File(L"report.txt") +
                       L"\" --wait 30");
    ASSERT_TRUE(test.Started());
    const auto waitFor = [&](const std::function<bool()>& condition) {
        for (int i = 0; i < 600 && !condition(); ++i) {
            Sleep(50);
        }
        return condition();
    };
    ASSERT_TRUE(waitFor([&] {
        return test.OutputSoFar().find("take the card off the reader") != std::string::npos;
    }));
    ASSERT_TRUE(sim.TakeCard(L"COM1", nullptr));
    // Put back once the test has listed an empty field.
    ASSERT_TRUE(waitFor([&] {
        std::vector<BYTE> report;
        ReadWholeFile(File(L"report.txt"), report);
        return std::string(report.begin(), report.end()).find("out.tagCount=0") !=
               std::string::npos;
    }));
    ASSERT_TRUE(sim.PutCard(L"COM1", L"card1k"));
    EXPECT_EQ(test.Wait(60000), 0) << test.Output();
    records = ParseReport(Read(L"report.txt"));
    EXPECT_EQ(Result("field")["verdict"], "ok") << Result("field")["text"];
    EXPECT_EQ(Result("proof")["verdict"], "ok");
    EXPECT_EQ(End()["verdict"], "passed");
    EXPECT_EQ(folder.CardDump(L"card1k"), before);
}

// The reader unplugged while the field step waits: the card was restored
// before it, and the report says so and ends.
TEST_F(SelfTestTest, AReaderUnpluggedInTheFieldStepEndsTheReportWithTheCardRestored) {
    ASSERT_TRUE(sim.PutCard(L"COM1", L"card1k"));
    const std::vector<BYTE> before = folder.CardDump(L"card1k");
    CChildProgram test(L"cardtool.exe selftest COM1 --destructive --report \"" +
                       File(L"report.txt") + L"\" --wait 30");
    ASSERT_TRUE(test.Started());
    for (int i = 0; i < 600 && test.OutputSoFar().find("take the card off") == std::string::npos;
         ++i) {
        Sleep(50);
    }
    ASSERT_TRUE(sim.SetReader(L"COM1", FALSE));
    EXPECT_EQ(test.Wait(60000), 1) << test.Output();
    ASSERT_TRUE(sim.SetReader(L"COM1", TRUE));
    records = ParseReport(Read(L"report.txt"));
    EXPECT_EQ(End()["verdict"], "stopped");
    EXPECT_EQ(End()["card"], "restored");
    EXPECT_EQ(Named(records, "result").back()["step"], StepNumber("field"));
    EXPECT_EQ(folder.CardDump(L"card1k"), before);
}

// Drivers whose ACR120_Inc takes a pointer more than the kit's list: on x86
// the report shows the bytes it took off the stack and the guard slot it
// wrote, and says the value calls differ; the card is still restored.
TEST_F(SelfTestTest, ADriverWithAnotherValueArgumentListIsFound) {
    ASSERT_TRUE(sim.PutCard(L"COM1", L"card1k"));
    const std::vector<BYTE> before = folder.CardDump(L"card1k");
    const long code =
        RunSelfTest(L"COM1 --destructive", Install({{L"wideinc\\ACR120.dll", L"ACR120.dll"},
                                                    {L"wideinc\\ACR120U.dll", L"ACR120U.dll"}}));
    EXPECT_EQ(folder.CardDump(L"card1k"), before);
    EXPECT_EQ(End()["card"], "transport");
#if defined(__i386__)
    EXPECT_EQ(code, 1) << output;
    EXPECT_EQ(End()["verdict"], "differences");
    EXPECT_NE(End()["text"].find("ACR120_Inc took 24 bytes off the stack where the kit's list has "
                                 "20, and wrote through a guard slot"),
              std::string::npos)
        << End()["text"];
    bool found = false;
    for (const CRecord& abi : Named(records, "abi")) {
        if (abi["entry"] == "ACR120_Inc") {
            found = true;
            EXPECT_EQ(abi["declared"], "20");
            EXPECT_EQ(abi["removed"], "24");
            EXPECT_EQ(abi["guards"], "slot0");
            EXPECT_EQ(abi["verdict"], "differs");
        } else {
            EXPECT_EQ(abi["verdict"], "as-assumed") << abi["entry"];
        }
    }
    EXPECT_TRUE(found);
#else
    EXPECT_EQ(code, 0) << output << ": the caller removes the arguments on x64";
#endif
}

TEST_F(SelfTestTest, CommandLineErrors) {
    EXPECT_EQ(Run(L"selftest COM1"), 2) << "--report is needed";
    EXPECT_EQ(Run(L"selftest COM1 --report x.txt --wait 301"), 1) << output;
    EXPECT_EQ(Run(L"selftest COM1 --report \"" + File(L"no such folder\\report.txt") + L"\""), 1);
    EXPECT_NE(output.find("cannot write the report"), std::string::npos) << output;
}

} // namespace
