#include "readerkit/errors/MessageTables.h"

#include "readerkit/readerkit_c.h"

#include <iterator>

namespace {

// Both texts must be non-null, because LookUp builds a std::wstring straight from the chosen
// pointer.
struct MessageEntry {
    LONG code;
    const wchar_t* english;
    const wchar_t* russian;
};

const MessageEntry kKitMessages[] = {
    {0, L"Invalid parameter", L"Недопустимый параметр"},
    {1, L"Reader was not connected", L"Не было выполнено подключение к ридеру"},
    {2, L"Action is not allowed when reader is connected",
     L"Действие недопустимо пока подключен ридер"},
    {3, L"Card was not connected", L"Не было выполнено подключение к карте"},
    {4, L"Reader name was not set", L"Не задано имя считывателя"},
    {5, L"Reader type is not supported", L"Данный тип считывателя не поддерживается"},
    {6, L"Requested operation requires additional DLL that is missing or cannot be loaded",
     L"Для выполнения операции требуется дополнительная DLL, которая отсутствует или не может "
     L"быть загружена."},
    {7, L"Operation is not supported", L"Операция не поддерживается"},
    {8, L"Unexpected response received from token", L"Непредвиденный ответ электронного ключа"},
    {9, L"Token access code is incorrect", L"Код доступа к электронному ключу неверен"},
    {10, L"Access code is too long", L"Превышение максимальной длины кода доступа"},
    {11, L"Token access denied", L"Доступ к электронному ключу запрещен"},
    {12, L"Unsupported token type", L"Неверный тип электронного ключа"},
    {13, L"Access code contains a character that the code page cannot represent",
     L"Код доступа содержит символ, которого нет в кодовой странице"},
    {14, L"The card is not formatted for NDEF: no application directory lists an NDEF sector",
     L"Карта не размечена для NDEF: нет каталога приложений с NDEF-секторами"},
    {15, L"The card's NDEF data is malformed", L"Данные NDEF на карте повреждены"},
    {16, L"The NDEF message does not fit on the card", L"Сообщение NDEF не помещается на карте"},
    {17, L"The smart card service (PC/SC) is not running",
     L"Служба смарт-карт (PC/SC) не запущена"},
    {18, L"The PC/SC reader is not available: it was unplugged, or no reader has that name",
     L"Считыватель PC/SC недоступен: он отключен или считывателя с таким именем нет"},
    {19,
     L"This reader cannot increment or decrement a value block (PC/SC readers have no such "
     L"command)",
     L"Этот считыватель не умеет увеличивать и уменьшать значение V-блока (у считывателей PC/SC "
     L"нет такой команды)"},
    {20, L"PC/SC readers keep no stored keys: give the key with the login",
     L"Считыватели PC/SC не хранят ключи: передайте ключ при аутентификации"},
    {21, L"The trailer would make the sector unchangeable for good; confirm it to write it",
     L"Трейлер сделал бы сектор неизменяемым навсегда; подтвердите запись, чтобы записать его"},
    {22, L"The NDEF message given is malformed", L"Переданное сообщение NDEF повреждено"},
    {23, L"The card holds an NDEF message: erase it before formatting the card",
     L"На карте есть сообщение NDEF: сотрите его, прежде чем размечать карту"},
    {24, L"The card's NDEF data is read-only", L"Данные NDEF на карте доступны только для чтения"},
    {25, L"This reader has no such operation (not on this bus)",
     L"У этого считывателя нет такой операции (не на этой шине)"},
    {26, L"The card is in use by another program", L"Карта используется другой программой"},
};

// Codes must fit in 16 bits, since DriverErrorText takes an INT16. Some texts repeat, such as
// those of -3020 and -4033, so the text alone does not identify the code.
const MessageEntry kDriverMessages[] = {
    {-1000, L"Internal error in ACR120*.DLL", L"Внутренняя ошибка ACR120*.DLL"},
    {-2000, L"The port is invalid", L"Неправильный порт"},
    {-2010, L"The port is occupied", L"Порт занят"},
    {-2020, L"The handle is invalid", L"Неправильный handle"},
    {-2030, L"Invalid parameter", L"Неправильный параметр"},
    {-3000, L"No card in reachable range or card is not selected",
     L"Нет карты в пределах поля ридера или карта не выбрана"},
    {-3010, L"Read fail after operation", L"Ошибка чтения после операции"},
    {-3020, L"Invalid value block format", L"Неправильный формат V-блока"},
    {-3030, L"Operation failed", L"Операция завершилась с ошибкой"},
    {-3040, L"Unknown reader error", L"Непредвиденная ошибка ридера"},
    {-4010, L"Invalid stored key format", L"Неправильный формат сохраненного ключа"},
    {-4011, L"Login failed", L"Ошибка аутентификации"},
    {-4012, L"The operation or access is not authorized", L"Доступ запрещен"},
    {-4020, L"Reader can't read after write operation", L"Ошибка чтения после записи"},
    {-4030, L"Decrement failure (empty)", L"Ошибка при уменьшении значения V-блока"},
    {-4031, L"Increment overflow", L"Переполнение при увеличении значения V-блока"},
    {-4032, L"Value operation failure", L"Ошибка операции с V-блоком"},
    {-4033, L"Invalid value block format", L"Неправильный формат V-блока"},
    {-4034, L"Value access failure", L"Ошибка доступа к V-блоку"},
};

// Code 0 here is unrelated to code 0 of the kit table, "Invalid parameter", so the tables cannot
// be merged.
const MessageEntry kMifareMessages[] = {
    {0, L"Direct writes to T-blocks disallowed for safety reasons",
     L"В целях предотвращения повреждения карты прямая запись в T-блоки запрещена"},
};

// The C interface's own statuses; its other HRESULTs (out of memory among
// them) take the system's text.
const MessageEntry kInterfaceMessages[] = {
    {RK_OK, L"Success", L"Успешно"},
    {RK_E_NULL_POINTER, L"A pointer argument that must be given is null",
     L"Обязательный указатель не задан (null)"},
    {RK_E_INVALID_ARGUMENT, L"An argument is outside its range",
     L"Значение аргумента вне допустимого диапазона"},
    {RK_E_BUFFER_TOO_SMALL, L"The buffer is too small", L"Буфер слишком мал"},
    {RK_E_ALREADY_WATCHING, L"The reader is being watched already",
     L"Считыватель уже отслеживается"},
    {RK_E_IN_CALLBACK, L"Not allowed in the reader's own watch callback",
     L"Недопустимо в обработчике событий этого же считывателя"},
    {RK_E_READER_CLOSING, L"The reader is being closed by another thread",
     L"Считыватель закрывается другим потоком"},
    {RK_E_READER_CLOSED, L"The reader is closed", L"Считыватель закрыт"},
    {RK_E_NO_SUCH_PORT, L"No such port: COM1–COM8, USB1–USB8, or PCSC: and a reader's name",
     L"Нет такого порта: COM1–COM8, USB1–USB8 или PCSC: и имя считывателя"},
    {RK_E_UNEXPECTED, L"An unexpected failure that the kit does not describe",
     L"Непредвиденная ошибка, которую библиотека не описывает"},
};

// N is deduced from the array, so a table can grow without a separate count. The scan takes the
// first match: row order is free, but a second row with the same code would never be reached.
template <size_t N> const MessageEntry* FindMessage(const MessageEntry (&table)[N], LONG code) {
    for (const MessageEntry& entry : table) {
        if (entry.code == code) {
            return &entry;
        }
    }
    // Null is the only sign of a missing code, as 0 is a valid code in two tables.
    return nullptr;
}

template <size_t N>
std::wstring LookUp(const MessageEntry (&table)[N], LONG code, bool russian,
                    const wchar_t* unknownEnglish, const wchar_t* unknownRussian) {
    if (const MessageEntry* entry = FindMessage(table, code)) {
        return russian ? entry->russian : entry->english;
    }
    // The number is appended directly, so the unknown texts must end in a space. Its sign is kept:
    // driver code -5000 gives "ACR120 API error -5000".
    return (russian ? unknownRussian : unknownEnglish) + std::to_wstring(code);
}

template <size_t N> std::vector<LONG> CodesOf(const MessageEntry (&table)[N]) {
    std::vector<LONG> codes;
    for (const MessageEntry& entry : table) {
        codes.push_back(entry.code);
    }
    return codes;
}

} // namespace

