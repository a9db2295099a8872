/** @file
 * The reader kit's plain C interface: readerkit.dll, for programs of any
 * compiler or language. C89; it needs only <stddef.h> and <stdint.h>.
 *
 * Every function but rk_close, rk_error_text, rk_reader_error_text and
 * rk_status_name returns an int32_t status:
 *   0                      success
 *   -1000 ... -4034        the driver's result as it gave it (any other
 *                          negative code above -32768 is the driver's too)
 *   10000 + k              kit error k (RK_KIT_ERROR + k)
 *   20000 + m              Mifare error m (RK_MIFARE_ERROR + m)
 *   an HRESULT             a system error: a Win32 error e as
 *                          HRESULT_FROM_WIN32(e); out of memory E_OUTOFMEMORY;
 *                          the interface's own failures below
 * rk_error_text turns a status into its message, in the calling thread's
 * language (Russian or English).
 *
 * Every status that has a message of the kit's has a name below, one rule a
 * table; no status has two names, and no name is two statuses' (the names
 * stay unique without their table's prefix too):
 *   RK_OK, RK_E_<name>     the interface's own, out of memory and a failure
 *                          the kit does not describe among them
 *   RK_E_DRIVER_<name>     a driver result the kit has a text for, as the
 *                          driver gave it
 *   RK_E_KIT_<name>        kit error k, KERR_<name> = k of KitErrorCode
 *                          (readerkit/errors/KitExceptions.h): RK_KIT_ERROR + k
 *   RK_E_MIFARE_<name>     Mifare error m, MERR_<name> = m of
 *                          MifareErrorCode: RK_MIFARE_ERROR + m
 * A driver result the kit has no text for, and a system error other than the
 * interface's own (any other HRESULT), have no name. rk_status_name gives a
 * status's name as text.
 *
 * A buffer and its size go together, by one rule for every function: a null
 * buffer comes with a size of 0, else the status is RK_E_NULL_POINTER before
 * anything is done; a size too small for the answer is RK_E_BUFFER_TOO_SMALL,
 * with *needed holding the size needed (needed may be null) and nothing
 * written. Nothing is read or written past the size given.
 *
 * The driver libraries ACR120.dll and ACR120U.dll are loaded from the
 * directory of readerkit.dll, never from the host program's.
 *
 * On x86 the functions and the watch callback are __stdcall; the DLL exports
 * them under undecorated names (rk_open), and decorated too (rk_open@8) for
 * MinGW's import library. */
#ifndef READERKIT_C_H
#define READERKIT_C_H

#include <stddef.h>
#include <stdint.h>

#include "readerkit/readerkit_version.h"

#if defined(_WIN32) && !defined(_WIN64)
/** The calling convention of every function and of the watch callback:
 * __stdcall on x86, the platform's one on x64. */
#define RK_CALL __stdcall
#else
#define RK_CALL
#endif

#if defined(RK_BUILDING_DLL)
#define RK_API __declspec(dllexport)
#else
/** Every function is imported from readerkit.dll. */
#define RK_API __declspec(dllimport)
#endif

