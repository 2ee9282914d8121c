/*
 * Replaces a file's content by writing a sibling file and renaming it over the target.
 */
#include "replace_file.h"

#include <cstdio>
#include <fstream>

namespace zelm::controls {

bool ReplaceFile(const std::string &path, const std::string &text, std::string &error) {
    const std::string temporary = path + ".new";
    {
        // Binary mode keeps line feeds as given, and the enclosing scope closes the file before
        // the rename.
        std::ofstream file(temporary, std::ios::binary | std::ios::trunc);
        file << text;
        if (!file.flush()) {
            error = "cannot write " + temporary;
            return false;
        }
    }
    if (std::rename(temporary.c_str(), path.c_str()) != 0) {
        error = "cannot replace " + path;
        std::remove(temporary.c_str());
        return false;
    }
    return true;
}

}  // namespace zelm::controls
