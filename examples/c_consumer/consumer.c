/* A C program on readerkit.dll. It watches a reader for a card (the port
 * given after the program's name on its command line, COM1 when none: a
 * PC/SC reader is "PCSC:" and its name, quoted when it has spaces), reads and writes
 * a block of the Mifare card that arrives, shows the text and the name of a wrong key's
 * status, and prints the layout of the interface's structs.
 *
 * It is built both by MinGW and for the Visual C++ ABI with no C runtime at
 * all, so it uses nothing but the kit and a few system calls, declared here
 * (no Windows SDK needed): no printf, no memset, no large local arrays.
 * Exit code 0 when every step gave what it should. */
#include "readerkit/readerkit_c.h"

#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32) && !defined(_WIN64)
#define SYSTEM_CALL __stdcall
#else
#define SYSTEM_CALL
#endif

__declspec(dllimport) void* SYSTEM_CALL GetStdHandle(uint32_t which);
__declspec(dllimport) int SYSTEM_CALL
    WriteFile(void* file, const void* bytes, uint32_t count, uint32_t* written, void* overlapped);
__declspec(dllimport) void* SYSTEM_CALL
    CreateEventW(void* security, int manualReset, int initialState, const wchar_t* name);
__declspec(dllimport) int SYSTEM_CALL SetEvent(void* event);
__declspec(dllimport) uint32_t SYSTEM_CALL WaitForSingleObject(void* handle, uint32_t ms);
__declspec(dllimport) void SYSTEM_CALL ExitProcess(uint32_t code);
__declspec(dllimport) wchar_t* SYSTEM_CALL GetCommandLineW(void);

#define STD_OUTPUT ((uint32_t)-11)
#define WAIT_LIMIT 15000u

static int failures = 0;

static void print(const char* text) {
    uint32_t length = 0, written = 0;
    while (text[length] != '\0') {
        ++length;
    }
    WriteFile(GetStdHandle(STD_OUTPUT), text, length, &written, NULL);
}

static void print_number(long number) {
    char digits[24];
    int at = 23;
    unsigned long rest = number < 0 ? 0ul - (unsigned long)number : (unsigned long)number;
    digits[at] = '\0';
    do {
        digits[--at] = (char)('0' + rest % 10);
        rest /= 10;
    } while (rest != 0);
    if (number < 0) {
        digits[--at] = '-';
    }
    print(digits + at);
}

static void print_hex(const uint8_t* bytes, unsigned count) {
    static const char hex[] = "0123456789ABCDEF";
    char pair[3];
    unsigned i;
    pair[2] = '\0';
    for (i = 0; i < count; ++i) {
        pair[0] = hex[bytes[i] >> 4];
        pair[1] = hex[bytes[i] & 15];
        print(pair);
    }
}

/* The status's text; the kit's English texts are ASCII. */
static void print_status_text(int32_t status) {
    wchar_t text[128];
    char narrow[2];
    uint32_t i;
    rk_error_text(status, text, 128);
    narrow[1] = '\0';
    for (i = 0; text[i] != 0; ++i) {
        narrow[0] = text[i] < 128 ? (char)text[i] : '?';
        print(narrow);
    }
}

/* Prints "what: status" and counts a failure when it is not the expected one. */
static int32_t expect(const char* what, int32_t status, int32_t expected) {
    print(what);
    print(": ");
    print_number(status);
    if (status != expected) {
        print(" (expected ");
        print_number(expected);
        print(")");
        ++failures;
    }
    print("\n");
    return status;
}

struct watch_state {
    rk_reader* reader;
    void* arrived;
    uint32_t card_type;
    int32_t unwatch_inside;
};

static void RK_CALL on_card(void* context, const rk_card_event* event) {
    struct watch_state* state = (struct watch_state*)context;
    if (event->arrived && state->card_type == 0) {
        state->card_type = event->card_type;
        state->unwatch_inside = rk_unwatch(state->reader);
        SetEvent(state->arrived);
    }
}

