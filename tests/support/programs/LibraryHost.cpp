/*
 * Sets the library's global configuration from HostOptions, starts the library in the constructor
 * and ends it in the destructor. toWide and toUtf8 convert through the current C locale's
 * multibyte encoding.
 */
#include "support/programs/LibraryHost.h"

#include "FvTransfersInitializer.h"
#include "core/config/FvTransfersGlobalConfig.h"

#include <cwchar>

namespace fv_test {

LibraryHost::LibraryHost(const HostOptions& options)
{
    fv_transfers::CFvTransfersGlobalConfig& config = *fv_transfers::CFvTransfersGlobalConfig::getInstance();
    config.setAppFilesPath(toWide(options.appFolder));
    config.setRestEndPointUrl(options.restUrl);
    // An empty caFile leaves the configured certificate file untouched.
    if (!options.caFile.empty())
        config.setCaCertificatesFile(options.caFile);
    const fv_transfers::dt_error result = fv_transfers::CFvTransfersInitializer::initializeWithResult();
    // Thrown from the constructor, so the destructor never calls unitialize for a library that did
    // not start.
    if (result != fv_transfers::dt_success)
        throw NotStarted(result);
    // Verbose logging is switched on only after a successful start.
    if (options.trace)
        config.setVerboseLogging(true);
}

LibraryHost::~LibraryHost()
{
    fv_transfers::CFvTransfersInitializer::unitialize();
}

std::wstring toWide(const std::string& text)
{
    std::mbstate_t state{};
    const char* source = text.c_str();
    // A first pass with no destination only counts the wide characters; on an invalid sequence,
    // each byte is copied as one wide character instead.
    const size_t length = std::mbsrtowcs(nullptr, &source, 0, &state);
    if (length == static_cast<size_t>(-1))
        return std::wstring(text.begin(), text.end());
    std::wstring wide(length, L'\0');
    source = text.c_str();
    // The second pass restarts from the beginning; the counted length excludes the terminator.
    std::mbsrtowcs(wide.data(), &source, length, &state);
    return wide;
}

std::string toUtf8(const std::wstring& text)
{
    std::mbstate_t state{};
    const wchar_t* source = text.c_str();
    const size_t length = std::wcsrtombs(nullptr, &source, 0, &state);
    // Text the locale cannot encode yields an empty string.
    if (length == static_cast<size_t>(-1))
        return std::string();
    std::string narrow(length, '\0');
    source = text.c_str();
    std::wcsrtombs(narrow.data(), &source, length, &state);
    return narrow;
}

} // namespace fv_test
