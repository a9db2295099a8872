/// @file
/// The reader object: one reader opened on a port (an ACS ACR120 on COM1-COM8
/// or USB1-USB8, or a PC/SC reader as "PCSC:" and its name), the card in its
/// field, Mifare keys, and the card monitor that watches the field.
///
/// Two threads use it: the caller's (every operation) and the monitor's, which
/// polls under its lock only while no card session is open. Card work between
/// ConnectCard and ReleaseCard therefore owns the driver without locking.
#pragma once

#include "readerkit/reader/ReaderTypes.h"
#include "readerkit/win32/SystemHeaders.h"

#include <memory>
#include <string>
#include <vector>

/// @cond INTERNAL
// The kit's inner parts, which a program never touches.
class CACR120Dll;
class CACR120UDll;
class CCriticalSection;
class CPcscLibrary;
class CMonThread;
class IReaderBus;
struct CCardInfo;
/// @endcond
class IDriverCallLog;

/// A card in the reader's field, as a listing of the field reports it.
struct CFieldCard {
    CardType cardType = CARD_TYPE_UNKNOWN; ///< the type its tag type gives
    /// The driver's tag type (2, 3, 5); 0 when the reader gave none.
    BYTE tagType = 0;
    std::vector<BYTE> serialNumber; ///< its UID, 4 or 7 bytes
};

/// Two upper-case hexadecimal digits per byte into a buffer of at least
/// 2 * count + 1 characters, ended with a zero character.
void BytesToHex(const BYTE* bytes, size_t count, wchar_t* text);

/// The reader object: one reader on one port, the card in its field and the
/// card monitor. Operations throw the kit's exceptions (KitExceptions.h) and
/// never return an error code.
///
/// Threads: one thread makes every call (a program's user interface thread);
/// the card monitor, which the object owns, runs beside it and posts to a
/// window. Card work runs as a session, ConnectCard ... ReleaseCard
/// (CCardSession), during which the monitor does not poll.
class CACR120Base {
public:
    /// Loads nothing: the ACR120 driver libraries are bound when an ACR120
    /// port is first connected (kit error 6 when either cannot be), the smart
    /// card service's when a PC/SC port is.
    CACR120Base();
    /// Disconnects (the monitor stopped first) and unloads the drivers.
    virtual ~CACR120Base();
    CACR120Base(const CACR120Base&) = delete;            ///< not copyable
    CACR120Base& operator=(const CACR120Base&) = delete; ///< not copyable

    /// The port of the next Connect: "COM1" to "COM8", "USB1" to "USB8" (in
    /// any case), or "PCSC:" and a smart card reader's name; null or any other
    /// name is a port of no reader kind, which Connect refuses with kit error
    /// 5. Kit error 2 while the reader is open.
    void SetPort(const wchar_t* portName);
    /// Opens the reader on the port, closing one that is open first: kit
    /// error 4 without a port, 5 for a port of no kind, 6 when an ACR120
    /// port's drivers cannot be bound, 17 and 18 for the smart card service
    /// and a PC/SC reader, a CACR120Exception for the driver's refusal (-2000
    /// for a port without a reader).
    void Connect();
    /// Stops the monitor (waiting for it, then terminating it), ends a card
    /// session and closes the reader. Does nothing for a reader not open.
    void Disconnect() noexcept;
    /// Starts the card monitor: from now on it posts message to window
    /// whenever the cards in the field change (CardEvents.h). Kit error 1 for
    /// a reader not open; false when the thread cannot be started.
    bool StartMonitor(HWND window, UINT message);
    /// Stops the card monitor, if it runs; Disconnect does too. The window may
    /// still hold card events it posted: DiscardCardEvents removes them.
    void StopMonitor() noexcept;
    /// Begins a card session: identifies and selects the first card in the
    /// field. Kit error 1 for a reader not open; -3000 for an empty field.
    /// The monitor skips its polls until ReleaseCard.
    virtual void ConnectCard();
    /// Ends the card session, on success and failure alike.
    void ReleaseCard() noexcept;
    /// Kit error 3 when no card session is open.
    void CheckCardConnected() const;
    /// The connected card's type; kit error 3 without a session.
    CardType GetCardType() const;
    /// Puts the connected card's serial number (4 or 7 bytes) into Data();
    /// kit error 3 without a session.
    void GetSerialNumber();
    /// Keeps a 6-byte key as key type 0x60 (key A) or 0x61 (key B) of slot 0
    /// to 15, for the logins that follow; toReader also stores it in the
    /// reader's own memory (an ACR120 only: kit error 20 on PC/SC). Kit error
    /// 1 for a reader not open, 0 for a bad type, slot or a null key.
    void SetKey(BOOL toReader, BYTE keyType, BYTE keySlot, const BYTE* key);
    /// The cards in the field, in one listing as the card monitor makes it;
    /// an empty field gives none. A card session is ended first: a listing
    /// wakes every card, and the next card work starts with ConnectCard.
    std::vector<CFieldCard> ListCards();