static void print_layout(void) {
    print("layout rk_card_info size=");
    print_number((long)sizeof(rk_card_info));
    print(" type=");
    print_number((long)offsetof(rk_card_info, type));
    print(" uid_length=");
    print_number((long)offsetof(rk_card_info, uid_length));
    print(" uid=");
    print_number((long)offsetof(rk_card_info, uid));
    print(" sector_count=");
    print_number((long)offsetof(rk_card_info, sector_count));
    print(" data_block_count=");
    print_number((long)offsetof(rk_card_info, data_block_count));
    print(" reserved=");
    print_number((long)offsetof(rk_card_info, reserved));
    print("\nlayout rk_card_event size=");
    print_number((long)sizeof(rk_card_event));
    print(" arrived=");
    print_number((long)offsetof(rk_card_event, arrived));
    print(" card_type=");
    print_number((long)offsetof(rk_card_event, card_type));
    print("\nlayout rk_data_write_report size=");
    print_number((long)sizeof(rk_data_write_report));
    print(" written=");
    print_number((long)offsetof(rk_data_write_report, written));
    print(" unknown=");
    print_number((long)offsetof(rk_data_write_report, unknown));
    print(" not_written=");
    print_number((long)offsetof(rk_data_write_report, not_written));
    print(" blocks=");
    print_number((long)offsetof(rk_data_write_report, blocks));
    print("\n");
}

/* The port named on the command line: what follows the program's name,
 * without the quotes around it; COM1 when nothing does. */
static const wchar_t* port_argument(wchar_t* port, unsigned room) {
    const wchar_t* at = GetCommandLineW();
    unsigned length = 0;
    wchar_t quote = *at == L'"' ? L'"' : L' ';
    at += quote == L'"' ? 1 : 0;
    while (*at != 0 && *at != quote) {
        ++at;
    }
    at += *at != 0 ? 1 : 0;
    while (*at == L' ') {
        ++at;
    }
    quote = *at == L'"' ? L'"' : 0;
    at += quote != 0 ? 1 : 0;
    while (*at != 0 && *at != quote && length + 1 < room) {
        port[length++] = *at++;
    }
    while (length > 0 && port[length - 1] == L' ') {
        --length;
    }
    port[length] = 0;
    return length > 0 ? port : L"COM1";
}

static int run(void) {
    rk_reader* reader = NULL;
    wchar_t port_buffer[160];
    const wchar_t* port = port_argument(port_buffer, 160);
    rk_card_info card;
    struct watch_state state;
    uint8_t key[6], wrong[6], written[16], read[16];
    int32_t status;
    unsigned i;

    print_layout();
    if (expect("open", rk_open(port, &reader), RK_OK) != RK_OK) {
        return 1;
    }
    state.reader = reader;
    state.arrived = CreateEventW(NULL, 1, 0, NULL);
    state.card_type = 0;
    state.unwatch_inside = 0;
    expect("watch", rk_watch(reader, on_card, &state), RK_OK);
    if (WaitForSingleObject(state.arrived, WAIT_LIMIT) != 0) {
        print("no card arrived\n");
        ++failures;
    }
    print("arrival of card type ");
    print_number((long)state.card_type);
    print("\n");
    expect("unwatch inside the callback", state.unwatch_inside, RK_E_IN_CALLBACK);
    expect("unwatch", rk_unwatch(reader), RK_OK);

    expect("connect card", rk_connect_card(reader, &card), RK_OK);
    print("card type ");
    print_number((long)card.type);
    print(", serial number ");
    print_hex(card.uid, card.uid_length);
    print(", ");
    print_number((long)card.sector_count);
    print(" sectors\n");

    expect("access key", rk_access_key(L"", key), RK_OK);
    expect("login", rk_login(reader, 1, 'A', key), RK_OK);
    for (i = 0; i < 16; ++i) {
        written[i] = (uint8_t)(0xC0 + i);
        read[i] = 0;
    }
    expect("write block 4", rk_write_block(reader, 4, written), RK_OK);
    expect("read block 4", rk_read_block(reader, 4, read), RK_OK);
    print("block 4: ");
    print_hex(read, 16);
    print("\n");
    for (i = 0; i < 16; ++i) {
        if (read[i] != written[i]) {
            print("block 4 is not what was written\n");
            ++failures;
            break;
        }
    }

    for (i = 0; i < 6; ++i) {
        wrong[i] = (uint8_t)i;
    }
    status = expect("login with a wrong key", rk_login(reader, 2, 'A', wrong), -4011);
    print("its text: ");
    print_status_text(status);
    print("\nits name: ");
    print(rk_status_name(status) != NULL ? rk_status_name(status) : "(none)");
    print("\n");

    expect("release card", rk_release_card(reader), RK_OK);
    expect("close", rk_close(reader), RK_OK);
    print(failures == 0 ? "all as expected\n" : "FAILED\n");
    return failures == 0 ? 0 : 1;
}

#if defined(_MSC_VER)
/* No C runtime: the program's entry point is its own. */
void __cdecl mainCRTStartup(void) {
    ExitProcess((uint32_t)run());
}
#else
int main(void) {
    return run();
}
#endif
