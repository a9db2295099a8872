/// @file
/// The MIFARE application directory (MAD): which application each sector of a
/// Mifare Classic card holds, in sector 0 (blocks 1-2, sectors 1-15) and on a
/// 4K card in sector 16 too (blocks 64-66, sectors 17-39), each part with a
/// CRC-8 of its own. Pure functions, no card I/O.
///
/// @verbatim
///   block 1    CRC, info byte, AIDs of sectors 1-7     (two bytes each, the
///   block 2    AIDs of sectors 8-15                     application code
///   block 64   CRC, info byte, AIDs of sectors 17-23    first, then the
///   block 65   AIDs of sectors 24-31                    function cluster)
///   block 66   AIDs of sectors 32-39
/// @endverbatim
#pragma once

#include "readerkit/win32/SystemHeaders.h"

#include <string>
#include <vector>

/// A free sector. AIDs are numbers: the function cluster high, the
/// application code low.
const WORD MAD_AID_FREE = 0x0000;
const WORD MAD_AID_DEFECT = 0x0001;         ///< a defective sector
const WORD MAD_AID_RESERVED = 0x0002;       ///< a reserved sector
const WORD MAD_AID_NOT_APPLICABLE = 0x0005; ///< a sector of no application
const WORD MAD_AID_NDEF = 0xE103;           ///< on the card "03 E1"

/// The public keys A of the directory's sectors and of the NDEF sectors.
extern const BYTE MAD_KEY_A[6];  ///< A0 A1 A2 A3 A4 A5
extern const BYTE NDEF_KEY_A[6]; ///< D3 F7 D3 F7 D3 F7

/// General purpose bytes (trailer byte 9).
const BYTE MAD_GPB_VERSION_1 = 0xC1;   ///< directory available, multi-application, version 1
const BYTE MAD_GPB_VERSION_2 = 0xC2;   ///< the same, version 2 (4K)
const BYTE NDEF_GPB_READ_WRITE = 0x40; ///< mapping 1.0, read and write granted
const BYTE NDEF_GPB_READ_ONLY = 0x43;  ///< mapping 1.0, read only

/// The directory as numbers.
struct CMifareDirectory {
    BYTE version = 1;   ///< 2: a second part in sector 16
    BYTE info = 0;      ///< sector 0's info byte (the card publisher sector)
    BYTE info2 = 0;     ///< sector 16's
    WORD aids[40] = {}; ///< by sector; those of sectors 0 and 16 stay 0
};

/// What sector 0's GPB says of the directory.
struct CDirectoryGpb {
    bool available = false;        ///< the card holds a directory
    bool multiApplication = false; ///< a card of several applications
    BYTE version = 0;              ///< 1 or 2; 0 or 3 is none
};

/// What an NDEF sector's general purpose byte says: the mapping's version
/// and the access it grants (0: granted; 3, as a read-only conversion sets
/// the write field: none).
struct CNdefSectorGpb {
    BYTE major = 0; ///< the mapping's major version: 1 is the one known
    BYTE minor = 0; ///< its minor version
    BYTE read = 0;  ///< read access: 0 granted
    BYTE write = 0; ///< write access: 0 granted, 3 none
};

/// CRC-8/MIFARE-MAD: polynomial 0x1D, preset 0xC7, no reflection.
BYTE MifareDirectoryCrc(const BYTE* data, size_t size);
/// What the general purpose byte of sector 0's trailer says.
CDirectoryGpb DecodeDirectoryGpb(BYTE gpb);

/// What an NDEF sector's general purpose byte (trailer byte 9) says.
CNdefSectorGpb DecodeNdefSectorGpb(BYTE gpb);

/// Sector 0's part from blocks 1 and 2 (32 bytes). False, saying why, when its
/// CRC does not match.
bool DecodeDirectorySector0(const BYTE blocks[32], CMifareDirectory& directory, std::wstring& why);
/// Sector 16's part from blocks 64-66 (48 bytes); the directory becomes
/// version 2. False, saying why, when its CRC does not match.
bool DecodeDirectorySector16(const BYTE blocks[48], CMifareDirectory& directory, std::wstring& why);
/// Blocks 1-2 of the directory, with their CRC.
void EncodeDirectorySector0(const CMifareDirectory& directory, BYTE blocks[32]);
/// Blocks 64-66 of the directory, with their CRC.
void EncodeDirectorySector16(const CMifareDirectory& directory, BYTE blocks[48]);

/// The sectors the directory gives to NDEF, in the order of their numbers,
/// among the card's sectors.
std::vector<BYTE> DirectoryNdefSectors(const CMifareDirectory& directory, int sectorCount);
