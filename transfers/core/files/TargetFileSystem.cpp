/*
 * Names temporary download files. A random tag from the kernel's source and the ".dl" suffix go
 * after the final name, which is cut so the whole name fits 255 bytes. isTempFileNameOf recognises
 * such a name by rebuilding it from its own tag. parentFolderOf gives the folder a rename lands
 * in.
 */
#include "core/files/TargetFileSystem.h"

#include "core/base/KernelRandom.h"

#include <algorithm>
#include <array>

namespace fv_transfers {

namespace {

constexpr std::size_t kMaxNameBytes = 255;
constexpr char kTagAlphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
constexpr std::size_t kTagLength = 8;
const std::string kTempSuffix = ".dl";

// 36 letters, so the bound below is 7 * 36 = 252: bytes 252 to 255 are dropped, and each letter
// keeps exactly 7 byte values.
constexpr std::size_t kAlphabetSize = sizeof(kTagAlphabet) - 1;
// Bytes at or above it are skipped, so that every letter is as likely as the others.
constexpr unsigned kUnbiasedBound = 256 / kAlphabetSize * kAlphabetSize;

// From the kernel's random source, never a seeded generator: the tag must not be guessable.
std::string randomTag()
{
    std::string tag;
    // Two bytes per wanted letter, since some are dropped; the outer loop fills again in the rare
    // case fewer than 8 are kept.
    std::array<unsigned char, 2 * kTagLength> bytes{};
    while (tag.size() < kTagLength) {
        CKernelRandom::instance().fill(bytes.data(), bytes.size());
        for (std::size_t i = 0; i < bytes.size() && tag.size() < kTagLength; ++i)
            if (bytes[i] < kUnbiasedBound)
                tag += kTagAlphabet[bytes[i] % kAlphabetSize];
    }
    return tag;
}

bool isTag(const std::string& text)
{
    return text.size() == kTagLength && std::all_of(text.begin(), text.end(), [](char c) {
               return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
           });
}

bool isContinuationByte(unsigned char c)
{
    return (c & 0xC0) == 0x80;
}

} // namespace

std::string tempFileNameFor(const std::string& finalName, const std::string& tag)
{
    const std::string suffix = "." + tag + ".dl";
    std::string name = finalName;
    if (name.size() + suffix.size() > kMaxNameBytes) {
        // Example: an 8-letter tag gives a 12-byte suffix, so a longer name is cut to at most 243
        // bytes; the cut is always below the name's size.
        std::size_t cut = kMaxNameBytes > suffix.size() ? kMaxNameBytes - suffix.size() : 0;
        // Steps back while the byte at the cut continues a character, so the kept bytes end on a
        // whole UTF-8 character.
        while (cut > 0 && isContinuationByte(static_cast<unsigned char>(name[cut])))
            --cut;
        name.resize(cut);
    }
    return name + suffix;
}

std::string newTempPathFor(const std::string& finalPath)
{
    const std::size_t slash = finalPath.rfind('/');
    const std::size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    return finalPath.substr(0, nameStart) + tempFileNameFor(finalPath.substr(nameStart), randomTag());
}

bool isTempFileNameOf(const std::string& name, const std::string& finalName)
{
    const std::size_t tail = 1 + kTagLength + kTempSuffix.size(); // ".<tag>.dl"
    // Needs a trailing ".dl" with a '.' just before the 8 tag characters; the <= also refuses a
    // name that is only the tail.
    if (name.size() <= tail || name.compare(name.size() - kTempSuffix.size(), kTempSuffix.size(), kTempSuffix) != 0 ||
        name[name.size() - tail] != '.')
        return false;
    const std::string tag = name.substr(name.size() - tail + 1, kTagLength);
    // Rebuilding from the tag also checks the cut final name, so a temporary name made for another
    // file fails.
    return isTag(tag) && tempFileNameFor(finalName, tag) == name;
}

std::string parentFolderOf(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return "";
    return slash == 0 ? "/" : path.substr(0, slash);
}

} // namespace fv_transfers