#ifdef __cplusplus
extern "C" {
#endif

/** Success. */
#define RK_OK 0
/** Kit error k is RK_KIT_ERROR + k (readerkit/errors/KitExceptions.h). */
#define RK_KIT_ERROR 10000
/** Mifare error m is RK_MIFARE_ERROR + m. */
#define RK_MIFARE_ERROR 20000
/** E_OUTOFMEMORY */
#define RK_E_OUT_OF_MEMORY ((int32_t)0x8007000EL)
/** E_POINTER: a pointer argument that must not be null was. */
#define RK_E_NULL_POINTER ((int32_t)0x80004003L)
/** E_INVALIDARG: an argument out of its range (a key type other than 'A'
 * or 'B', say). */
#define RK_E_INVALID_ARGUMENT ((int32_t)0x80070057L)
/** HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER): rk_ports' buffer. */
#define RK_E_BUFFER_TOO_SMALL ((int32_t)0x8007007AL)
/** HRESULT_FROM_WIN32(ERROR_ALREADY_INITIALIZED): rk_watch on a reader that
 * is watched already. */
#define RK_E_ALREADY_WATCHING ((int32_t)0x800704DFL)
/** HRESULT_FROM_WIN32(ERROR_POSSIBLE_DEADLOCK): rk_unwatch or rk_close of a
 * reader from its own watch callback. */
#define RK_E_IN_CALLBACK ((int32_t)0x8007046BL)
/** HRESULT_FROM_WIN32(ERROR_OPERATION_ABORTED): a call on a reader that
 * another thread is closing. */
#define RK_E_READER_CLOSING ((int32_t)0x800703E3L)
/** HRESULT_FROM_WIN32(ERROR_INVALID_HANDLE): a binding's reader object used
 * after its close. No function here returns it (a handle rk_close freed is no
 * handle); the bindings (the JavaScript package) refuse such a call with it,
 * and rk_error_text gives its text. */
#define RK_E_READER_CLOSED ((int32_t)0x80070006L)
/** HRESULT_FROM_WIN32(ERROR_BAD_UNIT): rk_open of a name that is no port:
 * COM1-COM8, USB1-USB8, or PCSC: and a reader's name. */
#define RK_E_NO_SUCH_PORT ((int32_t)0x80070014L)
/** E_UNEXPECTED: a failure the kit does not describe. */
#define RK_E_UNEXPECTED ((int32_t)0x8000FFFFL)

/* The driver results the kit has a text for, as the driver gives them. */
/** -1000: an internal error of the driver library. */
#define RK_E_DRIVER_INTERNAL (-1000)
/** -2000: the port is invalid. */
#define RK_E_DRIVER_PORT_INVALID (-2000)
/** -2010: the port is occupied. */
#define RK_E_DRIVER_PORT_OCCUPIED (-2010)
/** -2020: the reader handle is invalid. */
#define RK_E_DRIVER_HANDLE_INVALID (-2020)
/** -2030: a parameter the driver refused. */
#define RK_E_DRIVER_PARAMETER_INVALID (-2030)
/** -3000: no card in the field, or the card is not selected. */
#define RK_E_DRIVER_NO_CARD (-3000)
/** -3010: the read after the operation failed. */
#define RK_E_DRIVER_READ_AFTER_OPERATION (-3010)
/** -3020: the block is no value block. */
#define RK_E_DRIVER_VALUE_BLOCK_FORMAT (-3020)
/** -3030: the operation failed. */
#define RK_E_DRIVER_OPERATION_FAILED (-3030)
/** -3040: an error of the reader the driver does not know. */
#define RK_E_DRIVER_UNKNOWN_READER_ERROR (-3040)
/** -4010: a stored key of an invalid format. */
#define RK_E_DRIVER_STORED_KEY_FORMAT (-4010)
/** -4011: the login failed: a wrong key, or no such sector. */
#define RK_E_DRIVER_LOGIN_FAILED (-4011)
/** -4012: the card refused the operation, or the login halted it. */
#define RK_E_DRIVER_NOT_AUTHORIZED (-4012)
/** -4020: the reader cannot read after the write. */
#define RK_E_DRIVER_READ_AFTER_WRITE (-4020)
/** -4030: a decrement below 0. */
#define RK_E_DRIVER_DECREMENT_EMPTY (-4030)
/** -4031: an increment past the largest value. */
#define RK_E_DRIVER_INCREMENT_OVERFLOW (-4031)
/** -4032: a value operation failed. */
#define RK_E_DRIVER_VALUE_OPERATION (-4032)
/** -4033: the value block's format is invalid. */
#define RK_E_DRIVER_VALUE_FORMAT (-4033)
/** -4034: the value block's access failed. */
#define RK_E_DRIVER_VALUE_ACCESS (-4034)

/* The kit errors, RK_KIT_ERROR + k. */
/** Kit error 0: an argument out of its range (a sector or block beyond the card, say). */
#define RK_E_KIT_INVALID_PARAMETER (RK_KIT_ERROR + 0)
/** Kit error 1: the reader is not open. */
#define RK_E_KIT_READER_NOT_CONNECTED (RK_KIT_ERROR + 1)
/** Kit error 2: not allowed while the reader is open. */
#define RK_E_KIT_READER_CONNECTED (RK_KIT_ERROR + 2)
/** Kit error 3: no card session, or the card is no longer the one selected. */
#define RK_E_KIT_CARD_NOT_CONNECTED (RK_KIT_ERROR + 3)
/** Kit error 4: the reader has no port name. */
#define RK_E_KIT_READER_NAME_NOT_SET (RK_KIT_ERROR + 4)
/** Kit error 5: a port name of no reader kind. */
#define RK_E_KIT_READER_TYPE_NOT_SUPPORTED (RK_KIT_ERROR + 5)
/** Kit error 6: an ACR120 driver library is missing or incomplete. */
#define RK_E_KIT_DLL_MISSING (RK_KIT_ERROR + 6)
/** Kit error 7: an operation the kit does not do. */
#define RK_E_KIT_NOT_SUPPORTED (RK_KIT_ERROR + 7)
/** Kit error 8: the card answered what it should not. */
#define RK_E_KIT_UNEXPECTED_TOKEN_RESPONSE (RK_KIT_ERROR + 8)
/** Kit error 9: the access code is wrong. */
#define RK_E_KIT_TOKEN_CODE_INCORRECT (RK_KIT_ERROR + 9)
/** Kit error 10: an access key text of more than 6 bytes. */
#define RK_E_KIT_ACCESS_CODE_TOO_LONG (RK_KIT_ERROR + 10)
/** Kit error 11: the keys given may not do it. */
#define RK_E_KIT_TOKEN_ACCESS_DENIED (RK_KIT_ERROR + 11)
/** Kit error 12: not a Mifare Classic card (Mini, 1K, 2K or 4K). */
#define RK_E_KIT_UNSUPPORTED_TOKEN_TYPE (RK_KIT_ERROR + 12)
/** Kit error 13: an access key text with a character the code page lacks. */
#define RK_E_KIT_ACCESS_CODE_NOT_IN_CODE_PAGE (RK_KIT_ERROR + 13)
/** Kit error 14: the card is not formatted for NDEF. */
#define RK_E_KIT_NDEF_NOT_FORMATTED (RK_KIT_ERROR + 14)
/** Kit error 15: the card's NDEF data is malformed. */
#define RK_E_KIT_NDEF_MALFORMED (RK_KIT_ERROR + 15)
/** Kit error 16: the NDEF message does not fit on the card. */
#define RK_E_KIT_NDEF_TOO_LARGE (RK_KIT_ERROR + 16)
/** Kit error 17: the smart card service is not running. */
#define RK_E_KIT_SMART_CARD_SERVICE (RK_KIT_ERROR + 17)
/** Kit error 18: the PC/SC reader is unplugged, or no reader has that name. */
#define RK_E_KIT_READER_UNAVAILABLE (RK_KIT_ERROR + 18)
/** Kit error 19: increment or decrement on a PC/SC reader. */
#define RK_E_KIT_NO_VALUE_CHANGE (RK_KIT_ERROR + 19)
/** Kit error 20: keys stored in a PC/SC reader. */
#define RK_E_KIT_NO_STORED_KEYS (RK_KIT_ERROR + 20)
/** Kit error 21: a trailer that would freeze its sector, unconfirmed. */
#define RK_E_KIT_IRREVERSIBLE_NOT_CONFIRMED (RK_KIT_ERROR + 21)
/** Kit error 22: the NDEF message given is malformed. */
#define RK_E_KIT_NDEF_MESSAGE_MALFORMED (RK_KIT_ERROR + 22)
/** Kit error 23: a format of a card that holds an NDEF message. */
#define RK_E_KIT_NDEF_NOT_EMPTY (RK_KIT_ERROR + 23)
/** Kit error 24: the card's NDEF data is read-only. */
#define RK_E_KIT_NDEF_READ_ONLY (RK_KIT_ERROR + 24)
/** Kit error 25: an operation the reader's bus has no call for. */
#define RK_E_KIT_NOT_ON_THIS_BUS (RK_KIT_ERROR + 25)
/** Kit error 26: another program holds the PC/SC reader's card. */
#define RK_E_KIT_CARD_IN_USE (RK_KIT_ERROR + 26)

/* The Mifare errors, RK_MIFARE_ERROR + m. */
/** Mifare error 0: a sector trailer given to a plain block write. */
#define RK_E_MIFARE_TBLOCK_WRITE (RK_MIFARE_ERROR + 0)

/** A card of another type. */
#define RK_CARD_UNKNOWN 0
/** Mifare Classic 1K. */
#define RK_CARD_MIFARE_1K 1
/** Mifare Classic 4K. */
#define RK_CARD_MIFARE_4K 2
/** Mifare UltraLight. */
#define RK_CARD_MIFARE_ULTRALIGHT 3
/** Mifare Classic Mini (5 sectors). */
#define RK_CARD_MIFARE_MINI 4
/** Mifare Classic 2K (32 sectors), or a Mifare Plus 2K in security level 1. */
#define RK_CARD_MIFARE_2K 5

/** An open reader, which rk_open gives and rk_close frees. Any thread may
 * call a function on it; calls on one reader are taken one at a time. */
typedef struct rk_reader rk_reader;

/** The card rk_connect_card selected. */
typedef struct rk_card_info {
    uint32_t type;             /**< RK_CARD_... */
    uint8_t uid_length;        /**< bytes of uid in use: 4 or 7 */
    uint8_t uid[10];           /**< the serial number, zeros after uid_length */
    uint8_t sector_count;      /**< 5 (Mini), 16 (1K), 32 (2K) or 40 (4K) */
    uint16_t data_block_count; /**< blocks of the long data: 14, 47, 95 or 215 */
    uint16_t reserved;         /**< 0 */
} rk_card_info;

/** What the watch callback is told. */
typedef struct rk_card_event {
    uint32_t arrived;   /**< 1: a card came into the field; 0: the card left */
    uint32_t card_type; /**< RK_CARD_... of the card that came; 0 when it left */
} rk_card_event;

/** Called on a thread of the DLL's own, under no lock of the kit. */
typedef void(RK_CALL* rk_watch_callback)(void* context, const rk_card_event* event);

/** The reader port names, as port discovery lists them (COM1 ... COM8, USB1 ...
 * USB8, then each PC/SC reader as "PCSC:" and its name): each ended by a NUL, the list by one more;
 * an empty list is a single NUL. When chars is too small nothing is written, *needed holds the
 * characters needed, and the status is RK_E_BUFFER_TOO_SMALL; a null buffer with chars 0 asks
 * for the size. */
RK_API int32_t RK_CALL rk_ports(wchar_t* buffer, uint32_t chars, uint32_t* needed);

/** Opens the reader at the port (L"COM1", L"USB1", L"PCSC:<reader name>", ...).
 * RK_E_NO_SUCH_PORT for a name that is none of these (COM9, L" COM1",
 * L"PCSC:"); kit error 6 when an ACR120 port's drivers are missing; 17 when
 * the smart card service is not running, 18 when no PC/SC reader has that
 * name. */
RK_API int32_t RK_CALL rk_open(const wchar_t* port, rk_reader** reader);
/** Stops watching, releases the card, closes the reader and frees it, once no
 * call on it and no callback of it runs any more; calls made on it meanwhile,
 * from any thread, return RK_E_READER_CLOSING. Returns RK_OK; RK_E_IN_CALLBACK
 * (and does nothing) from the reader's own watch callback, even while another
 * thread stops that watch; RK_E_READER_CLOSING when another thread closes it
 * already. A null reader is RK_OK; a reader rk_close has freed is no reader. */
RK_API int32_t RK_CALL rk_close(rk_reader* reader);

/** Selects the Mifare Classic card (Mini, 1K, 2K or 4K) in the field (kit
 * error 12 for another card); card may be null. */
RK_API int32_t RK_CALL rk_connect_card(rk_reader* reader, rk_card_info* card);
/** Ends the card session rk_connect_card began. */
RK_API int32_t RK_CALL rk_release_card(rk_reader* reader);

/** Logs in to the sector with the key as key type 'A' or 'B'. A command the
 * card refuses in this login (a read or write its access conditions forbid,
 * a login with a wrong key) halts it: every later call of the same login then
 * answers -4012 until the next rk_login, which selects the card again. */
RK_API int32_t RK_CALL rk_login(rk_reader* reader, uint8_t sector, char key_type,
                                const uint8_t key[6]);
/** The key an access key text stands for: the text in the system's ANSI code
 * page, padded with 0xFF (the empty text gives the transport key). Kit error
 * 10 when it needs more than 6 bytes, 13 for a character the code page lacks. */
RK_API int32_t RK_CALL rk_access_key(const wchar_t* text, uint8_t key[6]);

/** One block of the sector logged in to, 16 bytes. */
RK_API int32_t RK_CALL rk_read_block(rk_reader* reader, uint8_t block, uint8_t data[16]);
/** Writes one block of the sector logged in to, 16 bytes; a trailer whose
 * access bits contradict themselves is kit error 0, and one under which no
 * key may ever write its access bits again (the sector's access conditions
 * frozen for good) kit error 21, before any write: rk_write_trailer_confirmed
 * writes such a trailer. */
RK_API int32_t RK_CALL rk_write_block(rk_reader* reader, uint8_t block, const uint8_t data[16]);
/** Rewrites a sector trailer: key A, the access conditions of data groups 0-2
 * (c0-c2) and of the trailer (c3), each 0-7 as C1C2C3, and key B. Conditions
 * under which no key could write the whole sector again are kit error 21,
 * before any write. */
RK_API int32_t RK_CALL rk_write_trailer(rk_reader* reader, uint8_t sector, const uint8_t key_a[6],
                                        const uint8_t key_b[6], uint8_t c0, uint8_t c1, uint8_t c2,
                                        uint8_t c3);
/** The confirm value of the calls that cannot be undone (rk_write_trailer_confirmed,
 * rk_ndef_lock): "LOCK". */
#define RK_IRREVERSIBLE_CONFIRM 0x4C4F434Bu
/** Rewrites a sector trailer as rk_write_trailer does, conditions that freeze
 * the sector's access conditions for good (trailer conditions 000, 010, 100,
 * 110 and 111: read-only data stays read-only for ever) too. confirm must be
 * RK_IRREVERSIBLE_CONFIRM; any other value is RK_E_INVALID_ARGUMENT and nothing is written. */
RK_API int32_t RK_CALL rk_write_trailer_confirmed(rk_reader* reader, uint8_t sector,
                                                  const uint8_t key_a[6], const uint8_t key_b[6],
                                                  uint8_t c0, uint8_t c1, uint8_t c2, uint8_t c3,
                                                  uint32_t confirm);

/** Long data over a list of data blocks (null and 0: the card's own list of
 * data blocks), from a byte offset; each sector entered is logged in to with
 * the key of the last rk_login. */
RK_API int32_t RK_CALL rk_read_data(rk_reader* reader, const uint8_t* blocks, uint8_t block_count,
                                    uint32_t offset, uint8_t* data, uint32_t length);
/** Writes long data as rk_read_data reads it; what was written before a
 * failure stays written. */
RK_API int32_t RK_CALL rk_write_data(rk_reader* reader, const uint8_t* blocks, uint8_t block_count,
                                     uint32_t offset, const uint8_t* data, uint32_t length);

/** How far a long-data write got. blocks holds the blocks of the write's
 * range in the order they are written: first the written ones, which hold
 * the new data; then the one whose write failed on its way to the card (0 or
 * 1 of them), which holds its old data or the new; then those the write never
 * reached, which hold their old data. The counts are 0 when the arguments
 * were refused before the range was known. */
typedef struct rk_data_write_report {
    uint8_t written;     /**< blocks written */
    uint8_t unknown;     /**< 0 or 1 */
    uint8_t not_written; /**< blocks not written */
    uint8_t reserved;    /**< 0 */
    uint8_t blocks[255]; /**< written + unknown + not_written block numbers */
    uint8_t reserved2;   /**< 0 */
} rk_data_write_report;

/** rk_write_data that fills report (which may not be null: RK_E_NULL_POINTER,
 * nothing written) with how far it got, whether it succeeds or fails. The
 * report is written last: its blocks may be the list to write again. */
RK_API int32_t RK_CALL rk_write_data_reported(rk_reader* reader, const uint8_t* blocks,
                                              uint8_t block_count, uint32_t offset,
                                              const uint8_t* data, uint32_t length,
                                              rk_data_write_report* report);

/** Value blocks of the sector logged in to. Amounts are 0 or more; new_value
 * may be null. A PC/SC reader has no increment or decrement: kit error 19. */
RK_API int32_t RK_CALL rk_read_value(rk_reader* reader, uint8_t block, int32_t* value);
/** Formats the block as a value block of the value. */
RK_API int32_t RK_CALL rk_write_value(rk_reader* reader, uint8_t block, int32_t value);
/** Adds the amount to the block's value; *new_value gets the result. */
RK_API int32_t RK_CALL rk_increment(rk_reader* reader, uint8_t block, int32_t amount,
                                    int32_t* new_value);
/** Takes the amount from the block's value (the card refuses to go below 0:
 * -4030); *new_value gets the result. */
RK_API int32_t RK_CALL rk_decrement(rk_reader* reader, uint8_t block, int32_t amount,
                                    int32_t* new_value);

/** The NDEF message of the connected card as the NFC Forum maps it onto Mifare
 * Classic (its bare bytes; building and reading records stays the caller's):
 * when size is too small nothing is written, *needed holds the bytes needed,
 * and the status is RK_E_BUFFER_TOO_SMALL. Kit error 14 for a card not
 * formatted for NDEF, 15 for malformed NDEF data (rk_error_text names the
 * malformed part). These calls log in with
 * the mapping's public keys: call rk_login again before block operations. */
RK_API int32_t RK_CALL rk_ndef_read(rk_reader* reader, uint8_t* buffer, uint32_t size,
                                    uint32_t* needed);
/** Writes the message, only the blocks that change, so that a break leaves
 * the old message, an empty one or the new one. Before any write: kit error
 * 16 when it does not fit (a length over 65534 before a byte of message is
 * read), 22 for bytes that are no NDEF message (rk_error_text says why; the
 * empty message, length 0, is one), 24 when the card's NDEF data is
 * read-only. */
RK_API int32_t RK_CALL rk_ndef_write(rk_reader* reader, const uint8_t* message, uint32_t length);
/** The largest message the card's NDEF area holds, in bytes. */
RK_API int32_t RK_CALL rk_ndef_capacity(rk_reader* reader, uint32_t* bytes);
/** Formats a blank or transport card (its sectors open with the transport key)
 * for NDEF, with the empty message; every sector's key B becomes key_b. It is
 * planned first: when any sector stops it, nothing is written. A card that
 * holds an NDEF message is kit error 23 (rk_ndef_erase it first); one formatted
 * already, with the empty message, is formatted again writing only the blocks
 * that differ (a format that stopped is finished so). */
RK_API int32_t RK_CALL rk_ndef_format(rk_reader* reader, const uint8_t key_b[6]);
/** Writes the empty message. */
RK_API int32_t RK_CALL rk_ndef_erase(rk_reader* reader);
/** The confirm value of rk_ndef_lock: RK_IRREVERSIBLE_CONFIRM. */
#define RK_NDEF_LOCK_CONFIRM RK_IRREVERSIBLE_CONFIRM
/** Makes the NDEF sectors read-only for good (they can never be written nor
 * their keys changed again), with their key B. confirm must be
 * RK_NDEF_LOCK_CONFIRM; any other value is RK_E_INVALID_ARGUMENT and nothing
 * is written. */
RK_API int32_t RK_CALL rk_ndef_lock(rk_reader* reader, const uint8_t key_b[6], uint32_t confirm);

/** Card arrival and removal, delivered to the callback until rk_unwatch. From
 * the callback any function may be called but rk_unwatch and rk_close of the
 * same reader, which return RK_E_IN_CALLBACK there. When rk_unwatch returns,
 * no callback runs any more, also when another thread was stopping the watch
 * or closing the reader (then RK_E_READER_CLOSING). */
RK_API int32_t RK_CALL rk_watch(rk_reader* reader, rk_watch_callback callback, void* context);
/** Stops the watch rk_watch began; see rk_watch. */
RK_API int32_t RK_CALL rk_unwatch(rk_reader* reader);

/** The message of a status as rk_error_text gives it, saying what the kit
 * found wrong when the status is what the last call on the reader returned,
 * on whichever thread that call ran. For callers whose calls on a reader run
 * on threads of a pool, one at a time, and who ask on another thread (the
 * JavaScript package's asynchronous calls); it never waits for a call on the
 * reader. A null reader gives the status's message alone. Returns the
 * message's full length in characters, without the NUL; text may be null,
 * and nothing is written then. */
RK_API uint32_t RK_CALL rk_reader_error_text(rk_reader* reader, int32_t status, wchar_t* text,
                                             uint32_t chars);

/** The version of this readerkit.dll: MAJOR << 16 | MINOR << 8 | PATCH, as
 * READERKIT_VERSION gives it for the header a program was built with. A
 * program built for MAJOR.MINOR runs on any DLL of the same MAJOR and a
 * MINOR as high or higher. */
RK_API uint32_t RK_CALL rk_version(void);

/** The message of a status, NUL-ended in text (cut to chars - 1 characters
 * when longer). When status is what the calling thread's last call returned,
 * the message also says what the kit found wrong where it knows more than
 * the status (the part of the card's NDEF data that is malformed, why a
 * message given is none). Returns the message's full length in characters,
 * without the NUL; text may be null, and nothing is written then. */
RK_API uint32_t RK_CALL rk_error_text(int32_t status, wchar_t* text, uint32_t chars);

/** The name of a status in this header, as a static NUL-ended ASCII text the
 * caller neither changes nor frees: "RK_E_DRIVER_LOGIN_FAILED" for -4011,
 * "RK_E_KIT_CARD_IN_USE" for 10026, "RK_E_READER_CLOSED", "RK_OK" for 0.
 * Null for a status of no name: a driver result the kit has no text for, a
 * system error other than the interface's own, a number of no table. It
 * leaves the calling thread's last failure as it was (rk_error_text still
 * says what the kit found wrong).
 *
 * Bindings give a failure a stable code from it: the name without "RK_E_"
 * and without its table's "KIT_", "DRIVER_" or "MIFARE_" ("LOGIN_FAILED",
 * "NO_CARD", "CARD_IN_USE", "READER_CLOSED"), unique for each status; a
 * status of no name is "SYSTEM_ERROR" below -32768 (an HRESULT),
 * "DRIVER_ERROR" from -32768 to -1 and "UNKNOWN_STATUS" above 0. */
RK_API const char* RK_CALL rk_status_name(int32_t status);

#ifdef __cplusplus
}
#endif

#endif /* READERKIT_C_H */
