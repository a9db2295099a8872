#include "readersim/SimState.h"

#include <algorithm>
#include <cwctype>
#include <sstream>

namespace readersim {

namespace {

const wchar_t kEnvironmentVariable[] = L"READERSIM_HOME";

std::wstring Utf8ToWide(const std::string& text) {
    if (text.empty()) {
        return std::wstring();
    }
    const int size = MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0);
    std::wstring result(size_t(size > 0 ? size : 0), L'\0');
    if (size > 0) {
        MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), &result[0], size);
    }
    return result;
}

std::string WideToUtf8(const std::wstring& text) {
    if (text.empty()) {
        return std::string();
    }
    const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0,
                                         nullptr, nullptr);
    std::string result(size_t(size > 0 ? size : 0), '\0');
    if (size > 0) {
        WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), &result[0], size, nullptr,
                            nullptr);
    }
    return result;
}

// The non-empty lines of a text file, split at white space.
std::vector<std::vector<std::wstring>> ReadLines(const std::wstring& path) {
    std::vector<std::vector<std::wstring>> lines;
    std::vector<BYTE> content;
    if (!ReadWholeFile(path, content)) {
        return lines;
    }
    std::wistringstream text(Utf8ToWide(std::string(content.begin(), content.end())));
    std::wstring line;
    while (std::getline(text, line)) {
        std::wistringstream words(line);
        std::vector<std::wstring> fields;
        std::wstring word;
        while (words >> word) {
            fields.push_back(word);
        }
        if (!fields.empty() && fields[0][0] != L'#') {
            lines.push_back(fields);
        }
    }
    return lines;
}

bool WriteText(const std::wstring& path, const std::wstring& text) {
    const std::string bytes = WideToUtf8(text);
    return WriteWholeFile(path, std::vector<BYTE>(bytes.begin(), bytes.end()));
}

} // namespace

bool ReadWholeFile(const std::wstring& path, std::vector<BYTE>& content) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return false;
    }
    LARGE_INTEGER size;
    bool ok = GetFileSizeEx(file, &size) && size.QuadPart < (1 << 20);
    if (ok) {
        content.assign(size_t(size.QuadPart), 0);
        DWORD read = 0;
        ok = content.empty() ||
             (ReadFile(file, content.data(), DWORD(content.size()), &read, nullptr) &&
              read == content.size());
    }
    CloseHandle(file);
    return ok;
}

bool WriteWholeFile(const std::wstring& path, const std::vector<BYTE>& content) {
    const std::wstring temporary = path + L".new";
    HANDLE file = CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return false;
    }
    DWORD written = 0;
    const bool ok = content.empty() ||
                    (WriteFile(file, content.data(), DWORD(content.size()), &written, nullptr) &&
                     written == content.size());
    CloseHandle(file);
    if (!ok) {
        DeleteFileW(temporary.c_str());
        return false;
    }
    return MoveFileExW(temporary.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
}

std::wstring NormalizePort(const std::wstring& port) {
    std::wstring result = port;
    std::transform(result.begin(), result.end(), result.begin(),
                   [](wchar_t c) { return wchar_t(std::towupper(c)); });
    return result;
}

bool IsSimulatedPort(const std::wstring& port) {
    const std::wstring name = NormalizePort(port);
    return name.size() == 4 &&
           (name.compare(0, 3, L"COM") == 0 || name.compare(0, 3, L"USB") == 0) &&
           name[3] >= L'1' && name[3] <= L'8';
}

std::wstring SimState::FolderFor(HMODULE module) {
    wchar_t value[MAX_PATH];
    const DWORD length = GetEnvironmentVariableW(kEnvironmentVariable, value, MAX_PATH);
    if (length > 0 && length < MAX_PATH) {
        return value;
    }
    std::wstring path(MAX_PATH, L'\0');
    DWORD size = 0;
    while ((size = GetModuleFileNameW(module, &path[0], DWORD(path.size()))) == path.size()) {
        path.resize(path.size() * 2);
    }
    path.resize(size);
    return path.substr(0, path.find_last_of(L"\\/") + 1) + L"simstate";
}

bool SimState::EnsureCreated(std::wstring& why) const {
    const std::wstring cards = m_folder + L"\\cards";
    if (GetFileAttributesW((m_folder + L"\\readers.txt").c_str()) != INVALID_FILE_ATTRIBUTES) {
        return true;
    }
    CreateDirectoryW(m_folder.c_str(), nullptr);
    CreateDirectoryW(cards.c_str(), nullptr);
    const bool ok =
        WriteText(m_folder + L"\\field.txt", L"") &&
        SaveCard(L"blank1k", MifareCard::BlankDump(CardKind::Mifare1K, {0x5A, 0x3C, 0x0F, 0x11})) &&
        SaveCard(L"blank4k", MifareCard::BlankDump(CardKind::Mifare4K, {0x7E, 0x21, 0x94, 0xC2})) &&
        WriteText(m_folder + L"\\readers.txt", L"COM1\nUSB1\n");
    if (!ok) {
        why = L"cannot create the simulator state in " + m_folder;
    }
    return ok;
}

