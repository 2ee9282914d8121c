#include "response_element.h"

#include <strings.h>

namespace zelm::controls {

namespace {

std::string LocalName(const std::string &name) {
    const size_t colon = name.find(':');
    return colon == std::string::npos ? name : name.substr(colon + 1);
}

}  // namespace

std::string BodyElementOf(const std::string &xml) {
    bool in_body = false;
    for (size_t at = xml.find('<'); at != std::string::npos; at = xml.find('<', at + 1)) {
        const char next = at + 1 < xml.size() ? xml[at + 1] : '\0';
        if (next == '?' || next == '!' || next == '/') continue;
        const size_t end = xml.find_first_of(" \t\r\n/>", at + 1);
        if (end == std::string::npos) return "";
        const std::string name = LocalName(xml.substr(at + 1, end - at - 1));
        if (in_body) return name;
        in_body = strcasecmp(name.c_str(), "Body") == 0;
        // Header entries may hold anything, an element named Body too.
        if (strcasecmp(name.c_str(), "Header") == 0) {
            const size_t close = xml.find('>', end);
            if (close == std::string::npos) return "";
            if (xml[close - 1] != '/') {
                at = xml.find(":Header>", close);
                if (at == std::string::npos) at = xml.find("</Header>", close);
                if (at == std::string::npos) return "";
            }
        }
    }
    return "";
}

}  // namespace zelm::controls
