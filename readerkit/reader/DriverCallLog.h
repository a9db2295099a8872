/// @file
/// What a reader's drivers were asked and answered, call by call: for a
/// program that diagnoses a reader (cardtool doctor and selftest), never
/// needed for card work.
///
/// @verbatim
///   CDriverCall        one call to an ACR120 driver or the smart card service
///   IDriverCallLog     what the reader object tells each call to
///   DriverEntryPoints  the entry points the kit binds, with its parameter lists
/// @endverbatim
///
/// Key bytes never leave the kit whole: every byte of a key after its first
/// is shown as "**", in a call's arguments and in what it returned (the key
/// areas of a sector trailer included).
#pragma once

#include "readerkit/reader/ReaderTypes.h"
#include "readerkit/win32/SystemHeaders.h"

#include <string>
#include <vector>

/// One value a call gave back through a pointer, by the parameter's name.
struct CDriverCallOutput {
    std::string name; ///< the parameter's name in the kit's list
    /// Bytes in upper-case hexadecimal; a 32-bit value in decimal.
    std::string text;
};

/// One call to a driver, as it happened.
struct CDriverCall {
    /// The export: "ACR120_Login", or the smart card service's "SCardTransmit".
    std::string entry;
    /// In the order of the kit's parameter list: numbers in decimal, bytes
    /// given to the driver in hexadecimal, "-" for a pointer the call fills.
    /// A command to a PC/SC reader is its bytes, the one argument.
    std::vector<std::string> arguments;
    /// The driver's 16-bit result, or the service's result code.
    LONG result = 0;
    std::vector<CDriverCallOutput> returned; ///< what it wrote back through its pointers
    DWORD microseconds = 0;                  ///< how long the call took
    /// A command to a PC/SC reader: the status word of its answer.
    bool hasStatusWord = false;
    WORD statusWord = 0; ///< see hasStatusWord
    /// A call whose argument list is the kit's assumption, on x86: the bytes
    /// of the kit's list (4 an argument) and the bytes the driver's return
    /// took off the stack (the same when the lists agree), and bit i set when
    /// the driver wrote through guard slot i, a pointer parameter beyond the
    /// kit's list. Never measured on x64, where the caller removes the
    /// arguments.
    bool stackMeasured = false;
    DWORD stackBytesDeclared = 0; ///< see stackMeasured
    LONG stackBytesRemoved = 0;   ///< see stackMeasured
    BYTE guardSlotsWritten = 0;   ///< see stackMeasured
};

/// What a program gives CACR120Base::SetCallLog to hear of every driver call.
class IDriverCallLog {
public:
    /// A log may be deleted through this interface.
    virtual ~IDriverCallLog() = default;
    /// Told right after each call, on the thread that made it (the card
    /// monitor's too). It must neither throw nor call the reader object.
    virtual void OnDriverCall(const CDriverCall& call) noexcept = 0;
};

/// An entry point of a driver library, as the kit binds it.
struct CDriverEntryPoint {
    const char* name;       ///< "ACR120_ReadValue"
    const char* parameters; ///< "(INT16 handle, UINT8 station, UINT8 block, INT32* value)"
    /// Its argument list is the kit's assumption: called through the thunk
    /// that restores the stack on x86.
    bool guarded;
    /// Bound only: the kit never calls it.
    bool resolvedOnly;
};

/// The entry points of the serial (ACR120.dll) or USB (ACR120U.dll) driver, in
/// the order the kit binds them; empty for another kind.
std::vector<CDriverEntryPoint> DriverEntryPoints(ReaderKind kind);