    /// The result buffer: serial number, block data, long data.
    const std::vector<BYTE>& Data() const { return m_data; }
    /// The kind the port name gives.
    ReaderKind GetReaderKind() const { return m_readerKind; }
    /// Whether the reader is open.
    bool IsReaderConnected() const { return m_readerConnected != 0; }
    /// Whether a card session is open.
    bool IsCardConnected() const { return m_cardConnected != 0; }
    /// Writes every call to the serial driver to this file (the driver call
    /// trace); an empty path, as at construction, turns it off.
    void SetTraceFile(const std::wstring& path);
    /// Tells the log of every driver call from now on, the card monitor's
    /// included (DriverCallLog.h); null turns it off. The log must outlive its
    /// use: set null, or destroy the reader object, before it goes.
    void SetCallLog(IDriverCallLog* log);
    /// True after the monitor had to be terminated inside a poll, until a
    /// Connect has loaded the driver libraries afresh.
    bool IsDriverAbandoned() const { return m_driverAbandoned; }

    /// @cond INTERNAL
protected:
    friend class CMonThread;

    /// The bus of the port's reader kind; kit error 5 with the source for a
    /// port name of no kind.
    IReaderBus& Bus(const wchar_t* source) const;
    /// The connected card as the bus identified it.
    CCardInfo CardInfo() const;

    static const BYTE KEY_TYPE_A = 0x60;
    static const BYTE KEY_TYPE_B = 0x61;
    static const BYTE KEY_SLOT_COUNT = 16;

    std::vector<BYTE> m_data;
    std::unique_ptr<CACR120Dll> m_serialDriver;
    std::unique_ptr<CACR120UDll> m_usbDriver;
    std::unique_ptr<CPcscLibrary> m_pcscLibrary;
    std::unique_ptr<CCriticalSection> m_lock;
    std::unique_ptr<CMonThread> m_monitor;
    std::wstring m_portName;
    INT16 m_openOption = 0;
    ReaderKind m_readerKind = READER_KIND_NONE;
    BYTE m_readerConnected = 0;
    INT16 m_handle = 0;
    BYTE m_stationId = 0;
    BYTE m_cardConnected = 0;
    WORD m_cardType = CARD_TYPE_UNKNOWN;
    BYTE m_serialNumber[10] = {};
    BYTE m_serialLength = 0;
    BYTE m_tagType = 0;
    BYTE m_keyTable[32][6] = {};
    /// How long Disconnect waits for the monitor before terminating it.
    DWORD m_monitorStopLimit = 60000;

private:
    void AbandonDriverSession() noexcept;
    void LoadDrivers();
    void ReloadDrivers();

    bool m_driverAbandoned = false;
    std::unique_ptr<IReaderBus> m_serialBus;
    std::unique_ptr<IReaderBus> m_usbBus;
    /// The PC/SC reader's bus, made for the port's reader name.
    std::unique_ptr<IReaderBus> m_pcscBus;
    IDriverCallLog* m_callLog = nullptr;
    /// The bus of the port's kind; null for kind none.
    IReaderBus* m_bus = nullptr;
    /// @endcond
};
