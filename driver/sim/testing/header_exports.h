// The exports that the public header declares, read from the header itself.
#pragma once

#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

namespace vrx::testing {

inline std::set<std::string> headerExports(const char *headerPath) {
    std::ifstream header(headerPath);
    std::stringstream text;
    text << header.rdbuf();
    const std::string body = text.str();
    const std::regex declaration(R"(VRX_API\s+[^;(]*?\b(vrx\w+)\s*\()");
    std::set<std::string> names;
    for (std::sregex_iterator it(body.begin(), body.end(), declaration), end; it != end; ++it) names.insert((*it)[1]);
    return names;
}

}  // namespace vrx::testing
