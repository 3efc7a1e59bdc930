#include "shell/LogText.h"

#include "core/log/LogRedaction.h"

#include <algorithm>
#include <string>

namespace ferrovan {

std::string printableForLog(std::string text)
{
    if (text.size() > kLogTextLimit) {
        const std::size_t total = text.size();
        // Room for the note, so that a text made printable once stays as it is the next time.
        std::size_t cut = kLogTextLimit - 48;
        while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80)
            --cut;
        text.erase(cut);
        text += "... (" + std::to_string(total - cut) + " more bytes)";
    }
    std::replace_if(
        text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; }, '?');
    return text;
}

std::string urlForLog(const std::string& url)
{
    return printableForLog(fv_transfers::redactSecrets(url));
}

} // namespace ferrovan
