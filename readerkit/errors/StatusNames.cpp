#include "readerkit/errors/StatusNames.h"

#include "readerkit/readerkit_c.h"

#include <cstring>

namespace {

struct CStatusName {
    int32_t status;
    const char* name;
};

// The header's macro as a row: its value and its name.
#define RK_NAMED(name) name, #name

// Every name of readerkit_c.h, in its order there.
const CStatusName kStatusNames[] = {
    {RK_NAMED(RK_OK)},
    {RK_NAMED(RK_E_OUT_OF_MEMORY)},
    {RK_NAMED(RK_E_NULL_POINTER)},
    {RK_NAMED(RK_E_INVALID_ARGUMENT)},
    {RK_NAMED(RK_E_BUFFER_TOO_SMALL)},
    {RK_NAMED(RK_E_ALREADY_WATCHING)},
    {RK_NAMED(RK_E_IN_CALLBACK)},
    {RK_NAMED(RK_E_READER_CLOSING)},
    {RK_NAMED(RK_E_READER_CLOSED)},
    {RK_NAMED(RK_E_NO_SUCH_PORT)},
    {RK_NAMED(RK_E_UNEXPECTED)},
    {RK_NAMED(RK_E_DRIVER_INTERNAL)},
    {RK_NAMED(RK_E_DRIVER_PORT_INVALID)},
    {RK_NAMED(RK_E_DRIVER_PORT_OCCUPIED)},
    {RK_NAMED(RK_E_DRIVER_HANDLE_INVALID)},
    {RK_NAMED(RK_E_DRIVER_PARAMETER_INVALID)},
    {RK_NAMED(RK_E_DRIVER_NO_CARD)},
    {RK_NAMED(RK_E_DRIVER_READ_AFTER_OPERATION)},
    {RK_NAMED(RK_E_DRIVER_VALUE_BLOCK_FORMAT)},
    {RK_NAMED(RK_E_DRIVER_OPERATION_FAILED)},
    {RK_NAMED(RK_E_DRIVER_UNKNOWN_READER_ERROR)},
    {RK_NAMED(RK_E_DRIVER_STORED_KEY_FORMAT)},
    {RK_NAMED(RK_E_DRIVER_LOGIN_FAILED)},
    {RK_NAMED(RK_E_DRIVER_NOT_AUTHORIZED)},
    {RK_NAMED(RK_E_DRIVER_READ_AFTER_WRITE)},
    {RK_NAMED(RK_E_DRIVER_DECREMENT_EMPTY)},
    {RK_NAMED(RK_E_DRIVER_INCREMENT_OVERFLOW)},
    {RK_NAMED(RK_E_DRIVER_VALUE_OPERATION)},
    {RK_NAMED(RK_E_DRIVER_VALUE_FORMAT)},
    {RK_NAMED(RK_E_DRIVER_VALUE_ACCESS)},
    {RK_NAMED(RK_E_KIT_INVALID_PARAMETER)},
    {RK_NAMED(RK_E_KIT_READER_NOT_CONNECTED)},
    {RK_NAMED(RK_E_KIT_READER_CONNECTED)},
    {RK_NAMED(RK_E_KIT_CARD_NOT_CONNECTED)},
    {RK_NAMED(RK_E_KIT_READER_NAME_NOT_SET)},
    {RK_NAMED(RK_E_KIT_READER_TYPE_NOT_SUPPORTED)},
    {RK_NAMED(RK_E_KIT_DLL_MISSING)},
    {RK_NAMED(RK_E_KIT_NOT_SUPPORTED)},
    {RK_NAMED(RK_E_KIT_UNEXPECTED_TOKEN_RESPONSE)},
    {RK_NAMED(RK_E_KIT_TOKEN_CODE_INCORRECT)},
    {RK_NAMED(RK_E_KIT_ACCESS_CODE_TOO_LONG)},
    {RK_NAMED(RK_E_KIT_TOKEN_ACCESS_DENIED)},
    {RK_NAMED(RK_E_KIT_UNSUPPORTED_TOKEN_TYPE)},
    {RK_NAMED(RK_E_KIT_ACCESS_CODE_NOT_IN_CODE_PAGE)},
    {RK_NAMED(RK_E_KIT_NDEF_NOT_FORMATTED)},
    {RK_NAMED(RK_E_KIT_NDEF_MALFORMED)},
    {RK_NAMED(RK_E_KIT_NDEF_TOO_LARGE)},
    {RK_NAMED(RK_E_KIT_SMART_CARD_SERVICE)},
    {RK_NAMED(RK_E_KIT_READER_UNAVAILABLE)},
    {RK_NAMED(RK_E_KIT_NO_VALUE_CHANGE)},
    {RK_NAMED(RK_E_KIT_NO_STORED_KEYS)},
    {RK_NAMED(RK_E_KIT_IRREVERSIBLE_NOT_CONFIRMED)},
    {RK_NAMED(RK_E_KIT_NDEF_MESSAGE_MALFORMED)},
    {RK_NAMED(RK_E_KIT_NDEF_NOT_EMPTY)},
    {RK_NAMED(RK_E_KIT_NDEF_READ_ONLY)},
    {RK_NAMED(RK_E_KIT_NOT_ON_THIS_BUS)},
    {RK_NAMED(RK_E_KIT_CARD_IN_USE)},
    {RK_NAMED(RK_E_MIFARE_TBLOCK_WRITE)},
};

#undef RK_NAMED

// What a code leaves out of a name: the interface's prefix, then a table's.
const char* const kInterfacePrefixes[] = {"RK_E_", "RK_"};
const char* const kTablePrefixes[] = {"KIT_", "DRIVER_", "MIFARE_"};

const char* WithoutPrefix(const char* name, const char* prefix) noexcept {
    const size_t length = std::strlen(prefix);
    return std::strncmp(name, prefix, length) == 0 ? name + length : nullptr;
}

} // namespace

const char* StatusName(int32_t status) noexcept {
    for (const CStatusName& entry : kStatusNames) {
        if (entry.status == status) {
            return entry.name;
        }
    }
    return nullptr;
}

const char* StatusCode(int32_t status) noexcept {
    const char* code = StatusName(status);
    if (code == nullptr) {
        return status < -32768 ? "SYSTEM_ERROR" : status < 0 ? "DRIVER_ERROR" : "UNKNOWN_STATUS";
    }
    for (const char* prefix : kInterfacePrefixes) {
        if (const char* rest = WithoutPrefix(code, prefix)) {
            code = rest;
            break;
        }
    }
    for (const char* prefix : kTablePrefixes) {
        if (const char* rest = WithoutPrefix(code, prefix)) {
            return rest;
        }
    }
    return code;
}
