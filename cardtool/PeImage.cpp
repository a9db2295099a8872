#include "cardtool/PeImage.h"

#include <algorithm>

namespace {

const uint16_t kMachineI386 = 0x014C;
const uint16_t kMachineAmd64 = 0x8664;
const uint16_t kOptionalMagic32 = 0x010B;
const uint16_t kOptionalMagic64 = 0x020B;
const size_t kSectionHeaderSize = 40;
// Far more than any driver exports; a larger count is a broken table.
const uint32_t kMaxNames = 65536;
const size_t kMaxNameLength = 512;

// Little-endian fields at an offset, checked against the file's end.
class CBytes {
public:
    explicit CBytes(const std::vector<uint8_t>& file) : m_file(file) {}

    bool Has(uint64_t offset, uint64_t size) const {
        return offset <= m_file.size() && size <= m_file.size() - offset;
    }
    bool U16(uint64_t offset, uint16_t& value) const {
        if (!Has(offset, 2)) {
            return false;
        }
        value = uint16_t(m_file[offset] | m_file[offset + 1] << 8);
        return true;
    }
    bool U32(uint64_t offset, uint32_t& value) const {
        if (!Has(offset, 4)) {
            return false;
        }
        value = uint32_t(m_file[offset]) | uint32_t(m_file[offset + 1]) << 8 |
                uint32_t(m_file[offset + 2]) << 16 | uint32_t(m_file[offset + 3]) << 24;
        return true;
    }
    // A zero-ended name of at most kMaxNameLength characters.
    bool Name(uint64_t offset, std::string& name) const {
        name.clear();
        for (uint64_t at = offset; Has(at, 1); ++at) {
            if (m_file[at] == 0) {
                return true;
            }
            if (name.size() == kMaxNameLength) {
                return false;
            }
            name += char(m_file[at]);
        }
        return false;
    }

private:
    const std::vector<uint8_t>& m_file;
};

struct CSection {
    uint32_t virtualAddress, virtualSize, rawOffset, rawSize;
};

// The file offset of a relative virtual address, through the section that
// holds it.
bool FileOffsetOf(const std::vector<CSection>& sections, uint32_t rva, uint64_t& offset) {
    for (const CSection& section : sections) {
        const uint32_t size = std::max(section.virtualSize, section.rawSize);
        if (rva >= section.virtualAddress && rva - section.virtualAddress < size &&
            rva - section.virtualAddress < section.rawSize) {
            offset = uint64_t(section.rawOffset) + (rva - section.virtualAddress);
            return true;
        }
    }
    return false;
}

} // namespace

bool ReadPeImage(const std::vector<uint8_t>& file, CPeImage& image, std::string& why) {
    image = CPeImage();
    const CBytes bytes(file);
    uint32_t peOffset = 0;
    uint32_t signature = 0;
    if (file.size() < 64 || file[0] != 'M' || file[1] != 'Z' || !bytes.U32(0x3C, peOffset) ||
        !bytes.U32(peOffset, signature) || signature != 0x00004550) {
        why = "not a Windows library (no PE header)";
        return false;
    }
    const uint64_t header = uint64_t(peOffset) + 4;
    uint16_t sectionCount = 0, optionalSize = 0, magic = 0;
    if (!bytes.U16(header, image.machine) || !bytes.U16(header + 2, sectionCount) ||
        !bytes.U16(header + 16, optionalSize) || !bytes.U16(header + 20, magic)) {
        why = "its PE header is cut short";
        return false;
    }
    image.bits = image.machine == kMachineI386 ? 32 : image.machine == kMachineAmd64 ? 64 : 0;
    const uint64_t optional = header + 20;
    // The export table is the first data directory.
    const uint64_t directories = optional + (magic == kOptionalMagic64 ? 112 : 96);
    uint32_t directoryCount = 0, exportRva = 0, exportSize = 0;
    if ((magic != kOptionalMagic32 && magic != kOptionalMagic64) ||
        !bytes.U32(directories - 4, directoryCount) || directories + 8 > optional + optionalSize) {
        why = "its optional header is not one of a library";
        return false;
    }
    std::vector<CSection> sections;
    const uint64_t sectionTable = optional + optionalSize;
    if (!bytes.Has(sectionTable, uint64_t(sectionCount) * kSectionHeaderSize)) {
        why = "its section table is cut short";
        return false;
    }
    for (uint16_t i = 0; i < sectionCount; ++i) {
        const uint64_t at = sectionTable + uint64_t(i) * kSectionHeaderSize;
        CSection section = {};
        bytes.U32(at + 8, section.virtualSize);
        bytes.U32(at + 12, section.virtualAddress);
        bytes.U32(at + 16, section.rawSize);
        bytes.U32(at + 20, section.rawOffset);
        sections.push_back(section);
    }
    if (directoryCount == 0 || !bytes.U32(directories, exportRva) ||
        !bytes.U32(directories + 4, exportSize) || exportRva == 0) {
        return true;
    }
    uint64_t table = 0;
    uint32_t nameCount = 0, namesRva = 0;
    uint64_t names = 0;
    if (!FileOffsetOf(sections, exportRva, table) || !bytes.U32(table + 24, nameCount) ||
        !bytes.U32(table + 32, namesRva) || nameCount > kMaxNames ||
        (nameCount > 0 && (!FileOffsetOf(sections, namesRva, names) ||
                           !bytes.Has(names, uint64_t(nameCount) * 4)))) {
        why = "its export table points outside the file";
        return false;
    }
    for (uint32_t i = 0; i < nameCount; ++i) {
        uint32_t nameRva = 0;
        uint64_t nameAt = 0;
        std::string name;
        if (!bytes.U32(names + uint64_t(i) * 4, nameRva) ||
            !FileOffsetOf(sections, nameRva, nameAt) || !bytes.Name(nameAt, name)) {
            why = "an export's name lies outside the file";
            return false;
        }
        image.exports.push_back(name);
    }
    return true;
}
