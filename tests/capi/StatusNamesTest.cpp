// Every status of the C interface by name, each list against the others: the
// names readerkit_c.h defines (read from the source tree), the kit's own names
// they come from (KitErrorCode, MifareErrorCode, the drivers' constants),
// rk_status_name and StatusName, the codes bindings and cardtool give and the
// JavaScript package declares, and the kit's message tables.
#include "support/ThreadLocale.h"

#include "readerkit/errors/MessageTables.h"
#include "readerkit/readerkit.h"
#include "readerkit/readerkit_c.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

// The HRESULTs of the interface's own statuses: E_... of FACILITY_NULL and the
// Win32 errors (FACILITY_WIN32); the scans below cover both whole.
const uint32_t kHResultFacilities[] = {0x80000000u, 0x80070000u};
const int32_t kDriverLowest = -32768;
// The codes of the statuses that have no name.
const char* const kUnnamedCodes[] = {"SYSTEM_ERROR", "DRIVER_ERROR", "UNKNOWN_STATUS"};

std::string SourceFile(const std::string& relative) {
    std::ifstream file(std::string(READERKIT_SOURCE_DIR) + "/" + relative);
    EXPECT_TRUE(file.good()) << relative;
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

struct CHeaderName {
    std::string name;
    int32_t status;
    std::string table; // "KIT", "DRIVER", "MIFARE", or empty for the interface's own
    std::string rest;  // the name after "RK_E_" and the table's prefix ("OK" for RK_OK)
};

// Each "#define RK_OK" or "#define RK_E_..." of the header, its value read in
// the forms the header writes them; a form of no such kind is a failure.
std::vector<CHeaderName> HeaderNames() {
    const std::regex define(R"(^#define (RK_OK|RK_E_\w+) (.*)$)");
    const std::regex hresult(R"(^\(\(int32_t\)0x([0-9A-F]{8})L\)$)");
    const std::regex kit(R"(^\(RK_KIT_ERROR \+ (\d+)\)$)");
    const std::regex mifare(R"(^\(RK_MIFARE_ERROR \+ (\d+)\)$)");
    const std::regex driver(R"(^\((-\d+)\)$)");
    const std::regex table(R"(^RK_E_(KIT|DRIVER|MIFARE)_(\w+)$)");
    std::vector<CHeaderName> names;
    std::istringstream lines(SourceFile("readerkit/readerkit_c.h"));
    std::string line;
    while (std::getline(lines, line)) {
        std::smatch match, value, tableName;
        if (!std::regex_match(line, match, define)) {
            continue;
        }
        CHeaderName entry{match[1], 0, "", ""};
        const std::string text = match[2];
        if (text == "0") {
            entry.status = 0;
        } else if (std::regex_match(text, value, hresult)) {
            entry.status = int32_t(std::stoul(value[1], nullptr, 16));
        } else if (std::regex_match(text, value, kit)) {
            entry.status = RK_KIT_ERROR + std::stoi(value[1]);
        } else if (std::regex_match(text, value, mifare)) {
            entry.status = RK_MIFARE_ERROR + std::stoi(value[1]);
        } else if (std::regex_match(text, value, driver)) {
            entry.status = std::stoi(value[1]);
        } else {
            ADD_FAILURE() << "a status of a form this test does not read: " << line;
            continue;
        }
        if (std::regex_match(entry.name, tableName, table)) {
            entry.table = tableName[1];
            entry.rest = tableName[2];
        } else {
            entry.rest = entry.name == "RK_OK" ? "OK" : entry.name.substr(5);
        }
        names.push_back(entry);
    }
    return names;
}

std::map<int32_t, std::string> NameOfStatus(const std::vector<CHeaderName>& names) {
    std::map<int32_t, std::string> byStatus;
    for (const CHeaderName& entry : names) {
        byStatus[entry.status] = entry.name;
    }
    return byStatus;
}

// The kit's own names of a table's codes, as the status each stands for:
// "NAME = value" pairs of the source file, taken by the pattern.
std::map<std::string, int32_t> KitNames(const std::string& file, const std::string& pattern,
                                        int32_t base) {
    std::map<std::string, int32_t> names;
    const std::string text = SourceFile(file);
    const std::regex entry(pattern);
    for (auto it = std::sregex_iterator(text.begin(), text.end(), entry);
         it != std::sregex_iterator(); ++it) {
        EXPECT_TRUE(names.emplace((*it)[1], base + std::stoi((*it)[2])).second)
            << (*it)[1] << " twice in " << file;
    }
    EXPECT_FALSE(names.empty()) << file;
    return names;
}

std::wstring TextIn(int32_t status, LANGID language) {
    ScopedThreadLocale locale(language);
    wchar_t text[256];
    rk_error_text(status, text, 256);
    return text;
}

TEST(StatusNames, TheHeaderNamesEachStatusOnceAndEachTableInItsRange) {
    const std::vector<CHeaderName> names = HeaderNames();
    std::set<std::string> seenNames;
    std::map<int32_t, std::string> seenStatuses;
    std::map<std::string, int> perTable;
    for (const CHeaderName& entry : names) {
        EXPECT_TRUE(seenNames.insert(entry.name).second) << entry.name << " defined twice";
        const auto [other, fresh] = seenStatuses.emplace(entry.status, entry.name);
        EXPECT_TRUE(fresh) << entry.name << " and " << other->second << " are one status";
        EXPECT_TRUE(std::regex_match(entry.rest, std::regex("[A-Z][A-Z0-9_]*[A-Z0-9]")))
            << entry.name;
        ++perTable[entry.table];
        if (entry.table == "KIT") {
            EXPECT_TRUE(entry.status >= RK_KIT_ERROR && entry.status < RK_MIFARE_ERROR)
                << entry.name;
        } else if (entry.table == "MIFARE") {
            EXPECT_TRUE(entry.status >= RK_MIFARE_ERROR && entry.status < 2 * RK_MIFARE_ERROR)
                << entry.name;
        } else if (entry.table == "DRIVER") {
            EXPECT_TRUE(entry.status >= kDriverLowest && entry.status < 0) << entry.name;
        } else {
            // The interface's own: success, or an HRESULT of the facilities scanned below.
            const uint32_t facility = uint32_t(entry.status) & 0xFFFF0000u;
            EXPECT_TRUE(entry.status == RK_OK || facility == kHResultFacilities[0] ||
                        facility == kHResultFacilities[1])
                << entry.name;
        }
    }
    for (const char* table : {"", "KIT", "DRIVER", "MIFARE"}) {
        EXPECT_GT(perTable[table], 0) << "no names of table '" << table << "'";
    }
    EXPECT_EQ(perTable.size(), 4u);
}

// RK_E_KIT_<name> is KERR_<name>, RK_E_MIFARE_<name> MERR_<name>, and
// RK_E_DRIVER_<name> the drivers' ERR_<name>, both ways.
TEST(StatusNames, EachTablesNamesAreTheKitsOwn) {
    struct Table {
        const char* table;
        std::map<std::string, int32_t> kit;
    };
    const Table tables[] = {
        {"KIT",
         KitNames("readerkit/errors/KitExceptions.h", R"(\bKERR_(\w+) = (\d+),)", RK_KIT_ERROR)},
        {"MIFARE",
         KitNames("readerkit/errors/KitExceptions.h", R"(\bMERR_(\w+) = (\d+),)", RK_MIFARE_ERROR)},
        {"DRIVER",
         KitNames("readerkit/reader/ACR120Api.h", R"(const INT16 ERR_(\w+) = (-\d+);)", 0)},
    };
    const std::vector<CHeaderName> names = HeaderNames();
    for (const Table& table : tables) {
        std::map<std::string, int32_t> header;
        for (const CHeaderName& entry : names) {
            if (entry.table == table.table) {
                header.emplace(entry.rest, entry.status);
            }
        }
        EXPECT_EQ(header, table.kit) << table.table;
    }
}

TEST(StatusNames, RkStatusNameGivesTheHeadersNameAndNoneForAnyOtherStatus) {
    const std::vector<CHeaderName> names = HeaderNames();
    for (const CHeaderName& entry : names) {
        const char* name = rk_status_name(entry.status);
        ASSERT_NE(name, nullptr) << entry.name;
        EXPECT_STREQ(name, entry.name.c_str());
        EXPECT_EQ(rk_status_name(entry.status), name) << "one static text";
        EXPECT_STREQ(StatusName(entry.status), name) << "the kit's names are the DLL's";
    }
    const std::map<int32_t, std::string> byStatus = NameOfStatus(names);
    const auto expectNameOnlyIfListed = [&](int32_t status) {
        const bool listed = byStatus.count(status) != 0;
        if ((rk_status_name(status) != nullptr) != listed) {
            ADD_FAILURE() << "status " << status << ": rk_status_name gives "
                          << (listed ? "no name" : rk_status_name(status));
        }
    };
    for (int32_t status = kDriverLowest; status < 2 * RK_MIFARE_ERROR; ++status) {
        expectNameOnlyIfListed(status);
    }
    for (const uint32_t facility : kHResultFacilities) {
        for (uint32_t code = 0; code <= 0xFFFF; ++code) {
            expectNameOnlyIfListed(int32_t(facility | code));
        }
    }
}

// The code is the name without the interface's and the table's prefix; the
// codes stay one for each status, and none is a code of the statuses that have
// no name.
TEST(StatusNames, EachStatusHasACodeOfItsOwn) {
    std::map<std::string, std::string> nameOfCode;
    for (const CHeaderName& entry : HeaderNames()) {
        EXPECT_STREQ(StatusCode(entry.status), entry.rest.c_str()) << entry.name;
        const auto [other, fresh] = nameOfCode.emplace(entry.rest, entry.name);
        EXPECT_TRUE(fresh) << entry.name << " and " << other->second << " have one code";
    }
    for (const char* unnamed : kUnnamedCodes) {
        EXPECT_EQ(nameOfCode.count(unnamed), 0u) << unnamed;
    }

    struct Case {
        int32_t status;
        const char* code;
    };
    const Case cases[] = {
        {-4011, "LOGIN_FAILED"},
        {-3000, "NO_CARD"},
        {-2030, "PARAMETER_INVALID"},
        {RK_KIT_ERROR + 0, "INVALID_PARAMETER"},
        {RK_KIT_ERROR + 26, "CARD_IN_USE"},
        {RK_MIFARE_ERROR + 0, "TBLOCK_WRITE"},
        {RK_E_READER_CLOSED, "READER_CLOSED"},
        {RK_E_OUT_OF_MEMORY, "OUT_OF_MEMORY"},
        {RK_OK, "OK"},
        // Without a name: by the range the status is in.
        {int32_t(0x80070005), "SYSTEM_ERROR"}, // HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED)
        {int32_t(0x80004005), "SYSTEM_ERROR"}, // E_FAIL
        {kDriverLowest - 1, "SYSTEM_ERROR"},
        {kDriverLowest, "DRIVER_ERROR"},
        {-4021, "DRIVER_ERROR"},
        {-1, "DRIVER_ERROR"},
        {7, "UNKNOWN_STATUS"},
        {RK_KIT_ERROR + 9999, "UNKNOWN_STATUS"},
        {RK_MIFARE_ERROR + 5, "UNKNOWN_STATUS"},
    };
    for (const Case& c : cases) {
        EXPECT_STREQ(StatusCode(c.status), c.code) << c.status;
    }
}

// The package's ReaderKitErrorCode lists the code of every failure (every
// name but RK_OK's) and the codes of the statuses of no name, each once.
TEST(StatusNames, TheJavaScriptCodeTypeListsTheCodeOfEveryFailure) {
    const std::string text = SourceFile("bindings/node/index.d.ts");
    const size_t begin = text.find("export type ReaderKitErrorCode =");
    ASSERT_NE(begin, std::string::npos);
    const std::string type = std::regex_replace(text.substr(begin, text.find(';', begin) - begin),
                                                std::regex("//[^\n]*"), "");
    const std::regex literal("'([A-Z0-9_]+)'");
    std::multiset<std::string> declared;
    for (auto it = std::sregex_iterator(type.begin(), type.end(), literal);
         it != std::sregex_iterator(); ++it) {
        declared.insert((*it)[1]);
    }
    std::multiset<std::string> expected(std::begin(kUnnamedCodes), std::end(kUnnamedCodes));
    for (const CHeaderName& entry : HeaderNames()) {
        if (entry.status != RK_OK) {
            expected.insert(entry.rest);
        }
    }
    EXPECT_EQ(declared, expected);
}

// A status has a name exactly when it has a message of the kit's in English
// and Russian, or is out of memory, which takes the system's text.
TEST(StatusNames, TheMessageTablesAndTheNamesHoldTheSameStatuses) {
    const int32_t systemText[] = {RK_E_OUT_OF_MEMORY};
    std::set<int32_t> withMessage;
    const auto add = [&](const std::vector<LONG>& codes, int32_t base) {
        for (const LONG code : codes) {
            EXPECT_TRUE(withMessage.insert(base + int32_t(code)).second) << base + code;
        }
    };
    add(KitErrorCodes(), RK_KIT_ERROR);
    add(MifareErrorCodes(), RK_MIFARE_ERROR);
    add(DriverErrorCodes(), 0);
    add(InterfaceStatuses(), 0);

    const std::map<int32_t, std::string> byStatus = NameOfStatus(HeaderNames());
    std::set<int32_t> named;
    for (const auto& entry : byStatus) {
        named.insert(entry.first);
    }
    std::set<int32_t> expected = withMessage;
    for (const int32_t status : systemText) {
        EXPECT_EQ(withMessage.count(status), 0u) << byStatus.at(status);
        expected.insert(status);
    }
    EXPECT_EQ(named, expected);

    for (const int32_t status : withMessage) {
        const std::wstring english = TextIn(status, kEnglish);
        const std::wstring russian = TextIn(status, kRussian);
        EXPECT_FALSE(english.empty()) << status;
        EXPECT_FALSE(russian.empty()) << status;
        EXPECT_NE(english, russian) << status << ": one text in both languages";
    }
    for (const int32_t status : systemText) {
        EXPECT_EQ(TextIn(status, kEnglish).rfind(L"Error 0x", 0), std::wstring::npos)
            << byStatus.at(status) << ": the system has a text for it";
    }
}

} // namespace
