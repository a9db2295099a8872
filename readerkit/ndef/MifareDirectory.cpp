#include "readerkit/ndef/MifareDirectory.h"

#include <cwchar>

const BYTE MAD_KEY_A[6] = {0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5};
const BYTE NDEF_KEY_A[6] = {0xD3, 0xF7, 0xD3, 0xF7, 0xD3, 0xF7};

namespace {

// The AIDs of count sectors from first, two bytes each, application code first.
void DecodeAids(const BYTE* bytes, int first, int count, CMifareDirectory& directory) {
    for (int i = 0; i < count; ++i) {
        // Low byte first: the card bytes 03 E1 become 0xE103.
        directory.aids[first + i] = WORD(bytes[2 * i + 1] << 8 | bytes[2 * i]);
    }
}

void EncodeAids(const CMifareDirectory& directory, int first, int count, BYTE* bytes) {
    for (int i = 0; i < count; ++i) {
        bytes[2 * i] = BYTE(directory.aids[first + i] & 0xFF);
        bytes[2 * i + 1] = BYTE(directory.aids[first + i] >> 8);
    }
}

bool CheckCrc(const BYTE* part, size_t size, const wchar_t* where, std::wstring& why) {
    const BYTE crc = MifareDirectoryCrc(part + 1, size - 1);
    if (crc == part[0]) {
        return true;
    }
    wchar_t text[160];
    swprintf(text, 160,
             L"the application directory's CRC in %ls does not match its bytes (the card holds "
             L"%02X, the bytes give %02X)",
             where, part[0], crc);
    why = text;
    return false;
}

} // namespace

BYTE MifareDirectoryCrc(const BYTE* data, size_t size) {
    // With this preset a single byte 00 gives 66, and no bytes at all give C7.
    BYTE crc = 0xC7;
    for (size_t i = 0; i < size; ++i) {
        crc ^= data[i];
        for (int bit = 0; bit < 8; ++bit) {
            // The bit about to leave at the top decides whether the polynomial is mixed in; the
            // cast drops that bit.
            crc = BYTE(crc & 0x80 ? (crc << 1) ^ 0x1D : crc << 1);
        }
    }
    return crc;
}

CDirectoryGpb DecodeDirectoryGpb(BYTE gpb) {
    CDirectoryGpb decoded;
    decoded.available = (gpb & 0x80) != 0;
    decoded.multiApplication = (gpb & 0x40) != 0;
    decoded.version = BYTE(gpb & 0x03);
    return decoded;
}

bool DecodeDirectorySector0(const BYTE blocks[32], CMifareDirectory& directory, std::wstring& why) {
    if (!CheckCrc(blocks, 32, L"sector 0", why)) {
        return false;
    }
    directory.info = blocks[1];
    // CRC, info byte and 15 AIDs of two bytes fill the 32 bytes exactly.
    DecodeAids(blocks + 2, 1, 15, directory);
    directory.aids[0] = 0;
    return true;
}

bool DecodeDirectorySector16(const BYTE blocks[48], CMifareDirectory& directory,
                             std::wstring& why) {
    if (!CheckCrc(blocks, 48, L"sector 16", why)) {
        return false;
    }
    directory.version = 2;
    directory.info2 = blocks[1];
    // CRC, info byte and 23 AIDs fill the 48 bytes exactly.
    DecodeAids(blocks + 2, 17, 23, directory);
    directory.aids[16] = 0;
    return true;
}

void EncodeDirectorySector0(const CMifareDirectory& directory, BYTE blocks[32]) {
    blocks[1] = directory.info;
    EncodeAids(directory, 1, 15, blocks + 2);
    blocks[0] = MifareDirectoryCrc(blocks + 1, 31);
}

void EncodeDirectorySector16(const CMifareDirectory& directory, BYTE blocks[48]) {
    blocks[1] = directory.info2;
    EncodeAids(directory, 17, 23, blocks + 2);
    blocks[0] = MifareDirectoryCrc(blocks + 1, 47);
}

CNdefSectorGpb DecodeNdefSectorGpb(BYTE gpb) {
    CNdefSectorGpb decoded;
    decoded.major = BYTE(gpb >> 6);
    decoded.minor = BYTE(gpb >> 4 & 0x03);
    decoded.read = BYTE(gpb >> 2 & 0x03);
    decoded.write = BYTE(gpb & 0x03);
    return decoded;
}

std::vector<BYTE> DirectoryNdefSectors(const CMifareDirectory& directory, int sectorCount) {
    std::vector<BYTE> sectors;
    const int last = directory.version == 2 ? 40 : 16;
    // Both limits are needed: a version 2 directory on a 16-sector card yields no sector above 15.
    for (int sector = 1; sector < sectorCount && sector < last; ++sector) {
        if (sector != 16 && directory.aids[sector] == MAD_AID_NDEF) {
            sectors.push_back(BYTE(sector));
        }
    }
    return sectors;
}
