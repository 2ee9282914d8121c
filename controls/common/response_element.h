#pragma once

#include <string>

namespace zelm::controls {

// The local name of the first element inside the SOAP body of `xml` (a
// fault's too), or "" when the text holds no body element.
std::string BodyElementOf(const std::string &xml);

}  // namespace zelm::controls