bool ThreadUsesRussian() noexcept {
    const LANGID language = LANGIDFROMLCID(GetThreadLocale());
    // Comparing only the primary language ignores the region: 0x0419 and 0x0819 both reduce to
    // 0x19, which is LANG_RUSSIAN.
    return PRIMARYLANGID(language) == LANG_RUSSIAN;
}

std::wstring KitErrorText(LONG code, bool russian) {
    return LookUp(kKitMessages, code, russian, L"Unknown error ", L"Неизвестная ошибка ");
}

std::wstring DriverErrorText(INT16 code, bool russian) {
    // Widening the INT16 to LONG keeps the sign, so -4011 still matches its row.
    return LookUp(kDriverMessages, code, russian, L"ACR120 API error ", L"Ошибка ACR120 API ");
}

std::wstring MifareErrorText(LONG code, bool russian) {
    return LookUp(kMifareMessages, code, russian, L"Unknown error ", L"Неизвестная ошибка ");
}

bool IsKitErrorCode(LONG code) noexcept {
    return FindMessage(kKitMessages, code) != nullptr;
}

bool IsMifareErrorCode(LONG code) noexcept {
    return FindMessage(kMifareMessages, code) != nullptr;
}

const wchar_t* InterfaceStatusText(LONG status, bool russian) noexcept {
    const MessageEntry* entry = FindMessage(kInterfaceMessages, status);
    return entry == nullptr ? nullptr : russian ? entry->russian : entry->english;
}

std::vector<LONG> KitErrorCodes() {
    return CodesOf(kKitMessages);
}

std::vector<LONG> DriverErrorCodes() {
    return CodesOf(kDriverMessages);
}

std::vector<LONG> MifareErrorCodes() {
    return CodesOf(kMifareMessages);
}

std::vector<LONG> InterfaceStatuses() {
    return CodesOf(kInterfaceMessages);
}