std::vector<std::wstring> SimState::Readers() const {
    std::vector<std::wstring> readers;
    for (const auto& fields : ReadLines(m_folder + L"\\readers.txt")) {
        if (IsSimulatedPort(fields[0])) {
            readers.push_back(NormalizePort(fields[0]));
        }
    }
    return readers;
}

bool SimState::HasReader(const std::wstring& port) const {
    const std::vector<std::wstring> readers = Readers();
    return std::find(readers.begin(), readers.end(), NormalizePort(port)) != readers.end();
}

std::vector<FieldEntry> SimState::Field() const {
    std::vector<FieldEntry> field;
    for (const auto& fields : ReadLines(m_folder + L"\\field.txt")) {
        if (fields.size() >= 2) {
            field.push_back({NormalizePort(fields[0]), fields[1]});
        }
    }
    return field;
}

bool SimState::WriteField(const std::vector<FieldEntry>& field) const {
    std::wstring text;
    for (const FieldEntry& entry : field) {
        text += entry.port + L" " + entry.card + L"\n";
    }
    return WriteText(m_folder + L"\\field.txt", text);
}

bool SimState::PutCard(const std::wstring& port, const std::wstring& card,
                       std::wstring& why) const {
    if (!IsSimulatedPort(port)) {
        why = L"not a reader port: " + port + L" (COM1-COM8, USB1-USB8)";
        return false;
    }
    if (!HasReader(port)) {
        why = L"no reader on " + NormalizePort(port) + L" (attach one with: readersim reader add " +
              NormalizePort(port) + L")";
        return false;
    }
    MifareCard loaded;
    if (!LoadCard(card, loaded, why)) {
        return false;
    }
    std::vector<FieldEntry> field = Field();
    for (const FieldEntry& entry : field) {
        if (entry.card == card) {
            why = L"card " + card + L" already lies on " + entry.port;
            return false;
        }
    }
    field.push_back({NormalizePort(port), card});
    if (!WriteField(field)) {
        why = L"cannot write " + m_folder + L"\\field.txt";
        return false;
    }
    return true;
}

bool SimState::TakeCard(const std::wstring& port, const std::wstring& card) const {
    std::vector<FieldEntry> field = Field();
    const auto removed = std::remove_if(field.begin(), field.end(), [&](const FieldEntry& e) {
        return e.port == NormalizePort(port) && (card.empty() || e.card == card);
    });
    field.erase(removed, field.end());
    return WriteField(field);
}

bool SimState::SetReader(const std::wstring& port, bool attached) const {
    std::vector<std::wstring> readers = Readers();
    readers.erase(std::remove(readers.begin(), readers.end(), NormalizePort(port)), readers.end());
    if (attached) {
        readers.push_back(NormalizePort(port));
    }
    std::wstring text;
    for (const std::wstring& reader : readers) {
        text += reader + L"\n";
    }
    return WriteText(m_folder + L"\\readers.txt", text);
}

std::wstring SimState::CardPath(const std::wstring& card) const {
    return m_folder + L"\\cards\\" + card + L".mfd";
}

bool SimState::CardExists(const std::wstring& card) const {
    return GetFileAttributesW(CardPath(card).c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::vector<std::wstring> SimState::Cards() const {
    std::vector<std::wstring> cards;
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW((m_folder + L"\\cards\\*.mfd").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) {
        return cards;
    }
    do {
        std::wstring name = found.cFileName;
        cards.push_back(name.substr(0, name.size() - 4));
    } while (FindNextFileW(search, &found));
    FindClose(search);
    std::sort(cards.begin(), cards.end());
    return cards;
}

bool SimState::LoadCard(const std::wstring& card, MifareCard& result, std::wstring& why) const {
    std::vector<BYTE> dump;
    if (!ReadWholeFile(CardPath(card), dump)) {
        why = L"cannot read the card dump " + CardPath(card);
        return false;
    }
    if (!MifareCard::FromDump(std::move(dump), result, why)) {
        why = CardPath(card) + L": " + why;
        return false;
    }
    return true;
}

bool SimState::SaveCard(const std::wstring& card, const std::vector<BYTE>& dump) const {
    return WriteWholeFile(CardPath(card), dump);
}

} // namespace readersim
