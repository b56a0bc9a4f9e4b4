/*
 * Turns a list of members into an archive on disk, whose raw bytes a test can then edit. Data can
 * go from write_zip through read_bytes to the patching functions, which change the string in
 * memory, and back to disk with write_bytes; open_zip gives a read-only handle. Patching works by
 * fixed offsets, so it needs a complete archive whose only member starts at byte 0.
 */
#pragma once
// Builds small ZIP archives for tests with libzip, and patches the fixed
// header fields of single-member archives to make them lie or break.

#include <zip.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace tolvar::testing {

struct ZipMember {
    std::string name;
    std::string data;
    // Unix file mode stored in the upper half of the external attributes.
    std::optional<std::uint32_t> unix_mode = std::nullopt;
    bool stored = false;  // no compression
    bool directory = false;
    zip_flags_t name_encoding = ZIP_FL_ENC_UTF_8;
};

inline void write_zip(const std::filesystem::path& path, const std::vector<ZipMember>& members) {
    int error = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (!archive) throw std::runtime_error("zip_open failed");
    for (const auto& m : members) {
        zip_int64_t index;
        if (m.directory) {
            index = zip_dir_add(archive, m.name.c_str(), m.name_encoding);
        } else {
            // The last argument 0 leaves the buffer with the caller. libzip reads it only in
            // zip_close, so the member data must stay unchanged until then.
            zip_source_t* source = zip_source_buffer(archive, m.data.data(), m.data.size(), 0);
            index = zip_file_add(archive, m.name.c_str(), source, m.name_encoding | ZIP_FL_OVERWRITE);
            // libzip takes over the source only when the add succeeds; after a failure it is still
            // ours to free.
            if (index < 0)
                zip_source_free(source);
            else
                zip_set_file_compression(archive, index, m.stored ? ZIP_CM_STORE : ZIP_CM_DEFLATE, 0);
        }
        if (index < 0) throw std::runtime_error("cannot add " + m.name + ": " + zip_strerror(archive));
        // The mode goes in the upper 16 bits: 0100644 is 0x81A4 and is stored as 0x81A40000.
        if (m.unix_mode) zip_file_set_external_attributes(archive, index, 0, ZIP_OPSYS_UNIX, *m.unix_mode << 16);
    }
    if (zip_close(archive) != 0) throw std::runtime_error(std::string("zip_close failed: ") + zip_strerror(archive));
}

struct ZipDiscard {
    void operator()(zip_t* archive) const { zip_discard(archive); }
};
using ZipHandle = std::unique_ptr<zip_t, ZipDiscard>;

inline ZipHandle open_zip(const std::filesystem::path& path) {
    int error = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_RDONLY, &error);
    if (!archive) throw std::runtime_error("cannot open " + path.string() + ", libzip error " + std::to_string(error));
    return ZipHandle(archive);
}

inline std::string read_bytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void write_bytes(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Fields of the only member of a one-member archive without an archive comment.
enum class HeaderField { FLAGS, METHOD, CRC, COMPRESSED_SIZE, UNCOMPRESSED_SIZE };

// Writes the lowest byte first, without growing the string: 0x0800 with width 2 becomes 00 08.
// Bits above the width are dropped.
inline void put_le(std::string& bytes, std::size_t offset, std::uint32_t value, int width) {
    for (int i = 0; i < width; ++i) bytes[offset + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

inline std::uint32_t get_le(const std::string& bytes, std::size_t offset, int width) {
    std::uint32_t value = 0;
    // Goes from the highest byte down, so 2A 01 gives 0x012A. The unsigned cast keeps a byte of
    // 0x80 or more from being sign-extended over the others.
    for (int i = width - 1; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(bytes[offset + i]);
    return value;
}

// Sets a field in both the local header and the central directory entry.
inline void patch_single_member(std::string& bytes, HeaderField field, std::uint32_t value) {
    // Without an archive comment the end record is exactly 22 bytes, and the four bytes at its
    // offset 16 give the start of the central directory.
    const std::size_t eocd = bytes.size() - 22;
    const std::size_t central = get_le(bytes, eocd + 16, 4);
    // Offsets count from the start of each header. The central ones are 2 higher because that
    // header has an extra two-byte version field before these.
    struct Place {
        std::size_t local;
        std::size_t central;
        int width;
    };
    Place place{};
    switch (field) {
        case HeaderField::FLAGS: place = {6, 8, 2}; break;
        case HeaderField::METHOD: place = {8, 10, 2}; break;
        case HeaderField::CRC: place = {14, 16, 4}; break;
        case HeaderField::COMPRESSED_SIZE: place = {18, 20, 4}; break;
        case HeaderField::UNCOMPRESSED_SIZE: place = {22, 24, 4}; break;
    }
    put_le(bytes, place.local, value, place.width);
    put_le(bytes, central + place.central, value, place.width);
}

// Overwrites the stored name in both headers with raw bytes of the same length.
inline void set_single_member_name(std::string& bytes, const std::string& raw_name) {
    const std::size_t central = get_le(bytes, bytes.size() - 22 + 16, 4);
    // Another length would shift what follows the name, and the offsets stored in the archive
    // would no longer fit.
    if (get_le(bytes, 26, 2) != raw_name.size() || get_le(bytes, central + 28, 2) != raw_name.size())
        throw std::runtime_error("the new name must have the old name's length");
    bytes.replace(30, raw_name.size(), raw_name);
    bytes.replace(central + 46, raw_name.size(), raw_name);
}

// Reads the central directory copy only; the local header is not compared with it.
inline std::uint32_t single_member_field(const std::string& bytes, HeaderField field) {
    const std::size_t central = get_le(bytes, bytes.size() - 22 + 16, 4);
    switch (field) {
        case HeaderField::FLAGS: return get_le(bytes, central + 8, 2);
        case HeaderField::METHOD: return get_le(bytes, central + 10, 2);
        case HeaderField::CRC: return get_le(bytes, central + 16, 4);
        case HeaderField::COMPRESSED_SIZE: return get_le(bytes, central + 20, 4);
        case HeaderField::UNCOMPRESSED_SIZE: return get_le(bytes, central + 24, 4);
    }
    return 0;
}

}  // namespace tolvar::testing
